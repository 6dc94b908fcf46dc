#!/usr/bin/env node
// Real-time channel fan-out: N clients of the real client library (protocol 2.0.0) in one
// project room on loopback, each broadcasting a cursor move every 200 ms (the board's own pace).
// Prints, per N: end-to-end latency p50/p95/p99 (send to receipt, same process clock), messages
// delivered per second against the ideal N × 5 × (N − 1), the server's CPU use over the
// measurement and its peak memory, and the load generator's own CPU use. The clients are spread
// over WORKERS processes so that one event loop does not become the bottleneck; latency uses
// the wall clock with sub-millisecond resolution, shared by the processes. Figures only.
//   CLIENTS_LIST=10,50,100,200  SECONDS_PER_CASE=8  WARMUP_SECONDS=2  WORKERS=2
'use strict';
const crypto = require('node:crypto');
const { fork } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { RealtimeClient } = require('@supabase/realtime-js');
const WebSocket = require('ws');
const { startServer, newUser } = require('../../tests/server/helpers');

const CLIENTS_LIST = (process.env.CLIENTS_LIST || '10,50,100,200').split(',').map(Number);
const SECONDS = Number(process.env.SECONDS_PER_CASE || 8);
const WARMUP = Number(process.env.WARMUP_SECONDS || 2);
const SEND_EVERY_MS = 200;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

function percentile(sorted, p) { return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN; }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A user token for an invented user, signed with the server's own secret: every client is a
// signed-in member of the public, publicly editable project without a sign-up each.
function userToken(secret, sub) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const body = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ sub, role: 'authenticated', aud: 'authenticated', iat: now, exp: now + 3600 })}`;
  return `${body}.${crypto.createHmac('sha256', secret).update(body).digest('base64url')}`;
}

function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

const WORKERS = Math.max(1, Number(process.env.WORKERS || 2));
const clock = () => performance.timeOrigin + performance.now();

// One load-generator process: its share of the clients, driven by messages from the parent.
async function worker() {
  let clients = [];
  let running = false;
  let measuring = false;
  let latencies = [];
  let received = 0;
  let sent = 0;
  let cpu0 = null;
  const senders = [];
  process.on('message', async (msg) => {
    if (msg.type === 'join') {
      const channels = [];
      for (const [i, token] of msg.tokens.entries()) {
        const rt = new RealtimeClient(`${msg.url.replace('http', 'ws')}/realtime/v1`, { params: { apikey: msg.anonKey }, transport: WebSocket });
        await rt.setAuth(token);
        clients.push(rt);
        const ch = rt.channel(`project:${msg.pid}`, { config: { broadcast: { self: false }, presence: { key: '' } } });
        ch.on('broadcast', { event: 'cursor-move' }, (m) => {
          if (!measuring) return;
          received++;
          latencies.push(clock() - m.payload.t);
        });
        channels.push({ ch, index: msg.first + i, joined: new Promise((resolve, reject) => ch.subscribe((status) => {
          if (status === 'SUBSCRIBED') resolve();
          else if (status !== 'CLOSED') reject(new Error(`client ${msg.first + i}: ${status}`));
        })) });
      }
      await Promise.all(channels.map((c) => c.joined));
      clients.channels = channels;
      process.send({ type: 'joined' });
    } else if (msg.type === 'run') {
      running = true;
      // Each client keeps its own 200 ms pace from a random phase.
      for (const { ch, index } of clients.channels) {
        senders.push((async () => {
          await sleep(Math.random() * SEND_EVERY_MS);
          for (let k = 0; running; k++) {
            const started = performance.now();
            ch.send({ type: 'broadcast', event: 'cursor-move', payload: { x: 500000 + k, y: 500000 + index, name: `User ${index}`, t: clock() } });
            if (measuring) sent++;
            await sleep(Math.max(0, SEND_EVERY_MS - (performance.now() - started)));
          }
        })());
      }
    } else if (msg.type === 'measure') {
      cpu0 = process.cpuUsage();
      measuring = true;
    } else if (msg.type === 'stop') {
      measuring = false;
      const cpu = process.cpuUsage(cpu0);
      running = false;
      await Promise.all(senders);
      process.send({ type: 'result', latencies, received, sent, cpu: (cpu.user + cpu.system) / 1e6 });
      await Promise.all(clients.map((c) => c.disconnect().catch(() => {})));
      process.exit(0);
    }
  });
}

async function runCase(n) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('PINWHIRL_')));
  const server = await startServer({ env });
  const workers = [];
  try {
    const owner = await newUser(server, 'bench-rt');
    const uid = owner.user.id;
    const storagePath = `${uid}/Live.pinwhirl`;
    await owner.client.from('projects').insert({ user_id: uid, name: 'Live', storage_path: storagePath });
    const pid = (await owner.client.from('projects').select('id').eq('storage_path', storagePath).single()).data.id;
    await owner.client.from('projects').update({ visibility: 'public', allow_public_edits: true }).eq('id', pid);
    const secret = fs.readFileSync(path.join(server.dataDir, 'jwt_secret'), 'utf8').trim();

    const count = Math.min(WORKERS, n);
    const ask = (w, msg, reply) => new Promise((resolve) => {
      if (reply) w.once('message', resolve);
      w.send(msg);
      if (!reply) resolve();
    });
    for (let k = 0, first = 0; k < count; k++) {
      const share = Math.floor(n / count) + (k < n % count ? 1 : 0);
      const w = fork(__filename, ['worker'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
      workers.push(w);
      w.tokens = Array.from({ length: share }, () => userToken(secret, crypto.randomUUID()));
      w.first = first;
      first += share;
    }
    await Promise.all(workers.map((w) => ask(w, { type: 'join', url: server.url, anonKey: server.anonKey, pid, tokens: w.tokens, first: w.first }, true)));
    await Promise.all(workers.map((w) => ask(w, { type: 'run' })));
    await sleep(WARMUP * 1000);
    const ticks0 = cpuTicks(server.proc.pid);
    await Promise.all(workers.map((w) => ask(w, { type: 'measure' })));
    await sleep(SECONDS * 1000);
    const serverCpu = (cpuTicks(server.proc.pid) - ticks0) / TICKS_PER_SECOND / SECONDS;
    const results = await Promise.all(workers.map((w) => ask(w, { type: 'stop' }, true)));

    const latencies = results.flatMap((r) => r.latencies).sort((a, b) => a - b);
    const received = results.reduce((a, r) => a + r.received, 0);
    const sent = results.reduce((a, r) => a + r.sent, 0);
    const ownCpu = results.reduce((a, r) => a + r.cpu, 0) / SECONDS;
    const status = fs.readFileSync(`/proc/${server.proc.pid}/status`, 'utf8');
    const ideal = n * (1000 / SEND_EVERY_MS) * (n - 1);
    console.log(`realtime ${String(n).padStart(3)} clients: latency p50 ${percentile(latencies, 0.5).toFixed(1)} ms, ` +
      `p95 ${percentile(latencies, 0.95).toFixed(1)} ms, p99 ${percentile(latencies, 0.99).toFixed(1)} ms; ` +
      `delivered ${(received / SECONDS).toFixed(0)} msg/s (ideal ${ideal.toFixed(0)}), sent ${(sent / SECONDS).toFixed(0)} msg/s; ` +
      `server CPU ${(serverCpu * 100).toFixed(0)} %, peak memory ${/VmHWM:\s+(\d+ kB)/.exec(status)[1]}; ` +
      `load generator CPU ${(ownCpu * 100).toFixed(0)} % in ${count} processes`);
  } finally {
    for (const w of workers) if (w.exitCode === null) w.kill();
    await server.stop();
  }
}

if (process.argv[2] === 'worker') {
  worker();
  return;
}

(async () => {
  console.log(`realtime fan-out: one room, one cursor move per client every ${SEND_EVERY_MS} ms, ${SECONDS} s per case ` +
    `(${require('node:os').cpus().length} cores shared with the load generator)`);
  for (const n of CLIENTS_LIST) await runCase(n);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
