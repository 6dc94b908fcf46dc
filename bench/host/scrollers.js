#!/usr/bin/env node
// How the desktop window's drawing copes with the kind of scrolling: the same content (a
// 20,000 px square with 400 note-sized boxes) scrolled along a 1000 × 600 px ellipse for 3 s,
// once as the document itself and once inside a fixed overflow container (as the board's
// viewport is), each in a fresh start of the host. Prints fps and p50/p95 frame time per run.
//
// Needs a display and a session bus (make bench provides both):
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/host/scrollers.js
//        [--rounds 2] [--ms 3000] [--mode software] [--background CSS]
// --background: the content's CSS background (default: the board's colour with its dot grid).
'use strict';
const { HostSession, makeHome } = require('../../tests/host-functional/host-harness');
const { option, percentile } = require('../board/bench-args');

// Runs in the board page: hides the interface, builds the content, scrolls it, reports frames.
const PROBE = `window.__scrollProbe = async function (kind, ms, background) {
  for (const el of Array.from(document.body.children)) el.style.display = 'none';
  const asDocument = kind === 'document';
  document.documentElement.style.overflow = asDocument ? 'auto' : 'hidden';
  document.body.style.overflow = asDocument ? 'visible' : 'hidden';
  document.body.style.margin = '0';
  const content = document.createElement('div');
  content.style.cssText = 'position: relative; width: 20000px; height: 20000px;';
  content.style.background = background;
  for (let i = 0; i < 400; i++) {
    const box = document.createElement('div');
    box.textContent = 'note ' + i;
    box.style.cssText = 'position: absolute; width: 200px; height: 200px; background: #fff59d;';
    box.style.left = 9000 + (i % 20) * 250 + 'px';
    box.style.top = 9000 + Math.floor(i / 20) * 250 + 'px';
    content.appendChild(box);
  }
  let scroller;
  if (asDocument) {
    document.body.appendChild(content);
    scroller = document.scrollingElement;
  } else {
    scroller = document.createElement('div');
    scroller.style.cssText = 'position: fixed; inset: 0; overflow: hidden;';
    scroller.appendChild(content);
    document.body.appendChild(scroller);
  }
  scroller.scrollLeft = 10000;
  scroller.scrollTop = 10000;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const frames = [];
  const start = performance.now();
  let last = start;
  await new Promise((resolve) => {
    const tick = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      const angle = ((now - start) / ms) * Math.PI * 2;
      scroller.scrollLeft = 10000 + 500 * Math.cos(angle);
      scroller.scrollTop = 10000 + 300 * Math.sin(angle);
      if (now - start < ms) requestAnimationFrame(tick);
      else resolve();
    };
    requestAnimationFrame(tick);
  });
  frames.shift();
  return frames;
};`;

async function measure(kind, ms, mode, background) {
  const home = makeHome();
  const session = await HostSession.start(home, { env: { PINWHIRL_DRAWING_MODE: mode } });
  try {
    await session.run(PROBE);
    const r = await session.call('return await window.__scrollProbe(a[0], a[1], a[2]);', kind, ms, background);
    if (!r.ok) throw new Error(kind + ': ' + r.error);
    return r.value;
  } finally {
    await session.close();
    home.cleanup();
  }
}

async function main() {
  const rounds = Math.max(1, Number(option('rounds', 2)) || 2);
  const ms = Number(option('ms', 3000));
  const mode = String(option('mode', 'software'));
  const background = String(option('background', '#f4f3ef radial-gradient(circle, #d0cfca 1.2px, transparent 1.6px) 0 0 / 40px 40px'));
  console.log(`scrolling in the host (${mode}), ${ms} ms per run, ${rounds} rounds, alternating`);
  for (let round = 0; round < rounds; round++) {
    for (const kind of ['document', 'overflow container']) {
      const frames = await measure(kind === 'document' ? 'document' : 'container', ms, mode, background);
      const sorted = frames.slice().sort((a, b) => a - b);
      const fps = (frames.length * 1000) / frames.reduce((a, b) => a + b, 0);
      console.log(`  ${kind.padEnd(19)} ${fps.toFixed(1)} fps  p50 ${percentile(sorted, 50).toFixed(1)}  p95 ${percentile(sorted, 95).toFixed(1)} ms  (${frames.length} frames)`);
    }
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
