'use strict';
// A small stand-in for the portfolio server: the host starts it with PORT,
// HOSTNAME, NODE_ENV and DATABASE_URL, shows its pages in the window and
// watches for the update-request flag it writes.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const Database = require('better-sqlite3');

const PORT = Number.parseInt(process.env.PORT || '3737', 10);
const HOST = process.env.HOSTNAME || '127.0.0.1';
const DATABASE_URL = process.env.DATABASE_URL || '';
const MAX_BODY = 16 * 1024;

if (!DATABASE_URL.startsWith('file:') || !path.isAbsolute(DATABASE_URL.slice(5))) {
  console.error('DATABASE_URL must be "file:" followed by an absolute path');
  process.exit(1);
}
const DB_PATH = DATABASE_URL.slice(5);
// Where the host looks for the request flag and writes its answer.
const UPDATE_DIR = process.env.APPDATA ? path.join(process.env.APPDATA, 'com.ombrel.desktop') : path.dirname(DB_PATH);
const FLAG_FILE = path.join(UPDATE_DIR, 'install-update.flag');
const STATUS_FILE = path.join(UPDATE_DIR, 'update-status.txt');

const db = new Database(DB_PATH, { fileMustExist: true });
db.pragma('foreign_keys = ON');
db.pragma('busy_timeout = 5000');

const statements = {
  firstAccount: db.prepare('SELECT "id", "name", "currency" FROM "Account" ORDER BY "createdAt", "id" LIMIT 1'),
  addAccount: db.prepare('INSERT INTO "Account" ("id", "name", "currency") VALUES (?, ?, ?)'),
  holdings: db.prepare(
    'SELECT h."id", h."symbol", h."quantity", h."costBasis", h."notes", h."createdAt", a."name" AS "account", ' +
      'a."currency" AS "currency" FROM "Holding" h JOIN "Account" a ON a."id" = h."accountId" ' +
      'ORDER BY h."createdAt", h."symbol"'),
  addHolding: db.prepare(
    'INSERT INTO "Holding" ("id", "accountId", "symbol", "quantity", "costBasis", "notes") VALUES (?, ?, ?, ?, ?, ?)'),
  deleteHolding: db.prepare('DELETE FROM "Holding" WHERE "id" = ?'),
};

function starterAccount() {
  const existing = statements.firstAccount.get();
  if (existing) return existing;
  const account = { id: crypto.randomUUID(), name: 'My portfolio', currency: 'USD' };
  statements.addAccount.run(account.id, account.name, account.currency);
  return account;
}
const account = starterAccount();

function escapeHtml(value) {
  return String(value)
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}

// Checks a submitted holding; returns { holding } or { error }.
function parseHolding(form) {
  const symbol = (form.get('symbol') || '').trim().toUpperCase();
  const quantity = Number(form.get('quantity'));
  const costText = (form.get('costBasis') || '').trim();
  const costBasis = costText === '' ? 0 : Number(costText);
  const notes = (form.get('notes') || '').trim();
  if (!/^[A-Z0-9.\-]{1,12}$/.test(symbol)) return { error: 'Symbol: 1 to 12 letters, digits, dots or dashes.' };
  if (!Number.isFinite(quantity) || quantity <= 0) return { error: 'Quantity must be a number above zero.' };
  if (!Number.isFinite(costBasis) || costBasis < 0) return { error: 'Cost basis must be a number, zero or more.' };
  if (notes.length > 500) return { error: 'Notes: at most 500 characters.' };
  return { holding: { symbol, quantity, costBasis, notes: notes === '' ? null : notes } };
}

function page({ error = null, form = null } = {}) {
  const rows = statements.holdings.all();
  const body = rows.length === 0
    ? '<tr><td colspan="5" class="empty">No holdings yet. Add the first one below.</td></tr>'
    : rows.map((h) => `<tr tabindex="0" data-id="${escapeHtml(h.id)}" data-symbol="${escapeHtml(h.symbol)}">` +
        `<td class="sym">${escapeHtml(h.symbol)}</td>` +
        `<td class="num">${escapeHtml(h.quantity)}</td>` +
        `<td class="num">${escapeHtml(Number(h.costBasis).toFixed(2))} ${escapeHtml(h.currency)}</td>` +
        `<td>${h.notes === null ? '' : escapeHtml(h.notes)}</td>` +
        `<td class="when">${escapeHtml(h.createdAt)}</td></tr>`).join('\n');
  const value = (name) => escapeHtml(form ? form.get(name) || '' : '');
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ombrel</title>
<link rel="stylesheet" href="/static/style.css">
</head>
<body>
<main>
<h1>Omb<span class="accent">rel</span></h1>
<p class="sub">running inside the Ombrel desktop host</p>
<p class="meta">Node.js ${escapeHtml(process.version)} on ${escapeHtml(HOST)}:${escapeHtml(PORT)} &middot; ${escapeHtml(account.name)} (${escapeHtml(account.currency)})</p>

<section>
<h2>Holdings</h2>
<table>
<thead><tr><th>Symbol</th><th class="num">Quantity</th><th class="num">Cost basis</th><th>Notes</th><th>Added</th></tr></thead>
<tbody>
${body}
</tbody>
</table>
${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/holdings" class="add">
<input name="symbol" placeholder="Symbol" maxlength="12" required value="${value('symbol')}">
<input name="quantity" placeholder="Quantity" inputmode="decimal" required value="${value('quantity')}">
<input name="costBasis" placeholder="Cost basis" inputmode="decimal" value="${value('costBasis')}">
<input name="notes" placeholder="Notes" maxlength="500" value="${value('notes')}">
<button type="submit">Add holding</button>
</form>
</section>

<section>
<h2>Desktop</h2>
<p id="app-info">Asking the host…</p>
<p id="window-size"></p>
<p><a href="https://ombrel.app/" target="_blank" rel="noopener">project website</a></p>
</section>

<section>
<h2>Updates</h2>
<button type="button" id="install-update">Install update</button>
<pre id="update-status" aria-live="polite">No update requested.</pre>
</section>
</main>
<script src="/static/app.js"></script>
</body>
</html>
`;
}

// Read once at start, so a running server keeps serving its pages while the
// installation it came from is replaced or removed.
const STATIC = {
  '/static/style.css': { body: fs.readFileSync(path.join(__dirname, 'public', 'style.css')), type: 'text/css; charset=utf-8' },
  '/static/app.js': { body: fs.readFileSync(path.join(__dirname, 'public', 'app.js')), type: 'text/javascript; charset=utf-8' },
};

const SECURITY_HEADERS = {
  'Content-Security-Policy': "default-src 'self'; script-src 'self'; style-src 'self'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
};

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': type, ...extra });
  res.end(body);
}

const sendJson = (res, status, value) => send(res, status, 'application/json; charset=utf-8', JSON.stringify(value));

// Only this machine's own names may address the server: a page elsewhere that
// rebinds its name to 127.0.0.1 is turned away.
function hostAllowed(req) {
  const host = (req.headers.host || '').toLowerCase();
  return ['localhost', '127.0.0.1'].some((name) => host === name || host === `${name}:${PORT}`);
}

// A request that changes something must come from our own pages.
function sameOrigin(req) {
  const origin = req.headers.origin;
  if (origin === undefined) return true;
  return origin === `http://localhost:${PORT}` || origin === `http://127.0.0.1:${PORT}`;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(Object.assign(new Error('request body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function readStatus() {
  try {
    return fs.readFileSync(STATUS_FILE, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

async function handle(req, res) {
  const url = new URL(req.url, `http://localhost:${PORT}`);
  const route = `${req.method} ${url.pathname}`;
  if (!hostAllowed(req)) return send(res, 421, 'text/plain; charset=utf-8', 'Misdirected request\n');
  if (req.method === 'POST' && !sameOrigin(req)) return send(res, 403, 'text/plain; charset=utf-8', 'Forbidden\n');

  switch (route) {
    case 'GET /':
    case 'HEAD /':
      return send(res, 200, 'text/html; charset=utf-8', page());
    case 'GET /health':
      return sendJson(res, 200, { status: 'ok' });
    case 'GET /api/holdings':
      return sendJson(res, 200, statements.holdings.all());
    case 'POST /holdings': {
      const form = new URLSearchParams(await readBody(req));
      const parsed = parseHolding(form);
      if (parsed.error) return send(res, 400, 'text/html; charset=utf-8', page({ error: parsed.error, form }));
      const h = parsed.holding;
      statements.addHolding.run(crypto.randomUUID(), account.id, h.symbol, h.quantity, h.costBasis, h.notes);
      return send(res, 303, 'text/plain; charset=utf-8', 'See other\n', { Location: '/' });
    }
    case 'POST /api/holdings/delete': {
      if (!(req.headers['content-type'] || '').startsWith('application/json')) {
        return send(res, 415, 'text/plain; charset=utf-8', 'Unsupported media type\n');
      }
      let id;
      try {
        id = JSON.parse(await readBody(req)).id;
      } catch {
        return send(res, 400, 'text/plain; charset=utf-8', 'Bad request\n');
      }
      if (typeof id !== 'string') return send(res, 400, 'text/plain; charset=utf-8', 'Bad request\n');
      const { changes } = statements.deleteHolding.run(id);
      return sendJson(res, changes === 1 ? 200 : 404, { deleted: changes === 1 });
    }
    case 'POST /api/update-request': {
      // A JSON content type keeps other sites' plain forms out: theirs would need a preflight.
      if (!(req.headers['content-type'] || '').startsWith('application/json')) {
        return send(res, 415, 'text/plain; charset=utf-8', 'Unsupported media type\n');
      }
      await readBody(req);
      fs.mkdirSync(UPDATE_DIR, { recursive: true });
      fs.writeFileSync(FLAG_FILE, '');
      return sendJson(res, 202, { requested: true });
    }
    case 'GET /api/update-status':
      return sendJson(res, 200, { status: readStatus() });
    default: {
      const asset = req.method === 'GET' ? STATIC[url.pathname] : undefined;
      if (asset) return send(res, 200, asset.type, asset.body);
      return send(res, 404, 'text/plain; charset=utf-8', 'Not found\n');
    }
  }
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((err) => {
    console.error(`${req.method} ${req.url}: ${err.message}`);
    if (!res.headersSent) send(res, err.status || 500, 'text/plain; charset=utf-8', 'Something went wrong\n');
    else res.destroy();
  });
});

server.listen(PORT, HOST, () => {
  console.log(`demo server listening on http://${HOST}:${PORT} (database ${DB_PATH})`);
});
