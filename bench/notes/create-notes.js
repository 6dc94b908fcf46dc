#!/usr/bin/env node
// Note creation benchmark: opens the board in headless Chromium and creates notes of mixed kinds
// through createNote, as a restore or a large paste would. Prints time per note by kind, the
// total, and the JS heap growth per note (after a forced collection when the browser allows it).
//
//   node bench/notes/create-notes.js [--count 10000]
'use strict';
const { launchBrowser, serveBoard, waitForBoot } = require('../../tests/board/harness');

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 && process.argv[i + 1] !== undefined ? process.argv[i + 1] : fallback;
}

const COUNT = Math.max(1, Number(option('count', 10000)) || 10000);
// Mostly text, as real boards are; every built-in kind appears.
const MIX = [
  ['regular', 50], ['sticky', 15], ['checklist', 10], ['plaintext', 8], ['code', 7], ['image', 5], ['voice', 3], ['video', 2],
];

async function main() {
  const server = await serveBoard(0);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
    await waitForBoot(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    const heapBefore = await heap();
    const result = await page.evaluate(({ count, mix }) => {
      const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      const contentFor = (kind, i) => {
        switch (kind) {
          case 'regular': return '<b>Note ' + i + '</b> some <i>rich</i> text';
          case 'sticky': return 'Sticky ' + i;
          case 'checklist': return 'first ' + i + '\nsecond\nthird';
          case 'plaintext': return 'Plain ' + i;
          case 'code': return 'function f' + i + '(a) {\n  return a + "' + i + '"; // add\n}';
          case 'image': return png;
          default: return '';
        }
      };
      const plan = [];
      const total = mix.reduce((s, m) => s + m[1], 0);
      for (let i = 0; i < count; i++) {
        let r = (i * 37) % total;
        for (const [kind, share] of mix) {
          if (r < share) { plan.push(kind); break; }
          r -= share;
        }
      }
      const perKind = {};
      const started = performance.now();
      for (let i = 0; i < plan.length; i++) {
        const kind = plan[i];
        const x = 500000 + (i % 100) * 260;
        const y = 500000 + Math.floor(i / 100) * 220;
        const t0 = performance.now();
        createNote(x, y, 'Note ' + i, kind, { content: contentFor(kind, i), lang: 'javascript' });
        const dt = performance.now() - t0;
        const k = perKind[kind] || (perKind[kind] = { n: 0, ms: 0 });
        k.n += 1;
        k.ms += dt;
      }
      const total_ms = performance.now() - started;
      return { total_ms, perKind, notes: document.querySelectorAll('#canvas-content .note').length };
    }, { count: COUNT, mix: MIX });
    // Deferred fills (code highlighting two frames on) are part of the cost of a restore.
    const settleStart = Date.now();
    await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(res)))));
    const settleMs = Date.now() - settleStart;
    const heapAfter = await heap();

    console.log(`notes created: ${result.notes} (requested ${COUNT})`);
    console.log(`total createNote time: ${result.total_ms.toFixed(0)} ms (${(result.total_ms / COUNT).toFixed(3)} ms per note)`);
    for (const [kind, k] of Object.entries(result.perKind)) {
      console.log(`  ${kind.padEnd(10)} ${String(k.n).padStart(6)} notes  ${(k.ms / k.n).toFixed(3)} ms per note`);
    }
    console.log(`deferred fills (highlighting, players) and first frames: ${settleMs} ms`);
    console.log(`JS heap: ${(heapBefore / 1048576).toFixed(1)} MiB before, ${(heapAfter / 1048576).toFixed(1)} MiB after, ` +
      `${((heapAfter - heapBefore) / COUNT / 1024).toFixed(2)} KiB per note`);
    console.log('targets: <= 0.3 ms per text note, <= 25 KB heap per note');
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
