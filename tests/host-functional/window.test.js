'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { makeHome, HostSession, runHostToEnd, hostProcessCount, waitFor, sleep } = require('./host-harness');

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
  await sleep(200);
  assert.deepEqual(await session.run('return window.__links'), []);
  assert.equal(hostProcessCount(), 1);
});
