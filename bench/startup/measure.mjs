// Measures the start-up of the host against the bare reference window, alternating the two, and prints
// medians, the time ratio and the memory difference. Called by run.sh, which supplies the display.
//
//   node measure.mjs --host PATH --bare PATH [--runs N] [--timeout-ms MS]
//
// One run: spawn the program in a process group of its own with fresh, empty XDG data and cache folders
// (so no run sees another's caches and the user's data is untouched), wait for the first
// "shell: load-finished <uri>" line on its standard error, take the time since the spawn and the VmRSS of
// that process (the UI process; WebKit's web process is a separate one, the same for both programs),
// then kill the group and wait until every process of it has gone before the next run starts.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const TIME_GOAL = 1.05;      // host time / bare time
const MEMORY_GOAL_MIB = 5;   // host RSS - bare RSS
const LOAD_FINISHED = /^shell: load-finished (.*)$/;

function parseArgs(argv) {
  const args = { runs: 10, timeoutMs: 30000 };
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`missing value after ${key}`);
    if (key === '--host') args.host = value;
    else if (key === '--bare') args.bare = value;
    else if (key === '--runs') args.runs = Number(value);
    else if (key === '--timeout-ms') args.timeoutMs = Number(value);
    else if (key === '--server-runtime') args.stubRuntime = value === 'stub';
    else throw new Error(`unknown option ${key}`);
  }
  if (!args.host || !args.bare) throw new Error('--host and --bare are required');
  if (!Number.isInteger(args.runs) || args.runs < 1) throw new Error('--runs must be a positive integer');
  return args;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}

function killGroup(pgid) {
  try {
    process.kill(-pgid, 'SIGKILL');
  } catch (error) {
    if (error.code !== 'ESRCH') throw error;
  }
}

function vmRssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = /^VmRSS:\s+(\d+) kB$/m.exec(status);
  if (!match) throw new Error(`no VmRSS in /proc/${pid}/status`);
  return Number(match[1]);
}

// The host runs from a copy next to a resources/ folder whose server starts
// and idles without listening: the boot does its real work (paths, spawn,
// probing) but keeps the window on the splash page, as on a real start.
//
// With `stubRuntime` the bundle also gets resources/bin/node, a shell script
// that only sleeps: the host's own work stays the same, but the Node.js
// runtime's start no longer competes with the window for the CPU.
function installHost(program, home, stubRuntime) {
  const dir = join(home, 'install');
  mkdirSync(join(dir, 'resources', 'server'), { recursive: true });
  copyFileSync(program, join(dir, 'ombrel'));
  chmodSync(join(dir, 'ombrel'), 0o755);
  const supervisor = join(dirname(program), 'ombrel-supervisor');
  if (existsSync(supervisor)) copyFileSync(supervisor, join(dir, 'ombrel-supervisor'));
  writeFileSync(join(dir, 'resources', 'server', 'server.js'), 'setInterval(() => {}, 1 << 30);\n');
  if (stubRuntime) {
    mkdirSync(join(dir, 'resources', 'bin'));
    writeFileSync(join(dir, 'resources', 'bin', 'node'), '#!/bin/sh\nexec sleep 1000\n', { mode: 0o755 });
  }
  return join(dir, 'ombrel');
}

async function runOnce(program, timeoutMs, { install = false, stubRuntime = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'ombrel-startup-'));
  if (install) program = installHost(program, home, stubRuntime);
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    OMBREL_SHELL_TRACE: '1',
  };
  mkdirSync(env.XDG_DATA_HOME);
  mkdirSync(env.XDG_CACHE_HOME);

  const started = process.hrtime.bigint();
  const child = spawn(program, [], { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const pgid = child.pid;
  let stderrTail = '';
  try {
    const result = await new Promise((resolve, reject) => {
      let pending = '';
      const timer = setTimeout(() => reject(new Error(`no load-finished line within ${timeoutMs} ms`)), timeoutMs);
      child.once('error', (error) => { clearTimeout(timer); reject(error); });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`exited (${signal ?? `status ${code}`}) before a load-finished line`));
      });
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', (chunk) => {
        stderrTail = (stderrTail + chunk).slice(-4000);
        pending += chunk;
        let newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
          const line = pending.slice(0, newline);
          pending = pending.slice(newline + 1);
          const match = LOAD_FINISHED.exec(line);
          if (!match) continue;
          // Taken before anything else, so the figure is the process's at the moment of the line.
          const elapsed = process.hrtime.bigint() - started;
          const rssKiB = vmRssKiB(child.pid);
          clearTimeout(timer);
          resolve({ ms: Number(elapsed) / 1e6, rssMiB: rssKiB / 1024, uri: match[1] });
          return;
        }
      });
    });
    return result;
  } catch (error) {
    const tail = stderrTail.trim() ? `\n--- standard error of ${program} (end) ---\n${stderrTail.trim()}` : '';
    throw new Error(`${program}: ${error.message}${tail}`);
  } finally {
    if (pgid !== undefined) {
      killGroup(pgid);
      await exited;
      for (let waited = 0; groupAlive(pgid) && waited < 10000; waited += 20) await sleep(20);
      if (groupAlive(pgid)) console.error(`warning: process group ${pgid} still has members after 10 s`);
    }
    rmSync(home, { recursive: true, force: true });
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const fmt = (value, digits = 1) => value.toFixed(digits);

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const programs = { bare: args.bare, host: args.host };
  const samples = { bare: [], host: [] };
  const uris = { bare: new Set(), host: new Set() };

  // One unmeasured round first: the first start after a build pays for reading the libraries from disk.
  for (const name of ['bare', 'host']) await runOnce(programs[name], args.timeoutMs, { install: name === 'host', stubRuntime: args.stubRuntime });

  for (let round = 0; round < args.runs; round++) {
    const order = round % 2 === 0 ? ['bare', 'host'] : ['host', 'bare'];
    for (const name of order) {
      const sample = await runOnce(programs[name], args.timeoutMs, { install: name === 'host', stubRuntime: args.stubRuntime });
      samples[name].push(sample);
      uris[name].add(sample.uri.length > 80 ? `${sample.uri.slice(0, 80)}...` : sample.uri);
    }
    if (process.stderr.isTTY) process.stderr.write(`\rround ${round + 1}/${args.runs}`);
  }
  if (process.stderr.isTTY) process.stderr.write('\n');

  const summary = {};
  for (const name of ['bare', 'host']) {
    const ms = samples[name].map((s) => s.ms);
    const rss = samples[name].map((s) => s.rssMiB);
    summary[name] = {
      ms: median(ms), msMin: Math.min(...ms), msMax: Math.max(...ms),
      rss: median(rss), rssMin: Math.min(...rss), rssMax: Math.max(...rss),
    };
  }
  const ratio = summary.host.ms / summary.bare.ms;
  // The two runs of a round share the machine's load of that moment; their ratio cancels slow drift.
  const pairedRatio = median(samples.host.map((s, i) => s.ms / samples.bare[i].ms));
  const extra = summary.host.rss - summary.bare.rss;

  const row = (label, s) =>
    `${label.padEnd(6)} ${fmt(s.ms).padStart(8)} ms  (${fmt(s.msMin)} .. ${fmt(s.msMax)})` +
    `   ${fmt(s.rss).padStart(7)} MiB  (${fmt(s.rssMin)} .. ${fmt(s.rssMax)})`;
  console.log(`start-up to the splash page's load-finished (host runtime: ${args.stubRuntime ? 'stub' : 'node'}), ${args.runs} alternating runs each (medians, min .. max)`);
  console.log(`display ${process.env.DISPLAY}; UI process VmRSS at that moment`);
  console.log(row('bare', summary.bare) + `   ${programs.bare}`);
  console.log(row('host', summary.host) + `   ${programs.host}`);
  console.log(`first load-finished: bare ${[...uris.bare].join(', ')}; host ${[...uris.host].join(', ')}`);
  console.log(`time ratio host/bare: ${fmt(ratio, 3)}x   goal <= ${TIME_GOAL}x   ${ratio <= TIME_GOAL ? 'met' : 'NOT met'}`);
  console.log(`  (median of the per-round ratios: ${fmt(pairedRatio, 3)}x)`);
  console.log(`memory host - bare:   ${extra >= 0 ? '+' : ''}${fmt(extra, 2)} MiB   goal <= +${MEMORY_GOAL_MIB} MiB   ` +
              `${extra <= MEMORY_GOAL_MIB ? 'met' : 'NOT met'}`);
}

main().catch((error) => {
  console.error(`measure: ${error.message}`);
  process.exit(1);
});
