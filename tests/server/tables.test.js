'use strict';
// Every table query the board makes, through the real client library.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, newUser } = require('./helpers');

const UUID_V1_5 = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

test('tables', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await newUser(server, 'owner');
  const db = owner.client;
  const uid = owner.user.id;

  async function saveProject(name, path) {
    const { error } = await db.from('projects').upsert(
      { user_id: uid, name, storage_path: path, size_bytes: 10, last_modified_at: new Date().toISOString() },
      { onConflict: 'storage_path' });
    assert.equal(error, null);
    const { data } = await db.from('projects').select('id').eq('user_id', uid).eq('storage_path', path)
      .order('last_modified_at', { ascending: false }).limit(1);
    return data[0].id;
  }

  await t.test('projects: create by upsert, resolve id, defaults, list newest first, read one', async () => {
    const a = await saveProject('Alpha', `${uid}/Alpha.pinwhirl`);
    await new Promise((r) => setTimeout(r, 5));
    const b = await saveProject('Beta', `${uid}/Beta.pinwhirl`);
    assert.match(a, UUID_V1_5);
    // Same storage path again: the row is updated, not duplicated.
    assert.equal(await saveProject('Alpha again', `${uid}/Alpha.pinwhirl`), a);
    const { data: list } = await db.from('projects').select('*').eq('user_id', uid).order('last_modified_at', { ascending: false });
    assert.deepEqual(list.map((p) => p.id), [a, b]);
    const { data: one } = await db.from('projects').select('*').eq('id', b).single();
    assert.equal(one.visibility, 'private');
    assert.equal(one.sync_mode, 'simple');
    assert.equal(one.allow_public_edits, false);
    assert.equal(one.name, 'Beta');
  });

  await t.test('projects: overwrite, sharing reads and writes, conversion, cover', async () => {
    const id = await saveProject('Gamma', `${uid}/Gamma.pinwhirl`);
    let r = await db.from('projects').update({ name: 'Gamma 2', storage_path: `${uid}/Gamma_2.pinwhirl`, size_bytes: 99,
      last_modified_at: new Date().toISOString() }).eq('id', id).eq('user_id', uid);
    assert.equal(r.error, null);
    assert.equal(r.status, 204);
    r = await db.from('projects').update({ visibility: 'public' }).eq('id', id);
    assert.equal(r.error, null);
    r = await db.from('projects').update({ allow_public_edits: true }).eq('id', id);
    assert.deepEqual((await db.from('projects').select('visibility, allow_public_edits').eq('id', id).single()).data,
      { visibility: 'public', allow_public_edits: true });
    r = await db.from('projects').update({ visibility: 'private', allow_public_edits: false }).eq('id', id);
    assert.deepEqual((await db.from('projects').select('user_id').eq('id', id).single()).data, { user_id: uid });
    const now = new Date().toISOString();
    await db.from('projects').update({ sync_mode: 'collaborative', updated_at: now }).eq('id', id);
    const live = (await db.from('projects').select('id, user_id, sync_mode').eq('id', id).eq('user_id', uid).single()).data;
    assert.equal(live.sync_mode, 'collaborative');
    await db.from('projects').update({ cover_url: `${id}/thumbnail.jpg`, thumbnail_updated_at: now }).eq('id', id);
    const row = (await db.from('projects').select('visibility, sync_mode, cover_url, name, size_bytes').eq('id', id).single()).data;
    assert.deepEqual(row, { visibility: 'private', sync_mode: 'collaborative', cover_url: `${id}/thumbnail.jpg`, name: 'Gamma 2', size_bytes: 99 });
    const bad = await db.from('projects').update({ visibility: 'everyone' }).eq('id', id);
    assert.equal(bad.error.code, '23514');
  });

  await t.test('single() answers PGRST116 for zero rows; bad ids and columns get PostgREST errors', async () => {
    const cases = [
      [db.from('projects').select('*').eq('id', '00000000-0000-4000-8000-000000000000').single(), 406, 'PGRST116'],
      [db.from('projects').select('*').eq('user_id', uid).single(), 406, 'PGRST116'],
      [db.from('projects').select('*').eq('id', 'not-a-uuid'), 400, '22P02'],
      [db.from('projects').select('nope'), 400, '42703'],
      [db.from('projects').select('*, owner:profiles(*)'), 400, 'PGRST100'],
      [db.from('secrets').select('*'), 404, 'PGRST205'],
      [db.from('projects').update({ content_version: 5 }).eq('user_id', uid), 400, 'PGRST204'],
      [db.from('projects').update({ user_id: uid }).eq('user_id', uid), 403, '42501'],
      [db.from('projects').delete(), 400, '21000'],
    ];
    for (const [query, status, code] of cases) {
      const { error, status: got } = await query;
      assert.equal(got, status, JSON.stringify(error));
      assert.equal(error.code, code);
    }
  });

  await t.test('profiles: own row, avatar and followed-list updates', async () => {
    const avatar = 'data:image/jpeg;base64,' + 'A'.repeat(40000);
    let r = await db.from('profiles').update({ avatar_url: avatar, avatar_updated_at: new Date().toISOString() }).eq('id', uid);
    assert.equal(r.error, null);
    const followed = ['11111111-1111-4111-8111-111111111111', '11111111-1111-4111-8111-111111111111'];
    r = await db.from('profiles').update({ followed_public_project_ids: followed }).eq('id', uid);
    assert.equal(r.error, null);
    const { data } = await db.from('profiles').select('*').eq('id', uid).single();
    assert.equal(data.avatar_url, avatar);
    assert.deepEqual(data.followed_public_project_ids, followed);
    r = await db.from('profiles').update({ followed_public_project_ids: ['../etc'] }).eq('id', uid);
    assert.equal(r.error.message, 'Invalid project ID');
    r = await db.from('profiles').update({ storage_used_bytes: 0 }).eq('id', uid);
    assert.equal(r.status, 403);
  });

  await t.test('project_items: pages of 1000 in (z_index, id) order, id scan, chunked prune', async () => {
    const pid = await saveProject('Items', `${uid}/Items.pinwhirl`);
    const items = [];
    for (let i = 0; i < 1200; i++) items.push({ item_id: `note-${i}`, type: 'note', data: { id: `note-${i}`, x: i }, z_index: (i * 7) % 50 });
    for (let i = 0; i < items.length; i += 150) {
      const { error } = await db.rpc('batch_upsert_items', { p_project_id: pid, p_items: items.slice(i, i + 150) });
      assert.equal(error, null);
    }
    const page1 = await db.from('project_items').select('*').eq('project_id', pid).order('z_index').order('id').range(0, 999);
    assert.equal(page1.error, null);
    assert.equal(page1.data.length, 1000);
    const page2 = await db.from('project_items').select('*').eq('project_id', pid).order('z_index').order('id').range(1000, 1999);
    assert.equal(page2.data.length, 200);
    const all = [...page1.data, ...page2.data];
    for (let i = 1; i < all.length; i++) {
      const [a, b] = [all[i - 1], all[i]];
      assert.ok(a.z_index < b.z_index || (a.z_index === b.z_index && a.id < b.id));
    }
    assert.deepEqual(all[0].data, { id: all[0].item_id, x: Number(all[0].item_id.slice(5)) });
    assert.ok(all[0].updated_at && all[0].created_at && all[0].last_modified_at);

    const ids = await db.from('project_items').select('item_id').eq('project_id', pid).order('item_id').range(0, 999);
    assert.deepEqual(Object.keys(ids.data[0]), ['item_id']);
    // Values with reserved characters arrive double-quoted inside in(...).
    await db.rpc('upsert_project_item', { p_project_id: pid, p_item_id: 'comment-a,b.(c)', p_type: 'comment', p_data: {}, p_z_index: 0 });
    const victims = items.slice(0, 250).map((i) => i.item_id).concat(['comment-a,b.(c)']);
    const del = await db.from('project_items').delete().eq('project_id', pid).in('item_id', victims);
    assert.equal(del.error, null);
    const { count } = await db.from('project_items').select('*', { count: 'exact', head: true }).eq('project_id', pid);
    assert.equal(count, 950);
  });

  await t.test('project_members: memberships, members of a project, role change, removal', async () => {
    const pid = await saveProject('Team', `${uid}/Team.pinwhirl`);
    const friend = await newUser(server, 'friend');
    const inv = await db.functions.invoke('invite-member', { body: { projectId: pid, identifier: friend.email, role: 'viewer' } });
    assert.equal(inv.error, null);
    const mine = await friend.client.from('project_members').select('project_id, role').eq('user_id', friend.user.id);
    assert.deepEqual(mine.data, [{ project_id: pid, role: 'viewer' }]);
    const shared = await friend.client.from('projects').select('*').in('id', [pid]).order('last_modified_at', { ascending: false });
    assert.equal(shared.data[0].name, 'Team');
    const members = await db.from('project_members').select('user_id, role').eq('project_id', pid);
    assert.deepEqual(members.data, [{ user_id: friend.user.id, role: 'viewer' }]);
    const names = await friend.client.from('profiles').select('id, display_name, username, avatar_url').in('id', [uid]);
    assert.equal(names.data[0].id, uid);
    assert.equal((await friend.client.from('profiles').select('*').eq('id', uid).single()).data.email, null);

    let r = await db.from('project_members').update({ role: 'editor' }).eq('project_id', pid).eq('user_id', friend.user.id);
    assert.equal(r.error, null);
    r = await friend.client.from('project_members').update({ role: 'editor' }).eq('project_id', pid).eq('user_id', friend.user.id);
    assert.equal(r.status, 403);
    r = await db.from('project_members').update({ role: 'admin' }).eq('project_id', pid).eq('user_id', friend.user.id);
    assert.equal(r.error.code, '23514');
    r = await db.from('project_members').insert({ project_id: pid, user_id: uid, role: 'editor' });
    assert.equal(r.status, 403);
    r = await db.from('project_members').delete().eq('project_id', pid).eq('user_id', friend.user.id);
    assert.equal(r.error, null);
    assert.deepEqual((await db.from('project_members').select('user_id').eq('project_id', pid)).data, []);
  });

  await t.test('deleting a project removes its rows everywhere', async () => {
    const pid = await saveProject('Doomed', `${uid}/Doomed.pinwhirl`);
    await db.rpc('upsert_project_item', { p_project_id: pid, p_item_id: 'note-1', p_type: 'note', p_data: {}, p_z_index: 1 });
    const r = await db.from('projects').delete().eq('id', pid);
    assert.equal(r.error, null);
    assert.deepEqual((await db.from('projects').select('id').eq('id', pid)).data, []);
    assert.deepEqual((await db.from('project_items').select('id').eq('project_id', pid)).data, []);
  });
});
