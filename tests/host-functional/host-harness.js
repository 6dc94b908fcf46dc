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

/** Whether the process `pid` holds a listening TCP socket on `port` (Linux /proc). */
function listensOn(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let rows = [];
    try { rows = fs.readFileSync(table, 'utf8').split('\n').slice(1); } catch { continue; }
    for (const row of rows) {
      const f = row.trim().split(/\s+/);
      // local address "ADDR:PORT", state 0A = LISTEN, inode in column 10
      if (f.length > 9 && f[1].endsWith(':' + hex) && f[3] === '0A') inodes.add(f[9]);
    }
  }
  if (!inodes.size) return false;
  let fds = [];
  try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { return false; }
  return fds.some((fd) => {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      return !!m && inodes.has(m[1]);
    } catch {
      return false;
    }
  });
}

/**
 * Starts WebKitWebDriver on a free port. A port found free can be taken by someone else
 * before the driver binds it, so the driver only counts as started once this very process
 * listens on the port; a driver that could not bind is replaced by one on another port.
 */
async function startDriver(env) {
  let lastError;
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    liveDrivers.add(driver);
    driver.on('exit', () => liveDrivers.delete(driver));
    const output = captureOutput(driver);
    try {
      await waitFor(() => {
        if (driver.exitCode !== null || driver.signalCode !== null) throw new Error('the driver ended: ' + output.text);
        return listensOn(driver.pid, port);
      }, { what: `WebKitWebDriver listening on ${port}`, interval: 50 });
      return { driver, output, port };
    } catch (err) {
      lastError = err;
      driver.kill('SIGKILL');
    }
  }
  throw lastError;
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

/** The name of the running window manager (EWMH), or null when there is none. */
function windowManagerName() {
  try {
    const m = /^Name: (.*)$/m.exec(execFileSync('wmctrl', ['-m'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString());
    return m ? m[1] : null;
  } catch {
    return null;
  }
}

let windowManager = null;
let windowManagerSaid = '';
process.on('exit', () => windowManager && windowManager.kill());

function startWindowManager() {
  windowManagerSaid = '';
  windowManager = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'ignore', 'pipe'] });
  windowManager.stderr.on('data', (chunk) => { windowManagerSaid = (windowManagerSaid + chunk).slice(-2000); });
  windowManager.stderr.unref();
  windowManager.unref();
}

/**
 * Starts openbox for the test file (the display has none of its own) and waits until it manages
 * the screen. A window manager that has not taken the screen after 10 s is started again, up to
 * three times: once, on a busy machine, the first start never did.
 */
async function ensureWindowManager() {
  for (let attempt = 1; ; attempt++) {
    if (windowManagerName()) return;
    if (!windowManager || windowManager.exitCode !== null || windowManager.signalCode !== null) startWindowManager();
    try {
      await waitFor(() => windowManagerName(), { what: 'the window manager', timeout: 10000 });
      return;
    } catch (err) {
      const said = windowManagerSaid.trim();
      windowManager.kill();
      windowManager = null;
      if (attempt >= 3) throw new Error(err.message + (said ? '; openbox said: ' + said : ''));
    }
  }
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

// W3C WebDriver: the key of an element reference, and the code points of the keys the tests press.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const KEYS = {
  Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Escape: '\uE00C',
  End: '\uE010', Home: '\uE011', ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
  Delete: '\uE017',
};

/** A WebDriver session on a host started with --automation. */
class HostSession {
  /** binary: the program WebKitWebDriver starts (default the host itself). */
  static async start(home, { binary = HOST, env = {} } = {}) {
    await ensureWindowManager();
    const { driver, output, port } = await startDriver({ ...home.env, PINWHIRL_CONSOLE_TO_STDOUT: '1', ...env });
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

  /** The element reference of the first match of a CSS selector (throws when there is none). */
  find(selector) {
    return this.request('POST', '/element', { using: 'css selector', value: selector });
  }

  /** Performs W3C input sources ({type: 'key'|'pointer', id, actions}) and releases what they hold. */
  async actions(sources) {
    await this.request('POST', '/actions', { actions: sources });
    await this.request('DELETE', '/actions');
  }

  /** A real press and release of the primary mouse button over an element (offset from its centre). */
  async click(selectorOrElement, { x = 0, y = 0 } = {}) {
    const origin = typeof selectorOrElement === 'string' ? await this.find(selectorOrElement) : selectorOrElement;
    if (!origin || !origin[ELEMENT_KEY]) throw new Error('not an element reference: ' + JSON.stringify(origin));
    await this.actions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin, x, y, duration: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    }]);
  }

  /** Types text key by key into whatever has the focus. */
  type(text) {
    const actions = [];
    for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    return this.actions([{ type: 'key', id: 'keyboard', actions }]);
  }

  /** Presses one key or a chord ('Control', 'Home'), named as in KEYS; `times` repeats it. */
  press(keys, times = 1) {
    const values = [].concat(keys).map((k) => KEYS[k] || k);
    const actions = [];
    for (let i = 0; i < times; i++) {
      for (const v of values) actions.push({ type: 'keyDown', value: v });
      for (const v of values.slice().reverse()) actions.push({ type: 'keyUp', value: v });
    }
    return this.actions([{ type: 'key', id: 'keyboard', actions }]);
  }

  /** Opens an address in the window (the host lets only its own pages load). */
  navigate(url) {
    return this.request('POST', '/url', { url });
  }

  /** A mark in the output, for consoleErrors(since). */
  outputMark() {
    return this.output.text.length;
  }

  /** Console errors the page logged between two marks (the host writes the console to its output under automation). */
  consoleErrors(since = 0, until = undefined) {
    return this.output.text.slice(since, until).split('\n').filter((l) => /^CONSOLE .*ERROR/.test(l));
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

/** The X window id of the Pinwhirl window (wmctrl's hexadecimal form), or null. */
function windowId() {
  const line = execFileSync('wmctrl', ['-l']).toString().split('\n').find((l) => / Pinwhirl$/.test(l));
  return line ? line.split(/\s+/)[0] : null;
}

/**
 * Reads what the window shows: its pixels are taken from the X server (WebDriver screenshots do
 * not return in this host) and drawn into a canvas in the page, then `body` runs there like a
 * `call` body with `ctx`, the canvas's 2D context (the page's coordinates are the window's at
 * interface scale 1), and `args`, the further arguments. Resolves {ok, value} or {ok:false, error}.
 */
function readWindowPixels(session, body, ...args) {
  const shot = execFileSync('import', ['-window', windowId(), 'png:-']).toString('base64');
  return session.call(`
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const args = Array.from(arguments).slice(1, -1);
    ${body}`, shot, ...args);
}

module.exports = {
  HOST, ROOT, sleep, waitFor, makeHome, launchHost, runHostToEnd, hostProcessCount, windowGeometry, windowId, wm, readWindowPixels,
  ensureWindowManager, HostSession, ELEMENT_KEY, KEYS,
};
