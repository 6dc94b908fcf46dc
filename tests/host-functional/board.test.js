'use strict';
// The board inside the real host: served from the compiled-in tree under the content policy.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { makeHome, HostSession, waitFor } = require('./host-harness');

let home;
let session;
let bootMark; // the output up to here is the boot's
before(async () => {
  home = makeHome();
  session = await HostSession.start(home);
  await waitFor(() => session.run('return typeof state === "object" && state !== null'), { what: 'the board state' });
  bootMark = session.outputMark();
});
after(async () => {
  await session.close();
  home.cleanup();
});

test('the board boots in the host: every script is served and no console error is logged', async () => {
  const r = await session.call(`
    const srcs = Array.from(document.querySelectorAll('script[src]')).map((s) => s.getAttribute('src'));
    const missing = [];
    for (const src of srcs) {
      const res = await fetch(src);
      if (res.status !== 200 || !/javascript/.test(res.headers.get('content-type') || '')) missing.push(src + ' ' + res.status);
    }
    return { count: srcs.length, missing, scale: state.scale, desktop: document.body.classList.contains('desktop-app') };`);
  assert.equal(r.ok, true, r.error);
  assert.ok(r.value.count > 0);
  assert.deepEqual(r.value.missing, []);
  assert.equal(typeof r.value.scale, 'number');
  assert.deepEqual(session.consoleErrors(0, bootMark), []);
});

test('animation frames arrive (zoom, pan and the loading screen depend on them)', async () => {
  const r = await session.call(
    'return await new Promise((res) => { requestAnimationFrame(() => res("fired")); setTimeout(() => res("no frame"), 3000); })');
  assert.deepEqual(r, { ok: true, value: 'fired' });
});

test('a reload of the cleaned address finds the board again', async () => {
  const r = await session.call(`
    const res = await fetch(location.href);
    return { href: location.href, status: res.status, board: (await res.text()).includes('<html') };`);
  assert.equal(r.ok, true, r.error);
  assert.equal(r.value.status, 200, r.value.href);
  assert.equal(r.value.board, true);
});

test('the page answers the host\'s close request after saving the local settings', async () => {
  const r = await session.call(`
    let saved = 0;
    const original = window.saveLocalState;
    window.saveLocalState = () => { saved++; };
    try { return { answer: await window.pinwhirlCanClose(), saved }; } finally { window.saveLocalState = original; }`);
  assert.deepEqual(r, { ok: true, value: { answer: true, saved: 1 } });
});

test('every document carries the content policy; unknown paths answer 404', async () => {
  const r = await session.call(`
    const page = await fetch('/canvas/index.html');
    const missing = await fetch('/canvas/no-such-file.js');
    const escape = await fetch('/canvas/%2e%2e/src/main.cpp');
    return {
      csp: page.headers.get('content-security-policy'),
      type: page.headers.get('content-type'),
      missing: missing.status,
      escape: escape.status,
    };`);
  assert.equal(r.ok, true, r.error);
  assert.match(r.value.csp, /default-src 'self' blob: data:/);
  assert.match(r.value.csp, /object-src 'none'/);
  assert.match(r.value.csp, /script-src-attr 'none'/);
  assert.match(r.value.csp, /connect-src 'self' http:\/\/127\.0\.0\.1:8787 ws:\/\/127\.0\.0\.1:8787/);
  assert.equal(r.value.type, 'text/html; charset=utf-8');
  assert.equal(r.value.missing, 404);
  assert.equal(r.value.escape, 404);
});

test('the policy is enforced: a script from another origin is refused', async () => {
  const r = await session.call(`
    return await new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
      const s = document.createElement('script');
      s.src = 'https://cdn.example.net/library.js';
      document.head.appendChild(s);
      setTimeout(() => resolve('no violation'), 3000);
    });`);
  assert.equal(r.ok, true, r.error);
  assert.match(r.value, /^script-src/);
});

test('the board\'s controls work under the policy: real clicks on zoom, Reset View and the dock', async () => {
  await waitFor(() => session.run('return !document.getElementById("boot-loading-overlay")'), { what: 'the loading screen to go' });
  const mark = session.outputMark();
  await session.run('applyCanvasZoom(1); window.__tools = []; window.setTool = (t) => window.__tools.push(t); return 1');
  await session.click('#zoom-in-btn');
  await waitFor(async () => (await session.run('return state.scale')) === 1.1, { what: 'zoom in' });
  await session.click('#zoom-out-btn');
  await session.click('#zoom-out-btn');
  await waitFor(async () => (await session.run('return state.scale')) === 0.9, { what: 'zoom out' });
  await session.click('#zoom-input');
  await session.press(['Control', 'a']);
  await session.type('250');
  await session.press('Enter');
  await waitFor(async () => (await session.run('return state.scale')) === 2.5, { what: 'the zoom field' });
  await session.click('#reset-view-btn');
  await waitFor(async () => (await session.run('return state.scale')) === 1, { what: 'Reset View' });
  await session.click('#tool-pen');
  await session.click('#tool-select');
  assert.deepEqual(await session.run('return window.__tools'), ['pen', 'select']);
  assert.deepEqual(session.consoleErrors(mark), []);
});

test('a handler attribute that reaches the document does not run', async () => {
  await session.run(`window.__ran = 0; window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
    const b = document.createElement('button');
    b.id = 'planted'; b.textContent = 'planted';
    b.setAttribute('onclick', 'window.__ran = 1');
    b.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;width:120px;height:40px';
    document.body.appendChild(b);
    return 1;`);
  await session.click('#planted');
  await waitFor(async () => (await session.run('return window.__violations')).length > 0, { what: 'the policy report' });
  assert.deepEqual(await session.run('document.getElementById("planted").remove(); return [window.__ran, window.__violations]'),
    [0, ['script-src-attr']]);
});

test('the compiled-in backend client library loads under the policy', async () => {
  const r = await session.call(`
    await new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = '/canvas/vendor/supabase.js';
      s.onload = resolve;
      s.onerror = () => reject(new Error('client library did not load'));
      document.head.appendChild(s);
    });
    const client = window.supabase.createClient('http://127.0.0.1:8787', 'anon-key');
    return typeof client.from;`);
  assert.deepEqual(r, { ok: true, value: 'function' });
});
