#!/usr/bin/env node
// Layers and history under load, in the real board:
//  1. assigns N notes and N strokes to layers one by one and inside one bulk bracket, at N and
//     at 2N, so the growth of each can be read off (the bulk bracket should stay linear);
//  2. pushes U commands and undoes them all (time per undo);
//  3. creates and deletes I image notes of about one megapixel each through the history with a
//     limit of 50 steps, then clears the history, and prints the JavaScript heap (after a forced
//     collection) and the resource store's holdings before, while loaded and after.
//
//   node bench/history/layers-history.js [--items 5000] [--undos 10000] [--images 2000] [--size 1000]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { serveBoard, waitForBoot, CHROMIUM_ARGS } = require('../../tests/board/harness');

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 && process.argv[i + 1] !== undefined ? Number(process.argv[i + 1]) : fallback;
}

const MB = 1024 * 1024;
const mb = (bytes) => (bytes / MB).toFixed(1) + ' MB';
const pct = (value, base) => (base ? ((100 * (value - base)) / base).toFixed(1) + ' %' : 'n/a');

// Builds n notes and n strokes without assigning them, then assigns them all, bulk or not.
function assignRun([n, bulk]) {
  const content = document.getElementById('canvas-content');
  const host = document.getElementById('drawing-layer');
  content.querySelectorAll('.note').forEach((el) => el.remove());
  host.querySelectorAll('path').forEach((el) => el.remove());
  state.lines = {};
  const ids = [];
  for (let i = 0; i < n; i++) {
    const note = document.createElement('div');
    note.className = 'note';
    note.id = 'note-b-' + i;
    note.style.left = (500000 + (i % 100) * 20) + 'px';
    note.style.top = (500000 + Math.floor(i / 100) * 20) + 'px';
    content.appendChild(note);
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    path.id = 'line-b-' + i;
    path.setAttribute('class', 'drawn-line');
    path.setAttribute('d', 'M ' + (500000 + i) + ' 500000 L ' + (500010 + i) + ' 500010');
    host.appendChild(path);
    state.lines[path.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    ids.push(note.id, path.id);
  }
  const layerIds = LayerPanel.getLayers().map((l) => l.id);
  const t0 = performance.now();
  if (bulk) LayerPanel.beginBulkAssign();
  for (let i = 0; i < ids.length; i++) LayerPanel.assignToLayer(ids[i], layerIds[i % layerIds.length], { markDirty: false });
  if (bulk) LayerPanel.endBulkAssign();
  return performance.now() - t0;
}

async function main() {
  const items = option('items', 5000);
  const undos = option('undos', 10000);
  const images = option('images', 2000);
  const size = option('size', 1000);
  const server = await serveBoard(0);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-bench-history-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.PINWHIRL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    const page = await context.newPage();
    await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
    await waitForBoot(page);
    const cdp = await context.newCDPSession(page);
    const snapshot = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = await cdp.send('Runtime.getHeapUsage');
      const stats = await page.evaluate(() => Object.assign(ResourceManager.getStats(), { entries: Object.keys(state.resources).length }));
      return { heap: heap.usedSize, stats };
    };

    // 1. Layer assignment.
    await page.evaluate(() => {
      LayerPanel.addLayer('Two');
      LayerPanel.addLayer('Three');
      LayerPanel.selectLayer('__all__');
    });
    console.log(`layer assignment (notes + strokes, 3 layers; bulk: best of 3)`);
    console.log('  items each     bulk bracket        one by one');
    const runs = {};
    await page.evaluate(assignRun, [items / 4, true]); // warm-up: compiled code, created surfaces
    // The machine is shared and the previous run's nodes are collected at some point: each
    // figure is the best of three runs, each after a forced collection.
    const best = async (args, times) => {
      let min = Infinity;
      for (let i = 0; i < times; i++) {
        await page.evaluate(assignRun, [1, false]); // drops the previous run's items
        await cdp.send('HeapProfiler.collectGarbage');
        min = Math.min(min, await page.evaluate(assignRun, args));
      }
      return min;
    };
    for (const n of [items / 2, items]) {
      const bulk = await best([n, true], 3);
      process.stdout.write(`  ${String(n).padStart(10)}  ${(bulk.toFixed(0) + ' ms').padStart(12)}`);
      // One by one re-sorts every stroke per assignment: quadratic, so it is measured on fewer items.
      const m = Math.min(n, 500);
      const single = await best([m, false], 1);
      console.log(`  ${(single.toFixed(0) + ' ms').padStart(12)} (${m} each)`);
      runs[n] = { bulk, single, m };
    }
    const a = runs[items / 2];
    const b = runs[items];
    console.log(`  bulk growth when the items double: x${(b.bulk / a.bulk).toFixed(2)} (target: at most x2)`);
    await page.evaluate(() => {
      document.querySelectorAll('#canvas-content .note').forEach((el) => el.remove());
      document.querySelectorAll('#drawing-layer path').forEach((el) => el.remove());
      state.lines = {};
    });

    // 2. Undo.
    const undo = await page.evaluate((u) => {
      historyClear();
      historySetMaxSize(u);
      let x = 0;
      for (let i = 0; i < u; i++) historyPush({ type: 'TEST', data: { i }, label: 'step', icon: 'move', execute() { x++; }, undo() { x--; } });
      const t0 = performance.now();
      let count = 0;
      while (historyUndo()) count++;
      const ms = performance.now() - t0;
      historyClear();
      historySetMaxSize(50);
      return { ms, count };
    }, undos);
    console.log('');
    console.log(`undo ${undo.count} steps: ${undo.ms.toFixed(0)} ms (${((undo.ms * 1000) / undo.count).toFixed(1)} µs per undo)`);

    // 3. Image notes through the history with a limit of 50.
    process.stdout.write(`\ngenerating ${images} distinct ${size}x${size} JPEG images… `);
    const genMs = await page.evaluate(async ({ images, size }) => {
      const t0 = performance.now();
      const canvas = new OffscreenCanvas(size, size);
      const ctx = canvas.getContext('2d');
      window.__benchImages = [];
      for (let i = 0; i < images; i++) {
        ctx.fillStyle = `hsl(${(i * 37) % 360}, 70%, 50%)`;
        ctx.fillRect(0, 0, size, size);
        ctx.fillStyle = '#fff';
        ctx.font = `${Math.round(size / 5)}px sans-serif`;
        ctx.fillText(String(i), size / 10, size / 2);
        window.__benchImages.push(await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.85 }));
      }
      return performance.now() - t0;
    }, { images, size });
    console.log(`${(genMs / 1000).toFixed(1)} s`);
    // One short warm-up cycle first, so that compiled code and the interface's own first-use
    // allocations are not counted as memory the history holds.
    const cycleRun = async ([from, to]) => {
      historyClear();
      historySetMaxSize(50);
      const t0 = performance.now();
      let n = 0;
      for (const blob of window.__benchImages.slice(from, to)) {
        const resId = ResourceManager.registerResource(blob, 'image');
        const id = createNote(500000 + (n % 50) * 10, 500000, 'img ' + n, 'image', { content: 'ref:' + resId, w: '200px', h: '200px' });
        // The store counts one reference per note; createNote took its own from the reference.
        ResourceManager.decrementRef(resId);
        const snap = captureNoteData(document.getElementById(id));
        destroyNote(id);
        historyPush(new DeleteNoteCommand(snap));
        n++;
        if (n % 200 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return { ms: performance.now() - t0, depth: HistoryManager.undoStack.length };
    };
    const warm = Math.min(100, Math.floor(images / 10));
    await page.evaluate(cycleRun, [0, warm]);
    await page.evaluate(() => historyClear());
    const before = await snapshot();
    const cycle = await page.evaluate(cycleRun, [warm, images]);
    await page.evaluate(() => { delete window.__benchImages; });
    const loaded = await snapshot();
    await page.evaluate(() => historyClear());
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    const cleared = await snapshot();
    console.log(`create + delete ${images - warm} image notes (after ${warm} to warm up): ${(cycle.ms / 1000).toFixed(1)} s, ${cycle.depth} steps kept`);
    console.log('');
    console.log('                      JS heap      store entries  store data   object addr.');
    for (const [label, s] of [['before', before], ['after the run', loaded], ['history cleared', cleared]]) {
      console.log(`  ${label.padEnd(18)}  ${mb(s.heap).padStart(10)}  ${String(s.stats.entries).padStart(12)}  ${mb(s.stats.runtimeBytes).padStart(10)}  ${String(s.stats.objectURLs + s.stats.tierURLs).padStart(11)}`);
    }
    console.log('');
    console.log(`JS heap after clearing vs before:     ${pct(cleared.heap, before.heap)} (target: within 10 %)`);
    console.log(`store data after clearing vs before:  ${mb(cleared.stats.runtimeBytes)} vs ${mb(before.stats.runtimeBytes)}, ${cleared.stats.entries} vs ${before.stats.entries} entries (target: within 10 %)`);
  } finally {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
