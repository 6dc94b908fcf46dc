// Drives the real desktop host in a real window: under the Xvfb display and session bus
// that tools/run-tests.sh provides, with a window manager (openbox) so that maximise,
// minimise and close requests behave as on a desktop. Pages are driven through
// WebKitWebDriver, which starts the host with --automation.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');

const ROOT = path.resolve(__dirname, '..', '..');
const HOST = path.join(ROOT, process.env.BUILD || 'build', 'src', 'pinwhirl');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** A private home: XDG folders in a fresh temp directory, so runs never share state. */
function makeHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-host-'));
  const env = {
    ...process.env,
    HOME: path.join(dir, 'home'),
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    NO_AT_BRIDGE: '1',
  };
  for (const k of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) fs.mkdirSync(env[k], { recursive: true });
  const appData = path.join(env.XDG_DATA_HOME, 'com.pinwhirl.canvas');
  return { dir, env, appData, cleanup: () => {
    // The web view's helper processes can outlive the host for a moment and still write caches.
    try { fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* temp folder */ }
  } };
}

// Every WebDriver process started by this file; a failed test must not leave one running
// (it would keep the test process alive and its host window open).
const liveDrivers = new Set();
process.on('exit', () => { for (const d of liveDrivers) d.kill('SIGKILL'); });

let windowManager = null;
/** Starts openbox once for the test file (the display has none of its own). */
async function ensureWindowManager() {
  if (windowManager) return;
  windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  windowManager.unref();
  await sleep(500);
  process.on('exit', () => windowManager && windowManager.kill());
}

/** Captures a child's output lines and lets a test wait for one. */
function captureOutput(child) {
  const out = { text: '' };
  const add = (chunk) => { out.text += chunk.toString(); };
  child.stdout && child.stdout.on('data', add);
  child.stderr && child.stderr.on('data', add);
  out.waitForLine = (pattern, timeout = 20000) =>
    waitFor(() => out.text.split('\n').find((l) => (pattern instanceof RegExp ? pattern.test(l) : l.includes(pattern))), {
      timeout, what: `output ${pattern}`,
    });
  return out;
}

/** Starts the host directly (no automation). Resolves when the board has loaded. */
async function launchHost(home, args = [], { waitLoaded = true } = {}) {
  const child = spawn(HOST, args, { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = captureOutput(child);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  if (waitLoaded) await output.waitForLine('[host] page loaded');
  return { child, output, exited };
}

/** Runs a short-lived launch (a second instance, or a failing start) to its end. */
function runHostToEnd(home, args = [], env = {}) {
  return new Promise((resolve) => {
    const child = spawn(HOST, args, { env: { ...home.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const output = captureOutput(child);
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output: output.text });
    });
  });
}

function hostProcessCount() {
  try {
    return execFileSync('pgrep', ['-c', '-f', `^${HOST}`]).toString().trim() | 0;
  } catch {
    return 0;
  }
}

/** wmctrl's view of the Pinwhirl window: { x, y, width, height } or null. */
function windowGeometry() {
  const lines = execFileSync('wmctrl', ['-l', '-G']).toString().split('\n');
  const line = lines.find((l) => / Pinwhirl$/.test(l));
  if (!line) return null;
  const [, , x, y, width, height] = line.trim().split(/\s+/);
  return { x: +x, y: +y, width: +width, height: +height };
}

function wm(...args) {
  execFileSync('wmctrl', args);
}

/** A WebDriver session on a host started with --automation. */
class HostSession {
  /** binary: the program WebKitWebDriver starts (default the host itself). */
  static async start(home, { binary = HOST, env = {} } = {}) {
    await ensureWindowManager();
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...home.env, PINWHIRL_CONSOLE_TO_STDOUT: '1', ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    liveDrivers.add(driver);
    driver.on('exit', () => liveDrivers.delete(driver));
    const output = captureOutput(driver);
    const base = `http://127.0.0.1:${port}`;
    await waitFor(() => fetch(`${base}/status`).then((r) => r.ok), { what: 'WebKitWebDriver' });
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
      }),
    });
    const body = await res.json();
    if (!res.ok) throw new Error(`session failed: ${JSON.stringify(body)}`);
    const session = new HostSession(driver, output, base, body.value.sessionId);
    await waitFor(() => session.run('return document.readyState === "complete" && location.protocol === "pinwhirl-asset:"'), {
      what: 'the board page',
    });
    return session;
  }

  constructor(driver, output, base, id) {
    Object.assign(this, { driver, output, base, id });
  }

  async request(method, suffix, payload) {
    const res = await fetch(`${this.base}/session/${this.id}${suffix}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: payload ? JSON.stringify(payload) : undefined,
    });
    const body = await res.json();
    if (!res.ok) throw new Error(`${suffix}: ${JSON.stringify(body.value)}`);
    return body.value;
  }

  /** Runs synchronous page code; returns its value. */
  run(script, ...args) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  /** Awaits an async function body in the page; resolves {ok, value} or {ok:false, error}. */
  call(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: true, value }), (err) => done({ ok: false, error: String(err && err.message || err) }));`;
    return this.request('POST', '/execute/async', { script, args });
  }

  async close() {
    try {
      await this.request('DELETE', '');
    } catch {
      /* the window may already be gone */
    }
    // The host ends with its window; wait for it so the next test starts from nothing.
    await waitFor(() => hostProcessCount() === 0, { what: 'the host to exit' }).catch(() => {});
    this.driver.kill();
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.on('exit', r)));
  }
}

module.exports = {
  HOST, ROOT, sleep, waitFor, makeHome, launchHost, runHostToEnd, hostProcessCount, windowGeometry, wm,
  ensureWindowManager, HostSession,
};
