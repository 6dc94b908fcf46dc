'use strict';
// The board inside the real host: served from the compiled-in tree under the content policy.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { makeHome, HostSession, waitFor, windowId, sleep, readWindowPixels } = require('./host-harness');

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

test('the start-up log names the drawing mode, chosen from the GPU render node', () => {
  const renderNode = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  const line = session.output.text.split('\n').find((l) => l.startsWith('[host] drawing mode: '));
  assert.equal(line, renderNode ? '[host] drawing mode: gpu (a GPU render node is present)' : '[host] drawing mode: software (no GPU render node)');
});

// Drawn on the CPU, a blurred shadow under every note is painted again at each frame of a pan;
// the window gives notes an unblurred edge instead. With a GPU the page's soft shadow stays.
test('notes get an unblurred shadow when the window draws on the CPU, the soft one with a GPU', async () => {
  const renderNode = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  const shadow = await session.run(`const el = document.createElement('div');
    el.className = 'note';
    document.body.appendChild(el);
    const value = getComputedStyle(el).boxShadow;
    el.remove();
    return value;`);
  const blurs = Array.from(shadow.matchAll(/rgba?\([^)]*\) (-?[\d.]+)px (-?[\d.]+)px (-?[\d.]+)px/g), (m) => Number(m[3]));
  assert.ok(blurs.length > 0, 'a shadow: ' + shadow);
  if (renderNode) assert.ok(blurs.some((b) => b > 0), shadow);
  else assert.deepEqual(blurs.filter((b) => b !== 0), [], shadow);
});

// Zooming and panning are driven by animation frames; the window must keep delivering them
// while the view moves (a drawing mode without them would freeze both).
test('animation frames arrive during a zoom and during a real pan', async () => {
  const counter = `window.__frameCount = 0; (function tick() { window.__frameCount++; requestAnimationFrame(tick); })();`;
  await session.run(counter);
  // Ten zoom steps out and back, one every 50 ms.
  const zoom = await session.call(`
    const from = window.__frameCount;
    for (let i = 1; i <= 10; i++) { applyCanvasZoom(i <= 5 ? 1 - i * 0.1 : 0.5 + (i - 5) * 0.1); await new Promise((r) => setTimeout(r, 50)); }
    await new Promise((r) => setTimeout(r, 100));
    return { frames: window.__frameCount - from, scale: state.scale };`);
  assert.equal(zoom.ok, true, zoom.error);
  assert.ok(zoom.value.frames >= 5, 'frames during the zoom: ' + zoom.value.frames);
  assert.ok(Math.abs(zoom.value.scale - 1) < 1e-9);
  // A middle-button drag with real X input pans wherever it starts; 20 moves of 30 ms.
  const before = await session.run(`const v = document.getElementById('canvas-viewport'); window.__panFrom = window.__frameCount;
    const r = v.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), sl: v.scrollLeft, st: v.scrollTop };`);
  const win = String(parseInt(windowId(), 16));
  const x = (...args) => execFileSync('xdotool', args.map(String));
  x('windowactivate', '--sync', win);
  x('mousemove', '--window', win, before.x, before.y);
  x('mousedown', 2);
  for (let i = 1; i <= 20; i++) {
    x('mousemove', '--window', win, before.x - i * 10, before.y - i * 5);
    await sleep(30);
  }
  x('mouseup', 2);
  const pan = await waitFor(() => session.run(`const v = document.getElementById('canvas-viewport');
    if (state.isPanning) return null;
    return { frames: window.__frameCount - window.__panFrom, dx: v.scrollLeft - arguments[0].sl, dy: v.scrollTop - arguments[0].st,
      ended: !v.classList.contains('is-panning') };`, before), { what: 'the pan to end' });
  assert.equal(pan.ended, true, 'the release ends the pan');
  assert.ok(pan.frames >= 5, 'frames during the pan: ' + pan.frames);
  assert.deepEqual({ dx: Math.round(pan.dx), dy: Math.round(pan.dy) }, { dx: 200, dy: 100 });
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
  await session.run('applyCanvasZoom(1); window.__tools = []; window.__realSetTool = window.setTool; window.setTool = (t) => window.__tools.push(t); return 1');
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
  assert.deepEqual(await session.run('const tools = window.__tools; window.setTool = window.__realSetTool; return tools'), ['pen', 'select']);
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

// The engine of the window does not paint CSS filter functions on SVG elements: the selection
// glow of a stroke must still show there. The window's pixels are read from the X server.
test('a selected stroke glows in the window, also a flat one, and the glow goes with the selection', async () => {
  const mark = session.outputMark();
  await waitFor(() => session.run('return !document.getElementById("boot-loading-overlay")'), { what: 'the loading screen to go' });
  await session.click('#tool-pen');
  await waitFor(() => session.run('return state.tool === "pen"'), { what: 'the pen' });
  const vp = await session.find('#canvas-viewport');
  // A straight, flat pen stroke: its bounds have no height.
  await session.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', origin: vp, x: -120, y: 40, duration: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', origin: vp, x: -40, y: 40, duration: 60 },
    { type: 'pointerMove', origin: vp, x: 40, y: 40, duration: 60 },
    { type: 'pointerMove', origin: vp, x: 120, y: 40, duration: 60 },
    { type: 'pointerUp', button: 0 },
  ] }]);
  await session.click('#tool-move');
  const id = await session.run('const s = document.querySelectorAll(".drawn-line"); return s.length ? s[s.length - 1].id : null');
  assert.ok(id, 'the pen drew a stroke');
  // Accent-blue pixels in the bands just above and below the stroke, on the window's pixels.
  const glowPixels = async () => {
    await sleep(300);
    const r = await readWindowPixels(session, `
      const b = document.getElementById(args[0]).getBoundingClientRect();
      let blue = 0;
      for (const top of [Math.round(b.top) - 7, Math.round(b.bottom) + 2]) {
        const d = ctx.getImageData(Math.round(b.left), top, Math.round(b.width), 5).data;
        for (let i = 0; i < d.length; i += 4) if (d[i + 2] - d[i] > 25) blue++;
      }
      return blue;`, id);
    assert.equal(r.ok, true, r.error);
    return r.value;
  };
  // The selection frame is drawn in the same colour close round a flat stroke: it is hidden
  // while the pixels are read.
  await session.run('const s = document.createElement("style"); s.id = "hide-gizmo"; s.textContent = "#selection-gizmo { visibility: hidden !important; }"; document.head.appendChild(s);');
  assert.equal(await glowPixels(), 0, 'no glow before the selection');
  await session.run('selectNote(arguments[0], false)', id);
  const selected = await glowPixels();
  assert.ok(selected >= 100, 'accent pixels round the selected stroke: ' + selected);
  await session.run('deselectNote()');
  assert.equal(await glowPixels(), 0, 'no glow after the selection');
  await session.run('document.getElementById("hide-gizmo").remove()');
  assert.deepEqual(await session.run('return [StrokeGlowFilters.filterCount(), document.querySelectorAll("#stroke-glow-filters filter").length]'), [0, 0]);
  assert.deepEqual(session.consoleErrors(mark), []);
});
