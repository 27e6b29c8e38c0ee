// Menus and images in the real window: a page pops up a menu and hears the
// item clicked with xdotool; a menu bar takes its height from the web view
// and works by mouse; images round-trip; what a page made is gone once it
// navigates away.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { pageReports, sleep, SOURCE_DIR, testFixtures, waitFor, windowGeometry } from './lib/host.mjs';

const { sandbox, start } = testFixtures();
const FIXTURES = path.join(path.dirname(new URL(import.meta.url).pathname), 'fixtures', 'menu');

const report = (s, page, name) => pageReports(s).findLast((r) => r.page === page && r.name === name);

// Moves the pointer to a point of the screen, lets the menu see it, clicks.
async function clickAt(x, y) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)]);
  await sleep(300);
  execFileSync('xdotool', ['click', '1']);
}

test('a page pops up a menu, installs a menu bar and hears the items used', async () => {
  const s = sandbox({
    resources: (dir) => {
      fs.cpSync(FIXTURES, path.join(dir, 'server'), { recursive: true });
      fs.copyFileSync(path.join(SOURCE_DIR, 'icons', '32x32.png'), path.join(dir, 'server', 'icon.png'));
    },
  });
  const host = start(s, { env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
  await host.waitForPage((uri) => uri === 'http://localhost:3737/');
  await waitFor(() => report(s, 'main', 'popup'), { what: 'the page to pop up its menu', timeoutMs: 30000 });
  const failed = report(s, 'main', 'failed');
  assert.equal(failed, undefined, JSON.stringify(failed));
  const value = (name) => {
    const r = report(s, 'main', name);
    assert.ok(r?.ok, `${name}: ${JSON.stringify(r)}`);
    return r.value;
  };
  const error = (name) => {
    const r = report(s, 'main', name);
    assert.equal(r?.ok, false, `${name} should fail: ${JSON.stringify(r)}`);
    return r.error;
  };

  // Images.
  assert.deepEqual(value('image_rgba'), [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4]);
  assert.deepEqual(value('image_png_size'), { width: 32, height: 32 });
  assert.deepEqual(value('image_path_size'), { width: 32, height: 32 });
  assert.equal(error('image_outside'), 'plugin:image|from_path: only files below the resource directory can be read');
  assert.match(error('image_huge'), /^plugin:image\|new: an image may hold at most 16777216 bytes of pixels/);
  assert.equal(error('image_corrupt'), 'plugin:image|from_bytes: the png image is cut off');
  assert.equal(error('stale'), 'plugin:image|size: no resource with id 999999');
  assert.equal(
    error('tray_no_host'),
    'plugin:tray|new: no system tray is available: the desktop runs no StatusNotifier host (no session bus)',
  );

  // The pop-up opened at (40, 40) of the web view: its one item is just
  // below and to the right of that point.
  const win = await host.window();
  const g = windowGeometry(win);
  await sleep(500);
  await clickAt(g.x + 40 + 30, g.y + 40 + 16);
  await waitFor(() => report(s, 'main', 'picked'), { what: 'the page to hear the pick' });
  assert.deepEqual(value('picked'), ['pick-me']);

  // The menu bar.
  fs.writeFileSync(path.join(s.resourcesDir, 'server', 'step'), 'bar');
  await waitFor(() => report(s, 'main', 'sizes'), { what: 'the page to measure itself with a menu bar' });
  const { before, after } = value('sizes');
  assert.equal(after.width, before.width, 'the bar takes no width');
  assert.ok(after.height < before.height - 10 && after.height > before.height - 60, JSON.stringify({ before, after }));
  const barHeight = before.height - after.height;
  assert.deepEqual(windowGeometry(win).height, g.height, 'the window keeps its size');
  // "File" at the bar's left end opens its menu; "Export" is its first item.
  await clickAt(g.x + 20, g.y + Math.floor(barHeight / 2));
  await sleep(500);
  await clickAt(g.x + 40, g.y + barHeight + 16);
  await waitFor(() => value('picked')?.length === 2, { what: 'the page to hear the bar item' }).catch(() => {});
  assert.deepEqual(value('picked'), ['pick-me', 'export']);

  // After a navigation the old page's handles are unknown and its bar is gone.
  fs.writeFileSync(path.join(s.resourcesDir, 'server', 'step'), 'navigate');
  await waitFor(() => report(s, 'second', 'height'), { what: 'the second page to report' });
  assert.match(report(s, 'second', 'old_image').error, /^plugin:image\|size: no resource with id \d+$/);
  assert.equal(report(s, 'second', 'height').value, before.height, 'the web view has the whole window again');
});
