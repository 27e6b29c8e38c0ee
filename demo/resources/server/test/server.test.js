'use strict';
// The demo server against a database made from the shipped migrations, on a
// free loopback port.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const Database = require('better-sqlite3');

const SERVER_DIR = path.join(__dirname, '..');
const MIGRATIONS = path.join(SERVER_DIR, 'prisma', 'migrations');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function makeDatabase(dir) {
  const dbPath = path.join(dir, 'portfolio.db');
  const db = new Database(dbPath);
  for (const name of fs.readdirSync(MIGRATIONS).filter((n) => !n.endsWith('.toml')).sort()) {
    db.exec(fs.readFileSync(path.join(MIGRATIONS, name, 'migration.sql'), 'utf8'));
  }
  db.close();
  return dbPath;
}

async function startServer(t, { appdata } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-demo-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const dbPath = makeDatabase(dir);
  const port = await freePort();
  const env = { ...process.env, PORT: String(port), HOSTNAME: '127.0.0.1', NODE_ENV: 'production',
    DATABASE_URL: `file:${dbPath}` };
  delete env.APPDATA;
  if (appdata) env.APPDATA = appdata;
  const child = spawn(process.execPath, [path.join(SERVER_DIR, 'server.js')], { cwd: SERVER_DIR, env,
    stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => { if (String(chunk).includes('listening')) resolve(); });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return { dir, dbPath, port, base };
}

function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(text));
    let data = '';
    socket.on('data', (chunk) => { data += chunk; });
    socket.on('end', () => resolve(data));
    socket.on('error', reject);
  });
}

test('answers the host probe with a status line and creates a starter account', async (t) => {
  const s = await startServer(t);
  const answer = await rawRequest(s.port, 'GET / HTTP/1.0\r\nHost: localhost\r\n\r\n');
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(answer, /running inside the Ombrel desktop host/);
  const db = new Database(s.dbPath, { readonly: true });
  const accounts = db.prepare('SELECT "name", "currency" FROM "Account"').all();
  db.close();
  assert.deepEqual(accounts, [{ name: 'My portfolio', currency: 'USD' }]);
});

test('adds holdings and shows what users typed as text', async (t) => {
  const s = await startServer(t);
  const form = new URLSearchParams({ symbol: 'vti', quantity: '12.5', costBasis: '2400',
    notes: '<script>alert("x")</script> & more' });
  const res = await fetch(`${s.base}/holdings`, { method: 'POST', body: form, redirect: 'manual',
    headers: { Origin: `http://localhost:${s.port}` } });
  assert.equal(res.status, 303);
  const html = await (await fetch(`${s.base}/`)).text();
  assert.ok(html.includes('<td class="sym">VTI</td>'));
  assert.ok(html.includes('&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; more'));
  assert.ok(!html.includes('<script>alert'));
  const holdings = await (await fetch(`${s.base}/api/holdings`)).json();
  assert.equal(holdings.length, 1);
  assert.equal(holdings[0].quantity, 12.5);
  assert.equal(holdings[0].costBasis, 2400);
});

test('turns away bad input, foreign origins and foreign host names', async (t) => {
  const s = await startServer(t);
  const bad = await fetch(`${s.base}/holdings`, { method: 'POST',
    body: new URLSearchParams({ symbol: "x'); DROP TABLE", quantity: '1' }) });
  assert.equal(bad.status, 400);
  assert.match(await bad.text(), /x&#39;\); DROP TABLE/);
  const foreign = await fetch(`${s.base}/holdings`, { method: 'POST', headers: { Origin: 'http://evil.example' },
    body: new URLSearchParams({ symbol: 'VTI', quantity: '1' }) });
  assert.equal(foreign.status, 403);
  const rebound = await rawRequest(s.port, 'GET / HTTP/1.0\r\nHost: evil.example\r\n\r\n');
  assert.match(rebound, /^HTTP\/1\.1 421 /);
  const plainForm = await fetch(`${s.base}/api/update-request`, { method: 'POST', body: new URLSearchParams() });
  assert.equal(plainForm.status, 415);
  assert.deepEqual(await (await fetch(`${s.base}/api/holdings`)).json(), []);
});

test('update request writes the flag beside the database and reports the status file', async (t) => {
  const s = await startServer(t);
  assert.deepEqual(await (await fetch(`${s.base}/api/update-status`)).json(), { status: null });
  const res = await fetch(`${s.base}/api/update-request`, { method: 'POST',
    headers: { 'Content-Type': 'application/json' }, body: '{}' });
  assert.equal(res.status, 202);
  assert.ok(fs.existsSync(path.join(s.dir, 'install-update.flag')));
  fs.writeFileSync(path.join(s.dir, 'update-status.txt'), 'checking');
  assert.deepEqual(await (await fetch(`${s.base}/api/update-status`)).json(), { status: 'checking' });
});

test('update folder follows APPDATA when it is set', async (t) => {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-appdata-'));
  t.after(() => fs.rmSync(appdata, { recursive: true, force: true }));
  const s = await startServer(t, { appdata });
  await fetch(`${s.base}/api/update-request`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: '{}' });
  assert.ok(fs.existsSync(path.join(appdata, 'com.ombrel.desktop', 'install-update.flag')));
  assert.ok(!fs.existsSync(path.join(s.dir, 'install-update.flag')));
});

test('deletes a holding by id for the row menu, and only by a JSON request', async (t) => {
  const s = await startServer(t);
  await fetch(`${s.base}/holdings`, { method: 'POST', redirect: 'manual', headers: { Origin: `http://localhost:${s.port}` },
    body: new URLSearchParams({ symbol: 'VTI', quantity: '1', costBasis: '1' }) });
  const [holding] = await (await fetch(`${s.base}/api/holdings`)).json();
  const html = await (await fetch(`${s.base}/`)).text();
  assert.ok(html.includes(`<tr tabindex="0" data-id="${holding.id}" data-symbol="VTI">`));
  const del = (body, type = 'application/json') =>
    fetch(`${s.base}/api/holdings/delete`, { method: 'POST', headers: { 'Content-Type': type }, body });
  assert.equal((await del(JSON.stringify({ id: holding.id }), 'text/plain')).status, 415);
  assert.equal((await del('{"id": 7}')).status, 400);
  assert.equal((await del('not json')).status, 400);
  const res = await del(JSON.stringify({ id: holding.id }));
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { deleted: true });
  assert.deepEqual(await (await fetch(`${s.base}/api/holdings`)).json(), []);
  assert.equal((await del(JSON.stringify({ id: holding.id }))).status, 404);
});
