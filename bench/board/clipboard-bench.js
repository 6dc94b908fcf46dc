#!/usr/bin/env node
// Clipboard benchmark: fills the board with notes and freehand strokes (1,000 + 1,000 by
// default), selects them all with Ctrl+A, copies them with Ctrl+C and pastes them with Ctrl+V
// through the real system clipboard, then prints
//   - copy: from the Ctrl+C key press to the next frame, and the payload size;
//   - paste: from the Ctrl+V key press to the first frame after the paste (target ≤ 1 s), split
//     into the time until the paste event reached the board and the paste itself;
//   - the same paste repeated in the window that now holds the copy (nothing to clean);
//   - the number of items pasted and the undo step's label.
//
//   node bench/board/clipboard-bench.js [--notes 1000] [--strokes 1000] [--points 30]
'use strict';
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option } = require('./bench-args');

const NOTES = Number(option('notes', 1000));
const STROKES = Number(option('strokes', 1000));
const POINTS = Number(option('points', 30));

const progress = (what) => process.stderr.write('[' + new Date().toISOString().slice(11, 19) + '] ' + what + '\n');
const fmt = (ms) => (Number.isFinite(ms) ? ms.toFixed(1) + ' ms' : 'n/a');

// Page side: notes in a grid and wandering strokes around the centre of the view.
function fillBoard({ notes, strokes, points }) {
  const v = document.getElementById('canvas-viewport');
  const c = clientToCanvas(v.clientWidth / 2, v.clientHeight / 2);
  const cols = Math.ceil(Math.sqrt(notes));
  for (let i = 0; i < notes; i++) {
    createNote(c.x - 3000 + (i % cols) * 220, c.y - 3000 + Math.floor(i / cols) * 140, 'Note ' + i, i % 3 === 0 ? 'sticky' : 'regular', { content: '<p>Text of note ' + i + '</p>' });
  }
  let seed = 4242;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const SVG = 'http://www.w3.org/2000/svg';
  const layer = LayerPanel.getDefaultLayerId();
  const surface = LayerPanel.getDrawingSurface(layer);
  const made = [];
  for (let n = 0; n < strokes; n++) {
    let x = c.x - 1500 + rnd() * 3000;
    let y = c.y - 1500 + rnd() * 3000;
    let dir = rnd() * Math.PI * 2;
    let d = 'M ' + x + ' ' + y;
    for (let i = 1; i < points; i++) {
      dir += (rnd() - 0.5) * 0.6;
      x += Math.cos(dir) * 4;
      y += Math.sin(dir) * 4;
      d += ' L ' + x + ' ' + y;
    }
    const el = document.createElementNS(SVG, 'path');
    el.id = 'line-bench-' + n;
    el.setAttribute('d', d);
    el.setAttribute('class', 'drawn-line');
    el.setAttribute('stroke', '#333333');
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', '3');
    state.lines[el.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    surface.appendChild(el);
    made.push(el);
  }
  LayerPanel.beginBulkAssign();
  for (const el of made) LayerPanel.assignToLayer(el.id, layer, { markDirty: false });
  LayerPanel.endBulkAssign();
  return document.querySelectorAll('#canvas-content .note, #drawing-layer path.drawn-line').length;
}

// Page side: stamps the key press, the paste event's arrival and the first frame after it.
function armTimers() {
  window.__bench = {};
  window.addEventListener('keydown', (e) => {
    if (e.ctrlKey && (e.key === 'c' || e.key === 'v')) {
      window.__bench[e.key + 'Key'] = performance.now();
      if (e.key === 'c') requestAnimationFrame(() => { window.__bench.cFrame = performance.now(); });
    }
  }, true);
  document.addEventListener('paste', () => {
    window.__bench.pasteEvent = performance.now();
  }, true);
  // Registered after the board's own paste handler, so it runs when the paste is done.
  document.addEventListener('paste', () => {
    window.__bench.pasteDone = performance.now();
    requestAnimationFrame(() => { window.__bench.vFrame = performance.now(); });
  });
}

async function main() {
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
    page.on('console', (m) => { if (m.type() === 'warning' || m.type() === 'error') progress('page ' + m.type() + ': ' + m.text().slice(0, 300)); });
    await waitForBoot(page);
    await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    progress('filling the board');
    const total = await page.evaluate(fillBoard, { notes: NOTES, strokes: STROKES, points: POINTS });
    progress('board filled');
    await page.evaluate(armTimers);
    // Keys go to the board, not to a note's text.
    await page.evaluate(() => { if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur(); });
    await page.keyboard.press('Control+a');
    const selected = await page.evaluate(() => state.selectedIds.length);
    progress('copying');
    await page.keyboard.press('Control+c');
    await page.waitForFunction(() => window.__bench.cFrame);
    const payloadChars = await page.evaluate(async () => {
      for (;;) {
        const text = await navigator.clipboard.readText().catch((e) => { console.warn('read failed ' + e); return ''; });
        if (text.indexOf('pinwhirl-internal') !== -1) return text.length;
        await new Promise((r) => setTimeout(r, 20));
      }
    });
    // A fresh window would paste from the system clipboard: empty this window's own copy so the
    // paste reads, checks and cleans the payload as it would there.
    await page.evaluate(() => { state.clipboard = { notes: [], drawings: [] }; });
    progress('pasting');
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => window.__bench.vFrame, null, { timeout: 120000 });
    const t = await page.evaluate(() => window.__bench);
    // The same payload pasted again in the window that holds it: no cleaning needed.
    await page.evaluate(() => { window.__bench.vFrame = 0; });
    progress('pasting again');
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => window.__bench.vFrame, null, { timeout: 120000 });
    const again = await page.evaluate(() => window.__bench);
    const after = await page.evaluate(() => ({
      items: document.querySelectorAll('#canvas-content .note, #drawing-layer path.drawn-line').length,
      label: HistoryManager.undoStack.length ? HistoryManager.undoStack[HistoryManager.undoStack.length - 1].label : '',
    }));
    console.log(`clipboard: ${NOTES} notes + ${STROKES} strokes (${POINTS} points each) on the board, ${selected} selected by Ctrl+A`);
    console.log(`  copy  (Ctrl+C to next frame):              ${fmt(t.cFrame - t.cKey)}; payload ${(payloadChars / 1024 / 1024).toFixed(2)} MB of text`);
    console.log(`  paste (Ctrl+V to first frame after paste): ${fmt(t.vFrame - t.vKey)}  (target ≤ 1000 ms)`);
    console.log(`        key press to paste event:            ${fmt(t.pasteEvent - t.vKey)}`);
    console.log(`        paste handler (read, clean, build):  ${fmt(t.pasteDone - t.pasteEvent)}`);
    console.log(`        handler end to first frame:          ${fmt(t.vFrame - t.pasteDone)}`);
    console.log(`  paste again in the same window (its own copy, already clean): ${fmt(again.vFrame - again.vKey)}`);
    console.log(`  items on the board before ${total}, after ${after.items}; undo step "${after.label}"`);
    await page.close();
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
