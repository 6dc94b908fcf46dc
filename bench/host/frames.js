#!/usr/bin/env node
// Frame rate of the board in the desktop window (WebKitGTK) next to headless Chromium, in one
// run. Both engines get the same board (the scale benchmark's scene of sticky notes, text notes
// and strokes, opened through the project restore) and the same scripted gestures, driven from
// inside the page so that both see identical work:
//   pan   the scroll offsets set every animation frame along a 1000 × 600 px ellipse, 3 s;
//   zoom  40 zoom steps, 1 → 0.25 → 1, one every 50 ms, anchored at the view's centre.
// The host is also panned with real pointer input (WebDriver actions on the hand tool), to
// check the scripted figure. Prints fps and p50/p95 frame time per phase, and the
// WebKitGTK/Chromium ratio of the mean frame time.
//
// Needs a display and a session bus (make bench provides both):
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/host/frames.js
//        [--sizes 1000,10000] [--modes software,software-gl] [--pan-ms 3000]
// --modes: the host's drawing modes to measure (PINWHIRL_DRAWING_MODE), each in its own start.
// --css:   a style sheet added in both engines before measuring (to try a change out).
'use strict';
const { HostSession, makeHome } = require('../../tests/host-functional/host-harness');
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option, percentile } = require('../board/bench-args');
const { generateBoard } = require('../board/scale');

// In-page gestures and their frame recorder; the same source runs in both engines.
const PROTOCOL = `window.__frameBench = (() => {
  const vp = () => document.getElementById('canvas-viewport');
  const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 200))));
  function record() {
    const frames = [];
    let last = 0;
    let on = true;
    const loop = (t) => {
      if (!on) return;
      if (last) frames.push(t - last);
      last = t;
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
    return () => { on = false; return frames; };
  }
  async function pan(ms) {
    await settle();
    const v = vp();
    const x0 = v.scrollLeft;
    const y0 = v.scrollTop;
    const stop = record();
    await new Promise((done) => {
      const start = performance.now();
      const step = (t) => {
        const k = Math.min(1, (t - start) / ms);
        const a = k * Math.PI * 2;
        v.scrollLeft = x0 + 500 * Math.cos(a) - 500;
        v.scrollTop = y0 + 300 * Math.sin(a);
        if (k < 1) requestAnimationFrame(step); else done();
      };
      requestAnimationFrame(step);
    });
    return stop();
  }
  async function zoom(steps, every) {
    await settle();
    const half = steps / 2;
    const stop = record();
    await new Promise((done) => {
      let i = 0;
      const timer = setInterval(() => {
        i++;
        const k = i <= half ? i / half : (steps - i) / half;
        applyCanvasZoom(Math.pow(0.25, k));
        if (i >= steps) { clearInterval(timer); done(); }
      }, every);
    });
    await new Promise((r) => setTimeout(r, 100));
    return stop();
  }
  async function open(project, css) {
    if (css) {
      const st = document.createElement('style');
      st.textContent = css;
      document.head.appendChild(st);
    }
    if (typeof clearCanvas === 'function') clearCanvas({ skipDirtyMark: true });
    await restoreProjectState(project);
    if (typeof markProjectClean === 'function') markProjectClean();
    applyCanvasZoom(1);
    const v = vp();
    v.scrollLeft = 500000 - v.clientWidth / 2;
    v.scrollTop = 500000 - v.clientHeight / 2;
    await settle();
    return document.querySelectorAll('#canvas-content .note').length + document.querySelectorAll('.drawn-line').length;
  }
  function centre() {
    const v = vp();
    const s = state.scale || 1;
    return { x: Math.round((v.scrollLeft + v.clientWidth / 2) / s), y: Math.round((v.scrollTop + v.clientHeight / 2) / s) };
  }
  return { pan, zoom, open, centre, record, settle };
})();`;

function figures(frames) {
  const sorted = frames.slice().sort((a, b) => a - b);
  const total = frames.reduce((a, b) => a + b, 0);
  return { frames: frames.length, fps: total ? (frames.length * 1000) / total : 0, mean: frames.length ? total / frames.length : NaN, p50: percentile(sorted, 50), p95: percentile(sorted, 95) };
}

// --css: a style sheet added in both engines before measuring, to try out a change.
const EXTRA_CSS = option('css', '');

// ---- the desktop host ---------------------------------------------------------------------------

async function hostCall(session, body, ...args) {
  const r = await session.call(body, ...args);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

// A middle-button drag (a pan wherever it starts, on a note too) along the same ellipse with
// real pointer input: 3 s of 50 ms moves.
async function hostPointerPan(session, ms) {
  const view = await session.run('const r = document.getElementById("canvas-viewport").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };');
  await session.run(`setTool("move");
    const v = document.getElementById("canvas-viewport");
    const seen = window.__pointerSeen = { x0: v.scrollLeft, y0: v.scrollTop, far: 0 };
    v.addEventListener("scroll", () => { seen.far = Math.max(seen.far, Math.hypot(v.scrollLeft - seen.x0, v.scrollTop - seen.y0)); });
    window.__pointerPan = window.__frameBench.record();`);
  const steps = Math.max(2, Math.round(ms / 50));
  const at = (k) => ({ x: Math.round(view.x + 500 * Math.cos(k * Math.PI * 2)), y: Math.round(view.y + 300 * Math.sin(k * Math.PI * 2)) });
  const actions = [{ type: 'pointerMove', x: at(0).x, y: at(0).y, duration: 0 }, { type: 'pointerDown', button: 1 }];
  for (let i = 1; i <= steps; i++) actions.push({ type: 'pointerMove', x: at(i / steps).x, y: at(i / steps).y, duration: 50 });
  actions.push({ type: 'pointerUp', button: 1 });
  await session.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }]);
  const frames = await session.run('return window.__pointerPan();');
  const far = await session.run('return window.__pointerSeen.far;');
  if (far < 500) throw new Error('the pointer pan moved the view only ' + Math.round(far) + ' px');
  await session.run('setTool("select");');
  return frames;
}

async function measureHost(mode, project, panMs) {
  const home = makeHome();
  const session = await HostSession.start(home, { env: { PINWHIRL_DRAWING_MODE: mode } });
  try {
    const line = await session.output.waitForLine('[host] drawing mode:');
    await session.run(PROTOCOL);
    const size = await session.run('return { w: innerWidth, h: innerHeight };');
    const items = await hostCall(session, 'return window.__frameBench.open(a[0], a[1]);', project, EXTRA_CSS);
    const pan = await hostCall(session, 'return window.__frameBench.pan(a[0]);', panMs);
    const zoom = await hostCall(session, 'return window.__frameBench.zoom(40, 50);');
    const pointer = await hostPointerPan(session, panMs);
    return { line: line.replace(/^.*\[host\] /, ''), size, items, pan: figures(pan), zoom: figures(zoom), pointer: figures(pointer) };
  } finally {
    await session.close();
    home.cleanup();
  }
}

// ---- Chromium ----------------------------------------------------------------------------------

async function measureChromium(browser, origin, size, project, panMs) {
  const page = await browser.context.newPage();
  try {
    await page.setViewportSize({ width: size.w, height: size.h });
    await page.goto(origin + '/canvas/index.html', { waitUntil: 'load' });
    await waitForBoot(page);
    await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
    await page.evaluate(PROTOCOL);
    const items = await page.evaluate(([p, css]) => window.__frameBench.open(p, css), [project, EXTRA_CSS]);
    const pan = await page.evaluate((ms) => window.__frameBench.pan(ms), panMs);
    const zoom = await page.evaluate(() => window.__frameBench.zoom(40, 50));
    return { items, pan: figures(pan), zoom: figures(zoom) };
  } finally {
    await page.close();
  }
}

// ---- report --------------------------------------------------------------------------------------

const f = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : '-');
const row = (label, r) => `${label.padEnd(22)} ${f(r.fps).padStart(5)} fps  p50 ${f(r.p50).padStart(5)}  p95 ${f(r.p95).padStart(6)} ms  (${r.frames} frames)`;

async function main() {
  const sizes = String(option('sizes', '1000,10000')).split(',').map(Number).filter((n) => n > 0);
  const modes = String(option('modes', 'software,software-gl')).split(',').filter(Boolean);
  const panMs = Number(option('pan-ms', 3000));
  const server = await serveBoard(0, { policy: true });
  const browser = await launchBrowser();
  try {
    for (const count of sizes) {
      // The host's board view and Chromium's get the same size and the same scene.
      const centre = { x: 500000, y: 500000 };
      const project = generateBoard(count, 7, centre.x, centre.y);
      const hosts = [];
      for (const mode of modes) hosts.push(Object.assign({ mode }, await measureHost(mode === 'software-gl' ? 'gl' : mode, project, panMs)));
      const chromium = await measureChromium(browser, server.origin, hosts[0].size, project, panMs);
      console.log(`items ${count} (view ${hosts[0].size.w}×${hosts[0].size.h}; ${chromium.items} on the board)`);
      for (const phase of ['pan', 'zoom']) {
        console.log(`  ${phase}`);
        console.log('    ' + row('Chromium', chromium[phase]));
        for (const h of hosts) {
          console.log('    ' + row(`WebKitGTK ${h.mode}`, h[phase]) + `  ratio ${f(h[phase].mean / chromium[phase].mean, 2)}×  p95 ${f(h[phase].p95 / chromium[phase].p95, 2)}×`);
        }
      }
      console.log('  pan with real pointer input (middle-button drag, WebDriver actions)');
      for (const h of hosts) console.log('    ' + row(`WebKitGTK ${h.mode}`, h.pointer));
      for (const h of hosts) console.log(`  host log: ${h.line}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

module.exports = { PROTOCOL, figures };
