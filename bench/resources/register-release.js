#!/usr/bin/env node
// Resource store under load: registers N distinct images of the given size in the board's
// resource store, waits until every image has its eager thumbnail tiers, then releases them all.
// Prints the time to register, the time until all eager tiers exist, and the memory held at
// each step: the page's JavaScript heap (after a forced collection), the bytes the store holds,
// and the proportional memory of the whole browser (the image data itself lives outside the
// JavaScript heap, in the browser's blob storage).
//
//   node bench/resources/register-release.js [--count 500] [--size 1000]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { serveBoard, waitForBoot, CHROMIUM_ARGS } = require('../../tests/board/harness');

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 && process.argv[i + 1] !== undefined ? process.argv[i + 1] : fallback;
}

const MB = 1024 * 1024;
const mb = (bytes) => (bytes / MB).toFixed(1) + ' MB';

// Proportional memory (shared pages split between their users) of every process started with
// this profile folder: browser, renderer and helpers.
function browserPss(profile) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes(profile)) continue;
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = /^Pss:\s+(\d+)/m.exec(rollup);
      if (kb) total += Number(kb[1]) * 1024;
    } catch (err) {
      // The process ended between listing and reading.
    }
  }
  return total;
}

async function main() {
  const count = Number(option('count', 500));
  const size = Number(option('size', 1000));
  const server = await serveBoard(0);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-bench-resources-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.PINWHIRL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    const page = await context.newPage();
    await page.goto(server.origin + '/canvas/index.html', { waitUntil: 'load' });
    await waitForBoot(page);
    if (typeof (await page.evaluate(() => typeof ResourceManager)) === 'undefined') throw new Error('no ResourceManager');
    const cdp = await context.newCDPSession(page);
    const snapshot = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = await cdp.send('Runtime.getHeapUsage');
      const stats = await page.evaluate(() => ResourceManager.getStats());
      return { heap: heap.usedSize, pss: browserPss(profile), stats };
    };

    process.stdout.write(`generating ${count} distinct ${size}x${size} JPEG images… `);
    const genMs = await page.evaluate(async ({ count, size }) => {
      const t0 = performance.now();
      const canvas = new OffscreenCanvas(size, size);
      const ctx = canvas.getContext('2d');
      window.__benchImages = [];
      for (let i = 0; i < count; i++) {
        const g = ctx.createLinearGradient(0, 0, size, size);
        g.addColorStop(0, `hsl(${(i * 37) % 360}, 70%, 50%)`);
        g.addColorStop(1, `hsl(${(i * 91) % 360}, 60%, 30%)`);
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, size, size);
        ctx.fillStyle = '#fff';
        ctx.font = `${Math.round(size / 5)}px sans-serif`;
        ctx.fillText(String(i), size / 10, size / 2);
        const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.85 });
        window.__benchImages.push(new File([blob], `bench-${i}.jpg`, { type: 'image/jpeg' }));
      }
      return performance.now() - t0;
    }, { count, size });
    console.log(`${(genMs / 1000).toFixed(1)} s`);

    const before = await snapshot();

    const timing = await page.evaluate(async () => {
      const t0 = performance.now();
      window.__benchIds = window.__benchImages.map((file) => ResourceManager.registerResource(file));
      const registered = performance.now();
      const entries = window.__benchIds.map((id) => ResourceManager.getResource(id));
      const done = (e) => e && e.lods && e.lods.tiny && e.lods.low;
      // An empty queue means every image is done, with its tiers or with a logged failure.
      while (ResourceManager.getStats().queued > 0) await new Promise((resolve) => setTimeout(resolve, 20));
      return {
        registerMs: registered - t0,
        tiersMs: performance.now() - t0,
        withTiers: entries.filter(done).length,
        failed: window.__benchIds.filter((id) => id === null).length,
      };
    });
    const loaded = await snapshot();

    const releaseMs = await page.evaluate(() => {
      const t0 = performance.now();
      for (const id of window.__benchIds) ResourceManager.decrementRef(id);
      ResourceManager.releaseUnreferenced();
      const ms = performance.now() - t0;
      delete window.__benchIds; // the bench's own list, not something the store keeps
      return ms;
    });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    const released = await snapshot();

    const pct = (value, base) => ((100 * (value - base)) / base).toFixed(1) + ' %';
    console.log(`register ${count} images:            ${timing.registerMs.toFixed(1)} ms (${(timing.registerMs / count).toFixed(3)} ms each)`);
    console.log(`until all eager tiers exist:      ${(timing.tiersMs / 1000).toFixed(2)} s (${timing.withTiers}/${count} with tiny+low)`);
    console.log(`release all:                      ${releaseMs.toFixed(1)} ms`);
    console.log('');
    console.log('                      JS heap      store data   tier data    object addr.  browser PSS');
    for (const [label, s] of [['before', before], ['registered+tiers', loaded], ['after release', released]]) {
      console.log(`  ${label.padEnd(18)}  ${mb(s.heap).padStart(10)}  ${mb(s.stats.runtimeBytes).padStart(10)}  ` +
        `${mb(s.stats.tierBytes).padStart(10)}  ${String(s.stats.objectURLs + s.stats.tierURLs).padStart(11)}  ${mb(s.pss).padStart(11)}`);
    }
    console.log('');
    console.log(`JS heap growth while loaded:      ${mb(loaded.heap - before.heap)} (${pct(loaded.heap, before.heap)})`);
    console.log(`JS heap after release vs before:  ${pct(released.heap, before.heap)} (target: within 10 %)`);
    console.log(`browser PSS after release vs before: ${pct(released.pss, before.pss)}`);
    console.log(`left in the store after release:  ${released.stats.resources} entries, ${released.stats.runtimeBlobs} data, ` +
      `${released.stats.objectURLs} object addresses, ${released.stats.tierURLs} tier addresses`);
    if (timing.failed) console.log(`registrations refused: ${timing.failed}`);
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
