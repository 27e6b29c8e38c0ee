// Exec of the host to the server's page loaded in its window, against the
// sum of two references measured in the same run: the bare window program's
// start to its page loaded, and a bare Node.js start of the same server
// bundle to its first HTTP answer. The host's extra is the boot around them
// (paths, migrations check, launch, probe); the goal is at most the probe's
// 200 ms pause.
//
//   node handoff.mjs --host build/ombrel --bare build/bench/startup/bench_bare_window \
//                    --bundle build/resources [--runs 10] [--before <an earlier build of the host>]
//
// With --before, an earlier build runs in the same rounds from its own copy,
// and its figure is printed beside the host's (the goal for the process
// supervisor in the server's path: at most 20 ms more).

import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const PORT = 3737;
const SERVER_URI = `http://localhost:${PORT}/`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function parseArgs(argv) {
  const args = { runs: 10 };
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (key === '--host') args.host = value;
    else if (key === '--bare') args.bare = value;
    else if (key === '--bundle') args.bundle = value;
    else if (key === '--runs') args.runs = Number(value);
    else if (key === '--before') args.before = value;
    else throw new Error(`unknown argument ${key}`);
  }
  if (!args.host || !args.bare || !args.bundle) throw new Error('--host, --bare and --bundle are required');
  return args;
}

function killGroup(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
}

// Spawns `program` in its own process group; resolves with the time until
// `done(line)` matches a line of its standard error, then kills the group.
async function timeToLine(program, args, env, done, timeoutMs = 60000) {
  const started = process.hrtime.bigint();
  const child = spawn(program, args, { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    return await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${program}: no matching line within ${timeoutMs} ms`)), timeoutMs);
      let pending = '';
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', (chunk) => {
        pending += chunk;
        let nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
          const line = pending.slice(0, nl);
          pending = pending.slice(nl + 1);
          if (done(line)) {
            clearTimeout(timer);
            resolve(Number(process.hrtime.bigint() - started) / 1e6);
            return;
          }
        }
      });
    });
  } finally {
    killGroup(child);
    await exited;
    await portFree();
  }
}

// True once something answers HTTP on the port, the way the host probes.
function answers() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port: PORT });
    let data = '';
    socket.setTimeout(3000);
    socket.on('connect', () => socket.write('GET / HTTP/1.0\r\nHost: localhost\r\n\r\n'));
    socket.on('data', (d) => {
      data += d;
      if (data.length >= 12) {
        socket.destroy();
        resolve(data.startsWith('HTTP/'));
      }
    });
    socket.on('error', () => resolve(false));
    socket.on('timeout', () => {
      socket.destroy();
      resolve(false);
    });
    socket.on('close', () => resolve(data.length >= 12 && data.startsWith('HTTP/')));
  });
}

async function portFree() {
  for (let i = 0; i < 200 && (await answers()); i++) await sleep(25);
}

// A bare Node.js start of the bundle's server to its first answer; the
// client polls with no pause, so the figure is the server's own start.
async function bareNode(bundle, dbPath) {
  const serverDir = join(bundle, 'server');
  const started = process.hrtime.bigint();
  const child = spawn('node', [join(serverDir, 'server.js')], {
    cwd: serverDir,
    env: { ...process.env, PORT: String(PORT), HOSTNAME: '127.0.0.1', NODE_ENV: 'production', DATABASE_URL: `file:${dbPath}` },
    detached: true,
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    while (!(await answers())) {
      if (child.exitCode !== null) throw new Error('the bare server exited');
    }
    return Number(process.hrtime.bigint() - started) / 1e6;
  } finally {
    killGroup(child);
    await exited;
    await portFree();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const root = mkdtempSync(join(tmpdir(), 'ombrel-handoff-'));
  try {
    const install = join(root, 'install');
    cpSync(args.bundle, join(install, 'resources'), { recursive: true });
    copyFileSync(args.host, join(install, 'ombrel'));
    chmodSync(join(install, 'ombrel'), 0o755);
    // The process supervisor the host starts its server through, when the build has one.
    const supervisor = join(dirname(args.host), 'ombrel-supervisor');
    if (existsSync(supervisor)) copyFileSync(supervisor, join(install, 'ombrel-supervisor'));
    // The earlier build gets a copy of the bundle, in a folder of its own.
    const beforeExe = args.before ? join(root, 'before', 'ombrel') : null;
    if (beforeExe) {
      cpSync(join(install, 'resources'), join(root, 'before', 'resources'), { recursive: true });
      copyFileSync(args.before, beforeExe);
      chmodSync(beforeExe, 0o755);
    }
    const env = { ...process.env, XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache'), OMBREL_SHELL_TRACE: '1' };
    const hostExe = join(install, 'ombrel');
    const toServer = (line) => line === `shell: load-finished ${SERVER_URI}`;
    const firstLoad = (line) => line.startsWith('shell: load-finished ');

    // The first start seeds and migrates; the measured ones are ordinary starts.
    await timeToLine(hostExe, [], env, toServer);
    const dbPath = join(root, 'data', 'com.ombrel.desktop', 'portfolio.db');
    await bareNode(join(install, 'resources'), dbPath);
    await timeToLine(args.bare, [], env, firstLoad);

    const host = [];
    const before = [];
    const window = [];
    const server = [];
    if (beforeExe) await timeToLine(beforeExe, [], env, toServer);
    for (let round = 0; round < args.runs; round++) {
      host.push(await timeToLine(hostExe, [], env, toServer));
      if (beforeExe) before.push(await timeToLine(beforeExe, [], env, toServer));
      window.push(await timeToLine(args.bare, [], env, firstLoad));
      server.push(await bareNode(join(install, 'resources'), dbPath));
    }
    const m = { host: median(host), window: median(window), server: median(server) };
    const sum = m.window + m.server;
    const added = m.host - sum;
    const f = (x) => x.toFixed(1).padStart(8);
    console.log(`exec to the server's page in the window, ${args.runs} rounds (medians, ms)`);
    console.log(`host, exec to ${SERVER_URI} loaded   ${f(m.host)}`);
    console.log(`bare window, exec to page loaded        ${f(m.window)}`);
    console.log(`bare node server.js to first answer     ${f(m.server)}`);
    console.log(`sum of the references                   ${f(sum)}`);
    console.log(`host adds                               ${f(added)}   goal <= 200 ms   ${added <= 200 ? 'met' : 'NOT met'}`);
    if (beforeExe) {
      const b = median(before);
      const more = m.host - b;
      console.log(`earlier build, exec to page loaded      ${f(b)}`);
      console.log(`host minus the earlier build            ${f(more)}   goal <= 20 ms    ${more <= 20 ? 'met' : 'NOT met'}`);
    }
  } finally {
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
