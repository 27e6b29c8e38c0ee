// The tray icon on a private session bus (dbus-run-session) with a stand-in
// StatusNotifierWatcher: the page's item registers with its title, tooltip,
// icon and menu; a click on the item and a pick from its menu, sent over the
// bus as a desktop's tray would, reach the page as events.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { pageReports, SOURCE_DIR, testFixtures, waitFor } from './lib/host.mjs';
import { menuEntryId, startTrayBus } from './lib/session_bus.mjs';

const { sandbox, start, onCleanup } = testFixtures();
const HERE = path.dirname(new URL(import.meta.url).pathname);

const report = (s, name) => pageReports(s).findLast((r) => r.name === name);

test('the page puts an item in the tray and hears it used', async () => {
  const bus = await startTrayBus(onCleanup);
  const s = sandbox({
    resources: (dir) => {
      const server = path.join(dir, 'server');
      fs.cpSync(path.join(HERE, 'fixtures', 'tray'), server, { recursive: true });
      fs.copyFileSync(path.join(HERE, 'fixtures', 'menu', 'server.js'), path.join(server, 'server.js'));
      fs.copyFileSync(path.join(SOURCE_DIR, 'icons', '32x32.png'), path.join(server, 'icon.png'));
    },
  });
  start(s, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await waitFor(() => report(s, 'done') || report(s, 'failed'), { what: 'the page to make its tray icon', timeoutMs: 30000 });
  assert.equal(report(s, 'failed'), undefined, JSON.stringify(report(s, 'failed')));
  assert.deepEqual(report(s, 'tray').value, { rid: report(s, 'tray').value.rid, id: 'portfolio' });
  assert.equal(report(s, 'duplicate').error, 'plugin:tray|new: the page has a tray icon with id `portfolio` already');
  for (const name of ['tooltip', 'template', 'temp_dir']) assert.equal(report(s, name).ok, true, name);
  assert.deepEqual(report(s, 'by_id').value, report(s, 'tray').value);
  assert.equal(report(s, 'by_other_id').value, null);

  // The item as the desktop's tray reads it.
  const [item] = await waitFor(() => (bus.items().length ? bus.items() : undefined), { what: 'the item to register' });
  const props = bus.call(item.sender, item.path, 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem');
  assert.match(props, /'Id': <'portfolio'>/);
  assert.match(props, /'Title': <'Ombrel portfolio'>/);
  assert.match(props, /'ToolTip': <\('', @a\(iiay\) \[\], '4 holdings', ''\)>/);
  assert.match(props, /'Status': <'Active'>/);
  assert.match(props, /'ItemIsMenu': <true>/);
  assert.match(props, /'IconPixmap': <\[\(32, 32, \[byte /);
  const menuPath = /'Menu': <objectpath '([^']+)'>/.exec(props)[1];

  // A click on the item.
  bus.call(item.sender, item.path, 'org.kde.StatusNotifierItem.Activate', '5', '6');
  await waitFor(() => report(s, 'tray_event'), { what: 'the click to reach the page' });
  assert.deepEqual(report(s, 'tray_event').value, {
    type: 'Click', button: 'Left', position: { x: 5, y: 6 }, id: 'portfolio', rid: report(s, 'tray').value.rid,
  });

  // A pick from its menu, as the tray sends it.
  const layout = bus.call(item.sender, menuPath, 'com.canonical.dbusmenu.GetLayout', '0', '10', '[]');
  const entry = menuEntryId(layout, 'Install update');
  assert.ok(entry, layout);
  bus.call(item.sender, menuPath, 'com.canonical.dbusmenu.Event', entry, 'clicked', '<0>', '0');
  await waitFor(() => report(s, 'menu_event'), { what: 'the pick to reach the page' });
  assert.equal(report(s, 'menu_event').value.id, 'update');
});
