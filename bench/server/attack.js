#!/usr/bin/env node
// Ordinary clients under attack: 20 signed-in clients read and write as the board does while
// an attacker (from another loopback address, no account unless stated) runs one attack at a
// time. For each phase, with no attack first, prints the ordinary clients' latency and the
// server's peak memory (reset between phases). Figures only.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { startServer, newUser } = require('../../tests/server/helpers');

const CLIENTS = Number(process.env.CLIENTS || 20);
const SECONDS = Number(process.env.SECONDS_PER_CASE || 8);
const ATTACKER = process.env.ATTACKER_ADDRESS || '127.0.0.2';
const MiB = 1024 * 1024;
// Two password hashes of 64 MiB at a time, up to 32 MiB of JSON being parsed per I/O thread,
// 1 MiB copy buffers per upload, the SQLite caches: the process should stay below this.
const MEMORY_BOUND_MIB = Number(process.env.MEMORY_BOUND_MIB || 400);

function percentile(sorted, p) { return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] || 0; }

function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return { peak: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024, now: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024 };
}

function resetPeak(pid) {
  try { fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); return true; } catch { return false; }
}

/** Raw request from the attacker's address: sends the header, then body bytes until answered. */
function rawAttempt(port, head, bodyBytes, tally) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port, localAddress: ATTACKER });
    let answered = false;
    const finish = (what) => {
      if (answered) return;
      answered = true;
      tally[what] = (tally[what] || 0) + 1;
      socket.destroy();
      resolve();
    };
    socket.on('connect', () => {
      socket.write(head);
      const chunk = Buffer.alloc(256 * 1024, 0x61);
      let sent = 0;
      const pump = () => {
        while (!answered && sent < bodyBytes) {
          sent += chunk.length;
          if (!socket.write(chunk)) return socket.once('drain', pump);
        }
      };
      pump();
    });
    socket.on('data', (d) => { const m = /^HTTP\/1\.1 (\d+)/.exec(d.toString('latin1')); finish(m ? m[1] : 'other'); });
    socket.on('error', () => finish('reset'));
    socket.on('close', () => finish('closed'));
  });
}

function jsonAttempt(port, pathName, body, tally, anonKey) {
  return new Promise((resolve) => {
    const data = JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, localAddress: ATTACKER, method: 'POST', path: pathName, agent: false,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data), apikey: anonKey } }, (res) => {
      res.resume();
      res.on('end', () => { tally[res.statusCode] = (tally[res.statusCode] || 0) + 1; resolve(); });
    });
    req.on('error', () => { tally.error = (tally.error || 0) + 1; resolve(); });
    req.end(data);
  });
}

const attacks = {
  'none (baseline)': async () => {},
  'anonymous 300 MiB uploads x3': (ctx) => loops(3, ctx, () => rawAttempt(ctx.port,
    `POST /functions/v1/upload-project HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: ${300 * MiB}\r\n\r\n`,
    300 * MiB, ctx.tally)),
  '40 MiB sign-up bodies x4': (ctx) => loops(4, ctx, () => rawAttempt(ctx.port,
    `POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${40 * MiB}\r\n\r\n`,
    40 * MiB, ctx.tally)),
  'scripted sign-ups x8': (ctx) => loops(8, ctx, (w, i) => jsonAttempt(ctx.port, '/auth/v1/signup',
    { email: `spam-${process.pid}-${w}-${i}-${Date.now()}@example.test`, password: 'spam password' }, ctx.tally, ctx.anonKey)),
  'scripted sign-ins x8': (ctx) => loops(8, ctx, (w, i) => jsonAttempt(ctx.port, '/auth/v1/token?grant_type=password',
    { email: `victim-${i % 3}@example.test`, password: `guess ${w}-${i}` }, ctx.tally, ctx.anonKey)),
  '600 half-sent requests': (ctx) => holdSlots(ctx, 600),
  'signed-in 16 MiB uploads past the quota': (ctx) => loops(1, ctx, (w, i) => upload(ctx, `flood-${w}-${i}.pinwhirl`)),
};

function upload(ctx, name) {
  const archive = Buffer.alloc(16 * MiB, 0x5a);
  const body = Buffer.concat([
    Buffer.from(`--b\r\nContent-Disposition: form-data; name="file"; filename="${name}"\r\n\r\n`), archive,
    Buffer.from(`\r\n--b\r\nContent-Disposition: form-data; name="fileName"\r\n\r\n${name}\r\n--b--\r\n`)]);
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: ctx.port, localAddress: ATTACKER, method: 'POST', path: '/functions/v1/upload-project', agent: false,
      headers: { 'Content-Type': 'multipart/form-data; boundary=b', 'Content-Length': body.length, Authorization: `Bearer ${ctx.token}`, apikey: ctx.anonKey } }, (res) => {
      res.resume();
      res.on('end', () => { ctx.tally[res.statusCode] = (ctx.tally[res.statusCode] || 0) + 1; resolve(); });
    });
    req.on('error', () => { ctx.tally.error = (ctx.tally.error || 0) + 1; resolve(); });
    req.end(body);
  });
}

async function loops(n, ctx, attempt) {
  await Promise.all(Array.from({ length: n }, async (_, w) => {
    for (let i = 0; !ctx.stopped; i++) await attempt(w, i);
  }));
}

async function holdSlots(ctx, n) {
  const open = new Set();
  const openOne = () => {
    if (ctx.stopped) return;
    const s = net.connect({ host: '127.0.0.1', port: ctx.port, localAddress: ATTACKER });
    open.add(s);
    s.on('connect', () => { s.write('POST /rest/v1/projects HTTP/1.1\r\nHost: x\r\nContent-Le'); ctx.tally.opened = (ctx.tally.opened || 0) + 1; });
    s.on('error', () => {});
    s.on('close', () => {
      open.delete(s);
      ctx.tally.closed = (ctx.tally.closed || 0) + 1;
      setTimeout(openOne, 50);  // the attacker comes straight back
    });
  };
  for (let i = 0; i < n; i++) openOne();
  while (!ctx.stopped) await new Promise((r) => setTimeout(r, 100));
  for (const s of open) s.destroy();
}

async function ordinary(clients, pid, uid, stopAt) {
  const latencies = [];
  let failures = 0;
  await Promise.all(clients.map(async (c, w) => {
    for (let i = 0; Date.now() < stopAt; i++) {
      const t0 = performance.now();
      const { error } = i % 2
        ? await c.from('project_items').select('*').eq('project_id', pid).order('z_index').order('id').range(0, 99)
        : await c.rpc('upsert_project_item', { p_project_id: pid, p_item_id: `note-${w}`, p_type: 'note', p_data: { text: `edit ${i}` }, p_z_index: w });
      latencies.push(performance.now() - t0);
      if (error) failures++;
    }
  }));
  return { latencies: latencies.sort((a, b) => a - b), failures };
}

// The attacker runs in a process of its own, so its work does not stall the ordinary
// clients' event loop (it still shares the machine's cores, as a real attacker's traffic would).
function runAttacker(name, config) {
  const { fork } = require('node:child_process');
  const child = fork(__filename, [], { env: { ...process.env, ATTACK_CHILD: JSON.stringify({ name, ...config }) }, stdio: ['ignore', 'ignore', 'inherit', 'ipc'] });
  const tally = new Promise((resolve) => child.on('message', resolve));
  return { stop: async () => { child.send('stop'); const t = await tally; await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r))); return t; } };
}

if (process.env.ATTACK_CHILD) {
  const config = JSON.parse(process.env.ATTACK_CHILD);
  const ctx = { ...config, tally: {}, stopped: false };
  const running = attacks[config.name](ctx);
  process.on('message', async () => {
    ctx.stopped = true;
    await Promise.race([running, new Promise((r) => setTimeout(r, 5000))]);
    process.send(ctx.tally, () => process.exit(0));
  });
} else (async () => {
  const env = {
    PINWHIRL_STORAGE_QUOTA_BYTES: String(128 * MiB),
    ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('PINWHIRL_'))),
  };
  // The benchmark's own set-up signs up from 127.0.0.1; the default per-address limits stay for the attacker.
  const server = await startServer({ env: { PINWHIRL_SIGN_UPS_PER_ADDRESS: '10', PINWHIRL_SIGN_IN_ATTEMPTS_PER_WINDOW: '20', ...env } });
  const pidServer = server.proc.pid;
  const port = Number(new URL(server.url).port);
  try {
    const owner = await newUser(server, 'bench-owner');
    const uid = owner.user.id;
    const pid = '5e1f0c3a-7b2d-4c8e-9a6f-0d1e2f3a4b5c';
    await owner.client.from('projects').insert({ id: pid, user_id: uid, name: 'Bench', storage_path: `${uid}/Bench.pinwhirl` });
    const clients = Array.from({ length: CLIENTS }, () => owner.client);
    const uploader = await newUser(server, 'bench-uploader');
    console.log(`${CLIENTS} ordinary clients (127.0.0.1), attacker at ${ATTACKER}, ${SECONDS} s per phase; ` +
      `memory bound ${MEMORY_BOUND_MIB} MiB; peak reset per phase: ${resetPeak(pidServer) ? 'yes' : 'no (lifetime peak)'}`);
    // ONLY=<text> runs the baseline and the attacks whose names contain it.
    for (const name of Object.keys(attacks).filter((n) => !process.env.ONLY || n.startsWith('none') || n.includes(process.env.ONLY))) {
      resetPeak(pidServer);
      const attacker = runAttacker(name, { port, anonKey: server.anonKey, token: uploader.session.access_token });
      let sampled = 0;
      const sampler = setInterval(() => { sampled = Math.max(sampled, memory(pidServer).now); }, 50);
      const stopAt = Date.now() + SECONDS * 1000;
      const { latencies, failures } = await ordinary(clients, pid, uid, stopAt);
      const tally = await attacker.stop();
      clearInterval(sampler);
      const mem = memory(pidServer);
      const peak = Math.max(mem.peak, sampled);
      console.log(`${name.padEnd(42)} ordinary: ${(latencies.length / SECONDS).toFixed(0).padStart(5)} req/s, ` +
        `p50 ${percentile(latencies, 0.5).toFixed(1)} ms, p99 ${percentile(latencies, 0.99).toFixed(1)} ms, failures ${failures} | ` +
        `server peak ${peak.toFixed(0)} MiB (${peak <= MEMORY_BOUND_MIB ? 'within' : 'OVER'} bound) | attacker answers ${JSON.stringify(tally)}`);
    }
  } finally {
    await server.stop();
  }
})();
