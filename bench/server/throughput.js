#!/usr/bin/env node
// Requests per second and latency of batch_upsert_items (150 items) and a 1000-row page read,
// 20 concurrent clients on loopback, and the server's peak memory, without and with group
// commit; then sign-up times for new and known addresses. Prints figures only.
'use strict';
const fs = require('node:fs');
const { startServer, newUser } = require('../../tests/server/helpers');

const CLIENTS = Number(process.env.CLIENTS || 20);
const SECONDS = Number(process.env.SECONDS_PER_CASE || 10);

function percentile(sorted, p) { return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]; }

async function run(name, call) {
  const latencies = [];
  const end = Date.now() + SECONDS * 1000;
  let failures = 0;
  await Promise.all(Array.from({ length: CLIENTS }, async (_, w) => {
    for (let i = 0; Date.now() < end; i++) {
      const t0 = performance.now();
      const { error } = await call(w, i);
      latencies.push(performance.now() - t0);
      if (error) failures++;
    }
  }));
  latencies.sort((a, b) => a - b);
  console.log(`${name}: ${(latencies.length / SECONDS).toFixed(1)} req/s, p50 ${percentile(latencies, 0.5).toFixed(1)} ms, ` +
    `p95 ${percentile(latencies, 0.95).toFixed(1)} ms, p99 ${percentile(latencies, 0.99).toFixed(1)} ms, ` +
    `max ${latencies[latencies.length - 1].toFixed(1)} ms, failures ${failures} (${CLIENTS} clients, ${SECONDS} s)`);
}

async function measure(label, extraEnv) {
  // PINWHIRL_* settings in the environment reach the server (threads, sqlite_synchronous...).
  const env = { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('PINWHIRL_'))), ...extraEnv };
  const server = await startServer({ env });
  try {
    console.log(`-- ${label}`);
    const owner = await newUser(server, 'bench');
    const uid = owner.user.id;
    await owner.client.from('projects').upsert({ user_id: uid, name: 'Bench', storage_path: `${uid}/Bench.pinwhirl` }, { onConflict: 'storage_path' });
    const pid = (await owner.client.from('projects').select('id').eq('user_id', uid).single()).data.id;
    const item = (w, i, k) => ({ item_id: `line-${w}-${i % 20}-${k}`, type: 'path',
      data: { id: `line-${w}-${k}`, d: 'M0 0 L10 10 L20 5 L40 40', stroke: '#222222', width: 3, layer: 'layer-1' }, z_index: 1000 + k });
    await run('batch_upsert_items (150 items)', (w, i) =>
      owner.client.rpc('batch_upsert_items', { p_project_id: pid, p_items: Array.from({ length: 150 }, (_, k) => item(w, i, k)) }));
    await run('project_items page of 1000 rows', () =>
      owner.client.from('project_items').select('*').eq('project_id', pid).order('z_index').order('id').range(0, 999));
    const status = fs.readFileSync(`/proc/${server.proc.pid}/status`, 'utf8');
    console.log(`server peak memory (VmHWM): ${/VmHWM:\s+(\d+ kB)/.exec(status)[1]}`);
  } finally {
    await server.stop();
  }
}

// Sign-up must cost the same for a known address as for a new one (with confirmation on, the
// answers are alike too): median times of each, one after another.
async function signUpTimes() {
  const server = await startServer({ env: { PINWHIRL_CONFIRM_SIGNUPS: 'true' } });
  try {
    const known = await newUser(server, 'known');
    const times = { new: [], known: [] };
    for (let i = 0; i < 8; i++) {
      for (const kind of ['new', 'known']) {
        const email = kind === 'known' ? known.email : `fresh-${process.pid}-${i}@example.test`;
        const t0 = performance.now();
        await known.client.auth.signUp({ email, password: 'correct horse 1' });
        times[kind].push(performance.now() - t0);
      }
    }
    const median = (a) => a.sort((x, y) => x - y)[a.length >> 1].toFixed(1);
    console.log(`sign-up with confirmation: new address median ${median(times.new)} ms, known address median ${median(times.known)} ms`);
  } finally {
    await server.stop();
  }
}

(async () => {
  // Before and after in the same run: one commit per request, then group commit.
  await measure('one commit (fsync) per write request', { PINWHIRL_GROUP_COMMIT: 'false' });
  await measure('group commit', { PINWHIRL_GROUP_COMMIT: 'true' });
  await signUpTimes();
})();
