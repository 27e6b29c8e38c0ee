// The page bridge in the real web view: what the server's pages may call and
// get, what every other document gets, and links that open in the user's
// default handler — a fake one, recorded through the XDG folders of the test.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { pageReports, sleep, testFixtures, waitFor } from './lib/host.mjs';

const { sandbox, start } = testFixtures();
const FIXTURES = path.join(path.dirname(new URL(import.meta.url).pathname), 'fixtures', 'bridge');

// A .desktop entry that claims the web, mail, phone and folder types and
// appends every address it is asked to open to `opened.log`.
function installFakeDefaultHandler(s) {
  const log = path.join(s.root, 'opened.log');
  const script = path.join(s.root, 'record-open.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  fs.chmodSync(script, 0o755);
  const apps = path.join(s.dataHome, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'x-scheme-handler/tel', 'inode/directory'];
  fs.writeFileSync(
    path.join(apps, 'record-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record open\nExec=${script} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  );
  const config = path.join(s.root, 'config');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(
    path.join(config, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=record-open.desktop`).join('\n')}\n`,
  );
  return () => {
    try {
      return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
}

const report = (s, page, name) => pageReports(s).find((r) => r.page === page && r.name === name);

function visibleWindows(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

test('the server page calls the host, other documents cannot, and links open in the default handler', async () => {
  const s = sandbox({
    resources: (dir) => fs.cpSync(FIXTURES, path.join(dir, 'server'), { recursive: true }),
  });
  const opened = installFakeDefaultHandler(s);
  // No session bus: nothing may start one for the test.
  const host = start(s, { env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
  await host.waitForPage((uri) => uri === 'http://localhost:3737/');
  await waitFor(() => report(s, 'main', 'done'), { what: 'the main page to finish its calls', timeoutMs: 30000 });

  const value = (name) => {
    const r = report(s, 'main', name);
    assert.ok(r?.ok, `${name}: ${JSON.stringify(r)}`);
    return r.value;
  };
  const error = (name) => {
    const r = report(s, 'main', name);
    assert.equal(r?.ok, false, `${name} should fail: ${JSON.stringify(r)}`);
    assert.equal(r.isError, true, `${name} rejects with an Error`);
    return r.error;
  };
  assert.equal(value('name'), 'Ombrel');
  assert.equal(value('version'), '0.3.2');
  assert.equal(value('identifier'), 'com.ombrel.desktop');
  assert.equal(value('shell_version'), '1.0.0');
  assert.equal(value('title'), 'Ombrel');
  assert.deepEqual(value('windows'), ['main']);
  assert.equal(value('join'), 'a/c');
  const inner = value('inner_size');
  assert.ok(inner.width >= 1100 && inner.height >= 700, JSON.stringify(inner));
  assert.equal(value('open_url'), null);
  assert.equal(value('open_mailto'), null);
  assert.equal(value('shell_open'), null);
  assert.equal(value('forged'), null);
  assert.equal(error('open_file'), 'Not allowed to open url file:///etc/passwd');
  assert.match(error('shell_open_tel'), /^shell open: tel:\+49301234567 does not match the allowed pattern /);
  assert.equal(error('updater'), 'Command plugin:updater|check not allowed by ACL');
  assert.equal(error('restart'), 'Command plugin:process|restart not allowed by ACL');
  assert.equal(error('execute'), 'Command plugin:shell|execute not allowed by ACL');
  assert.equal(error('unknown'), 'Command plugin:nothing|here not found');
  assert.ok(Number.isInteger(value('menu').rid), 'a menu is made for the page');
  assert.equal(error('devtools'), 'developer tools are disabled in this build');
  assert.equal(error('huge'), 'the arguments of plugin:app|name are too large');
  assert.equal(error('not_object'), 'plugin:app|name: the arguments must be one object');
  assert.deepEqual(value('heard'), { n: 7 });
  assert.equal(value('window_open'), true);

  // Every kind of frame reported, and none of them reached the host.
  await waitFor(() => ['numeric', 'other-port', 'same-origin', 'srcdoc', 'data'].every((as) => report(s, 'frame', as)), {
    what: 'every frame to report',
  });
  for (const as of ['numeric', 'other-port', 'same-origin', 'srcdoc', 'data']) {
    const r = report(s, 'frame', as);
    assert.equal(r.value.api, 'undefined', `${as}: the page API is not in frames`);
    assert.equal(r.value.handler, 'undefined', `${as}: the message handler is not in the frame's world`);
  }

  await waitFor(() => ['https://example.com/opened-by-bridge', 'mailto:someone@example.com'].every((u) => opened().includes(u)), {
    what: 'the default handler to be asked',
  });

  // Links: target=_blank and Ctrl open externally; a link whose click a page
  // handler prevented does not; the window stays one, on the same page.
  const win = await host.window();
  const pagesBefore = host.loadedPages().length;
  execFileSync('xdotool', ['mousemove', '--window', win, '100', '60', 'click', '1']);
  execFileSync('xdotool', ['mousemove', '--window', win, '100', '210', 'keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl']);
  execFileSync('xdotool', ['mousemove', '--window', win, '100', '360', 'click', '1']);
  await waitFor(() => ['https://example.com/clicked-blank', 'https://example.com/clicked-ctrl'].every((u) => opened().includes(u)), {
    what: 'the clicked links to open',
  });
  await sleep(1000);
  assert.equal(host.loadedPages().length, pagesBefore, 'the window did not navigate');
  assert.deepEqual(visibleWindows(host.pid).length, 1, 'one window');

  // The page moves itself to the numeric address and loses the grant.
  fs.writeFileSync(path.join(s.resourcesDir, 'server', 'step'), 'navigate');
  await waitFor(() => report(s, 'lost', 'done'), { what: 'the page at 127.0.0.1 to report' });
  assert.equal(report(s, 'lost', 'name').error, 'Command plugin:app|name not allowed by ACL');
  assert.equal(report(s, 'lost', 'open').error, 'Command plugin:opener|open_url not allowed by ACL');
  await sleep(1000);

  const all = opened();
  for (const url of all) {
    assert.ok(!/from-|window-open|clicked-prevented/.test(url), `opened ${url}`);
  }
  assert.ok(all.includes('https://example.com/forged-args'));
  assert.ok(all.includes('https://example.com/shell-open'));
});
