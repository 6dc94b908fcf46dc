'use strict';
// Start, close and restart. Every test has its own home, so each passes alone and in any order.
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  HOST, ROOT, makeHome, launchHost, runHostToEnd, ensureWindowManager, windowGeometry, wm, waitFor, HostSession,
} = require('./host-harness');

before(() => ensureWindowManager());

async function withHome(fn) {
  const home = makeHome();
  try {
    await fn(home);
  } finally {
    home.cleanup();
  }
}

const savedState = (home) => JSON.parse(fs.readFileSync(path.join(home.appData, '.window-state.json'), 'utf8')).main;

async function resizeTo(width, height) {
  wm('-r', 'Pinwhirl', '-e', `0,120,90,${width},${height}`);
  await waitFor(() => {
    const g = windowGeometry();
    return g && g.width === width && g.height === height;
  }, { what: 'the resize' });
}

/** The environment of the web process that the host `pid` started, or null before it exists. */
function webProcessEnvironment(pid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) !== pid || !stat.includes('(WebKitWebProces')) continue;
      const pairs = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').filter(Boolean);
      return Object.fromEntries(pairs.map((p) => [p.slice(0, p.indexOf('=')), p.slice(p.indexOf('=') + 1)]));
    } catch {
      // the process ended while being read
    }
  }
  return null;
}

test('the drawing mode setting is honoured and logged at start', () => withHome(async (home) => {
  const host = await launchHost({ ...home, env: { ...home.env, PINWHIRL_DRAWING_MODE: 'gl' } });
  try {
    const line = await host.output.waitForLine('[host] drawing mode: ');
    assert.match(line, /^\[host\] drawing mode: (software-gl|gpu) \(PINWHIRL_DRAWING_MODE=gl\)$/);
    if (line.includes('software-gl')) {
      // Without a GPU the web process paints on the CPU and software GL only composites.
      const env = await waitFor(() => webProcessEnvironment(host.child.pid), { what: 'the web process' });
      assert.equal(env.WEBKIT_DMABUF_RENDERER_FORCE_SHM, '1');
      assert.equal(env.WEBKIT_SKIA_ENABLE_CPU_RENDERING, '1');
    }
  } finally {
    host.child.kill('SIGTERM');
    await host.exited;
  }
}));

test('closing the window exits with status 0 and the geometry comes back on the next start', () => withHome(async (home) => {
  const first = await launchHost(home);
  await waitFor(() => windowGeometry(), { what: 'the window to be mapped' });
  await resizeTo(1000, 700);
  wm('-c', 'Pinwhirl'); // a close request from the window manager
  const { code, signal } = await first.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  const saved = savedState(home);
  assert.equal(saved.width, 1000);
  assert.equal(saved.height, 700);
  assert.equal(saved.maximized, false);

  const session = await HostSession.start(home);
  try {
    const size = await session.call('return PinwhirlHost.window.innerSize()');
    assert.deepEqual(size.value, { width: 1000, height: 700 });
    const pos = (await session.call('return PinwhirlHost.window.outerPosition()')).value;
    assert.equal(pos.x, saved.x);
    assert.equal(pos.y, saved.y);
  } finally {
    await session.close();
  }
}));

test('a maximised window is saved as maximised, keeping its normal size', () => withHome(async (home) => {
  const host = await launchHost(home);
  await waitFor(() => windowGeometry(), { what: 'the window to be mapped' });
  await resizeTo(1000, 700);
  wm('-r', 'Pinwhirl', '-b', 'add,maximized_vert,maximized_horz');
  await waitFor(() => windowGeometry().width > 1000, { what: 'the maximised window' });
  wm('-c', 'Pinwhirl');
  const { code } = await host.exited;
  assert.equal(code, 0);
  const saved = savedState(home);
  assert.equal(saved.maximized, true);
  // The normal size is kept for when the window is unmaximised.
  assert.equal(saved.width, 1000);
  assert.equal(saved.height, 700);
}));

test('window_close from the page ends the process with status 0', () => withHome(async (home) => {
  const statusFile = path.join(home.dir, 'exit-status');
  const session = await HostSession.start(home, {
    binary: path.join(__dirname, 'record-exit-status.sh'),
    env: { PINWHIRL_HOST_BIN: HOST, PINWHIRL_EXIT_FILE: statusFile },
  });
  // Sent after the script returns: the window may be gone before WebDriver could answer.
  await session.run('setTimeout(() => PinwhirlHost.invoke("window_close"), 100); return true');
  const status = await waitFor(() => fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').trim(), {
    what: 'the host to exit',
  });
  assert.equal(status, '0');
  await session.close();
}));

test('start-up failures: unreadable settings exit 101; a failing scheme registration aborts', () => withHome(async (home) => {
  const bad = await runHostToEnd(home, [], { PINWHIRL_HOST_CONFIG: path.join(home.dir, 'missing.json') });
  assert.equal(bad.code, 101);
  assert.match(bad.output, /the application context failed during creation/);

  // "applications" is a file, so the desktop entry cannot be written.
  fs.writeFileSync(path.join(home.env.XDG_DATA_HOME, 'applications'), 'not a folder');
  const r = await runHostToEnd(home, []);
  assert.notEqual(r.code, 0);
  assert.match(r.output, /running the application failed/);
}));

test('the desktop entry registers the pinwhirl scheme and names the icons installed in the hicolor theme', () => withHome(async (home) => {
  const host = await launchHost(home);
  try {
    const data = home.env.XDG_DATA_HOME;
    const entry = fs.readFileSync(path.join(data, 'applications', 'com.pinwhirl.canvas.desktop'), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/pinwhirl;$/m);
    assert.match(entry, /^Exec=".*\/pinwhirl" %u$/m);
    assert.match(entry, /^Icon=com\.pinwhirl\.canvas$/m);
    const mimeapps = fs.readFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
    assert.match(mimeapps, /x-scheme-handler\/pinwhirl=com\.pinwhirl\.canvas\.desktop/);
    const theme = path.join(data, 'icons', 'hicolor');
    for (const [installed, source] of [['32x32/apps/com.pinwhirl.canvas.png', '32x32.png'],
      ['128x128/apps/com.pinwhirl.canvas.png', '128x128.png'], ['256x256/apps/com.pinwhirl.canvas.png', '256x256.png'],
      ['scalable/apps/com.pinwhirl.canvas.svg', 'icon.svg']]) {
      assert.ok(fs.readFileSync(path.join(theme, installed)).equals(fs.readFileSync(path.join(ROOT, 'ico', source))), installed);
    }
  } finally {
    await waitFor(() => windowGeometry(), { what: 'the window to be mapped' });
    wm('-c', 'Pinwhirl');
    await host.exited;
  }
}));
