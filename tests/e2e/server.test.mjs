// The server child through the real program: launch with its environment,
// the readiness probe, the hand-off of the window, and that no server ever
// outlives the host.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { expectedErrorPage } from './lib/error_page.mjs';
import { decodeDataUrl, processAlive, sleep, testFixtures, waitFor, writeServer } from './lib/host.mjs';

const { sandbox, start } = testFixtures();

// A stand-in for the portfolio server: records its pid, environment and
// working directory, and every request with its user agent, into files beside it.
const RECORDING_SERVER = `
const fs = require('node:fs');
const path = require('node:path');
const here = __dirname;
fs.writeFileSync(path.join(here, 'pid'), String(process.pid));
fs.writeFileSync(path.join(here, 'started.json'), JSON.stringify({
  cwd: process.cwd(), argv: process.argv.slice(1),
  env: { PORT: process.env.PORT, HOSTNAME: process.env.HOSTNAME, NODE_ENV: process.env.NODE_ENV, DATABASE_URL: process.env.DATABASE_URL },
}));
console.log('fake server: listening soon');
require('node:http').createServer((req, res) => {
  fs.appendFileSync(path.join(here, 'requests.log'), JSON.stringify({ url: req.url, ua: req.headers['user-agent'] || '' }) + '\\n');
  res.setHeader('content-type', 'text/html');
  res.end('<!doctype html><title>fake</title><body style="background:#123456">fake portfolio server</body>');
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
`;
function serverFile(s, name) {
  return path.join(s.resourcesDir, 'server', name);
}
function readPid(s) {
  return Number(fs.readFileSync(serverFile(s, 'pid'), 'utf8'));
}
function requests(s) {
  try {
    return fs.readFileSync(serverFile(s, 'requests.log'), 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse);
  } catch {
    return [];
  }
}

test('boot to hand-off: the exact log lines, the environment, the page in the window, and the close request ends the server', async () => {
  const s = sandbox({ resources: (dir) => writeServer(dir, RECORDING_SERVER) });
  const host = start(s);
  await host.waitForPage((uri) => uri === 'http://localhost:3737/');

  const serverDir = path.join(s.resourcesDir, 'server');
  const log = host.log();
  const afterBanner = log.replace(/^\n=== Ombrel launch at unix ts \d+ ===\n/, '');
  const hostLines = afterBanner.split('\n').filter((line) => line && !line.startsWith('fake server'));
  assert.deepEqual(hostLines.slice(0, 8), [
    'BOOT: node_bin = node',
    `BOOT: server_dir = ${serverDir}`,
    `BOOT: server_js = ${path.join(serverDir, 'server.js')}`,
    `BOOT: db_path = ${s.dbPath}`,
    `BOOT: lib_dir = ${path.join(s.resourcesDir, 'lib')}`,
    'SEED: no bundled seed DB found',
    'MIGRATE: no migrations folder bundled, skipping',
    'SPAWN: starting Next.js server',
  ]);
  assert.match(hostLines[8], /^READY: after [1-9]\d* attempts \(\d+ ms\)$/);
  assert.equal(hostLines[9], 'BOOT: server is responding, handing off to window');
  assert.equal(hostLines.length, 10);
  // The server's own output lands in the same log, after the SPAWN line.
  assert.ok(afterBanner.indexOf('fake server: listening soon') > afterBanner.indexOf('SPAWN: starting Next.js server'));

  const started = JSON.parse(fs.readFileSync(serverFile(s, 'started.json'), 'utf8'));
  assert.equal(started.cwd, serverDir);
  assert.deepEqual(started.argv, [path.join(serverDir, 'server.js')]);
  assert.deepEqual(started.env, { PORT: '3737', HOSTNAME: '127.0.0.1', NODE_ENV: 'production', DATABASE_URL: `file:${s.dbPath}` });

  // The probe's request, then the web view's own request for the page.
  const seen = await waitFor(() => requests(s).find((r) => /WebKit/.test(r.ua)), { what: 'the web view request' });
  assert.equal(seen.url, '/');

  const pid = readPid(s);
  assert.ok(processAlive(pid));
  const id = await host.window();
  await host.requestClose(id);
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null });
  await waitFor(() => !processAlive(pid), { timeoutMs: 10000, what: 'the server to be gone' });
});

test('the server dies with the host when the host is killed', async () => {
  const s = sandbox({ resources: (dir) => writeServer(dir, RECORDING_SERVER) });
  const host = start(s);
  await host.waitForPage((uri) => uri === 'http://localhost:3737/');
  const pid = readPid(s);
  assert.ok(processAlive(pid));
  host.kill('SIGKILL');
  await host.waitForExit();
  await waitFor(() => !processAlive(pid), { timeoutMs: 10000, what: 'the server to be gone' });
});

test('closing the window while the server is still starting leaves no server behind', async () => {
  const s = sandbox({
    resources: (dir) =>
      writeServer(dir, `require('node:fs').writeFileSync(require('node:path').join(__dirname, 'pid'), String(process.pid)); setInterval(() => {}, 1 << 30);`),
  });
  const host = start(s);
  await host.waitForLog(/SPAWN: starting Next\.js server\n/);
  const pid = await waitFor(() => fs.existsSync(serverFile(s, 'pid')) && readPid(s), { what: 'the server pid' });
  const id = await host.window();
  await host.requestClose(id);
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null });
  await waitFor(() => !processAlive(pid), { timeoutMs: 10000, what: 'the server to be gone' });
});

test('a server that exits at once ends on the error page within seconds, with its output in the log', async () => {
  const s = sandbox({ resources: (dir) => writeServer(dir, `console.error('boom: cannot start'); process.exit(3);`) });
  const startedAt = Date.now();
  const host = start(s);
  const url = await host.waitForPage((uri) => uri.startsWith('data:'), { timeoutMs: 40000 });
  // The probe gives up only after 60 s; half of that is far beyond a start
  // and an exit, even on a loaded machine.
  assert.ok(Date.now() - startedAt < 30000, 'the failure is noticed at once, not after the probe time-out');
  const error = 'server exited before responding (exit code 3)';
  assert.equal(decodeDataUrl(url), expectedErrorPage(error, s.logPath));
  const log = host.log();
  assert.match(log, /SPAWN: starting Next\.js server\n[\s\S]*boom: cannot start\n/);
  assert.ok(log.endsWith(`BOOT FAILED: ${error}\n`));
  assert.doesNotMatch(log, /READY: /);
  const id = await host.window();
  await host.requestClose(id);
  await host.waitForExit();
});

test('no node program on PATH fails with the spawn error', async () => {
  const s = sandbox({ resources: (dir) => writeServer(dir, RECORDING_SERVER) });
  const host = start(s, { env: { PATH: path.join(s.root, 'empty-path') } });
  const url = await host.waitForPage((uri) => uri.startsWith('data:'));
  assert.match(decodeDataUrl(url), /<div class="err">spawn node: No such file or directory \(os error 2\)<\/div>/);
  assert.match(host.log(), /SPAWN: starting Next\.js server\nBOOT FAILED: spawn node: No such file or directory \(os error 2\)\n$/);
  await host.requestClose(await host.window());
  await host.waitForExit();
  // Give a stray child a moment to show up if one had been started.
  await sleep(200);
  assert.equal(fs.existsSync(serverFile(s, 'pid')), false);
});
