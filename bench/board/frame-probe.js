#!/usr/bin/env node
// Frame-time probe: opens the board in headless Chromium, optionally restores a board from a
// project-data JSON file, then runs a scripted 3-second hand pan and 40 wheel zooms with real
// input while the page records the time between animation frames. Prints frames, p50 and p95
// for each phase.
//
//   node bench/board/frame-probe.js [--board project.json] [--pan-ms 3000] [--zooms 40]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');
const { option, percentile } = require('./bench-args');

async function loadBoard(page, file) {
  const data = JSON.parse(fs.readFileSync(path.resolve(file), 'utf8'));
  const outcome = await page.evaluate(async (project) => {
    if (typeof restoreProjectState !== 'function') return 'this board has no restoreProjectState yet';
    if (typeof clearCanvas === 'function') clearCanvas({ skipDirtyMark: true });
    await restoreProjectState(project);
    return 'ok';
  }, data);
  if (outcome !== 'ok') throw new Error('Cannot load ' + file + ': ' + outcome);
}

async function measure(page, phase) {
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
  await phase();
  const times = await page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    return window.__frameTimes;
  });
  const sorted = times.slice().sort((a, b) => a - b);
  return { frames: times.length, p50: percentile(sorted, 50), p95: percentile(sorted, 95) };
}

async function main() {
  const boardFile = option('board', null);
  const panMs = Number(option('pan-ms', 3000));
  const zooms = Number(option('zooms', 40));
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
    await waitForBoot(page);
    await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
    if (boardFile) await loadBoard(page, boardFile);
    const box = await page.evaluate(() => {
      const r = document.getElementById('canvas-viewport').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    });
    const cx = box.x + box.w / 2;
    const cy = box.y + box.h / 2;

    const pan = await measure(page, async () => {
      await page.mouse.move(cx, cy);
      await page.mouse.down({ button: 'middle' });
      const start = Date.now();
      let t = 0;
      while ((t = Date.now() - start) < panMs) {
        const a = (t / panMs) * Math.PI * 4;
        await page.mouse.move(cx + Math.cos(a) * box.w * 0.3, cy + Math.sin(a) * box.h * 0.3);
      }
      await page.mouse.up({ button: 'middle' });
    });

    const zoom = await measure(page, async () => {
      await page.mouse.move(cx + box.w * 0.1, cy - box.h * 0.1);
      for (let i = 0; i < zooms; i++) {
        await page.mouse.wheel(0, i % 20 < 10 ? -100 : 100);
        await page.waitForTimeout(30);
      }
    });

    const fmt = (r) => `frames ${r.frames}  p50 ${r.p50.toFixed(1)} ms  p95 ${r.p95.toFixed(1)} ms`;
    console.log(`board: ${boardFile || '(empty)'}`);
    console.log(`pan ${panMs} ms:    ${fmt(pan)}`);
    console.log(`${zooms} wheel zooms: ${fmt(zoom)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
