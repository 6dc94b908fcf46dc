#!/usr/bin/env node
// Project benchmark: a generated board (10,000 notes and 5,000 freehand strokes by default,
// deterministic from a seed) opened as a legacy JSON project, then saved and opened as a
// project file. Prints
//   - baseline: JSON.parse of the same text plus creating as many plain elements as notes;
//   - open (JSON): from the call to the end of the restore, its ratio to the baseline
//     (target ≤ 3×), the time until the first frame after the open started, and the longest
//     frame while the chunked restore ran (target ≤ 100 ms);
//   - serialise (target ≤ 500 ms), archive, and opening the archive.
//
//   node bench/board/project-bench.js [--notes 10000] [--strokes 5000] [--points 50] [--seed 7]
'use strict';
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option } = require('./bench-args');
const { generateProject } = require('./project-scene');

const NOTES = Number(option('notes', 10000));
const STROKES = Number(option('strokes', 5000));
const POINTS = Number(option('points', 50));
const SEED = Number(option('seed', 7));

const progress = (what) => process.stderr.write('[' + new Date().toISOString().slice(11, 19) + '] ' + what + '\n');
const fmt = (ms) => (Number.isFinite(ms) ? ms.toFixed(0) + ' ms' : 'n/a');

// Page side: frame intervals while `fn` runs, and when the first frame after the start came.
async function timed(fn) {
  const frames = [];
  let running = true;
  const t0 = performance.now();
  let last = t0;
  let firstFrame = NaN;
  const tick = () => {
    const now = performance.now();
    if (!frames.length && Number.isNaN(firstFrame)) firstFrame = now - t0;
    frames.push(now - last);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  await fn();
  const total = performance.now() - t0;
  await new Promise((r) => requestAnimationFrame(() => r()));
  running = false;
  return { total, firstFrame, longest: frames.length ? Math.max(...frames) : NaN, frames: frames.length };
}

async function main() {
  progress(`generating ${NOTES} notes and ${STROKES} strokes of ${POINTS} points (seed ${SEED})`);
  const text = JSON.stringify(generateProject({ notes: NOTES, strokes: STROKES, points: POINTS, seed: SEED }));
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(server.origin + '/canvas/index.html');
    await waitForBoot(page);
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    await page.evaluate((t) => { window.__projectText = t; }, text);
    await page.evaluate(`window.__timed = ${timed.toString()}`);

    progress('baseline: JSON.parse and plain elements');
    const baseline = await page.evaluate((count) => {
      const t0 = performance.now();
      const data = JSON.parse(window.__projectText);
      const host = document.createElement('div');
      host.style.cssText = 'position:absolute;left:0;top:0;width:0;height:0;overflow:hidden';
      document.body.appendChild(host);
      for (let i = 0; i < count; i++) {
        const el = document.createElement('div');
        el.style.cssText = 'position:absolute;width:200px;height:120px;left:' + (i % 100) * 210 + 'px;top:' + Math.floor(i / 100) * 130 + 'px';
        el.textContent = data.notes[i] ? data.notes[i].title : '';
        host.appendChild(el);
      }
      host.getBoundingClientRect();
      const ms = performance.now() - t0;
      host.remove();
      return ms;
    }, NOTES);

    progress('opening the JSON project');
    const openJson = await page.evaluate(async () => {
      const file = new File([window.__projectText], 'Generated.json', { type: 'application/json' });
      return window.__timed(() => handleFileImport({ files: [file] }, { skipDirtyCheck: true }));
    });
    const counts = await page.evaluate(() => ({ notes: document.querySelectorAll('#canvas-content .note').length, strokes: document.querySelectorAll('path.drawn-line').length }));

    progress('serialising');
    const serialise = await page.evaluate(() => {
      const runs = [];
      let size = 0;
      for (let i = 0; i < 3; i++) {
        const t0 = performance.now();
        const data = serializeProjectData();
        runs.push(performance.now() - t0);
        if (!size) size = JSON.stringify(data).length;
      }
      runs.sort((a, b) => a - b);
      return { median: runs[1], size };
    });

    progress('archiving');
    const archive = await page.evaluate(async () => {
      const t0 = performance.now();
      window.__archive = await buildProjectFile();
      return { ms: performance.now() - t0, bytes: window.__archive.size };
    });

    progress('opening the archive');
    const openArchive = await page.evaluate(async () => {
      const file = new File([window.__archive], 'Generated.pinwhirl', { type: 'application/zip' });
      return window.__timed(() => handleFileImport({ files: [file] }, { skipDirtyCheck: true }));
    });

    console.log(`Project benchmark: ${counts.notes} notes and ${counts.strokes} strokes opened (generated ${NOTES} + ${STROKES}), JSON ${(text.length / 1e6).toFixed(1)} MB`);
    console.log(`  baseline (JSON.parse + ${NOTES} plain elements): ${fmt(baseline)}`);
    console.log(`  open JSON project: ${fmt(openJson.total)} = ${(openJson.total / baseline).toFixed(2)}× baseline (target ≤ 3×); first frame after ${fmt(openJson.firstFrame)}; longest frame ${fmt(openJson.longest)} over ${openJson.frames} frames (target ≤ 100 ms)`);
    console.log(`  serialise: ${fmt(serialise.median)} median of 3 (target ≤ 500 ms), ${(serialise.size / 1e6).toFixed(1)} MB of JSON`);
    console.log(`  archive: ${fmt(archive.ms)}, ${(archive.bytes / 1e6).toFixed(1)} MB`);
    console.log(`  open project file: ${fmt(openArchive.total)} = ${(openArchive.total / baseline).toFixed(2)}× baseline; first frame after ${fmt(openArchive.firstFrame)}; longest frame ${fmt(openArchive.longest)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
