#!/usr/bin/env node
// Stroke hit-testing benchmark: fills the board with freehand strokes (legacy-smoothed paths,
// some rotated and scaled), then prints
//   - box selection over 10,000 strokes: the first selection straight after the strokes came
//     (nothing cached) and after the board was idle for a moment (the index fills in idle
//     time); the median and p95 of repeated selections of a box around a tenth of the strokes
//     and around all of them, both as the geometry query alone and as the whole selection
//     (marking every selected stroke); and the time from a real mouse release to the next frame;
//   - hit tests (strokes whose drawn line meets a 30 × 30 brush box, and a small lasso) at
//     0, 1,000 and 5,000 strokes: median and p95 per query (queries are timed in batches of 20,
//     as the page clock is coarse).
//
//   node bench/board/selection-bench.js [--strokes 10000] [--points 30] [--queries 400]
'use strict';
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option } = require('./bench-args');

const BOX_STROKES = Number(option('strokes', 10000));
const POINTS = Number(option('points', 30));
const QUERIES = Number(option('queries', 400));
const HIT_COUNTS = [0, 1000, 5000];
const C = 500000;
const AREA = 2400; // strokes lie in a square of this side around the centre (600 px at zoom 0.25)

const fmt = (ms) => (Number.isFinite(ms) ? ms.toFixed(3) + ' ms' : 'n/a');


// Page side: adds `count` strokes with a fixed pseudo-random sequence.
function addStrokes(args) {
  const { count, points, c, area } = args;
  let seed = 12345;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const SVG = 'http://www.w3.org/2000/svg';
  const layer = LayerPanel.getDefaultLayerId();
  const surface = LayerPanel.getDrawingSurface(layer);
  const frag = document.createDocumentFragment();
  const made = [];
  for (let n = 0; n < count; n++) {
    // A wandering freehand line of `points` points, smoothed the legacy way (midpoint curves).
    let x = c - area / 2 + rnd() * area;
    let y = c - area / 2 + rnd() * area;
    let dir = rnd() * Math.PI * 2;
    const pts = [];
    for (let i = 0; i < points; i++) {
      pts.push({ x, y });
      dir += (rnd() - 0.5) * 0.6;
      x += Math.cos(dir) * 4;
      y += Math.sin(dir) * 4;
    }
    let d = 'M ' + pts[0].x + ' ' + pts[0].y;
    for (let i = 1; i < pts.length; i++) {
      const m = { x: (pts[i - 1].x + pts[i].x) / 2, y: (pts[i - 1].y + pts[i].y) / 2 };
      d += i === 1 ? ' L ' + m.x + ' ' + m.y : ' Q ' + pts[i - 1].x + ' ' + pts[i - 1].y + ' ' + m.x + ' ' + m.y;
    }
    d += ' L ' + pts[pts.length - 1].x + ' ' + pts[pts.length - 1].y;
    const id = 'line-bench-' + made.length + '-' + Date.now();
    const el = document.createElementNS(SVG, 'path');
    el.id = id;
    el.setAttribute('d', d);
    el.setAttribute('class', 'drawn-line');
    el.setAttribute('stroke', '#333333');
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', '3');
    frag.appendChild(el);
    const turned = n % 5 === 0;
    state.lines[id] = {
      rotation: turned ? rnd() * 360 : 0,
      scale: turned ? { x: 0.5 + rnd(), y: 0.5 + rnd() } : { x: 1, y: 1 },
      translate: { x: 0, y: 0 },
      transform: '',
    };
    made.push(el);
  }
  surface.appendChild(frag);
  LayerPanel.beginBulkAssign();
  for (const el of made) LayerPanel.assignToLayer(el.id, layer, { markDirty: false });
  LayerPanel.endBulkAssign();
  for (const el of made) {
    const rec = state.lines[el.id];
    if (!rec.rotation) continue;
    const b = el.getBBox();
    const cx = b.x + b.width / 2;
    const cy = b.y + b.height / 2;
    rec.transform = 'translate(0, 0) translate(' + cx + ', ' + cy + ') rotate(' + rec.rotation + ') scale(' + rec.scale.x + ', ' +
      rec.scale.y + ') translate(' + -cx + ', ' + -cy + ')';
    el.setAttribute('transform', rec.transform);
  }
  const total = document.querySelectorAll('path.drawn-line').length;
  if (!args.selectNow) return { total };
  // The first selection in the same task: no idle time has passed, nothing is cached.
  const s = state.scale;
  const r = args.selectNow;
  const t0 = performance.now();
  performSelection(r.x * s, r.y * s, r.w * s, r.h * s, getVisibleViewport());
  const ms = performance.now() - t0;
  const selected = state.selectedIds.length;
  deselectNote();
  return { total, ms, selected };
}

function stats(list) {
  const s = list.slice().sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
  return { median: at(50), p95: at(95) };
}

async function openPage(server, browser) {
  const page = await browser.context.newPage();
  await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
  await waitForBoot(page);
  await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
  await page.evaluate(() => {
    state.tool = 'select';
    if (typeof applyCanvasZoom === 'function') applyCanvasZoom(0.25);
  });
  return page;
}

// Box selections of a canvas rectangle through performSelection (viewport-scroll coordinates).
// Each selection starts from a board with nothing selected and its styles and layout up to
// date, as after the frames between two gestures; otherwise the time would include restyling
// the items the previous run deselected.
async function timeBoxSelection(page, rect, runs) {
  return page.evaluate(async ([r, n]) => {
    const s = state.scale;
    const times = [];
    let selected = 0;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    for (let i = 0; i < n; i++) {
      deselectNote();
      state.selectedIds = [];
      await frame();
      await frame();
      const t0 = performance.now();
      performSelection(r.x * s, r.y * s, r.w * s, r.h * s, getVisibleViewport());
      times.push(performance.now() - t0);
      selected = state.selectedIds.length;
    }
    deselectNote();
    return { times, selected };
  }, [rect, runs]);
}

async function timeGeometry(page, rect, runs) {
  return page.evaluate(([r, n]) => {
    const times = [];
    let found = 0;
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      found = StrokeGeometry.strokesInRect(r.x, r.y, r.w, r.h, { selectable: true }).length;
      times.push(performance.now() - t0);
    }
    return { times, selected: found };
  }, [rect, runs]);
}

async function boxBench(server, browser) {
  const all = { x: C - AREA / 2 - 200, y: C - AREA / 2 - 200, w: AREA + 400, h: AREA + 400 };
  const tenth = { x: C - AREA / 2, y: C - AREA / 2, w: AREA * 0.316, h: AREA * 0.316 };
  const opts = { count: BOX_STROKES, points: POINTS, c: C, area: AREA };
  let page = await openPage(server, browser);
  const cold = await page.evaluate(addStrokes, { ...opts, selectNow: all });
  await page.close();
  page = await openPage(server, browser);
  const made = await page.evaluate(addStrokes, opts);
  await page.waitForFunction(() => StrokeGeometry.stats().dirty === 0, null, { timeout: 120000 });
  const afterIdle = await timeBoxSelection(page, all, 1);
  const geoPart = await timeGeometry(page, tenth, 15);
  const geoAll = await timeGeometry(page, all, 15);
  const part = await timeBoxSelection(page, tenth, 15);
  const warm = await timeBoxSelection(page, all, 15);
  const count = made.total;

  // A real gesture: the viewport shows the whole area at this zoom; drag around all strokes and
  // time from the release to the next frame.
  await page.evaluate((c) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = c * state.scale - v.clientWidth / 2;
    v.scrollTop = c * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  }, C);
  const corners = await page.evaluate(([c, half]) => {
    const r = document.getElementById('canvas-content').getBoundingClientRect();
    const at = (x, y) => ({ x: r.left + x * state.scale, y: r.top + y * state.scale });
    return [at(c - half, c - half), at(c + half, c + half)];
  }, [C, AREA / 2 + 150]);
  const gesture = [];
  let gestureSelected = 0;
  for (let i = 0; i < 5; i++) {
    // Each gesture starts from an empty selection: a press inside the last one would move it.
    await page.evaluate(() => { deselectNote(); state.selectedIds = []; });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
    await page.mouse.move(corners[0].x, corners[0].y);
    await page.mouse.down();
    await page.mouse.move(corners[1].x, corners[1].y, { steps: 3 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    await page.evaluate(() => {
      window.__released = 0;
      window.addEventListener('mouseup', () => { window.__released = performance.now(); }, { capture: true, once: true });
    });
    await page.mouse.up();
    const ms = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__released))));
    gesture.push(ms);
    gestureSelected = await page.evaluate(() => state.selectedIds.length);
  }
  await page.close();
  return { count, cold, afterIdle, geoPart, geoAll, part, warm, gesture, gestureSelected };
}

async function hitBench(server, browser, count) {
  const page = await openPage(server, browser);
  if (count) await page.evaluate(addStrokes, { count, points: POINTS, c: C, area: AREA });
  return page.evaluate(([n, c, area]) => {
    let seed = 777;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const probe = () => ({ x: c - area / 2 + rnd() * area, y: c - area / 2 + rnd() * area });
    // Warm the caches once, as a board in use would have them.
    StrokeGeometry.strokesInRect(c - area, c - area, area * 2, area * 2);
    const rect = [];
    const lasso = [];
    let hits = 0;
    const BATCH = 20;
    for (let i = 0; i < n / BATCH; i++) {
      const probes = [];
      for (let k = 0; k < BATCH; k++) probes.push(probe());
      let t0 = performance.now();
      for (const p of probes) hits += StrokeGeometry.strokesInRect(p.x - 15, p.y - 15, 30, 30).length;
      rect.push((performance.now() - t0) / BATCH);
      t0 = performance.now();
      for (const p of probes) {
        const loop = [{ x: p.x - 40, y: p.y - 40 }, { x: p.x + 40, y: p.y - 30 }, { x: p.x + 10, y: p.y + 40 }];
        hits += StrokeGeometry.strokesInPolygon(loop).length;
      }
      lasso.push((performance.now() - t0) / BATCH);
    }
    return { rect, lasso, hits };
  }, [QUERIES, C, AREA]);
}

async function main() {
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  try {
    const box = await boxBench(server, browser);
    const line = (label, t, n) => {
      const st = stats(t);
      console.log(`  ${label.padEnd(44)} median ${fmt(st.median)}, p95 ${fmt(st.p95)}, ${n} selected`);
    };
    console.log(`box selection over ${box.count} strokes (${POINTS} points each, every fifth rotated and scaled):`);
    console.log(`  first selection, straight after loading:    ${fmt(box.cold.ms)}, ${box.cold.selected} selected`);
    console.log(`  first selection, after idle indexing:       ${fmt(box.afterIdle.times[0])}, ${box.afterIdle.selected} selected`);
    line('box around a tenth, geometry query:', box.geoPart.times, box.geoPart.selected);
    line('box around a tenth, whole selection:', box.part.times, box.part.selected);
    line('box around all, geometry query:', box.geoAll.times, box.geoAll.selected);
    line('box around all, whole selection:', box.warm.times, box.warm.selected);
    line('mouse release to next frame (box around all):', box.gesture, box.gestureSelected);
    console.log('  target: within one 16 ms frame');
    console.log(`hit tests (${QUERIES} queries each, warm caches):`);
    for (const n of HIT_COUNTS) {
      const h = await hitBench(server, browser, n);
      const r = stats(h.rect);
      const l = stats(h.lasso);
      console.log(`  ${String(n).padStart(5)} strokes: 30x30 box median ${fmt(r.median)} p95 ${fmt(r.p95)}; small lasso median ${fmt(l.median)} p95 ${fmt(l.p95)}; ${h.hits} hits`);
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
