// The host's own start: the window, the launch banner, the first boot step
// and the error page, driven through the real executable under X.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { expectedErrorPage } from './lib/error_page.mjs';
import {
  decodeDataUrl,
  testFixtures,
  minimumSize,
  screenSize,
  waitForPixel,
  windowGeometry,
  windowName,
  writeServer,
} from './lib/host.mjs';

const { sandbox, start } = testFixtures();

const BANNER = /^\n=== Ombrel launch at unix ts (0|[1-9]\d*) ===\n/;

test('an empty resources folder: banner, four path lines, the failure, and the error page in a 1400x900 window', async () => {
  const s = sandbox();
  const before = Math.floor(Date.now() / 1000);
  const host = start(s);

  // A boot that fails at once may replace the splash page before it finished loading.
  const errorUrl = await host.waitForPage((uri) => uri.startsWith('data:'));
  assert.ok(host.loadedPages().every((uri) => uri === 'ombrel://localhost/index.html' || uri === errorUrl));
  const serverJs = path.join(s.resourcesDir, 'server', 'server.js');
  const expectedError = `server.js not found at ${serverJs}`;
  assert.ok(errorUrl.startsWith('data:text/html;charset=utf-8,%3C%21DOCTYPE%20html%3E'));
  assert.equal(decodeDataUrl(errorUrl), expectedErrorPage(expectedError, s.logPath));

  const log = host.log();
  assert.equal(log[0], '\n', 'the first byte of a new log is the banner LF');
  const banner = BANNER.exec(log);
  assert.ok(banner, `banner missing in ${JSON.stringify(log.slice(0, 80))}`);
  const ts = Number(banner[1]);
  assert.ok(ts >= before - 1 && ts <= Math.floor(Date.now() / 1000) + 1, `banner time ${ts}`);
  assert.equal(
    log.slice(banner[0].length),
    [
      'BOOT: node_bin = node',
      `BOOT: server_dir = ${path.join(s.resourcesDir, 'server')}`,
      `BOOT: server_js = ${serverJs}`,
      `BOOT: db_path = ${s.dbPath}`,
      `BOOT FAILED: ${expectedError}`,
      '',
    ].join('\n'),
  );

  // The window: title, inner size, minimum size, centred on the screen.
  const id = await host.window();
  assert.equal(windowName(id), 'Ombrel');
  const geometry = windowGeometry(id);
  assert.equal(geometry.width, 1400);
  assert.equal(geometry.height, 900);
  const screen = screenSize();
  assert.ok(Math.abs(geometry.x - (screen.width - 1400) / 2) <= 1, `x ${geometry.x}`);
  assert.ok(Math.abs(geometry.y - (screen.height - 900) / 2) <= 1, `y ${geometry.y}`);
  assert.deepEqual(minimumSize(id), { width: 1100, height: 700 });

  // What the web view shows is the error page: its background and error box.
  await waitForPixel(id, path.join(s.root, 'error-page.png'), 5, 5, ([r, g, b]) => r === 26 && g === 22 && b === 18);

  // A close request ends the process.
  await host.requestClose(id);
  const exit = await host.waitForExit();
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('the window opens on the splash page while the boot is under way', async () => {
  // A server that takes its time before it listens keeps the boot waiting.
  const s = sandbox({
    resources: (dir) =>
      writeServer(dir, `setTimeout(() => require('node:http').createServer((q, r) => r.end('ok')).listen(Number(process.env.PORT), process.env.HOSTNAME), 60000);`),
  });
  const host = start(s);
  const first = await host.waitForPage(() => true);
  assert.equal(first, 'ombrel://localhost/index.html');
  const id = await host.window();
  // The splash's dark radial gradient (#221a14 at the centre).
  await waitForPixel(id, path.join(s.root, 'splash.png'), 700, 300, ([r, g, b]) => r >= 0x1c && r <= 0x23 && g >= 0x14 && g <= 0x1b && b <= 0x15);
  assert.equal(host.loadedPages().length, 1, 'nothing replaced the splash page yet');
  await host.requestClose(id);
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null });
});

test('a second start appends a second banner and keeps what the first wrote', async () => {
  const s = sandbox({ resources: null });
  for (let run = 1; run <= 2; run++) {
    const host = start(s);
    await host.waitForLog(new RegExp(`(BOOT FAILED: [^\\n]*\\n[\\s\\S]*){${run}}`));
    const id = await host.window();
    await host.requestClose(id);
    await host.waitForExit();
  }
  const log = fs.readFileSync(s.logPath, 'utf8');
  const banners = log.match(/\n=== Ombrel launch at unix ts \d+ ===\n/g);
  assert.equal(banners.length, 2);
  // Each start logs the same five lines after its banner.
  const starts = log.split(/\n=== Ombrel launch at unix ts \d+ ===\n/).slice(1);
  assert.equal(starts[0], starts[1]);
  assert.match(starts[0], /^BOOT: node_bin = node\n/);
});

test('a log that cannot be opened: no banner, and the boot still ends on the error page', async () => {
  const s = sandbox();
  // A file where the logs folder belongs: nothing can be created below it,
  // whoever runs the test.
  fs.mkdirSync(s.appDataDir, { recursive: true });
  fs.writeFileSync(path.join(s.appDataDir, 'logs'), 'not a folder');
  const host = start(s);
  const url = await host.waitForPage((uri) => uri.startsWith('data:'));
  const html = decodeDataUrl(url);
  assert.match(html, /server\.js not found at /);
  assert.ok(html.includes(`<div class="log">${s.logPath}</div>`));
  assert.equal(fs.readFileSync(path.join(s.appDataDir, 'logs'), 'utf8'), 'not a folder');
  const id = await host.window();
  await host.requestClose(id);
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null });
});

test('an application-data folder that cannot be created: no log, and the boot still ends on the error page', async () => {
  const s = sandbox();
  // A file where the data home belongs: nothing can be created below it.
  const blocked = path.join(s.root, 'not-a-folder');
  fs.writeFileSync(blocked, 'occupied');
  const host = start(s, { env: { XDG_DATA_HOME: blocked } });
  const url = await host.waitForPage((uri) => uri.startsWith('data:'));
  const logPath = path.join(blocked, 'com.ombrel.desktop', 'logs', 'server.log');
  assert.equal(
    decodeDataUrl(url),
    expectedErrorPage(`server.js not found at ${path.join(s.resourcesDir, 'server', 'server.js')}`, logPath),
  );
  assert.equal(fs.readFileSync(blocked, 'utf8'), 'occupied');
  await host.requestClose(await host.window());
  assert.deepEqual(await host.waitForExit(), { code: 0, signal: null });
});
