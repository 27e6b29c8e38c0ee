// The host's process lifecycle: the server's whole tree (the server, a worker
// it forks, and a worker that left its session) ends on every way out of the
// host; a program already answering on the server's port is named instead of
// trusted; a second start brings the first instance's window to the front.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { expectedErrorPage } from './lib/error_page.mjs';
import { FORK_WORKERS, decodeDataUrl, processesMarked, testFixtures, waitFor, writeServer } from './lib/host.mjs';

const { sandbox, start } = testFixtures();
const SERVER_PAGE = 'http://localhost:3737/';
// How long the tree may take to go; the goal is 2 s, with room for a loaded machine.
const TREE_GONE_MS = 5000;

const LISTENING_TREE = `${FORK_WORKERS}
require('node:http').createServer((req, res) => {
  res.setHeader('content-type', 'text/html');
  res.end('<!doctype html><title>tree</title><body>tree</body>');
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
`;
const SILENT_TREE = `${FORK_WORKERS}
setInterval(() => {}, 1 << 30);
`;

// What every process of the server tree carries in its command line.
const mark = (s) => path.join(s.resourcesDir, 'server');

function treeSandbox(source = LISTENING_TREE) {
  return sandbox({ resources: (dir) => writeServer(dir, source) });
}

// Waits for the server, both workers and the supervisor; returns their pids.
async function wholeTree(s, host) {
  return waitFor(
    () => {
      const pids = processesMarked(mark(s));
      const lines = pids.map((pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
      const has = (text) => lines.some((line) => line.includes(text));
      return has('server.js') && has('worker-forked') && has('worker-escaped') && pids.length >= 4 ? pids : undefined;
    },
    { what: 'the server, its workers and its supervisor' },
  );
}

async function treeGone(s, host) {
  await waitFor(() => processesMarked(mark(s)).length === 0, {
    timeoutMs: TREE_GONE_MS,
    what: `the server tree to be gone (left: ${processesMarked(mark(s)).join(' ')})`,
  });
}

function focusedWindow() {
  return execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();
}

function rootWindow() {
  return String(Number(/Window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-root'], { encoding: 'utf8' }))[1]));
}

test('closing the window ends the whole server tree', async () => {
  const s = treeSandbox();
  const host = start(s);
  await host.waitForPage((uri) => uri === SERVER_PAGE);
  await wholeTree(s, host);
  await host.requestClose(await host.window());
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null });
  await treeGone(s, host);
});

test('killing the host with SIGKILL ends the whole server tree', async () => {
  const s = treeSandbox();
  const host = start(s);
  await host.waitForPage((uri) => uri === SERVER_PAGE);
  await wholeTree(s, host);
  host.kill('SIGKILL');
  await host.waitForExit();
  await treeGone(s, host);
});

test('the probe giving up ends the whole server tree', async () => {
  const s = treeSandbox(SILENT_TREE);
  const host = start(s);
  await wholeTree(s, host);
  const url = await host.waitForPage((uri) => uri.startsWith('data:'), { timeoutMs: 120000 });
  const error = 'server did not respond within 60 s';
  assert.equal(decodeDataUrl(url), expectedErrorPage(error, s.logPath));
  await treeGone(s, host);
  await host.requestClose(await host.window());
  await host.waitForExit();
});

for (const address of ['127.0.0.1', '::1']) {
  test(`a program listening on ${address} port 3737 is named on the error page and gets no request`, async (t) => {
    const received = [];
    let connections = 0;
    const squatter = net.createServer((socket) => {
      connections += 1;
      socket.on('data', (d) => received.push(String(d)));
      socket.on('error', () => {});
    });
    try {
      await new Promise((resolve, reject) => {
        squatter.once('error', reject);
        squatter.listen({ port: 3737, host: address, ipv6Only: address === '::1' }, resolve);
      });
    } catch (error) {
      if (address === '::1' && error.code === 'EADDRNOTAVAIL') return t.skip('no IPv6 loopback here');
      throw error;
    }
    try {
      const s = treeSandbox();
      const host = start(s);
      const url = await host.waitForPage((uri) => uri.startsWith('data:'));
      const error = 'port 3737 is already in use by another program';
      assert.equal(decodeDataUrl(url), expectedErrorPage(error, s.logPath));
      const log = host.log();
      assert.ok(log.endsWith(`BOOT FAILED: ${error}\n`), log);
      assert.doesNotMatch(log, /SPAWN: /);
      assert.deepEqual(processesMarked(mark(s)), [], 'no server was started');
      await host.requestClose(await host.window());
      await host.waitForExit();
      assert.ok(connections >= 1, 'the check connected');
      assert.deepEqual(received, [], 'the squatter was sent nothing');
      assert.ok(!host.loadedPages().some((uri) => uri.startsWith('http:')), 'the window never went to the port');
    } finally {
      await new Promise((resolve) => squatter.close(resolve));
    }
  });
}

test('a second start brings the first window to the front, and leaves one window, one server and the log as they were', async () => {
  const s = treeSandbox();
  const first = start(s);
  await first.waitForPage((uri) => uri === SERVER_PAGE);
  await wholeTree(s, first);
  const window = await first.window();
  // Focus elsewhere first (Xvfb runs without a window manager here, so the X
  // server's input focus is what a raised window takes).
  execFileSync('xdotool', ['windowfocus', '--sync', rootWindow()]);
  assert.notEqual(focusedWindow(), window);
  const logBefore = first.log();

  const second = start(s);
  assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
  await waitFor(() => focusedWindow() === window, { timeoutMs: 10000, what: 'the first window to take the focus' });

  assert.equal(first.log(), logBefore, 'the second start wrote nothing to the log');
  const servers = processesMarked(mark(s)).filter((pid) =>
    fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').some((arg) => arg.endsWith('server.js')) &&
    !fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('supervisor'),
  );
  assert.equal(servers.length, 1, 'one server');
  const windows = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(first.pid)], { encoding: 'utf8' })
    .trim()
    .split('\n');
  assert.deepEqual(windows, [window], 'one window');
  assert.equal(first.child.exitCode, null, 'the first instance runs on');

  await first.requestClose(window);
  await first.waitForExit();
  await treeGone(s, first);
});

test('a lock left by a killed instance does not block the next start', async () => {
  const s = treeSandbox();
  const first = start(s);
  await first.waitForPage((uri) => uri === SERVER_PAGE);
  first.kill('SIGKILL');
  await first.waitForExit();
  await treeGone(s, first);
  assert.ok(fs.readdirSync(s.appDataDir).some((name) => name.startsWith('instance.')), 'the lock was left behind');

  const next = start(s);
  await next.waitForPage((uri) => uri === SERVER_PAGE, { timeoutMs: 40000 });
  await next.requestClose(await next.window());
  assert.deepEqual(await next.waitForExit(), { code: 0, signal: null });
  await treeGone(s, next);
});
