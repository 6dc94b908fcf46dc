'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ROOT, makeHome, HostSession, runHostToEnd, hostProcessCount, waitFor, windowId } = require('./host-harness');

// The icons of a window as the window manager reads them: {size: [ARGB, …]} from _NET_WM_ICON.
function windowIcons(id) {
  const text = execFileSync('xprop', ['-len', '1048576', '-id', id, '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON']).toString();
  const m = /=\s*([\d,\s]+)$/.exec(text.trim());
  if (!m) return {};
  const v = m[1].split(',').map(Number);
  const icons = {};
  for (let i = 0; i + 2 <= v.length;) {
    const [w, h] = [v[i], v[i + 1]];
    icons[`${w}x${h}`] = v.slice(i + 2, i + 2 + w * h);
    i += 2 + w * h;
  }
  return icons;
}

// A PNG's pixels as ARGB numbers, the form of _NET_WM_ICON.
function pngArgb(file) {
  const rgba = execFileSync('convert', [file, '-depth', '8', 'rgba:-']);
  const out = [];
  for (let i = 0; i < rgba.length; i += 4) out.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  return out;
}

let home;
let session;
before(async () => {
  home = makeHome();
  session = await HostSession.start(home);
});
after(async () => {
  await session.close();
  home.cleanup();
});

test('the page calls the host through the bridge and gets an answer', async () => {
  const r = await session.call('return PinwhirlHost.path.join("/a", "b", "../c.pinwhirl")');
  assert.deepEqual(r, { ok: true, value: '/a/c.pinwhirl' });
  const title = await session.call('return PinwhirlHost.window.title()');
  assert.deepEqual(title, { ok: true, value: 'Pinwhirl' });
  assert.match(await session.run('return navigator.userAgent'), /Pinwhirl\/1\.4\.0/);
});

test('the window carries the application icons, pixel for pixel', async () => {
  const id = await waitFor(() => windowId(), { what: 'the window' });
  const icons = windowIcons(id);
  assert.deepEqual(Object.keys(icons).sort(), ['128x128', '256x256', '32x32']);
  // Fully transparent pixels carry no colour.
  const visible = (argb) => argb.map((p) => (p >>> 24 === 0 ? 0 : p));
  for (const size of Object.keys(icons)) {
    const want = visible(pngArgb(path.join(ROOT, 'ico', `${size}.png`)));
    const got = visible(icons[size]);
    const differing = got.filter((p, i) => p !== want[i]).length;
    assert.equal(got.length, want.length, size);
    assert.equal(differing, 0, `${size}: ${differing} pixels differ`);
  }
});

test('calls outside the permission table are refused with an error', async () => {
  const r = await session.call('return PinwhirlHost.invoke("fs.remove", { path: "/tmp" })');
  assert.equal(r.ok, false);
  assert.match(r.error, /not allowed: fs\.remove/);
});

test('window_toggle_maximize twice returns the window to its former state', async () => {
  const isMax = async () => (await session.call('return PinwhirlHost.window.isMaximized()')).value;
  const before = await isMax();
  assert.deepEqual(await session.call('return PinwhirlHost.invoke("window_toggle_maximize")'), { ok: true, value: null });
  await waitFor(async () => (await isMax()) === !before, { what: 'maximised state to flip' });
  await session.call('return PinwhirlHost.invoke("window_toggle_maximize")');
  await waitFor(async () => (await isMax()) === before, { what: 'maximised state to return' });
});

test('a second launch with a sign-in deep link reaches the running page and leaves one process', async () => {
  await session.call(`window.__links = [];
    await PinwhirlHost.event.listen('deep-link://new-url', (e) => window.__links.push(e.payload));`);
  const url = 'pinwhirl://auth/callback?code=abc';
  const second = await runHostToEnd(home, [url]);
  assert.equal(second.code, 0, second.output);
  const links = await waitFor(async () => {
    const got = await session.run('return window.__links');
    return got.length ? got : null;
  }, { what: 'the deep-link event' });
  assert.deepEqual(links, [[url]]);
  assert.equal(hostProcessCount(), 1);
  // Start-up links of the first launch stay as they were (none here).
  assert.deepEqual(await session.call('return PinwhirlHost.deepLink.getCurrent()'), { ok: true, value: [] });
});

test('a second launch without arguments only raises the minimised window', async () => {
  await session.call('return PinwhirlHost.invoke("window_minimize")');
  await waitFor(async () => (await session.call('return PinwhirlHost.window.isMinimized()')).value === true, {
    what: 'minimised',
  });
  await session.run('window.__links = []');
  const second = await runHostToEnd(home, []);
  assert.equal(second.code, 0);
  await waitFor(async () => (await session.call('return PinwhirlHost.window.isMinimized()')).value === false, {
    what: 'restored',
  });
  assert.equal((await session.call('return PinwhirlHost.window.isVisible()')).value, true);
  // The handler has run (and found no link to hand over) once it logged the launch.
  await session.output.waitForLine('[host] second launch with 0 link(s)');
  assert.deepEqual(await session.run('return window.__links'), []);
  assert.equal(hostProcessCount(), 1);
});
