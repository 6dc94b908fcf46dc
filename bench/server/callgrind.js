#!/usr/bin/env node
// Instructions the server executes per request, counted by callgrind: steady figures on a
// shared, noisy machine where wall-clock rates wander. One client, requests in sequence:
// batch_upsert_items of 150 items, then 1000-row page reads. Prints figures only.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, newUser } = require('../../tests/server/helpers');

const REQUESTS = Number(process.env.REQUESTS || 20);
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-callgrind-'));

function control(pid, ...args) { execFileSync('callgrind_control', [...args, String(pid)], { stdio: 'ignore' }); }

// Sum of the event counts of every dump whose name mentions `part` (one file per thread).
function instructions(part) {
  let total = 0;
  for (const f of fs.readdirSync(out)) {
    const text = fs.readFileSync(path.join(out, f), 'utf8');
    if (!text.includes(`Trigger: dump ${part}`)) continue;
    const m = /^summary: (\d+)/m.exec(text);
    if (m) total += Number(m[1]);
  }
  return total;
}

(async () => {
  const server = await startServer({ wrap: ['valgrind', '--tool=callgrind', '--instr-atstart=no',
    `--callgrind-out-file=${out}/callgrind.out.%p`, '--separate-threads=yes'] });
  const pid = server.proc.pid;
  try {
    const owner = await newUser(server, 'callgrind');
    const uid = owner.user.id;
    await owner.client.from('projects').upsert({ user_id: uid, name: 'Profile', storage_path: `${uid}/Profile.pinwhirl` }, { onConflict: 'storage_path' });
    const projectId = (await owner.client.from('projects').select('id').eq('user_id', uid).single()).data.id;
    const items = (round) => Array.from({ length: 150 }, (_, k) => ({ item_id: `line-${round % 10}-${k}`, type: 'path',
      data: { id: `line-${k}`, d: 'M0 0 L10 10 L20 5 L40 40', stroke: '#222222', width: 3, layer: 'layer-1' }, z_index: 1000 + k }));
    for (let r = 0; r < 10; r++) await owner.client.rpc('batch_upsert_items', { p_project_id: projectId, p_items: items(r) });

    control(pid, '-i', 'on');
    control(pid, '-z');
    for (let r = 0; r < REQUESTS; r++) {
      const { error } = await owner.client.rpc('batch_upsert_items', { p_project_id: projectId, p_items: items(r) });
      if (error) throw new Error(error.message);
    }
    control(pid, '--dump=batch');
    for (let r = 0; r < REQUESTS; r++) {
      const { data, error } = await owner.client.from('project_items').select('*').eq('project_id', projectId).order('z_index').order('id').range(0, 999);
      if (error || data.length !== 1000) throw new Error(error ? error.message : `got ${data.length} rows`);
    }
    control(pid, '--dump=read');
    control(pid, '-i', 'off');
  } finally {
    await server.stop();
  }
  const fmt = (n) => `${(n / REQUESTS / 1e6).toFixed(2)} M instructions/request`;
  console.log(`batch_upsert_items (150 items): ${fmt(instructions('batch'))} (callgrind, ${REQUESTS} requests)`);
  console.log(`project_items page of 1000 rows: ${fmt(instructions('read'))} (callgrind, ${REQUESTS} requests)`);
  console.log(`callgrind files: ${out}`);
})();
