'use strict';
// kill -9 during a stream of acknowledged item writes: after a restart every acknowledged write is there.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, client, newUser } = require('./helpers');

test('acknowledged item writes survive kill -9', async () => {
  const server = await startServer();
  const owner = await newUser(server, 'durable');
  const uid = owner.user.id;
  await owner.client.from('projects').upsert({ user_id: uid, name: 'Durable', storage_path: `${uid}/D.pinwhirl` }, { onConflict: 'storage_path' });
  const pid = (await owner.client.from('projects').select('id').eq('user_id', uid).single()).data.id;

  const acknowledged = new Set();
  let stop = false;
  const writers = [0, 1, 2, 3].map(async (w) => {
    for (let i = 0; !stop; i++) {
      const item_id = `note-${w}-${i}`;
      const { error } = await owner.client.rpc('upsert_project_item', { p_project_id: pid, p_item_id: item_id, p_type: 'note',
        p_data: { id: item_id, text: 'x'.repeat(200) }, p_z_index: i });
      if (error) return; // the server is gone
      acknowledged.add(item_id);
    }
  });
  while (acknowledged.size < 200) await new Promise((r) => setTimeout(r, 10));
  await server.kill();
  stop = true;
  await Promise.all(writers);

  const again = await startServer({ dataDir: server.dataDir });
  try {
    const c = client(again);
    await c.auth.signInWithPassword({ email: owner.email, password: owner.password });
    const stored = new Set();
    for (let from = 0; ; from += 1000) {
      const { data, error } = await c.from('project_items').select('item_id').eq('project_id', pid).order('id').range(from, from + 999);
      assert.equal(error, null);
      data.forEach((r) => stored.add(r.item_id));
      if (data.length < 1000) break;
    }
    const lost = [...acknowledged].filter((id) => !stored.has(id));
    assert.deepEqual(lost, []);
    assert.ok(acknowledged.size >= 200);
  } finally {
    await again.stop();
  }
});
