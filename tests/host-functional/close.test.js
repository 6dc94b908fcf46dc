'use strict';
// A close request from the window manager asks the page first; the page's own close does not.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { HOST, makeHome, HostSession, hostProcessCount, wm, waitFor } = require('./host-harness');

let home;
const sessions = [];
before(() => { home = makeHome(); });
after(async () => {
  for (const s of sessions) await s.close();
  home.cleanup();
});

async function startRecorded(name, env = {}) {
  const statusFile = path.join(home.dir, name);
  const session = await HostSession.start(home, {
    binary: path.join(__dirname, 'record-exit-status.sh'),
    env: { PINWHIRL_HOST_BIN: HOST, PINWHIRL_EXIT_FILE: statusFile, ...env },
  });
  sessions.push(session);
  const exitStatus = () => waitFor(() => fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').trim(), {
    what: 'the host to exit', timeout: 20000,
  });
  return { session, exitStatus };
}

test('a page that answers "no" keeps the window open; answering yes later closes it with status 0', async () => {
  const { session, exitStatus } = await startRecorded('status-no');
  await session.run('window.__asked = 0; window.pinwhirlCanClose = () => { window.__asked++; return false; }; return 1');
  wm('-c', 'Pinwhirl');
  await waitFor(async () => (await session.run('return window.__asked')) === 1, { what: 'the page to be asked' });
  // The host has taken the answer once it logs its decision.
  await session.output.waitForLine('[host] the page keeps the window open');
  assert.equal(hostProcessCount(), 1);
  assert.deepEqual(await session.call('return PinwhirlHost.window.isVisible()'), { ok: true, value: true });

  await session.run('window.pinwhirlCanClose = async () => { window.__asked++; return true; }; return 1');
  wm('-c', 'Pinwhirl');
  assert.equal(await exitStatus(), '0');
  await session.close();
});

test('a page that never answers is closed after the timeout, with status 0', async () => {
  const { session, exitStatus } = await startRecorded('status-hung', { PINWHIRL_CLOSE_TIMEOUT_MS: '1500' });
  await session.run('window.pinwhirlCanClose = () => new Promise(() => {}); return 1');
  wm('-c', 'Pinwhirl');
  assert.equal(await exitStatus(), '0');
  await session.close();
});

test('a page whose answer throws does not hold the window open', async () => {
  const { session, exitStatus } = await startRecorded('status-throws');
  await session.run('window.pinwhirlCanClose = () => { throw new Error("broken board"); }; return 1');
  wm('-c', 'Pinwhirl');
  assert.equal(await exitStatus(), '0');
  await session.close();
});

test('window_close from the page closes at once without asking', async () => {
  const { session, exitStatus } = await startRecorded('status-command');
  await session.run('window.pinwhirlCanClose = () => false; setTimeout(() => PinwhirlHost.invoke("window_close"), 100); return 1');
  assert.equal(await exitStatus(), '0');
  await session.close();
});
