// A second start while the first instance runs: exec of the second start to
// the first instance's window holding the X input focus (Xvfb has no window
// manager here, so the focus is what a raised window takes), and to the second
// start's exit. The reference is the same measurement's floor: exec of
// /bin/true to its exit.
//
//   scripts/with-display node bench/startup/second_start.mjs --host build/ombrel --bundle build/resources [--runs 10]

import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function parseArgs(argv) {
  const args = { runs: 10 };
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (key === '--host') args.host = value;
    else if (key === '--bundle') args.bundle = value;
    else if (key === '--runs') args.runs = Number(value);
    else throw new Error(`unknown argument ${key}`);
  }
  if (!args.host || !args.bundle) throw new Error('--host and --bundle are required');
  return args;
}

const x = (...argv) => execFileSync('xdotool', argv, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
const rootWindow = () => String(Number(/Window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-root'], { encoding: 'utf8' }))[1]));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function waitFor(probe, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Exec of `program` to `done()` and to its exit, in ms.
async function timeRun(program, env, done) {
  const started = process.hrtime.bigint();
  const child = spawn(program, [], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', () => resolve(Number(process.hrtime.bigint() - started) / 1e6)));
  let reached = null;
  while (reached === null) {
    if (done()) reached = Number(process.hrtime.bigint() - started) / 1e6;
    else await sleep(1);
  }
  return { reached, exited: await exited };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const root = mkdtempSync(join(tmpdir(), 'ombrel-second-'));
  let first = null;
  try {
    const install = join(root, 'install');
    cpSync(args.bundle, join(install, 'resources'), { recursive: true });
    copyFileSync(args.host, join(install, 'ombrel'));
    chmodSync(join(install, 'ombrel'), 0o755);
    const supervisor = join(dirname(args.host), 'ombrel-supervisor');
    if (existsSync(supervisor)) copyFileSync(supervisor, join(install, 'ombrel-supervisor'));
    const env = { ...process.env, XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache') };
    const exe = join(install, 'ombrel');

    first = spawn(exe, [], { env, stdio: 'ignore' });
    const window = await waitFor(() => {
      try {
        return x('search', '--onlyvisible', '--pid', String(first.pid)).split('\n')[0];
      } catch {
        return undefined;
      }
    }, 60000, 'the first window');
    await sleep(2000);

    const focused = [];
    const exits = [];
    const floor = [];
    for (let round = 0; round < args.runs; round++) {
      x('windowfocus', '--sync', rootWindow());
      const run = await timeRun(exe, env, () => x('getwindowfocus') === window);
      focused.push(run.reached);
      exits.push(run.exited);
      floor.push((await timeRun('/bin/true', env, () => true)).exited);
    }
    const f = (v) => v.toFixed(1).padStart(8);
    console.log(`second start while the first runs, ${args.runs} rounds (medians, ms)`);
    console.log(`exec to the first window focused        ${f(median(focused))}`);
    console.log(`exec to the second start's exit         ${f(median(exits))}`);
    console.log(`reference: exec of /bin/true to exit    ${f(median(floor))}`);
  } finally {
    if (first) first.kill('SIGKILL');
    await sleep(500);
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
