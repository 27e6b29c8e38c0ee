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
