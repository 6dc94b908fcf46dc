#!/usr/bin/env node
// Stroke benchmark: on boards already holding 0, 1,000 and 5,000 strokes, draws freehand strokes
// with real pointer input (one move per frame) and measures, in the page, the time from the
// release to the stroke being committed (its create step recorded and the element on its layer's
// surface). Prints median and p95 per board and the ratio of the largest board's median to the
// empty board's. Then drags the eraser for 3 s across the 5,000-stroke board and prints the p95
// frame time.
//
//   node bench/board/stroke-bench.js [--boards 0,1000,5000] [--strokes 50] [--points 200] [--erase-ms 3000]
'use strict';
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option, percentile } = require('./bench-args');

async function waitFrames(page, n) {
  await page.evaluate((count) => new Promise((resolve) => {
    const step = (left) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  }), n);
}

// Fills the visible part of the board with freehand strokes of 20 points in one bulk bracket, as
// a restore would, and starts from an empty history.
async function fillBoard(page, count) {
  await page.evaluate((n) => {
    const v = document.getElementById('canvas-viewport');
    const tl = clientToCanvas(v.getBoundingClientRect().left, v.getBoundingClientRect().top);
    const w = v.clientWidth / state.scale;
    const h = v.clientHeight / state.scale;
    let seed = 12345;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const surface = LayerPanel.getDrawingSurface(LayerPanel.getActiveLayer().id);
    LayerPanel.beginBulkAssign();
    for (let i = 0; i < n; i++) {
      const x = tl.x + rnd() * w;
      const y = tl.y + rnd() * h;
      const pts = [];
      for (let k = 0; k < 20; k++) pts.push({ x: x + k * 4, y: y + Math.sin(k / 3 + i) * 12 });
      const el = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      el.id = 'line-bench-' + i;
      el.setAttribute('d', buildLinePathDFromPoints(pts, { pointsVersion: 1 }));
      el.setAttribute('stroke', '#446688');
      el.setAttribute('fill', 'none');
      el.setAttribute('stroke-width', '2');
      el.setAttribute('stroke-linecap', 'round');
      el.setAttribute('stroke-linejoin', 'round');
      el.setAttribute('class', 'drawn-line');
      state.lines[el.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
      attachLinePressHandler(el);
      surface.appendChild(el);
      LayerPanel.assignToLayer(el, null, { markDirty: false });
    }
    LayerPanel.endBulkAssign();
    historyClear();
  }, count);
  await waitFrames(page, 3);
}

// Times each release in the page: a capturing listener notes the release before the board's own
// handler runs, a later listener notes it after, and checks that the stroke was committed.
async function installCommitTimer(page) {
  await page.evaluate(() => {
    window.__commits = [];
    let t0 = 0;
    let steps = 0;
    window.addEventListener('mouseup', () => { t0 = performance.now(); steps = HistoryManager.undoStack.length; }, true);
    window.addEventListener('mouseup', () => {
      const t1 = performance.now();
      const top = HistoryManager.undoStack[HistoryManager.undoStack.length - 1];
      const el = top && top.data ? document.getElementById(top.data.id) : null;
      const committed = (HistoryManager.undoStack.length > steps || HistoryManager.undoStack.length === HistoryManager.maxSize) &&
        top.type === 'CREATE_DRAWING' && !!el && !!el.parentNode && el.parentNode.classList.contains('drawing-sublayer');
      window.__commits.push({ ms: t1 - t0, committed });
    });
  });
}

async function drawStrokes(page, box, strokes, points) {
  for (let s = 0; s < strokes; s++) {
    const x0 = box.x + 80 + (s % 10) * ((box.w - 400) / 10);
    const y0 = box.y + 80 + Math.floor(s / 10) * ((box.h - 160) / 6);
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    for (let i = 1; i < points; i++) {
      await page.mouse.move(x0 + i * 1.5, y0 + Math.round(Math.sin(i / 12) * 40));
      await waitFrames(page, 1);
    }
    await page.mouse.up();
  }
  return page.evaluate(() => window.__commits);
}

async function eraserDrag(page, box, ms) {
  await page.evaluate(() => {
    state.tool = 'eraser';
    state.eraserMode = 'partial';
    window.__frameTimes = [];
    let last = 0;
    const loop = (t) => {
      if (last) window.__frameTimes.push(t - last);
      last = t;
      window.__frameLoop = requestAnimationFrame(loop);
    };
    window.__frameLoop = requestAnimationFrame(loop);
  });
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  await page.mouse.move(box.x + 60, cy);
  await page.mouse.down();
  const start = Date.now();
  let t = 0;
  while ((t = Date.now() - start) < ms) {
    const a = (t / ms) * Math.PI * 2;
    await page.mouse.move(cx - Math.cos(a) * (box.w / 2 - 80), cy + Math.sin(a * 2) * (box.h / 3));
  }
  await page.mouse.up();
  const times = await page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    return window.__frameTimes;
  });
  const steps = await page.evaluate(() => HistoryManager.undoStack.length);
  return { times, steps };
}

async function main() {
  const boards = option('boards', '0,1000,5000').split(',').map(Number);
  const strokes = Number(option('strokes', 50));
  const points = Number(option('points', 200));
  const eraseMs = Number(option('erase-ms', 3000));
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  const medians = new Map();
  try {
    for (const count of boards) {
      const page = await browser.context.newPage();
      await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
      await waitForBoot(page);
      await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
      const box = await page.evaluate(() => {
        const r = document.getElementById('canvas-viewport').getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      });
      await fillBoard(page, count);
      await installCommitTimer(page);
      await page.evaluate(() => { state.tool = 'pen'; state.strokeWidth = 3; });
      const resortsBefore = await page.evaluate(() => LayerPanel.getStats().strokeResorts);
      const commits = await drawStrokes(page, box, strokes, points);
      const failed = commits.filter((c) => !c.committed).length;
      const sorted = commits.map((c) => c.ms).sort((a, b) => a - b);
      const median = percentile(sorted, 50);
      medians.set(count, median);
      const resorts = await page.evaluate(() => LayerPanel.getStats().strokeResorts);
      const mean = sorted.reduce((a, b) => a + b, 0) / (sorted.length || 1);
      // The page clock ticks in 0.1 ms steps here, so the mean is printed as well.
      console.log(`board of ${String(count).padStart(5)} strokes: ${commits.length} strokes of ${points} points, release to committed median ${median.toFixed(2)} ms, p95 ${percentile(sorted, 95).toFixed(2)} ms, mean ${mean.toFixed(3)} ms` +
        `  (full re-sorts while drawing: ${resorts - resortsBefore}${failed ? `, NOT COMMITTED: ${failed}` : ''})`);
      if (count === Math.max(...boards) && eraseMs > 0) {
        const erase = await eraserDrag(page, box, eraseMs);
        const ft = erase.times.slice().sort((a, b) => a - b);
        console.log(`eraser drag ${eraseMs} ms across ${count} strokes: frames ${ft.length}, p50 ${percentile(ft, 50).toFixed(1)} ms, p95 ${percentile(ft, 95).toFixed(1)} ms (target p95 <= 20 ms)`);
      }
      // The next board opens in the same profile: without this, its first press could land on
      // the offer to recover this board's autosave instead of on the board.
      await page.evaluate(async () => {
        localStorage.clear();
        const dbs = indexedDB.databases ? await indexedDB.databases() : [];
        await Promise.all(dbs.map((db) => new Promise((resolve) => {
          const req = indexedDB.deleteDatabase(db.name);
          req.onsuccess = req.onerror = req.onblocked = () => resolve();
        })));
      });
      await page.close();
    }
    const empty = medians.get(0);
    const largest = Math.max(...boards);
    if (empty !== undefined && largest > 0) {
      console.log(`median ratio ${largest}/empty: ${(medians.get(largest) / empty).toFixed(2)} (target <= 1.2)`);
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
