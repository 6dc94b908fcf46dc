#!/usr/bin/env node
// Large-board benchmark: generates a board of sticky notes, text notes and freehand strokes
// (one item per 250 × 250 cell, deterministic from a seed), opens it, then pans with the hand
// tool along an ellipse and zooms with ctrl+wheel, all through the browser's input protocol.
// Prints per board size: open time, JS heap after collection, DOM nodes, pan and zoom frame
// figures (fps, p50, p95, p99 of the animation-frame intervals), long tasks, input delay and how
// far the view strayed from the pointer.
//
//   node bench/board/scale.js [--sizes 1000,10000,50000] [--seed 7] [--pan-ms 3000]
//        [--trace out.json --trace-size 10000 --trace-phase pan|zoom]   (a performance trace of
//                        that size's pan or zoom)
//        [--base DIR]   (also measures the board of another checkout in DIR, in the same run,
//                        alternating with this one, for before/after figures on a busy machine)
//        [--opens N]    (before each size's gestures, N more opens, each in a browser of its
//                        own; prints their median, lowest and highest: one open varies by a
//                        third from run to run on a shared machine)
'use strict';
const fs = require('node:fs');
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option, percentile } = require('./bench-args');

const CELL = 250;

const { rng } = require('./project-scene');

const WORDS = ['plan', 'idea', 'todo', 'draft', 'note', 'sketch', 'check', 'review', 'ship', 'fix', 'test', 'call'];
const COLOURS = ['#fff59d', '#ffcc80', '#a5d6a7', '#90caf9', '#f48fb1', '#ce93d8'];

/**
 * Project data for `count` items: 60 % sticky notes (200 × 200, short text), 20 % text notes
 * (200 × 120), 20 % freehand strokes of 50 points, one per cell of a square grid centred on
 * (originX, originY).
 */
function generateBoard(count, seed, originX, originY) {
  const rand = rng(seed);
  const cols = Math.ceil(Math.sqrt(count));
  const left = originX - (cols * CELL) / 2;
  const top = originY - (Math.ceil(count / cols) * CELL) / 2;
  const notes = [];
  const paths = [];
  const words = (n) => Array.from({ length: n }, () => WORDS[Math.floor(rand() * WORDS.length)]).join(' ');
  for (let i = 0; i < count; i++) {
    const x = left + (i % cols) * CELL + Math.floor(rand() * 30);
    const y = top + Math.floor(i / cols) * CELL + Math.floor(rand() * 30);
    const r = rand();
    if (r < 0.6) {
      notes.push({ id: 'bench-n' + i, x, y, w: '200px', h: '200px', type: 'sticky', title: '', content: words(4), bg: COLOURS[i % COLOURS.length] });
    } else if (r < 0.8) {
      notes.push({ id: 'bench-n' + i, x, y, w: '200px', h: '120px', type: 'regular', title: 'Note ' + i, content: '<p>' + words(6) + '</p>' });
    } else {
      const pts = [];
      let px = x + 20;
      let py = y + 100;
      for (let k = 0; k < 50; k++) {
        px += 3 + rand() * 2;
        py += (rand() - 0.5) * 12;
        pts.push([Math.round(px * 10) / 10, Math.round(py * 10) / 10]);
      }
      const d = 'M ' + pts.map((p) => p[0] + ' ' + p[1]).join(' L ');
      paths.push({ id: 'bench-p' + i, d, stroke: '#333333', fill: 'none', width: '3', opacity: 1, fillOpacity: 1, dash: false, arrow: false,
        rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 } });
    }
  }
  return { version: 1, notes, paths, bounds: { left, top, right: left + cols * CELL, bottom: top + Math.ceil(count / cols) * CELL } };
}

// Opens the board in the page: through the project restore when the board has one, else built
// in one synchronous pass with the note and stroke builders (nothing recorded in history).
async function openBoard(page, data) {
  return page.evaluate(async (project) => {
    const t0 = performance.now();
    let how = 'restoreProjectState';
    if (typeof restoreProjectState === 'function') {
      await restoreProjectState(project);
    } else {
      how = 'createNote + stroke builder';
      const lp = window.LayerPanel;
      const bulk = lp && typeof lp.beginBulkAssign === 'function';
      if (bulk) lp.beginBulkAssign();
      try {
        for (const n of project.notes) {
          createNote(n.x, n.y, n.title, n.type, { w: n.w, h: n.h, content: n.content, bg: n.bg }, n.id);
        }
        historyBuildStrokesInBulk(() => {
          for (const p of project.paths) new CreateDrawingCommand(p).execute();
        });
      } finally {
        if (bulk) lp.endBulkAssign();
      }
    }
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return { ms: performance.now() - t0, how };
  }, data);
}

// In-page recorders: every frame interval, the view offset against the pointer, long tasks and
// input delays; started before a gesture and read after it.
const RECORDER = `(() => {
  const rec = window.__scaleRec = { frames: [], offsets: [], longTasks: [], delays: [], press: null, pointer: null, running: true };
  const vp = document.getElementById('canvas-viewport');
  window.addEventListener('pointerdown', (e) => {
    rec.press = { x: e.clientX, y: e.clientY, sl: vp.scrollLeft, st: vp.scrollTop };
    rec.pointer = { x: e.clientX, y: e.clientY };
  }, true);
  window.addEventListener('pointermove', (e) => {
    rec.pointer = { x: e.clientX, y: e.clientY };
    rec.delays.push(performance.now() - e.timeStamp);
  }, { capture: true, passive: true });
  window.addEventListener('wheel', (e) => { rec.delays.push(performance.now() - e.timeStamp); }, { capture: true, passive: true });
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) rec.longTasks.push(e.duration); })
      .observe({ type: 'longtask', buffered: false });
  } catch (e) { /* no long-task timing in this browser */ }
  let last = 0;
  const loop = (t) => {
    if (!rec.running) return;
    if (last) rec.frames.push(t - last);
    last = t;
    if (rec.press && rec.pointer && state.isPanning) {
      const ex = rec.press.sl - (rec.pointer.x - rec.press.x);
      const ey = rec.press.st - (rec.pointer.y - rec.press.y);
      rec.offsets.push(Math.hypot(vp.scrollLeft - ex, vp.scrollTop - ey));
    }
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
})()`;

async function startRecording(page) {
  await page.evaluate(RECORDER);
}

async function stopRecording(page) {
  return page.evaluate(() => {
    const rec = window.__scaleRec;
    rec.running = false;
    return rec;
  });
}

function frameFigures(frames) {
  const sorted = frames.slice().sort((a, b) => a - b);
  const total = frames.reduce((a, b) => a + b, 0);
  return {
    fps: total ? (frames.length * 1000) / total : 0,
    p50: percentile(sorted, 50),
    p95: percentile(sorted, 95),
    p99: percentile(sorted, 99),
    slow: frames.filter((f) => f > 20).length, // frames over 20 ms
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A left-button hand-tool pan along a 1000 × 600 ellipse, one move every 1/60 s, each sent
// without waiting for the page; the ellipse is walked once and the release is where it began.
async function panEllipse(cdp, cx, cy, ms) {
  const sends = [];
  const at = (x, y, type, extra) => sends.push(cdp.send('Input.dispatchMouseEvent', Object.assign({ type, x, y, button: 'left', buttons: 1, clickCount: 1 }, extra || {})));
  const x0 = cx + 500;
  const y0 = cy;
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: x0, y: y0, button: 'none' });
  at(x0, y0, 'mousePressed');
  const start = Date.now();
  let tick = 0;
  for (;;) {
    tick++;
    const due = start + (tick * 1000) / 60;
    const wait = due - Date.now();
    if (wait > 0) await sleep(wait);
    const t = Math.min(1, (Date.now() - start) / ms);
    const a = t * Math.PI * 2;
    at(cx + 500 * Math.cos(a), cy + 300 * Math.sin(a), 'mouseMoved');
    if (t >= 1) break;
  }
  at(x0, y0, 'mouseReleased');
  await Promise.all(sends);
  return { x: x0, y: y0 };
}

// 40 ctrl+wheel notches, 20 out and 20 in, one every 50 ms; each notch is 36.4 px, the pixel
// step that takes the zoom from 1 to 0.25 in 20 steps and back in 20.
async function wheelZoom(cdp, x, y, notches) {
  const dy = 50 * Math.log(4) / (notches / 2) / Math.log(1.1);
  const sends = [];
  for (let i = 0; i < notches; i++) {
    sends.push(cdp.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x, y, deltaX: 0, deltaY: i < notches / 2 ? dy : -dy, modifiers: 2 }));
    await sleep(50);
  }
  await Promise.all(sends);
}

async function traceSummary(events) {
  const mainPids = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') mainPids.set(e.pid + ':' + e.tid, e.args.name);
  }
  const sums = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur) continue;
    const thread = mainPids.get(e.pid + ':' + e.tid) || '?';
    if (!/CrRendererMain|Compositor|Raster|GpuMain|VizCompositor/.test(thread)) continue;
    const key = thread.replace(/\d+$/, '') + ' ' + e.name;
    sums.set(key, (sums.get(key) || 0) + e.dur / 1000);
  }
  return Array.from(sums.entries()).sort((a, b) => b[1] - a[1]).slice(0, 40);
}

// One open of a generated board in a browser of its own, nothing else: its time in ms.
async function openInFreshBrowser(origin, count, seed) {
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(origin + '/canvas/index.html', { waitUntil: 'load' });
    await waitForBoot(page);
    await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
    const centre = await page.evaluate(() => {
      const vp = document.getElementById('canvas-viewport');
      const s = state.scale || 1;
      return { x: (vp.scrollLeft + vp.clientWidth / 2) / s, y: (vp.scrollTop + vp.clientHeight / 2) / s };
    });
    const data = generateBoard(count, seed, Math.round(centre.x), Math.round(centre.y));
    return (await openBoard(page, data)).ms;
  } finally {
    await browser.close();
  }
}

async function runSize(browser, origin, count, seed, panMs, trace, tracePhase) {
  const page = await browser.context.newPage();
  await page.goto(origin + '/canvas/index.html', { waitUntil: 'load' });
  await waitForBoot(page);
  await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
  const cdp = await page.context().newCDPSession(page);
  const centre = await page.evaluate(() => {
    const vp = document.getElementById('canvas-viewport');
    const s = state.scale || 1;
    return { x: (vp.scrollLeft + vp.clientWidth / 2) / s, y: (vp.scrollTop + vp.clientHeight / 2) / s };
  });
  const data = generateBoard(count, seed, Math.round(centre.x), Math.round(centre.y));
  const open = await openBoard(page, data);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  await cdp.send('HeapProfiler.collectGarbage');
  const metrics = (await cdp.send('Performance.enable').then(() => cdp.send('Performance.getMetrics'))).metrics;
  const metric = (name) => (metrics.find((m) => m.name === name) || {}).value;
  const dom = await page.evaluate(() => document.getElementsByTagName('*').length);
  await page.evaluate(() => { if (typeof setTool === 'function') setTool('move'); });
  const box = await page.evaluate(() => {
    const r = document.getElementById('canvas-viewport').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });

  let traceEvents = null;
  const startTrace = async () => {
    traceEvents = [];
    cdp.on('Tracing.dataCollected', (e) => traceEvents.push(...e.value));
    await cdp.send('Tracing.start', {
      categories: 'devtools.timeline,disabled-by-default-devtools.timeline,disabled-by-default-devtools.timeline.frame,blink,cc,viz,toplevel,v8.execute',
      transferMode: 'ReportEvents',
    });
  };
  const endTrace = async () => {
    const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await done;
    fs.writeFileSync(trace, JSON.stringify({ traceEvents }));
  };
  if (trace && tracePhase === 'pan') await startTrace();
  await startRecording(page);
  const end = await panEllipse(cdp, box.x, box.y, panMs);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const pan = await stopRecording(page);
  const endOffset = await page.evaluate((p) => {
    const rec = window.__scaleRec;
    const vp = document.getElementById('canvas-viewport');
    const ex = rec.press.sl - (p.x - rec.press.x);
    const ey = rec.press.st - (p.y - rec.press.y);
    return Math.hypot(vp.scrollLeft - ex, vp.scrollTop - ey);
  }, end);
  if (trace && tracePhase === 'pan') await endTrace();

  if (trace && tracePhase === 'zoom') await startTrace();
  await startRecording(page);
  await wheelZoom(cdp, box.x, box.y, 40);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  const zoom = await stopRecording(page);
  if (trace && tracePhase === 'zoom') await endTrace();
  const finalScale = await page.evaluate(() => state.scale);
  await page.close();

  const summary = traceEvents ? await traceSummary(traceEvents) : null;
  return {
    count, open, heapMB: metric('JSHeapUsedSize') / 1048576, dom,
    pan: Object.assign(frameFigures(pan.frames), {
      longTasks: pan.longTasks.length, longest: Math.max(0, ...pan.longTasks),
      delayP95: percentile(pan.delays.slice().sort((a, b) => a - b), 95),
      maxOffset: Math.max(0, ...pan.offsets), endOffset,
    }),
    zoom: Object.assign(frameFigures(zoom.frames), { longTasks: zoom.longTasks.length, longest: Math.max(0, ...zoom.longTasks), finalScale }),
    summary,
  };
}

async function main() {
  const sizes = String(option('sizes', '1000,10000,50000')).split(',').map(Number).filter((n) => n > 0);
  const seed = Number(option('seed', 7));
  const panMs = Number(option('pan-ms', 3000));
  const trace = option('trace', null);
  const traceSize = Number(option('trace-size', sizes[sizes.length - 1]));
  const tracePhase = option('trace-phase', 'pan') === 'zoom' ? 'zoom' : 'pan';
  const baseDir = option('base', null);
  const opens = Math.max(0, Math.floor(Number(option('opens', 0)) || 0));
  const server = await serveBoard(0);
  const boards = [{ label: baseDir ? 'this  ' : '', origin: server.origin }];
  let baseServer = null;
  if (baseDir) {
    const { startStaticServer } = require(require('node:path').resolve(baseDir, 'tools/static-server'));
    const started = await startStaticServer(0, {});
    baseServer = started.server;
    boards.unshift({ label: 'before', origin: started.origin });
  }
  const browser = await launchBrowser();
  const f = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : '-');
  try {
    for (const count of sizes) for (const board of boards) {
      if (opens > 0) {
        const times = [];
        for (let i = 0; i < opens; i++) times.push(await openInFreshBrowser(board.origin, count, seed));
        times.sort((a, b) => a - b);
        console.log(`${board.label ? board.label + ' ' : ''}items ${count}: ${opens} opens in fresh browsers, median ${f(percentile(times, 50), 0)} ms (${f(times[0], 0)}–${f(times[times.length - 1], 0)})`);
      }
      const r = await runSize(browser, board.origin, count, seed, panMs, trace && count === traceSize && board === boards[boards.length - 1] ? trace : null, tracePhase);
      console.log(`${board.label ? board.label + ' ' : ''}items ${count}: open ${f(r.open.ms, 0)} ms (${r.open.how}), JS heap ${f(r.heapMB)} MB, DOM nodes ${r.dom}`);
      console.log(`  pan:  ${f(r.pan.fps)} fps  p50 ${f(r.pan.p50)}  p95 ${f(r.pan.p95)}  p99 ${f(r.pan.p99)} ms  long tasks ${r.pan.longTasks} (longest ${f(r.pan.longest, 0)} ms)  input delay p95 ${f(r.pan.delayP95)} ms  view offset max ${f(r.pan.maxOffset)} px, at end ${f(r.pan.endOffset)} px`);
      console.log(`  zoom: ${f(r.zoom.fps)} fps  p50 ${f(r.zoom.p50)}  p95 ${f(r.zoom.p95)}  p99 ${f(r.zoom.p99)} ms  over 20 ms ${r.zoom.slow}  long tasks ${r.zoom.longTasks} (longest ${f(r.zoom.longest, 0)} ms)  final zoom ${f(r.zoom.finalScale, 3)}`);
      if (r.summary) {
        console.log('  trace of the ' + tracePhase + ', busiest event kinds (ms, summed per thread kind):');
        for (const [name, ms] of r.summary) console.log('    ' + f(ms).padStart(8) + '  ' + name);
      }
    }
  } finally {
    await browser.close();
    await server.close();
    if (baseServer) await new Promise((r) => baseServer.close(r));
  }
}

if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

module.exports = { generateBoard, openBoard };
