// Database preparation through the real program with the demo bundle: the
// seed on a first start, the migrations, data that survives a restart, and
// a former installation's database taken over.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { copyDemoBundle, testFixtures } from './lib/host.mjs';

const fixtures = testFixtures();
const sandbox = () => fixtures.sandbox({ resources: copyDemoBundle });

async function startToHandOff(s) {
  const host = fixtures.start(s);
  await host.waitForPage((uri) => uri === 'http://localhost:3737/', { timeoutMs: 60000 });
  return host;
}

async function closeHost(host) {
  await host.requestClose(await host.window());
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null });
}

// Host lines of the last start (the server's own output left out).
function lastStart(host) {
  const starts = host.log().split(/\n=== Ombrel launch at unix ts \d+ ===\n/);
  return starts[starts.length - 1].split('\n').filter((l) => /^[A-Z ]+: /.test(l));
}

function migrationNames(s) {
  return fs.readdirSync(path.join(s.resourcesDir, 'server', 'prisma', 'migrations'), { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .map((e) => e.name)
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
}

function sqlite(db, sql) {
  return execFileSync('sqlite3', [db, sql], { encoding: 'utf8' }).trim();
}

test('a first start seeds and migrates, the demo shows its data, and a second start is up to date', async () => {
  const s = sandbox();
  const seedSize = fs.statSync(path.join(s.resourcesDir, 'seed', 'portfolio.db')).size;
  const names = migrationNames(s);
  // The seed already holds the first migration.
  const pending = names.slice(1);

  let host = await startToHandOff(s);
  const lines = lastStart(host);
  const seedAt = lines.indexOf(`SEED: copied ${seedSize} bytes from bundled seed DB`);
  assert.ok(seedAt > 0, lines.join('\n'));
  assert.deepEqual(lines.slice(seedAt + 1, seedAt + 1 + pending.length + 1), [
    ...pending.map((n) => `MIGRATE: applying ${n}`),
    `MIGRATE: applied ${pending.length} new migration(s)`,
  ]);
  assert.equal(sqlite(s.dbPath, 'SELECT count(*) FROM _prisma_migrations WHERE finished_at IS NOT NULL'), String(names.length));

  // Add a holding through the demo server, as a user would.
  const added = await fetch('http://localhost:3737/holdings', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', origin: 'http://localhost:3737' },
    body: new URLSearchParams({ symbol: 'VWRL', quantity: '12', costBasis: '1234.5' }),
    redirect: 'manual',
  });
  assert.equal(added.status, 303);
  await closeHost(host);

  host = await startToHandOff(s);
  const second = lastStart(host);
  assert.ok(second.includes('MIGRATE: up to date'));
  assert.equal(second.filter((l) => l.startsWith('SEED:') || l.startsWith('MIGRATE: ')).length, 1);
  const holdings = await (await fetch('http://localhost:3737/api/holdings')).json();
  assert.ok(holdings.some((h) => h.symbol === 'VWRL'), JSON.stringify(holdings));
  const page = await (await fetch('http://localhost:3737/')).text();
  assert.match(page, /VWRL/);
  await closeHost(host);
});

test('a former installation with its database in WAL mode is taken over complete, with its channel', async () => {
  const s = sandbox();
  const legacyDir = path.join(s.dataHome, 'com.corvello.desktop');
  fs.mkdirSync(legacyDir, { recursive: true });
  const legacyDb = path.join(legacyDir, 'portfolio.db');
  // A former database at the shipped schema, recorded as the toolkit records
  // it, then one more row that stays only in the write-ahead log (no
  // checkpoint on close).
  const script = [
    'PRAGMA journal_mode=WAL;',
    'CREATE TABLE "_prisma_migrations" ("id" TEXT PRIMARY KEY NOT NULL, "checksum" TEXT NOT NULL, "finished_at" DATETIME, "migration_name" TEXT NOT NULL, "logs" TEXT, "rolled_back_at" DATETIME, "started_at" DATETIME NOT NULL DEFAULT current_timestamp, "applied_steps_count" INTEGER UNSIGNED NOT NULL DEFAULT 0);',
    ...migrationNames(s).flatMap((n, i) => [
      `.read '${path.join(s.resourcesDir, 'server', 'prisma', 'migrations', n, 'migration.sql')}'`,
      `INSERT INTO _prisma_migrations (id, checksum, finished_at, migration_name, applied_steps_count) VALUES ('legacy-${i}', 'digest-${i}', current_timestamp, '${n}', 1);`,
    ]),
    "INSERT INTO \"Account\" (id, name, currency) VALUES ('acc-legacy', 'Former account', 'EUR');",
    'PRAGMA wal_autocheckpoint=0;',
    "INSERT INTO \"Holding\" (id, accountId, symbol, quantity, costBasis) VALUES ('h-wal', 'acc-legacy', 'ONLYINWAL', 1, 2);",
  ].join('\n');
  execFileSync('sqlite3', ['-cmd', '.dbconfig no_ckpt_on_close on', legacyDb], { input: script });
  assert.ok(fs.statSync(`${legacyDb}-wal`).size > 0, 'the last rows live in the -wal file');
  fs.writeFileSync(path.join(legacyDir, 'channel.txt'), 'beta\n');
  const legacySize = fs.statSync(legacyDb).size;

  const host = await startToHandOff(s);
  const lines = lastStart(host);
  assert.ok(lines.includes(`MIGRATE: imported ${legacySize} bytes from legacy com.corvello.desktop install`), lines.join('\n'));
  assert.ok(lines.includes('MIGRATE: brought channel.txt across'));
  assert.ok(!lines.some((l) => l.startsWith('SEED:')));
  assert.equal(fs.readFileSync(path.join(s.appDataDir, 'channel.txt'), 'utf8'), 'beta\n');
  assert.ok(lines.includes('MIGRATE: up to date'));
  // The row that was only in the write-ahead log arrived.
  const holdings = await (await fetch('http://localhost:3737/api/holdings')).json();
  assert.ok(holdings.some((h) => h.symbol === 'ONLYINWAL'), JSON.stringify(holdings));
  // The former installation is left as it was.
  assert.ok(fs.existsSync(legacyDb));
  await closeHost(host);
});
