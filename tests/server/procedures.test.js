'use strict';
// Every procedure and edge function with its results and error texts, through the client library.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, newUser } = require('./helpers');

async function project(user, name) {
  const uid = user.user.id;
  const path = `${uid}/${name}.pinwhirl`;
  await user.client.from('projects').upsert({ user_id: uid, name, storage_path: path, size_bytes: 1,
    last_modified_at: new Date().toISOString() }, { onConflict: 'storage_path' });
  const { data } = await user.client.from('projects').select('id').eq('storage_path', path).single();
  return data.id;
}

// A direct request as the board makes it for byte answers (responseType "blob").
// A refused call: the exact status and error code the client library hands to the board.
function refused(res, status, code, label) {
  assert.equal(res.status, status, label ?? JSON.stringify(res.error));
  assert.equal(res.error?.code, code, label ?? JSON.stringify(res.error));
}

// The same for an edge function (through the library, or a fetch Response).
async function fnRefused(res, status, code, label) {
  const response = res instanceof Response ? res : res.error?.context;
  assert.equal(response?.status, status, label);
  assert.equal((await response.json()).code, code, label);
}

async function rawFunction(server, user, name, body) {
  return fetch(`${server.url}/functions/v1/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${user.session.access_token}`, apikey: server.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

test('procedures', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await newUser(server, 'owner');
  const viewer = await newUser(server, 'viewer');
  const db = owner.client;
  const pid = await project(owner, 'Proc');
  await db.functions.invoke('invite-member', { body: { projectId: pid, identifier: viewer.email, role: 'viewer' } });

  await t.test('access level, version, members with profiles', async () => {
    assert.deepEqual((await db.rpc('get_user_project_access', { p_project_id: pid })).data, [{ access_level: 'owner' }]);
    assert.deepEqual((await viewer.client.rpc('get_user_project_access', { p_project_id: pid })).data, [{ access_level: 'viewer' }]);
    const v1 = (await db.rpc('get_project_version', { p_project_id: pid })).data[0].version;
    assert.equal((await db.rpc('upsert_project_item', { p_project_id: pid, p_item_id: 'note-1', p_type: 'note', p_data: { a: 1 }, p_z_index: 3 })).error, null);
    const v2 = (await db.rpc('get_project_version', { p_project_id: pid })).data[0].version;
    assert.notEqual(v1, v2);
    const members = (await viewer.client.rpc('list_project_members_with_profiles', { p_project_id: pid })).data;
    assert.deepEqual(members.map((m) => [m.user_id, m.role]), [[owner.user.id, 'owner'], [viewer.user.id, 'viewer']]);
    assert.ok('display_name' in members[0] && 'username' in members[0] && 'avatar_url' in members[0]);
  });

  await t.test('item writes: upsert, batch, delete; viewers refused with "permission denied"', async () => {
    let r = await db.rpc('batch_upsert_items', { p_project_id: pid, p_items: [
      { item_id: 'line-1', type: 'path', data: { d: 'M0 0' }, z_index: 1001 },
      { item_id: 'project-layers', type: 'layers', data: { layers: [] }, z_index: 0 }] });
    assert.equal(r.error, null);
    r = await db.rpc('delete_project_item', { p_project_id: pid, p_item_id: 'line-1' });
    assert.equal(r.data, true);
    const rows = (await db.from('project_items').select('item_id, z_index').eq('project_id', pid).order('z_index').order('id')).data;
    assert.deepEqual(rows, [{ item_id: 'project-layers', z_index: 0 }, { item_id: 'note-1', z_index: 3 }]);
    for (const call of [
      () => viewer.client.rpc('upsert_project_item', { p_project_id: pid, p_item_id: 'note-x', p_type: 'note', p_data: {}, p_z_index: 0 }),
      () => viewer.client.rpc('batch_upsert_items', { p_project_id: pid, p_items: [{ item_id: 'x', type: 'note', data: {}, z_index: 0 }] }),
      () => viewer.client.rpc('delete_project_item', { p_project_id: pid, p_item_id: 'note-1' }),
    ]) {
      const res = await call();
      refused(res, 403, '42501');
      assert.match(res.error.message, /permission denied/);
    }
    r = await db.rpc('batch_upsert_items', { p_project_id: pid, p_items: [{ item_id: '', type: 'note' }] });
    refused(r, 400, '22023');
  });

  await t.test('server time shares the row clock', async () => {
    const before = Date.now();
    const { data } = await db.rpc('get_server_time');
    assert.equal(typeof data, 'string');
    const t1 = Date.parse(data);
    assert.ok(Math.abs(t1 - before) < 60000);
    await db.rpc('upsert_project_item', { p_project_id: pid, p_item_id: 'clock', p_type: 'note', p_data: {}, p_z_index: 0 });
    const row = (await db.from('project_items').select('updated_at').eq('project_id', pid).eq('item_id', 'clock').single()).data;
    const { data: after } = await db.rpc('get_server_time');
    assert.ok(t1 <= Date.parse(row.updated_at) && Date.parse(row.updated_at) <= Date.parse(after));
  });

  await t.test('storage total, followed projects, username rules, visibility', async () => {
    assert.equal(typeof (await db.rpc('calculate_user_storage', { target_user_id: owner.user.id })).data, 'number');
    refused(await db.rpc('calculate_user_storage', { target_user_id: viewer.user.id }), 403, '42501');
    const dup = '22222222-2222-4222-9222-222222222222';
    assert.deepEqual((await db.rpc('set_followed_public_projects', { p_project_ids: [dup, dup] })).data, [dup]);
    const badId = await db.rpc('set_followed_public_projects', { p_project_ids: ['x'] });
    refused(badId, 400, '22023');
    assert.equal(badId.error.message, 'Invalid project ID');
    const cases = [
      ['owner_one', null], ['Owner_One', null], ['ab', 'USERNAME_INVALID_FORMAT'], ['has space', 'USERNAME_INVALID_FORMAT'],
      ['admin', 'USERNAME_BLOCKED'], ['owner_two', 'USERNAME_COOLDOWN_ACTIVE'],
    ];
    for (const [name, message] of cases) {
      const res = await db.rpc('update_username', { p_username: name });
      const { data, error } = res;
      if (message) {
        refused(res, 400, 'P0001', name);
        assert.equal(error.message, message, name);
      } else {
        assert.equal(error, null);
        assert.equal(data[0].username, 'owner_one');
        assert.ok(Date.parse(data[0].next_change_at) > Date.now() + 6 * 86400000);
      }
    }
    const taken = await viewer.client.rpc('update_username', { p_username: 'owner_one' });
    refused(taken, 409, '23505');
    assert.match(taken.error.message, /duplicate/);
    assert.equal((await db.rpc('set_account_visibility', { p_visibility: 'private' })).error, null);
    refused(await db.rpc('set_account_visibility', { p_visibility: 'secret' }), 400, '22023');
    assert.equal((await db.from('profiles').select('account_visibility, username').eq('id', owner.user.id).single()).data.account_visibility, 'private');
  });

  await t.test('chat: newest first, rate limit, who may delete', async () => {
    for (const text of ['one', 'two', 'three']) {
      assert.equal((await viewer.client.rpc('insert_project_message', { p_project_id: pid, p_message_text: text })).error, null);
    }
    const limited = await viewer.client.rpc('insert_project_message', { p_project_id: pid, p_message_text: 'four' });
    refused(limited, 429, 'P0001');
    assert.match(limited.error.message, /rate/i);
    refused(await db.rpc('insert_project_message', { p_project_id: pid, p_message_text: 'x'.repeat(2001) }), 400, '22023');
    const list = (await db.rpc('list_project_messages', { p_project_id: pid, p_limit: 100, p_before: null })).data;
    assert.deepEqual(list.map((m) => m.message_text), ['three', 'two', 'one']);
    assert.equal(list[0].user_id, viewer.user.id);
    const stranger = await newUser(server, 'stranger');
    refused(await stranger.client.rpc('list_project_messages', { p_project_id: pid, p_limit: 100, p_before: null }), 403, '42501');
    await db.rpc('insert_project_message', { p_project_id: pid, p_message_text: 'by owner' });
    const ownerMsg = (await db.rpc('list_project_messages', { p_project_id: pid, p_limit: 1 })).data[0];
    refused(await viewer.client.rpc('delete_project_message', { p_message_id: ownerMsg.id }), 403, '42501');
    assert.equal((await db.rpc('delete_project_message', { p_message_id: list[2].id })).error, null);
  });

  await t.test('fonts: upload, register, list, remove; unknown procedures answer PGRST202', async () => {
    const form = new FormData();
    const rid = 'font-1700000000000-abc123-My_Font.woff2';
    form.append('projectId', pid);
    form.append('resourceId', rid);
    form.append('kind', 'font');
    form.append('file', new Blob([new Uint8Array(64).fill(7)], { type: 'font/woff2' }), rid);
    const up = await db.functions.invoke('upload-project-asset', { body: form });
    assert.equal(up.error, null);
    assert.equal(up.data.path, `${pid}/fonts/${rid}`);
    const reg = await db.rpc('register_project_font', { p_project_id: pid, p_storage_path: up.data.path, p_font_family: 'My Font',
      p_original_name: 'My Font.woff2', p_mime_type: 'font/woff2', p_file_size_bytes: 64 });
    assert.equal(reg.error, null);
    const fonts = (await viewer.client.rpc('list_project_fonts', { p_project_id: pid })).data;
    assert.deepEqual(fonts.map((f) => [f.storage_path, f.font_family, f.original_name]), [[up.data.path, 'My Font', 'My Font.woff2']]);
    const bad = await db.rpc('register_project_font', { p_project_id: pid, p_storage_path: `${pid}/fonts/../../x.ttf`, p_font_family: 'X', p_file_size_bytes: 1 });
    refused(bad, 400, '22023');
    refused(await viewer.client.rpc('remove_project_font', { p_font_id: fonts[0].id }), 403, '42501');
    assert.equal((await db.rpc('remove_project_font', { p_font_id: fonts[0].id })).error, null);
    assert.deepEqual((await db.rpc('list_project_fonts', { p_project_id: pid })).data, []);
    const missing = await db.rpc('no_such_procedure', {});
    refused(missing, 404, 'PGRST202');
  });
});

test('edge functions with real files', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await newUser(server, 'files');
  const viewer = await newUser(server, 'filesviewer');
  const stranger = await newUser(server, 'filesstranger');
  const db = owner.client;

  await t.test('archive upload, download, delete', async () => {
    const zip = Buffer.concat([Buffer.from('PK\x03\x04'), Buffer.alloc(2000, 1)]);
    const form = new FormData();
    form.append('file', new Blob([zip], { type: 'application/zip' }), 'My Board.pinwhirl');
    form.append('fileName', 'My Board.pinwhirl');
    const up = await db.functions.invoke('upload-project', { body: form });
    assert.equal(up.error, null);
    assert.equal(up.data.path, `${owner.user.id}/My_Board.pinwhirl`);
    const res = await rawFunction(server, owner, 'download-project', { filePath: up.data.path });
    assert.equal(res.status, 200);
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), zip);
    await fnRefused(await rawFunction(server, stranger, 'download-project', { filePath: up.data.path }), 403, 'FORBIDDEN');
    for (const filePath of ['../../jwt_secret', `${owner.user.id}/../../jwt_secret`, '/etc/passwd']) {
      await fnRefused(await rawFunction(server, owner, 'download-project', { filePath }), 403, 'FORBIDDEN', filePath);
    }
    const del = await db.functions.invoke('delete-project-storage', { body: { projectId: null, storagePath: up.data.path } });
    assert.equal(del.error, null);
    await fnRefused(await rawFunction(server, owner, 'download-project', { filePath: up.data.path }), 404, 'NOT_FOUND');
  });

  await t.test('assets: kinds, content types, 10 MiB limit, traversal refused', async () => {
    const pid = await project(owner, 'Media');
    await db.functions.invoke('invite-member', { body: { projectId: pid, identifier: viewer.email, role: 'viewer' } });
    const upload = (who, resourceId, kind, bytes, type) => {
      const form = new FormData();
      form.append('projectId', pid);
      form.append('resourceId', resourceId);
      form.append('kind', kind);
      form.append('file', new Blob([bytes], { type }), resourceId);
      return who.client.functions.invoke('upload-project-asset', { body: form });
    };
    const cases = [['res-video', 'asset', 'video/mp4'], ['res-gif', 'asset', 'image/gif'], ['res-pdf', 'asset', 'application/pdf'],
      ['thumbnail.jpg', 'thumbnail', 'image/jpeg']];
    for (const [rid, kind, type] of cases) {
      const up = await upload(owner, rid, kind, Buffer.from(`bytes of ${rid}`), type);
      assert.equal(up.error, null, rid);
      const res = await rawFunction(server, viewer, 'download-project-asset', { projectId: pid, resourceId: rid, kind });
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), type);
      assert.equal(await res.text(), `bytes of ${rid}`);
    }
    assert.equal((await db.from('projects').select('id').eq('id', pid)).data.length, 1);
    const viewerUp = await upload(viewer, 'res-v', 'asset', Buffer.from('x'), 'image/png');
    await fnRefused(viewerUp, 403, 'FORBIDDEN');
    const big = await upload(owner, 'res-big', 'asset', Buffer.alloc(10 * 1024 * 1024 + 1), 'image/png');
    assert.equal(big.error.context.status, 413);
    const bigBody = await big.error.context.json();
    assert.equal(bigBody.code, 'FILE_TOO_LARGE');
    assert.match(bigBody.error, /^File too large \(10\.00MB\)\. Maximum allowed is 10MB/);
    const sneaky = await upload(owner, '../../../jwt_secret', 'asset', Buffer.from('x'), 'text/plain');
    assert.equal(sneaky.error, null);
    assert.equal(sneaky.data.path, `${pid}/assets/jwt_secret`);
    await fnRefused(await upload(owner, '..', 'asset', Buffer.from('x'), 'text/plain'), 400, 'BAD_REQUEST');
    await fnRefused(await rawFunction(server, stranger, 'download-project-asset', { projectId: pid, resourceId: 'res-gif', kind: 'asset' }), 403, 'FORBIDDEN');
    await fnRefused(await rawFunction(server, owner, 'download-project-asset', { projectId: pid, resourceId: 'nope', kind: 'asset' }), 404, 'NOT_FOUND');
    const del = await db.functions.invoke('delete-project-storage', { body: { projectId: pid, storagePath: null } });
    assert.equal(del.error, null);
    await fnRefused(await rawFunction(server, owner, 'download-project-asset', { projectId: pid, resourceId: 'res-gif', kind: 'asset' }), 404, 'NOT_FOUND');
  });

  await t.test('invites never reveal whether an account exists', async () => {
    const pid = await project(owner, 'Invites');
    const known = await db.functions.invoke('invite-member', { body: { projectId: pid, identifier: viewer.email, role: 'editor' } });
    const unknown = await db.functions.invoke('invite-member', { body: { projectId: pid, identifier: 'nobody@example.test', role: 'editor' } });
    const unknownName = await db.functions.invoke('invite-member', { body: { projectId: pid, identifier: '@nobody', role: 'viewer' } });
    assert.deepEqual(known.data, unknown.data);
    assert.deepEqual(known.data, unknownName.data);
    assert.equal(known.data.message, 'Invite request received');
    const byViewer = await viewer.client.functions.invoke('invite-member', { body: { projectId: pid, identifier: stranger.email, role: 'editor' } });
    await fnRefused(byViewer, 403, 'FORBIDDEN');
    const anon = await fetch(`${server.url}/functions/v1/invite-member`, { method: 'POST', headers: { apikey: server.anonKey, Authorization: `Bearer ${server.anonKey}` }, body: '{}' });
    await fnRefused(anon, 401, 'UNAUTHORIZED');
  });

  await t.test('account deletion schedule and data export', async () => {
    const del = await db.functions.invoke('delete-account', { body: { action: 'schedule', reason: null } });
    assert.equal(del.error, null);
    assert.match(del.data.message, /14 days/);
    const exp = await db.functions.invoke('export-data');
    assert.equal(exp.error, null);
    assert.equal(exp.data.user.id, owner.user.id);
    assert.ok(Array.isArray(exp.data.projects) && exp.data.projects.length >= 1);
    assert.equal(JSON.stringify(exp.data).includes('argon2'), false);
  });
});
