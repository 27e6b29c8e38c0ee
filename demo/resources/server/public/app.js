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

button.addEventListener('click', async () => {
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
});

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
