// The demo's native menus: its tray icon on a private session bus counts the
// holdings, its menu offers "Show window" and "Install update", and the
// latter, picked as a desktop's tray would, has the host take the request; a
// holding row's context menu, opened from the keyboard, deletes the row.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { copyDemoBundle, sleep, testFixtures, waitFor } from './lib/host.mjs';
import { menuEntryId, startTrayBus } from './lib/session_bus.mjs';

const { sandbox, start, onCleanup } = testFixtures();

test('the demo page counts its holdings in the tray and requests an update from its menu', async () => {
  const bus = await startTrayBus(onCleanup);
  const s = sandbox({ resources: copyDemoBundle });
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };

  // A first start makes the database; two holdings go in while it is down.
  let host = start(s, { env });
  await host.waitForPage((uri) => uri === 'http://localhost:3737/', { timeoutMs: 60000 });
  await host.requestClose(await host.window());
  await host.waitForExit();
  execFileSync('sqlite3', [
    s.dbPath,
    `INSERT INTO "Holding" ("id", "accountId", "symbol", "quantity", "costBasis", "createdAt")
     SELECT 'h1', "id", 'VTI', 1, 100, '2024-01-01 00:00:00' FROM "Account" LIMIT 1;
     INSERT INTO "Holding" ("id", "accountId", "symbol", "quantity", "costBasis", "createdAt")
     SELECT 'h2', "id", 'BND', 2, 50, '2024-01-02 00:00:00' FROM "Account" LIMIT 1;`,
  ]);

  host = start(s, { env });
  await host.waitForPage((uri) => uri === 'http://localhost:3737/', { timeoutMs: 60000 });
  // The first start's page may have registered an item too; only the running
  // host's item answers.
  const getAll = (item) => {
    try {
      return bus.call(item.sender, item.path, 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem');
    } catch {
      return undefined;
    }
  };
  const item = await waitFor(() => bus.items().findLast((i) => getAll(i)), {
    what: 'the demo to put its icon in the tray',
    timeoutMs: 30000,
  });
  const props = getAll(item);
  assert.match(props, /'ToolTip': <\('', @a\(iiay\) \[\], '2 holdings', ''\)>/);
  assert.match(props, /'Title': <'Ombrel'>/);
  const menuPath = /'Menu': <objectpath '([^']+)'>/.exec(props)[1];
  const layout = bus.call(item.sender, menuPath, 'com.canonical.dbusmenu.GetLayout', '0', '10', '[]');
  assert.ok(menuEntryId(layout, 'Show window'), layout);
  const install = menuEntryId(layout, 'Install update');
  assert.ok(install, layout);

  assert.doesNotMatch(host.log(), /UPDATE: install requested via flag file/);
  bus.call(item.sender, menuPath, 'com.canonical.dbusmenu.Event', install, 'clicked', '<0>', '0');
  // The host takes the flag the page's server wrote and logs the request.
  await host.waitForLog(/UPDATE: install requested via flag file/);

  // The first row's menu from the keyboard: Tab to the row, the menu key,
  // then "Delete" (below "Copy symbol" and a separator).
  const win = await host.window();
  execFileSync('xdotool', ['windowfocus', '--sync', win]);
  execFileSync('xdotool', ['key', '--window', win, 'Tab']);
  await sleep(300);
  execFileSync('xdotool', ['key', '--window', win, 'shift+F10']);
  await sleep(800);
  execFileSync('xdotool', ['key', 'Down', 'Down', 'Return']);
  const symbols = () =>
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', s.dbPath, 'SELECT group_concat("symbol") FROM "Holding"'], {
      encoding: 'utf8',
    }).trim();
  await waitFor(() => symbols() === 'BND', { what: 'the first holding to be deleted' });
  // The page reloads with one holding, and its new tray item says so.
  const after = await waitFor(
    () => bus.items().map(getAll).filter(Boolean).find((p) => p.includes("'1 holding'")),
    { what: 'the tray to count one holding', timeoutMs: 30000 },
  );
  assert.match(after, /'ToolTip': <\('', @a\(iiay\) \[\], '1 holding', ''\)>/);
});
