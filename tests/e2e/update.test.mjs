// Self-update through the real program: a variant of the host whose release
// addresses point at an HTTPS release server on 127.0.0.1 (certificate and
// update-signing key made by the test's recipe). A stand-in portfolio server
// creates the flag file when asked, as the web application does.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { FORK_WORKERS, SOURCE_DIR, processAlive, processesMarked, testFixtures, waitFor, writeServer } from './lib/host.mjs';

const UPDATE_BIN = process.env.OMBREL_UPDATE_BIN;
const PKI = process.env.OMBREL_UPDATE_PKI;
const RELEASE_PORT = Number(process.env.OMBREL_RELEASE_PORT ?? 38443);
const ORIGIN = `https://127.0.0.1:${RELEASE_PORT}`;
const FIXTURES = path.join(SOURCE_DIR, 'tests', 'fixtures', 'update');
const REQUESTED = 'UPDATE: install requested via flag file';

const fixtures = testFixtures();

// The stand-in server: records its pid and starts two workers (one of them
// outside its session); GET /request-update creates the flag in the update
// folder, as the web application's server does.
const PORTFOLIO_SERVER = `${FORK_WORKERS}
const fs = require('node:fs');
const path = require('node:path');
fs.writeFileSync(path.join(__dirname, 'pid'), String(process.pid));
const updateDir = path.join(process.env.APPDATA, 'com.ombrel.desktop');
require('node:http').createServer((req, res) => {
  if (req.url === '/request-update') {
    fs.mkdirSync(updateDir, { recursive: true });
    fs.writeFileSync(path.join(updateDir, 'install-update.flag'), 'requested by the page');
    res.end('requested');
    return;
  }
  res.setHeader('content-type', 'text/html');
  res.end('<!doctype html><title>portfolio</title><body>portfolio</body>');
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
`;

function sandbox() {
  const s = fixtures.sandbox({ binary: UPDATE_BIN, resources: (dir) => writeServer(dir, PORTFOLIO_SERVER) });
  s.appData = path.join(s.root, 'appdata');
  s.tmp = path.join(s.root, 'tmp');
  s.updateDir = path.join(s.appData, 'com.ombrel.desktop');
  s.release = path.join(s.root, 'release');
  for (const d of [s.appData, s.tmp, s.release]) fs.mkdirSync(d, { recursive: true });
  return s;
}

function startHost(s) {
  return fixtures.start(s, { env: { APPDATA: s.appData, TMPDIR: s.tmp } });
}

// The release server, answering from routes.json in `dir`.
async function startReleaseServer(dir) {
  const routes = path.join(dir, 'routes.json');
  fs.writeFileSync(routes, '{}');
  const child = spawn(
    'node',
    [path.join(FIXTURES, 'release_server.js'), routes, path.join(dir, 'requests.log'), path.join(PKI, 'cert.pem'), path.join(PKI, 'key.pem')],
    { env: { ...process.env, RELEASE_PORT: String(RELEASE_PORT) }, stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('LISTENING'), { what: 'the release server' });
  const server = {
    setRoutes: (r) => fs.writeFileSync(routes, JSON.stringify(r)),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await new Promise((resolve) => child.once('exit', resolve));
      }
    },
  };
  fixtures.onCleanup(server.stop);
  return server;
}

function sign(file) {
  return execFileSync(path.join(FIXTURES, 'sign-installer.sh'), [PKI, file], { encoding: 'utf8' });
}

function manifest(version, url, signature) {
  return JSON.stringify({ version, notes: 'test release', pub_date: '2026-01-02T03:04:05Z', url, signature });
}

// A ZIP holding a small program that records its arguments and whether the
// portfolio server was still running when it started.
function installerZip(s, record) {
  const src = path.join(s.release, 'zip-src');
  fs.mkdirSync(src, { recursive: true });
  const pidFile = path.join(s.resourcesDir, 'server', 'pid');
  fs.writeFileSync(
    path.join(src, 'setup.exe'),
    `#!/bin/sh\n` +
      `if kill -0 "$(cat '${pidFile}')" 2>/dev/null; then alive=yes; else alive=no; fi\n` +
      `printf '%s\\n%s\\n' "$*" "server running at start: $alive" > '${record}.tmp'\n` +
      `mv '${record}.tmp' '${record}'\n`,
    { mode: 0o755 },
  );
  fs.writeFileSync(path.join(src, 'README.txt'), 'release notes');
  const zip = path.join(s.release, 'Ombrel_0.3.3_x64.zip');
  execFileSync('zip', ['-q', '-r', '-X', zip, '.'], { cwd: src });
  return zip;
}

async function bootToHandOff(host) {
  await host.waitForLog(/BOOT: server is responding, handing off to window/, { timeoutMs: 60000 });
}

async function requestUpdate() {
  const res = await fetch('http://127.0.0.1:3737/request-update');
  assert.equal(await res.text(), 'requested');
}

const status = (s) => fs.readFileSync(path.join(s.updateDir, 'update-status.txt'), 'utf8');
const updateLines = (host) => host.log().split('\n').filter((l) => l.startsWith('UPDATE: '));
const updaterFolders = (s) => fs.readdirSync(s.tmp).filter((n) => n.startsWith('Ombrel-'));

// Waits for the n-th failure line and returns the status file then.
async function nthFailure(host, s, n) {
  await waitFor(() => updateLines(host).filter((l) => l.startsWith('UPDATE: failed: ')).length >= n, {
    what: `failure ${n}`,
    timeoutMs: 30000,
  });
  return status(s);
}

test('failed requests are reported in the status file and the log, and the host keeps running', { skip: !UPDATE_BIN }, async () => {
  const s = sandbox();
  const release = await startReleaseServer(s.release);
  const host = startHost(s);
  await bootToHandOff(host);
  const expected = [];

  // Nothing newer than the running 0.3.2.
  release.setRoutes({ '/stable/latest.json': { body: manifest('0.3.2', `${ORIGIN}/dl/x.zip`, 'c2ln') } });
  await requestUpdate();
  assert.equal(await nthFailure(host, s, 1), 'error: no update available');
  expected.push(REQUESTED, 'UPDATE: failed: no update available');

  // The installer answers 404.
  release.setRoutes({ '/stable/latest.json': { body: manifest('0.3.3', `${ORIGIN}/dl/missing.zip`, 'c2ln') } });
  await requestUpdate();
  const notFound = 'download/install: `Download request failed with status: 404 Not Found`';
  assert.equal(await nthFailure(host, s, 2), `error: ${notFound}`);
  expected.push(REQUESTED, 'UPDATE: installing 0.3.3', `UPDATE: failed: ${notFound}`);

  // A signature made for another file: nothing written, nothing started.
  const zip = installerZip(s, path.join(s.root, 'never-started.txt'));
  const other = path.join(s.release, 'other.bin');
  fs.writeFileSync(other, 'another file');
  release.setRoutes({
    '/stable/latest.json': { body: manifest('0.3.3', `${ORIGIN}/dl/Ombrel_0.3.3_x64.zip`, sign(other)) },
    '/dl/Ombrel_0.3.3_x64.zip': { file: zip },
  });
  await requestUpdate();
  const badSignature = 'download/install: The signature verification failed';
  assert.equal(await nthFailure(host, s, 3), `error: ${badSignature}`);
  expected.push(REQUESTED, 'UPDATE: installing 0.3.3', `UPDATE: failed: ${badSignature}`);
  assert.deepEqual(updaterFolders(s), []);
  assert.ok(!fs.existsSync(path.join(s.root, 'never-started.txt')));

  // No release server at all.
  await release.stop();
  await requestUpdate();
  const unreachable = await nthFailure(host, s, 4);
  assert.match(unreachable, /^error: check: ./);
  expected.push(REQUESTED, `UPDATE: failed: ${unreachable.slice('error: '.length)}`);

  assert.deepEqual(updateLines(host), expected);
  assert.equal(host.child.exitCode, null, 'the host is still running');
  const serverPid = Number(fs.readFileSync(path.join(s.resourcesDir, 'server', 'pid'), 'utf8'));
  assert.ok(processAlive(serverPid));

  // The next test needs the server port.
  host.kill();
  await host.exited;
  await waitFor(() => !processAlive(serverPid), { what: 'the server to end with the host' });
});

test('a signed ZIP installer is unpacked and started, the server is ended first, and the host exits 0', { skip: !UPDATE_BIN }, async () => {
  const s = sandbox();
  const release = await startReleaseServer(s.release);
  const record = path.join(s.root, 'installer-ran.txt');
  const zip = installerZip(s, record);
  release.setRoutes({
    '/stable/latest.json': { body: manifest('0.3.3', `${ORIGIN}/dl/Ombrel_0.3.3_x64.zip`, sign(zip)) },
    '/dl/Ombrel_0.3.3_x64.zip': { file: zip },
  });
  const host = startHost(s);
  await bootToHandOff(host);
  const serverPid = Number(fs.readFileSync(path.join(s.resourcesDir, 'server', 'pid'), 'utf8'));

  await requestUpdate();
  const exit = await host.waitForExit(60000);
  assert.deepEqual(exit, { code: 0, signal: null });

  await waitFor(() => fs.existsSync(record), { what: 'the installer to run' });
  assert.equal(fs.readFileSync(record, 'utf8'), '/P /R /UPDATE /ARGS\nserver running at start: no\n');
  assert.equal(status(s), 'installing');
  assert.deepEqual(updateLines(host), [REQUESTED, 'UPDATE: installing 0.3.3']);
  const folders = updaterFolders(s);
  assert.equal(folders.length, 1);
  assert.match(folders[0], /^Ombrel-0\.3\.3-updater-[A-Za-z0-9]{6}$/);
  assert.ok(fs.existsSync(path.join(s.tmp, folders[0], 'setup.exe')));
  assert.ok(!processAlive(serverPid), 'the server is gone');
  // The tree was gone before the installer started: the host waited for it.
  assert.deepEqual(processesMarked(path.join(s.resourcesDir, 'server')), [], 'nothing of the server tree is left');
});
