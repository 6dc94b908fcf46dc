#!/usr/bin/env node
// Cold start to "page loaded": the desktop host (compiled-in, brotli assets over its own
// scheme) next to a bare WebKitGTK view loading the same files from the folder, alternating
// runs in one session so both see the same machine load. Run under a display:
//   xvfb-run -a dbus-run-session -- node bench/host/startup.js [runs]
'use strict';
const { spawn } = require('node:child_process');
const path = require('node:path');
const { makeHome } = require('../../tests/host-functional/host-harness');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.join(ROOT, process.env.BUILD || 'build');
const runs = Number(process.argv[2] || 7);

function timeToLine(cmd, args, env, marker) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${cmd}: no "${marker}"`)); }, 30000);
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes(marker)) {
        const ms = Number(process.hrtime.bigint() - start) / 1e6;
        clearTimeout(timer);
        child.kill('SIGTERM');
        child.on('exit', () => resolve(ms));
      }
    });
  });
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

(async () => {
  const host = [];
  const plain = [];
  for (let i = 0; i < runs; i++) {
    const home = makeHome();
    host.push(await timeToLine(path.join(BUILD, 'src', 'pinwhirl'), [], home.env, '[host] page loaded'));
    plain.push(await timeToLine(path.join(BUILD, 'bench', 'host', 'plain_view'),
      [`file://${ROOT}/canvas/index.html`], home.env, '[plain] page loaded'));
    home.cleanup();
  }
  const h = median(host);
  const p = median(plain);
  console.log(`runs: ${runs}`);
  console.log(`host cold start to page loaded:  median ${h.toFixed(0)} ms  (min ${Math.min(...host).toFixed(0)}, max ${Math.max(...host).toFixed(0)})`);
  console.log(`plain WebKitGTK view from folder: median ${p.toFixed(0)} ms  (min ${Math.min(...plain).toFixed(0)}, max ${Math.max(...plain).toFixed(0)})`);
  console.log(`ratio host / plain: ${(h / p).toFixed(2)}  (target <= 1.20)`);
})().catch((err) => { console.error(err); process.exit(1); });
