'use strict';
// Asks the host for an update and shows the host's answer as it changes.

const button = document.getElementById('install-update');
const status = document.getElementById('update-status');

async function refreshStatus() {
  try {
    const res = await fetch('/api/update-status', { cache: 'no-store' });
    const body = await res.json();
    // textContent: the host's status text is shown, never interpreted.
    status.textContent = body.status === null ? 'No update requested.' : body.status;
  } catch {
    status.textContent = 'Status unavailable.';
  }
}

async function requestUpdate() {
  button.disabled = true;
  try {
    const res = await fetch('/api/update-request', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    status.textContent = res.ok ? 'Update requested…' : 'The request failed.';
  } catch {
    status.textContent = 'The request failed.';
  } finally {
    button.disabled = false;
  }
}
button.addEventListener('click', requestUpdate);

refreshStatus();
setInterval(refreshStatus, 1000);

// Facts from the host through its page bridge; a plain browser has none.
const appInfo = document.getElementById('app-info');
const windowSize = document.getElementById('window-size');

async function showWindowSize() {
  try {
    const size = await window.ombrel.invoke('plugin:window|inner_size');
    windowSize.textContent = `Window: ${size.width} × ${size.height} pixels`;
  } catch (error) {
    windowSize.textContent = `Window size unavailable: ${error.message}`;
  }
}

if (window.ombrel) {
  Promise.all([window.ombrel.invoke('plugin:app|name'), window.ombrel.invoke('plugin:app|version')])
    .then(([name, version]) => {
      appInfo.textContent = `${name} ${version}`;
    })
    .catch((error) => {
      appInfo.textContent = `The host did not answer: ${error.message}`;
    });
  showWindowSize();
  window.addEventListener('resize', showWindowSize);
} else {
  appInfo.textContent = 'Not running inside the desktop host.';
}

// Native menus and the tray, through the host's bridge: a context menu on
// each holding row, and a tray icon with the number of holdings.
async function setUpNativeMenus() {
  const invoke = window.ombrel.invoke;
  const rows = () => [...document.querySelectorAll('tr[data-id]')];
  let target = null; // the row whose menu is open

  await window.ombrel.listen('ombrel:menu', async (e) => {
    switch (e.payload.id) {
      case 'delete': {
        if (!target) return;
        const res = await fetch('/api/holdings/delete', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ id: target.dataset.id }),
        });
        if (res.ok) location.reload();
        return;
      }
      case 'copy-symbol':
        if (target) await navigator.clipboard.writeText(target.dataset.symbol).catch(() => {});
        return;
      case 'install-update':
        await requestUpdate();
        return;
    }
  });

  const rowMenu = await invoke('plugin:menu|new', {
    items: [
      { id: 'copy-symbol', text: 'Copy symbol' },
      { kind: 'Predefined', item: 'Separator' },
      { id: 'delete', text: 'Delete' },
    ],
  });
  // Rows take the focus, so the menu key and Shift+F10 open their menu too.
  for (const row of rows()) {
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      target = row;
      invoke('plugin:menu|popup', { rid: rowMenu.rid, at: { x: e.clientX, y: e.clientY } }).catch(() => {});
    });
  }

  const trayMenu = await invoke('plugin:menu|new', {
    items: [
      { kind: 'Predefined', item: 'ShowWindow' },
      { id: 'install-update', text: 'Install update' },
    ],
  });
  const count = rows().length;
  try {
    await invoke('plugin:tray|new', {
      id: 'portfolio',
      title: 'Ombrel',
      tooltip: `${count} ${count === 1 ? 'holding' : 'holdings'}`,
      menu: trayMenu.rid,
    });
  } catch (error) {
    // A desktop without a tray: the window has everything the tray offers.
    console.warn(error.message);
  }
}

if (window.ombrel) setUpNativeMenus().catch((error) => console.warn(error.message));
