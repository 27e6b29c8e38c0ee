// Drives the built host executable for end-to-end tests: a sandbox folder
// with a copy of the executable and a resources/ folder made for the test,
// a private XDG data folder, the X display of the test run, and helpers to
// read the log, find and measure the window and send it a close request.

import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { after } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const BIN = process.env.OMBREL_BIN ?? path.resolve('build/ombrel');
export const SOURCE_DIR = process.env.OMBREL_SOURCE_DIR ?? path.resolve('.');
export const BINARY_DIR = process.env.OMBREL_BINARY_DIR ?? path.dirname(BIN);
export const CLOSE_TOOL = process.env.OMBREL_CLOSE_TOOL ?? path.join(BINARY_DIR, 'tools', 'x11_close_request');
export const IDENTIFIER = 'com.ombrel.desktop';
export const SUPERVISOR = 'ombrel-supervisor';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value or `timeoutMs` passes.
export async function waitFor(probe, { timeoutMs = 20000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// A folder holding a copy of the executable (its resource directory) and a
// private data home. `resources` is called with the resources/ path to fill
// it; pass null to leave resources/ out entirely.
export function makeSandbox({ resources = () => {}, binary = BIN } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-e2e-'));
  const installDir = path.join(root, 'install');
  const dataHome = path.join(root, 'data');
  fs.mkdirSync(installDir, { recursive: true });
  fs.mkdirSync(dataHome, { recursive: true });
  const exe = path.join(installDir, 'ombrel');
  fs.copyFileSync(binary, exe);
  fs.chmodSync(exe, 0o755);
  // The process supervisor is installed beside the executable.
  const supervisor = [path.dirname(binary), BINARY_DIR]
    .map((dir) => path.join(dir, SUPERVISOR))
    .find((file) => fs.existsSync(file));
  if (supervisor) fs.copyFileSync(supervisor, path.join(installDir, SUPERVISOR));
  const resourcesDir = path.join(installDir, 'resources');
  if (resources !== null) {
    fs.mkdirSync(resourcesDir, { recursive: true });
    resources(resourcesDir);
  }
  const appDataDir = path.join(dataHome, IDENTIFIER);
  return {
    root,
    installDir,
    exe,
    resourcesDir,
    dataHome,
    appDataDir,
    logPath: path.join(appDataDir, 'logs', 'server.log'),
    dbPath: path.join(appDataDir, 'portfolio.db'),
    async cleanup() {
      // WebKit's helper processes outlive a killed host for a moment and may
      // still be writing their caches into the sandbox: let them end first.
      await endProcessesIn(root);
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// Processes (other than this one) working in `root`: every process a host
// started inherits the sandbox as its working folder.
function processesIn(root) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const cwd = fs.readlinkSync(`/proc/${entry}/cwd`);
      if ((cwd === root || cwd.startsWith(root + path.sep)) && processAlive(entry)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to look at
    }
  }
  return pids;
}

// Waits up to `graceMs` for the processes working in `root` to end, then
// kills what is left and waits for it to go.
async function endProcessesIn(root, graceMs = 10000) {
  const deadline = Date.now() + graceMs;
  while (processesIn(root).length > 0 && Date.now() < deadline) await sleep(100);
  for (const pid of processesIn(root)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  const killDeadline = Date.now() + 5000;
  while (processesIn(root).length > 0 && Date.now() < killDeadline) await sleep(50);
}

// Writes a server.js into resources/server and returns its path.
export function writeServer(resourcesDir, source) {
  const serverDir = path.join(resourcesDir, 'server');
  fs.mkdirSync(serverDir, { recursive: true });
  const file = path.join(serverDir, 'server.js');
  fs.writeFileSync(file, source);
  return file;
}

// Copies the staged demo bundle (build/resources) into `resourcesDir`.
export function copyDemoBundle(resourcesDir) {
  fs.cpSync(path.join(BINARY_DIR, 'resources'), resourcesDir, { recursive: true });
}

// Sandboxes and hosts of one test file, cleaned up when the file's tests end.
export function testFixtures() {
  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });
  return {
    sandbox(options) {
      const s = makeSandbox(options);
      cleanups.push(() => s.cleanup());
      return s;
    },
    start(s, options) {
      const host = new Host(s, options);
      cleanups.push(() => host.kill());
      return host;
    },
    onCleanup(cleanup) {
      cleanups.push(cleanup);
    },
  };
}

export class Host {
  constructor(sandbox, { env = {}, args = [] } = {}) {
    this.sandbox = sandbox;
    this.stderr = '';
    this.stdout = '';
    this.child = spawn(sandbox.exe, args, {
      cwd: sandbox.root,
      env: {
        ...process.env,
        XDG_DATA_HOME: sandbox.dataHome,
        XDG_CACHE_HOME: path.join(sandbox.root, 'cache'),
        XDG_CONFIG_HOME: path.join(sandbox.root, 'config'),
        OMBREL_SHELL_TRACE: '1',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child.stdout.on('data', (d) => (this.stdout += d));
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = once(this.child, 'exit').then(([code, signal]) => ({ code, signal }));
    this.exitedAt = null;
    this.exited.then(() => (this.exitedAt = Date.now()));
  }

  get pid() {
    return this.child.pid;
  }

  // URIs the web view finished loading, in order.
  loadedPages() {
    return [...this.stderr.matchAll(/^shell: load-finished (.*)$/gm)].map((m) => m[1]);
  }

  async waitForPage(predicate, opts = {}) {
    return waitFor(() => this.loadedPages().find(predicate), { what: 'a page load', ...opts });
  }

  log() {
    try {
      return fs.readFileSync(this.sandbox.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  async waitForLog(pattern, opts = {}) {
    return waitFor(() => pattern.test(this.log()), { what: `log line ${pattern}`, ...opts });
  }

  // The visible top-level window of this process.
  async window(opts = {}) {
    return waitFor(
      () => {
        try {
          const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid)], {
            encoding: 'utf8',
            stdio: ['ignore', 'pipe', 'ignore'],
          })
            .trim()
            .split('\n')
            .filter(Boolean);
          return ids[0];
        } catch {
          return undefined;
        }
      },
      { what: 'the window', ...opts },
    );
  }

  async requestClose(windowId) {
    execFileSync(CLOSE_TOOL, [String(windowId)]);
  }

  async waitForExit(timeoutMs = 15000) {
    const timer = sleep(timeoutMs).then(() => null);
    const result = await Promise.race([this.exited, timer]);
    if (!result) throw new Error(`host did not exit within ${timeoutMs} ms`);
    return result;
  }

  kill(signal = 'SIGKILL') {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill(signal);
  }
}

// What the test pages reported to their fixture server, one JSON object a line
// in server/reports.jsonl; none yet when the file is missing.
export function pageReports(sandbox) {
  try {
    return fs
      .readFileSync(path.join(sandbox.resourcesDir, 'server', 'reports.jsonl'), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

export function windowName(windowId) {
  return execFileSync('xdotool', ['getwindowname', String(windowId)], { encoding: 'utf8' }).trim();
}

// Inner size of a window, as X reports it.
export function windowGeometry(windowId) {
  const info = execFileSync('xwininfo', ['-id', String(windowId)], { encoding: 'utf8' });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

export function screenSize() {
  const info = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  return {
    width: Number(/Width:\s+(\d+)/.exec(info)[1]),
    height: Number(/Height:\s+(\d+)/.exec(info)[1]),
  };
}

// The minimum size the window asks the window manager to keep.
export function minimumSize(windowId) {
  const hints = execFileSync('xprop', ['-id', String(windowId), 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
  const m = /minimum size: (\d+) by (\d+)/.exec(hints);
  return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
}

// ImageMagick's own programs, not a wrapper that may stand earlier on PATH.
const imagemagick = (name) => (fs.existsSync(`/usr/bin/${name}`) ? `/usr/bin/${name}` : name);

export function screenshot(windowId, file) {
  execFileSync(imagemagick('import'), ['-window', String(windowId), file]);
  return file;
}

// The colour of one pixel of a screenshot, as "r,g,b".
export function pixel(file, x, y) {
  const out = execFileSync(imagemagick('convert'), [file, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:'], {
    encoding: 'utf8',
  });
  return out.trim();
}

// Takes screenshots of the window until the pixel at (x, y) satisfies
// `accept` (the web view paints a moment after a load finishes).
export async function waitForPixel(windowId, file, x, y, accept, opts = {}) {
  let last = '';
  try {
    return await waitFor(
      () => {
        screenshot(windowId, file);
        last = pixel(file, x, y);
        return accept(last.split(',').map(Number)) ? last : undefined;
      },
      { intervalMs: 200, timeoutMs: 10000, what: `pixel (${x},${y})`, ...opts },
    );
  } catch (error) {
    throw new Error(`${error.message}; last colour ${last}`);
  }
}

export function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

// Decodes a data: URL of the error page back to its HTML.
export function decodeDataUrl(url) {
  const prefix = 'data:text/html;charset=utf-8,';
  if (!url.startsWith(prefix)) throw new Error(`not an HTML data URL: ${url.slice(0, 60)}`);
  return Buffer.from(decodeURIComponent(url.slice(prefix.length)), 'utf8').toString('utf8');
}

// Running processes (other than this one and `except`) whose command line
// holds `mark`, such as the server's folder: the server's script, the
// supervisor's arguments and workers named after that folder all carry it.
export function processesMarked(mark, except = []) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (pid === process.pid || except.includes(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(mark) && processAlive(pid)) pids.push(pid);
    } catch {
      // gone, or not ours to look at
    }
  }
  return pids;
}

// Node.js source that starts two workers named after the script's folder: one
// forked child, and one that left its session through setsid and a double
// fork (so it is nobody's child once its shell exits).
export const FORK_WORKERS = `
{
  const { spawn } = require('node:child_process');
  const mark = require('node:path').join(__dirname, 'worker');
  spawn('bash', ['-c', 'exec -a "$0" sleep 300', mark + '-forked'], { stdio: 'ignore' });
  spawn('setsid', ['bash', '-c', '(exec -a "$0" sleep 300) & exit 0', mark + '-escaped'], { stdio: 'ignore', detached: true });
}
`;
