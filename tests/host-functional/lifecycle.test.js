'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  HOST, makeHome, launchHost, runHostToEnd, ensureWindowManager, windowGeometry, wm, waitFor, HostSession,
} = require('./host-harness');

let home;
before(async () => {
  home = makeHome();
  await ensureWindowManager();
});
after(() => home.cleanup());

test('closing the window exits with status 0 and the geometry comes back on the next start', async () => {
  const first = await launchHost(home);
  await waitFor(() => windowGeometry(), { what: 'the window to be mapped' });
  wm('-r', 'Pinwhirl', '-e', '0,120,90,1000,700');
  await waitFor(() => {
    const g = windowGeometry();
    return g && g.width === 1000 && g.height === 700;
  }, { what: 'the resize' });
  wm('-c', 'Pinwhirl'); // a close request from the window manager
  const { code, signal } = await first.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  const saved = JSON.parse(fs.readFileSync(path.join(home.appData, '.window-state.json'), 'utf8')).main;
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
});

test('a maximised window is saved as maximised, keeping its normal size', async () => {
  const host = await launchHost(home);
  await waitFor(() => windowGeometry(), { what: 'the window to be mapped' });
  wm('-r', 'Pinwhirl', '-b', 'add,maximized_vert,maximized_horz');
  await waitFor(() => windowGeometry().width > 1000, { what: 'the maximised window' });
  wm('-c', 'Pinwhirl');
  const { code } = await host.exited;
  assert.equal(code, 0);
  const saved = JSON.parse(fs.readFileSync(path.join(home.appData, '.window-state.json'), 'utf8')).main;
  assert.equal(saved.maximized, true);
  // The normal size from the previous run is kept for when the window is unmaximised.
  assert.equal(saved.width, 1000);
  assert.equal(saved.height, 700);
});

test('window_close from the page ends the process with status 0', async () => {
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
});

test('start-up failures: unreadable settings exit 101; a failing scheme registration aborts', async () => {
  const bad = await runHostToEnd(home, [], { PINWHIRL_HOST_CONFIG: path.join(home.dir, 'missing.json') });
  assert.equal(bad.code, 101);
  assert.match(bad.output, /the application context failed during creation/);

  const broken = makeHome();
  try {
    // "applications" is a file, so the desktop entry cannot be written.
    fs.writeFileSync(path.join(broken.env.XDG_DATA_HOME, 'applications'), 'not a folder');
    const r = await runHostToEnd(broken, []);
    assert.notEqual(r.code, 0);
    assert.match(r.output, /running the application failed/);
  } finally {
    broken.cleanup();
  }
});

test('the pinwhirl scheme is registered with the desktop', async () => {
  const entry = fs.readFileSync(path.join(home.env.XDG_DATA_HOME, 'applications', 'com.pinwhirl.canvas.desktop'), 'utf8');
  assert.match(entry, /^MimeType=x-scheme-handler\/pinwhirl;$/m);
  assert.match(entry, /^Exec=".*\/pinwhirl" %u$/m);
  const mimeapps = fs.readFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
  assert.match(mimeapps, /x-scheme-handler\/pinwhirl=com\.pinwhirl\.canvas\.desktop/);
});
