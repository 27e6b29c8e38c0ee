// A private session bus (dbus-run-session) whose one program is the
// stand-in StatusNotifierWatcher of tests/e2e/tools, and gdbus calls on it.

import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';

import { BINARY_DIR, waitFor } from './host.mjs';

const WATCHER = path.join(BINARY_DIR, 'tools', 'sni_watcher');

// `onCleanup` ends the session: ending the watcher ends the bus.
export async function startTrayBus(onCleanup) {
  const child = spawn('dbus-run-session', ['--', WATCHER], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor(() => /^ready$/m.test(out), { what: 'the watcher to own its name' });
  const address = /^bus (.*)$/m.exec(out)[1];
  const pid = Number(/^pid (\d+)$/m.exec(out)[1]);
  onCleanup(() => {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  });
  return {
    address,
    // The items registered so far: { sender, path }.
    items: () => [...out.matchAll(/^item (\S+) (\S+)$/gm)].map((m) => ({ sender: m[1], path: m[2] })),
    call: (dest, objectPath, method, ...args) =>
      execFileSync('gdbus', ['call', '--address', address, '--dest', dest, '--object-path', objectPath, '--method', method, ...args], {
        encoding: 'utf8',
      }),
  };
}

// The id of the dbusmenu entry labelled `label` in the layout text gdbus printed.
export function menuEntryId(layout, label) {
  const entry = new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`).exec(layout);
  return entry ? entry[1] : undefined;
}
