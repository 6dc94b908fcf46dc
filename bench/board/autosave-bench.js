#!/usr/bin/env node
// Autosave benchmark: the generated board (10,000 notes by default, no strokes unless asked)
// opened through the project restore, made dirty, then the autosave tick run N times on the
// interface thread as the 15-second timer runs it. Prints the tick's p50/p95/max, the longest
// frame while each tick ran (target: no tick blocks a frame for more than 50 ms), the slot's
// size, and the tick's parts: serialising (done in slices between frames by the tick), the JSON
// text and the local storage write (each one block on the interface thread).
//
//   node bench/board/autosave-bench.js [--notes 10000] [--strokes 0] [--ticks 10] [--seed 7]
'use strict';
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option, percentile } = require('./bench-args');
const { generateProject } = require('./project-scene');

const NOTES = Number(option('notes', 10000));
const STROKES = Number(option('strokes', 0));
const TICKS = Number(option('ticks', 10));
const SEED = Number(option('seed', 7));

const progress = (what) => process.stderr.write('[' + new Date().toISOString().slice(11, 19) + '] ' + what + '\n');
const ms = (v) => (Number.isFinite(v) ? v.toFixed(1) + ' ms' : 'n/a');

async function main() {
  progress(`generating ${NOTES} notes and ${STROKES} strokes (seed ${SEED})`);
  const text = JSON.stringify(generateProject({ notes: NOTES, strokes: STROKES, points: 50, seed: SEED }));
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(server.origin + '/canvas/index.html');
    await waitForBoot(page);
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    progress('opening the board');
    await page.evaluate(async (t) => {
      clearCanvas({ skipDirtyMark: true });
      await restoreProjectState(JSON.parse(t));
    }, text);
    progress(`running ${TICKS} autosave ticks`);
    const result = await page.evaluate(async (ticks) => {
      const runs = [];
      for (let i = 0; i < ticks; i++) {
        markProjectDirty();
        // Frame intervals around the tick: started one frame before, stopped one frame after.
        const frames = [];
        let last = 0;
        let going = true;
        const loop = (t) => {
          if (last) frames.push(t - last);
          last = t;
          if (going) requestAnimationFrame(loop);
        };
        requestAnimationFrame(loop);
        await new Promise((r) => requestAnimationFrame(() => r()));
        const t0 = performance.now();
        await writeNonLiveAutosaveCache();
        const tick = performance.now() - t0;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
        going = false;
        runs.push({ tick, longestFrame: Math.max(...frames) });
        await new Promise((r) => setTimeout(r, 200));
      }
      // The tick's parts: serialising (all at once), turning it into text, storing the text.
      const s0 = performance.now();
      const data = serializeProjectData({ skipHistory: true });
      const serialise = performance.now() - s0;
      const j0 = performance.now();
      const text = JSON.stringify({ saved: false, projectData: data });
      const stringify = performance.now() - j0;
      const slot = localStorage.getItem(AutosaveSlots.ACTIVE_KEY);
      localStorage.removeItem(AutosaveSlots.ACTIVE_KEY); // two slots of this size exceed the quota
      const w0 = performance.now();
      localStorage.setItem(AutosaveSlots.ACTIVE_KEY, text);
      const store = performance.now() - w0;
      return { runs, serialise, stringify, store, slotChars: slot ? slot.length : 0, notes: Object.keys(state.notes).length };
    }, TICKS);
    const ticksMs = result.runs.map((r) => r.tick).sort((a, b) => a - b);
    const frames = result.runs.map((r) => r.longestFrame).sort((a, b) => a - b);
    console.log(`autosave tick on ${result.notes} notes (${STROKES} strokes), ${TICKS} ticks`);
    console.log(`  tick            p50 ${ms(percentile(ticksMs, 50))}  p95 ${ms(percentile(ticksMs, 95))}  max ${ms(Math.max(...ticksMs))}`);
    console.log(`  longest frame   p50 ${ms(percentile(frames, 50))}  p95 ${ms(percentile(frames, 95))}  max ${ms(Math.max(...frames))}  (target ≤ 50 ms)`);
    console.log(`  parts           serialise (all at once) ${ms(result.serialise)}, JSON text ${ms(result.stringify)}, local storage write ${ms(result.store)}`);
    console.log(`  slot written    ${result.slotChars ? (result.slotChars / 1e6).toFixed(2) + ' M characters' : 'no (the slot did not fit in local storage)'}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
