// Round trip of a bridge call against a fetch() of a tiny JSON answer from
// the local server, both made by the same page in the host's window, in
// alternation so both see the same load: p50 and p99 over --calls of each,
// and calls per second.
//
//   scripts/with-display node bench/bridge/roundtrip.mjs --host build/ombrel [--calls 2000]

import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function parseArgs(argv) {
  const args = { calls: 2000 };
  for (let i = 0; i < argv.length; i += 2) {
    if (argv[i] === '--host') args.host = argv[i + 1];
    else if (argv[i] === '--calls') args.calls = Number(argv[i + 1]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.host) throw new Error('--host is required');
  return args;
}

// The server the host starts: one page that measures and posts its figures.
const SERVER = (calls) => `
const fs = require('node:fs');
const path = require('node:path');
const PAGE = \`<!doctype html><title>bench</title><script>
(async () => {
  const invoke = () => window.ombrel.invoke('plugin:app|version');
  const get = async () => (await fetch('/tiny.json', { cache: 'no-store' })).json();
  for (let i = 0; i < 100; i++) { await invoke(); await get(); }
  const rt = { invoke: [], fetch: [] };
  for (let i = 0; i < ${calls}; i++) {
    let t = performance.now(); await invoke(); rt.invoke.push(performance.now() - t);
    t = performance.now(); await get(); rt.fetch.push(performance.now() - t);
  }
  let t = performance.now();
  for (let i = 0; i < ${calls}; i++) await invoke();
  rt.invokePerSecond = ${calls} / ((performance.now() - t) / 1000);
  t = performance.now();
  for (let i = 0; i < ${calls}; i++) await get();
  rt.fetchPerSecond = ${calls} / ((performance.now() - t) / 1000);
  await fetch('/result', { method: 'POST', body: JSON.stringify(rt) });
})();
</script>\`;
require('node:http').createServer((req, res) => {
  if (req.url === '/tiny.json') { res.setHeader('content-type', 'application/json'); return res.end('{"ok":true}'); }
  if (req.url === '/result') {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => { fs.writeFileSync(path.join(__dirname, 'result.json'), body); res.end('ok'); });
    return;
  }
  res.setHeader('content-type', 'text/html');
  res.end(PAGE);
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
`;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const root = mkdtempSync(join(tmpdir(), 'ombrel-bridge-bench-'));
  const install = join(root, 'install');
  const serverDir = join(install, 'resources', 'server');
  mkdirSync(serverDir, { recursive: true });
  writeFileSync(join(serverDir, 'server.js'), SERVER(args.calls));
  copyFileSync(args.host, join(install, 'ombrel'));
  chmodSync(join(install, 'ombrel'), 0o755);
  const child = spawn(join(install, 'ombrel'), [], {
    cwd: root,
    env: { ...process.env, XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache') },
    detached: true,
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    let result;
    for (let waited = 0; !result; waited += 200) {
      if (waited > 600000) throw new Error('no result within 10 minutes');
      await sleep(200);
      try {
        result = JSON.parse(readFileSync(join(serverDir, 'result.json'), 'utf8'));
      } catch {}
    }
    const f = (x) => x.toFixed(3).padStart(8);
    const [ip50, ip99] = [quantile(result.invoke, 0.5), quantile(result.invoke, 0.99)];
    const [fp50, fp99] = [quantile(result.fetch, 0.5), quantile(result.fetch, 0.99)];
    console.log(`${args.calls} calls each, alternating (ms)          p50      p99   calls/s`);
    console.log(`invoke('plugin:app|version')           ${f(ip50)} ${f(ip99)}  ${result.invokePerSecond.toFixed(0).padStart(7)}`);
    console.log(`fetch('/tiny.json') from the server    ${f(fp50)} ${f(fp99)}  ${result.fetchPerSecond.toFixed(0).padStart(7)}`);
    console.log(`ratio invoke / fetch                   ${(ip50 / fp50).toFixed(2).padStart(8)} ${(ip99 / fp99).toFixed(2).padStart(8)}   goal p50 <= 1.0 x: ${ip50 <= fp50 ? 'met' : 'NOT met'}`);
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    await exited;
    await sleep(500);
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
