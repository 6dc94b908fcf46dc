#!/usr/bin/env node
// Gizmo drag benchmark: selects a group of notes and freehand strokes (500 of each by default)
// and drags it with real mouse input for a few seconds each way — moved by its frame, resized
// by a corner handle, rotated by the rotation handle — while the page records the time between
// animation frames. Prints frames, p50 and p95 per gesture, the time the release of each
// gesture (its one history step) took until the next frame and the steps recorded, then the same
// frame times for a plain pan of the board as a reference.
//
//   node bench/board/transform-bench.js [--notes 500] [--strokes 500] [--ms 3000]
'use strict';
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option, percentile } = require('./bench-args');

const NOTES = Number(option('notes', 500));
const STROKES = Number(option('strokes', 500));
const GESTURE_MS = Number(option('ms', 3000));
const C = 500000;
const AREA = 1200; // at the smallest zoom (0.25) the group fits the viewport with room for its handles

// Page side: notes and strokes at fixed pseudo-random places, all selected.
function fill({ notes, strokes, c, area }) {
  let seed = 4242;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let i = 0; i < notes; i++) {
    createNote(c - area / 2 + rnd() * area, c - area / 2 + rnd() * area, 'Note ' + i, 'regular', { w: '160px', h: '110px' });
  }
  const SVG = 'http://www.w3.org/2000/svg';
  const layer = LayerPanel.getDefaultLayerId();
  const surface = LayerPanel.getDrawingSurface(layer);
  const made = [];
  for (let n = 0; n < strokes; n++) {
    let x = c - area / 2 + rnd() * area;
    let y = c - area / 2 + rnd() * area;
    let dir = rnd() * Math.PI * 2;
    let d = 'M ' + x + ' ' + y;
    for (let i = 0; i < 30; i++) {
      dir += (rnd() - 0.5) * 0.6;
      x += Math.cos(dir) * 5;
      y += Math.sin(dir) * 5;
      d += ' L ' + x + ' ' + y;
    }
    const el = document.createElementNS(SVG, 'path');
    el.id = 'line-tb-' + n;
    el.setAttribute('d', d);
    el.setAttribute('class', 'drawn-line');
    el.setAttribute('stroke', '#333333');
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', '3');
    surface.appendChild(el);
    state.lines[el.id] = { rotation: n % 5 === 0 ? rnd() * 360 : 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    made.push(el);
  }
  LayerPanel.beginBulkAssign();
  for (const el of made) LayerPanel.assignToLayer(el.id, layer, { markDirty: false });
  LayerPanel.endBulkAssign();
  for (const el of made) {
    attachLinePressHandler(el);
    applyLineTransform(el.id);
  }
  state.tool = 'move';
  const ids = Object.keys(state.notes).concat(made.map((el) => el.id));
  ids.forEach((id, i) => selectNote(id, i > 0));
  HistoryManager.clear();
  return state.selectedIds.length;
}

async function measure(page, gesture) {
  const stepsBefore = await page.evaluate(() => HistoryManager.undoStack.length);
  await page.evaluate(() => {
    window.__frameTimes = [];
    let last = 0;
    const loop = (t) => {
      if (last) window.__frameTimes.push(t - last);
      last = t;
      window.__frameLoop = requestAnimationFrame(loop);
    };
    window.__frameLoop = requestAnimationFrame(loop);
  });
  const release = await gesture();
  const times = await page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    return window.__frameTimes;
  });
  const sorted = times.slice().sort((a, b) => a - b);
  const steps = (await page.evaluate(() => HistoryManager.undoStack.length)) - stepsBefore;
  return { frames: times.length, p50: percentile(sorted, 50), p95: percentile(sorted, 95), release, steps };
}

// Press at `from`, go three quarters round a circle from there for GESTURE_MS with radius r,
// release; returns the time from the release to the next frame.
async function circleDrag(page, from, r) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const start = Date.now();
  let t;
  while ((t = Date.now() - start) < GESTURE_MS) {
    const a = (t / GESTURE_MS) * Math.PI * 1.5;
    await page.mouse.move(from.x + Math.sin(a) * r, from.y + (1 - Math.cos(a)) * r * 0.6);
  }
  await page.evaluate(() => {
    window.__released = 0;
    window.addEventListener('mouseup', () => { window.__released = performance.now(); }, { capture: true, once: true });
  });
  await page.mouse.up();
  return page.evaluate(() => new Promise((res) => requestAnimationFrame(() => res(performance.now() - window.__released))));
}

async function main() {
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
    await waitForBoot(page);
    await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
    const selected = await page.evaluate(fill, { notes: NOTES, strokes: STROKES, c: C, area: AREA });
    const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The group fills half the viewport's height, centred, so every handle stays clear of the
    // window's bars through all three gestures.
    await page.evaluate(() => {
      const b = getMultiSelectBounds();
      const v = document.getElementById('canvas-viewport');
      applyCanvasZoom((v.clientHeight * 0.5) / Math.max(b.width, b.height));
    });
    await frames();
    await page.evaluate(() => {
      const b = getMultiSelectBounds();
      const v = document.getElementById('canvas-viewport');
      v.scrollLeft = b.centerX * state.scale - v.clientWidth / 2;
      v.scrollTop = b.centerY * state.scale - v.clientHeight / 2;
      invalidateCanvasContentRect();
      updateGizmo();
    });
    await frames();
    const handle = (name) => page.evaluate((n) => {
      const r = document.querySelector('#selection-gizmo [data-handle="' + n + '"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }, name);
    // The group frame lies over every item and takes the press: its middle.
    const frame = await page.evaluate(() => {
      const r = document.getElementById('selection-gizmo').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const results = [];
    results.push(['move by the frame', await measure(page, () => circleDrag(page, frame, 80))]);
    results.push(['resize by a corner', await measure(page, async () => circleDrag(page, await handle('br'), 80))]);
    results.push(['rotate', await measure(page, async () => circleDrag(page, await handle('rot'), 120))]);
    // For comparison: a middle-button pan of the same board, which only scrolls it.
    results.push(['pan (reference)', await measure(page, async () => {
      await page.mouse.move(frame.x, frame.y);
      await page.mouse.down({ button: 'middle' });
      const start = Date.now();
      let t;
      while ((t = Date.now() - start) < GESTURE_MS) await page.mouse.move(frame.x + Math.sin(t / 300) * 100, frame.y);
      await page.mouse.up({ button: 'middle' });
      return 0;
    })]);
    const zoom = await page.evaluate(() => state.scale);
    console.log(`gizmo drags of ${selected} selected items (${NOTES} notes, ${STROKES} strokes) at zoom ${zoom.toFixed(2)}, ${GESTURE_MS} ms each`);
    for (const [name, r] of results) {
      console.log(`${name.padEnd(20)} frames ${r.frames}  p50 ${r.p50.toFixed(1)} ms  p95 ${r.p95.toFixed(1)} ms  release to next frame ${r.release.toFixed(1)} ms  steps ${r.steps}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
