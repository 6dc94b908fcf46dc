'use strict';
// Who may do what: anonymous, stranger, viewer, editor and owner against every table operation,
// procedure and edge function, on a private project shared with a viewer and an editor ("team"),
// a public one ("public") and a public one open to public edits ("public-edit").
// Every (role, operation) pair runs on a fresh project, and a refused write must leave the data as
// it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const { randomUUID } = require('node:crypto');
const { isDeepStrictEqual } = require('node:util');
const { startServer, client, newUser } = require('./helpers');

const ROLES = ['anon', 'stranger', 'viewer', 'editor', 'owner'];

// Expected answers. A refusal names the permission, as the board's write classifier expects.
const ANON = { status: 401, code: '42501', message: /permission denied/ };
const DENIED = { status: 403, code: '42501', message: /permission denied/ };
const RLS = { status: 403, code: '42501', message: /row-level security/ };
const FN_ANON = { status: 401, code: 'UNAUTHORIZED' };
const FN_DENIED = { status: 403, code: 'FORBIDDEN', message: 'Project not found or access denied' };
const FN_NOT_OWNER = { status: 403, code: 'FORBIDDEN', message: 'Only the project owner can invite members' };
// Rows the caller cannot see are filtered out: the write "succeeds" on nothing.
const HIDDEN = { status: 204, changed: false };
const rows = (n) => ({ status: 200, rows: n });
const done = (status, extra = {}) => ({ status, changed: true, ...extra });
const ok = (status, extra = {}) => ({ status, ...extra });

// Normalised answers: { status, code, message, data, type }.
async function rest(promise) {
  const r = await promise;
  return { status: r.status, code: r.error?.code, message: r.error?.message, data: r.data };
}

async function invoke(c, name, body) {
  const r = await c.functions.invoke(name, body === undefined ? {} : { body });
  if (!r.error) return { status: r.response.status, data: r.data };
  const res = r.error.context;
  const payload = await res.json();
  return { status: res.status, code: payload.code, message: payload.error ?? payload.message };
}

// Byte answers are fetched directly, as the board does for responseType "blob".
async function download(server, me, name, body) {
  const res = await fetch(`${server.url}/functions/v1/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${me ? me.session.access_token : server.anonKey}`, apikey: server.anonKey,
      'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (res.ok) return { status: res.status, data: await res.text(), type: res.headers.get('content-type') };
  const payload = await res.json();
  return { status: res.status, code: payload.code, message: payload.error ?? payload.message };
}

function assetForm(pid, resourceId, kind, text, type) {
  const form = new FormData();
  form.append('projectId', pid);
  form.append('resourceId', resourceId);
  form.append('kind', kind);
  form.append('file', new Blob([Buffer.from(text)], { type }), resourceId);
  return form;
}

const archiveBytes = (name) => Buffer.from(`PK\x03\x04 archive ${name}`);

function archiveForm(name) {
  const form = new FormData();
  form.append('file', new Blob([archiveBytes(name)], { type: 'application/zip' }), name);
  form.append('fileName', name);
  return form;
}

const FONT = 'font-1700000000000-abc123-Matrix.woff2';
let serial = 0;

test('access matrix', async (t) => {
  const server = await startServer({ env: { PINWHIRL_CHAT_MESSAGES_PER_WINDOW: '100000' } });
  t.after(() => server.stop());
  // The people of a row: the shared four, or for a row that changes its users' own state
  // (names, visibility, deletion...) four of its own, so that no row sees what another left.
  let people = 0;
  async function newPeople() {
    const users = {};
    const n = ++people;
    for (const role of ['owner', 'viewer', 'editor', 'stranger']) users[role] = await newUser(server, `matrix-${n}-${role}`);
    return { users, owner: users.owner, odb: users.owner.client };
  }
  const shared = await newPeople();
  const anonClient = client(server);

  // A fresh project of the owner's, shared with the viewer and the editor, holding one item.
  async function world(kind, { users, owner, odb }) {
    const n = ++serial;
    const path = `${owner.user.id}/matrix-${n}.pinwhirl`;
    let r = await odb.from('projects').insert({ user_id: owner.user.id, name: `Matrix ${n}`, storage_path: path });
    assert.equal(r.error, null);
    const pid = (await odb.from('projects').select('id').eq('storage_path', path).single()).data.id;
    if (kind !== 'team') {
      r = await odb.from('projects').update({ visibility: 'public', allow_public_edits: kind === 'public-edit' }).eq('id', pid);
      assert.equal(r.error, null);
    }
    for (const role of ['viewer', 'editor']) {
      r = await odb.functions.invoke('invite-member', { body: { projectId: pid, identifier: users[role].email, role } });
      assert.equal(r.error, null);
    }
    r = await odb.rpc('upsert_project_item', { p_project_id: pid, p_item_id: 'note-1', p_type: 'note', p_data: { x: 1 }, p_z_index: 1 });
    assert.equal(r.error, null);
    return { n, pid, path, users, owner, odb };
  }

  // Fixtures some operations need beyond the bare project.
  const prepare = {
    async archive(w) {
      const up = await w.odb.functions.invoke('upload-project', { body: archiveForm(`matrix-${w.n}.pinwhirl`) });
      assert.equal(up.data.path, w.path);
    },
    async asset(w) {
      const up = await w.odb.functions.invoke('upload-project-asset', { body: assetForm(w.pid, 'res-1', 'asset', 'png bytes', 'image/png') });
      assert.equal(up.error, null);
    },
    async font(w) {
      const up = await w.odb.functions.invoke('upload-project-asset', { body: assetForm(w.pid, FONT, 'font', 'font bytes', 'font/woff2') });
      assert.equal(up.error, null);
      w.fontPath = up.data.path;
    },
    async registeredFont(w) {
      await prepare.font(w);
      const reg = await w.odb.rpc('register_project_font', { p_project_id: w.pid, p_storage_path: w.fontPath, p_font_family: 'Matrix',
        p_original_name: 'Matrix.woff2', p_mime_type: 'font/woff2', p_file_size_bytes: 10 });
      w.fontId = reg.data.id;
    },
    async viewerMessage(w) {
      const r = await w.users.viewer.client.rpc('insert_project_message', { p_project_id: w.pid, p_message_text: 'from the viewer' });
      w.messageId = r.data.id;
    },
  };

  // What the owner sees of the target, before and after the call: a refusal must not change it.
  const state = {
    ownerProfile: (w) => w.odb.from('profiles').select('display_name').eq('id', w.owner.user.id).single().then((r) => r.data),
    project: (w) => w.odb.from('projects').select('*').eq('id', w.pid).then((r) => r.data),
    viewerMembership: (w) => w.odb.from('project_members').select('role').eq('project_id', w.pid).eq('user_id', w.users.viewer.user.id).then((r) => r.data),
    items: (w) => w.odb.from('project_items').select('item_id, data').eq('project_id', w.pid).order('item_id').then((r) => r.data),
    messages: (w) => w.odb.rpc('list_project_messages', { p_project_id: w.pid, p_limit: 100 }).then((r) => r.data.length),
    fonts: (w) => w.odb.rpc('list_project_fonts', { p_project_id: w.pid }).then((r) => r.data.length),
    archive: (w) => download(server, w.owner, 'download-project', { filePath: w.path }).then((r) => r.status),
  };

  const someone = (me) => me?.user.id ?? shared.users.stranger.user.id;
  const cover = (w) => ({ cover_url: `${w.pid}/thumbnail.jpg`, thumbnail_updated_at: new Date().toISOString() });
  const accessIs = (level) => ok(200, { data: [{ access_level: level }] });
  const member = ok(200, { check: (a) => assert.deepEqual(a.data.map((m) => m.role), ['owner', 'viewer', 'editor']) });
  const versionRow = ok(200, { check: (a) => assert.equal(typeof a.data[0].version, 'number') });
  const ownProfile = ok(200, { data: (w, me) => [{ id: me.user.id }] });
  const bytes = (type) => ok(200, { check: (a) => assert.equal(a.type, type) });

  // [operation, project kind, call(client, world, me), expected for ROLES in order, options]
  const MATRIX = [
    // profiles: the owner's own row is the target
    ['profiles: select the owner\'s row', 'team', (c, w) => rest(c.from('profiles').select('id, email').eq('id', w.owner.user.id)),
      [ANON, rows(0), ok(200, { data: (w) => [{ id: w.owner.user.id, email: null }] }), ok(200, { data: (w) => [{ id: w.owner.user.id, email: null }] }),
        ok(200, { data: (w) => [{ id: w.owner.user.id, email: w.owner.email }] })]],
    ['profiles: select one\'s own row', 'team', (c, w, me) => rest(c.from('profiles').select('id').eq('id', someone(me))),
      [ANON, ownProfile, ownProfile, ownProfile, ownProfile]],
    ['profiles: insert', 'team', (c) => rest(c.from('profiles').insert({ id: randomUUID(), display_name: 'Forged' })),
      [ANON, DENIED, DENIED, DENIED, DENIED]],
    ['profiles: update the owner\'s display name', 'team', (c, w) => rest(c.from('profiles').update({ display_name: `Name ${serial}` }).eq('id', w.owner.user.id)),
      [ANON, HIDDEN, DENIED, DENIED, done(204)], { state: state.ownerProfile, ownPeople: true }],
    ['profiles: upsert the owner\'s row', 'team', (c, w) => rest(c.from('profiles').upsert({ id: w.owner.user.id, display_name: `Upsert ${serial}` }, { onConflict: 'id' })),
      [ANON, DENIED, DENIED, DENIED, done(201)], { state: state.ownerProfile, ownPeople: true }],
    ['profiles: delete the owner\'s row', 'team', (c, w) => rest(c.from('profiles').delete().eq('id', w.owner.user.id)),
      [ANON, HIDDEN, DENIED, DENIED, DENIED], { state: state.ownerProfile }],

    // projects
    ['projects: select by id', 'team', (c, w) => rest(c.from('projects').select('id').eq('id', w.pid)),
      [ANON, rows(0), rows(1), rows(1), rows(1)]],
    ['projects: select by id', 'public', (c, w) => rest(c.from('projects').select('id').eq('id', w.pid)),
      [ANON, rows(1), rows(1), rows(1), rows(1)]],
    ['projects: insert one\'s own', 'team', (c, w, me) => rest(c.from('projects').insert({ user_id: someone(me), name: 'Mine',
      storage_path: `${someone(me)}/own-${w.n}.pinwhirl` })),
    [ANON, ok(201), ok(201), ok(201), ok(201)]],
    ['projects: insert in the owner\'s name', 'team', (c, w) => rest(c.from('projects').insert({ user_id: w.owner.user.id, name: 'Forged' })),
      [ANON, RLS, RLS, RLS, ok(201)]],
    ['projects: update the name', 'team', (c, w) => rest(c.from('projects').update({ name: 'Renamed' }).eq('id', w.pid)),
      [ANON, HIDDEN, DENIED, DENIED, done(204)], { state: state.project }],
    ['projects: update the name', 'public-edit', (c, w) => rest(c.from('projects').update({ name: 'Renamed' }).eq('id', w.pid)),
      [ANON, DENIED, DENIED, DENIED, done(204)], { state: state.project }],
    ['projects: update the cover fields', 'team', (c, w) => rest(c.from('projects').update(cover(w)).eq('id', w.pid)),
      [ANON, HIDDEN, DENIED, done(204), done(204)], { state: state.project }],
    ['projects: update the cover fields', 'public', (c, w) => rest(c.from('projects').update(cover(w)).eq('id', w.pid)),
      [ANON, DENIED, DENIED, done(204), done(204)], { state: state.project }],
    ['projects: update the cover fields', 'public-edit', (c, w) => rest(c.from('projects').update(cover(w)).eq('id', w.pid)),
      [ANON, done(204), done(204), done(204), done(204)], { state: state.project }],
    ['projects: upsert on storage_path', 'team', (c, w) => rest(c.from('projects').upsert({ user_id: w.owner.user.id, name: 'Upserted',
      storage_path: w.path }, { onConflict: 'storage_path' })),
    [ANON, DENIED, DENIED, DENIED, done(201)], { state: state.project }],
    // A row may only name an archive in its owner's folder: no pointing at other people's files.
    ['projects: own project renamed to an archive in the owner\'s folder', 'team', async (c, w, me) => {
      const own = await c.from('projects').insert({ user_id: someone(me), name: 'Own' }).select('id').single();
      return rest(c.from('projects').update({ storage_path: `${w.owner.user.id}/taken-${w.n}.pinwhirl` }).eq('id', own.data?.id ?? w.pid));
    }, [ANON, RLS, RLS, RLS, ok(204)]],
    ['projects: own project pointed at another project\'s asset', 'team', async (c, w, me) => {
      const own = await c.from('projects').insert({ user_id: someone(me), name: 'Own' }).select('id').single();
      return rest(c.from('projects').update({ storage_path: `${w.pid}/assets/res-1` }).eq('id', own.data?.id ?? w.pid));
    }, [ANON, RLS, RLS, RLS, RLS]],
    ['projects: upsert squatting the owner\'s next archive path', 'team', (c, w, me) => rest(c.from('projects').upsert({
      user_id: someone(me), name: 'Squat', storage_path: `${w.owner.user.id}/next-${w.n}.pinwhirl` }, { onConflict: 'storage_path' })),
    [ANON, RLS, RLS, RLS, ok(201)]],
    ['projects: delete', 'team', (c, w) => rest(c.from('projects').delete().eq('id', w.pid)),
      [ANON, HIDDEN, DENIED, DENIED, done(204)], { state: state.project }],

    // project_members: the viewer's membership is the target
    ['project_members: select a project\'s members', 'team', (c, w) => rest(c.from('project_members').select('user_id, role').eq('project_id', w.pid)),
      [ANON, rows(0), rows(2), rows(2), rows(2)]],
    ['project_members: select a project\'s members', 'public', (c, w) => rest(c.from('project_members').select('user_id, role').eq('project_id', w.pid)),
      [ANON, rows(0), rows(2), rows(2), rows(2)]],
    ['project_members: insert', 'team', (c, w, me) => rest(c.from('project_members').insert({ project_id: w.pid, user_id: someone(me), role: 'editor' })),
      [ANON, DENIED, DENIED, DENIED, DENIED]],
    ['project_members: update the viewer\'s role', 'team', (c, w) => rest(c.from('project_members').update({ role: 'editor' })
      .eq('project_id', w.pid).eq('user_id', w.users.viewer.user.id)),
    [ANON, HIDDEN, DENIED, DENIED, done(204)], { state: state.viewerMembership }],
    ['project_members: upsert the viewer\'s row', 'team', (c, w) => rest(c.from('project_members').upsert({ project_id: w.pid,
      user_id: w.users.viewer.user.id, role: 'editor' }, { onConflict: 'project_id,user_id' })),
    [ANON, DENIED, DENIED, DENIED, done(201)], { state: state.viewerMembership }],
    ['project_members: delete the viewer\'s row', 'team', (c, w) => rest(c.from('project_members').delete()
      .eq('project_id', w.pid).eq('user_id', w.users.viewer.user.id)),
    [ANON, HIDDEN, done(204), DENIED, done(204)], { state: state.viewerMembership }],

    // project_items: "note-1" is the target
    ['project_items: select', 'team', (c, w) => rest(c.from('project_items').select('item_id').eq('project_id', w.pid)),
      [ANON, rows(0), rows(1), rows(1), rows(1)]],
    ['project_items: select', 'public', (c, w) => rest(c.from('project_items').select('item_id').eq('project_id', w.pid)),
      [ANON, rows(1), rows(1), rows(1), rows(1)]],
    ['project_items: insert', 'team', (c, w) => rest(c.from('project_items').insert({ project_id: w.pid, item_id: 'note-2', type: 'note', data: {}, z_index: 2 })),
      [ANON, DENIED, DENIED, done(201), done(201)], { state: state.items }],
    ['project_items: insert', 'public', (c, w) => rest(c.from('project_items').insert({ project_id: w.pid, item_id: 'note-2', type: 'note', data: {}, z_index: 2 })),
      [ANON, DENIED, DENIED, done(201), done(201)], { state: state.items }],
    ['project_items: insert', 'public-edit', (c, w) => rest(c.from('project_items').insert({ project_id: w.pid, item_id: 'note-2', type: 'note', data: {}, z_index: 2 })),
      [ANON, done(201), done(201), done(201), done(201)], { state: state.items }],
    ['project_items: update', 'team', (c, w) => rest(c.from('project_items').update({ data: { x: 2 } }).eq('project_id', w.pid).eq('item_id', 'note-1')),
      [ANON, HIDDEN, DENIED, done(204), done(204)], { state: state.items }],
    ['project_items: update', 'public', (c, w) => rest(c.from('project_items').update({ data: { x: 2 } }).eq('project_id', w.pid).eq('item_id', 'note-1')),
      [ANON, DENIED, DENIED, done(204), done(204)], { state: state.items }],
    ['project_items: upsert', 'team', (c, w) => rest(c.from('project_items').upsert({ project_id: w.pid, item_id: 'note-1', type: 'note', data: { x: 3 }, z_index: 1 },
      { onConflict: 'project_id,item_id' })),
    [ANON, DENIED, DENIED, done(201), done(201)], { state: state.items }],
    ['project_items: delete', 'team', (c, w) => rest(c.from('project_items').delete().eq('project_id', w.pid).eq('item_id', 'note-1')),
      [ANON, HIDDEN, DENIED, done(204), done(204)], { state: state.items }],
    ['project_items: delete', 'public-edit', (c, w) => rest(c.from('project_items').delete().eq('project_id', w.pid).eq('item_id', 'note-1')),
      [ANON, done(204), done(204), done(204), done(204)], { state: state.items }],

    // procedures
    ['rpc get_user_project_access', 'team', (c, w) => rest(c.rpc('get_user_project_access', { p_project_id: w.pid })),
      [ANON, ok(200, { data: [] }), accessIs('viewer'), accessIs('editor'), accessIs('owner')]],
    ['rpc get_user_project_access', 'public', (c, w) => rest(c.rpc('get_user_project_access', { p_project_id: w.pid })),
      [ANON, accessIs('viewer'), accessIs('viewer'), accessIs('editor'), accessIs('owner')]],
    ['rpc get_user_project_access', 'public-edit', (c, w) => rest(c.rpc('get_user_project_access', { p_project_id: w.pid })),
      [ANON, accessIs('editor'), accessIs('editor'), accessIs('editor'), accessIs('owner')]],
    ['rpc get_project_version', 'team', (c, w) => rest(c.rpc('get_project_version', { p_project_id: w.pid })),
      [ANON, DENIED, versionRow, versionRow, versionRow]],
    ['rpc get_project_version', 'public', (c, w) => rest(c.rpc('get_project_version', { p_project_id: w.pid })),
      [ANON, versionRow, versionRow, versionRow, versionRow]],
    ['rpc calculate_user_storage of the owner', 'team', (c, w) => rest(c.rpc('calculate_user_storage', { target_user_id: w.owner.user.id })),
      [ANON, DENIED, DENIED, DENIED, ok(200, { check: (a) => assert.equal(typeof a.data, 'number') })]],
    ['rpc calculate_user_storage of oneself', 'team', (c, w, me) => rest(c.rpc('calculate_user_storage', { target_user_id: someone(me) })),
      [ANON, ok(200), ok(200), ok(200), ok(200)]],
    ['rpc set_followed_public_projects', 'public', (c, w) => rest(c.rpc('set_followed_public_projects', { p_project_ids: [w.pid] })),
      [ANON, ok(200, { data: (w) => [w.pid] }), ok(200, { data: (w) => [w.pid] }), ok(200, { data: (w) => [w.pid] }), ok(200, { data: (w) => [w.pid] })], { ownPeople: true }],
    ['rpc list_project_members_with_profiles', 'team', (c, w) => rest(c.rpc('list_project_members_with_profiles', { p_project_id: w.pid })),
      [ANON, DENIED, member, member, member]],
    ['rpc list_project_members_with_profiles', 'public', (c, w) => rest(c.rpc('list_project_members_with_profiles', { p_project_id: w.pid })),
      [ANON, DENIED, member, member, member]],
    ['rpc update_username', 'team', (c, w, me) => rest(c.rpc('update_username', { p_username: `m_${someone(me).slice(0, 8)}` })),
      [ANON, ...Array(4).fill(ok(200, { check: (a, w, me) => assert.equal(a.data[0].username, `m_${me.user.id.slice(0, 8)}`) }))], { ownPeople: true }],
    ['rpc set_account_visibility', 'team', (c) => rest(c.rpc('set_account_visibility', { p_visibility: 'private' })),
      [ANON, ok(204), ok(204), ok(204), ok(204)], { ownPeople: true }],
    ['rpc list_project_messages', 'team', (c, w) => rest(c.rpc('list_project_messages', { p_project_id: w.pid, p_limit: 100, p_before: null })),
      [ANON, DENIED, rows(0), rows(0), rows(0)]],
    ['rpc list_project_messages', 'public', (c, w) => rest(c.rpc('list_project_messages', { p_project_id: w.pid, p_limit: 100, p_before: null })),
      [ANON, DENIED, rows(0), rows(0), rows(0)]],
    ['rpc insert_project_message', 'team', (c, w) => rest(c.rpc('insert_project_message', { p_project_id: w.pid, p_message_text: 'hello' })),
      [ANON, DENIED, done(200), done(200), done(200)], { state: state.messages }],
    ['rpc insert_project_message', 'public', (c, w) => rest(c.rpc('insert_project_message', { p_project_id: w.pid, p_message_text: 'hello' })),
      [ANON, DENIED, done(200), done(200), done(200)], { state: state.messages }],
    ['rpc delete_project_message (the viewer\'s)', 'team', (c, w) => rest(c.rpc('delete_project_message', { p_message_id: w.messageId })),
      [ANON, DENIED, done(204), DENIED, done(204)], { state: state.messages, prepare: prepare.viewerMessage }],
    ['rpc list_project_fonts', 'team', (c, w) => rest(c.rpc('list_project_fonts', { p_project_id: w.pid })),
      [ANON, DENIED, rows(1), rows(1), rows(1)], { prepare: prepare.registeredFont }],
    ['rpc list_project_fonts', 'public', (c, w) => rest(c.rpc('list_project_fonts', { p_project_id: w.pid })),
      [ANON, rows(1), rows(1), rows(1), rows(1)], { prepare: prepare.registeredFont }],
    ['rpc register_project_font', 'team', (c, w) => rest(c.rpc('register_project_font', { p_project_id: w.pid, p_storage_path: w.fontPath,
      p_font_family: 'Matrix', p_original_name: 'Matrix.woff2', p_mime_type: 'font/woff2', p_file_size_bytes: 10 })),
    [ANON, DENIED, DENIED, done(200), done(200)], { state: state.fonts, prepare: prepare.font }],
    ['rpc remove_project_font', 'team', (c, w) => rest(c.rpc('remove_project_font', { p_font_id: w.fontId })),
      [ANON, DENIED, DENIED, done(204), done(204)], { state: state.fonts, prepare: prepare.registeredFont }],
    ['rpc upsert_project_item', 'team', (c, w) => rest(c.rpc('upsert_project_item', { p_project_id: w.pid, p_item_id: 'note-1', p_type: 'note', p_data: { x: 9 }, p_z_index: 1 })),
      [ANON, DENIED, DENIED, done(200), done(200)], { state: state.items }],
    ['rpc upsert_project_item', 'public', (c, w) => rest(c.rpc('upsert_project_item', { p_project_id: w.pid, p_item_id: 'note-1', p_type: 'note', p_data: { x: 9 }, p_z_index: 1 })),
      [ANON, DENIED, DENIED, done(200), done(200)], { state: state.items }],
    ['rpc upsert_project_item', 'public-edit', (c, w) => rest(c.rpc('upsert_project_item', { p_project_id: w.pid, p_item_id: 'note-1', p_type: 'note', p_data: { x: 9 }, p_z_index: 1 })),
      [ANON, done(200), done(200), done(200), done(200)], { state: state.items }],
    ['rpc batch_upsert_items', 'team', (c, w) => rest(c.rpc('batch_upsert_items', { p_project_id: w.pid, p_items: [
      { item_id: 'note-1', type: 'note', data: { x: 7 }, z_index: 1 }, { item_id: 'line-1', type: 'path', data: {}, z_index: 1000 }] })),
    [ANON, DENIED, DENIED, done(200, { data: 2 }), done(200, { data: 2 })], { state: state.items }],
    ['rpc delete_project_item', 'team', (c, w) => rest(c.rpc('delete_project_item', { p_project_id: w.pid, p_item_id: 'note-1' })),
      [ANON, DENIED, DENIED, done(200, { data: true }), done(200, { data: true })], { state: state.items }],
    ['rpc get_server_time', 'team', (c) => rest(c.rpc('get_server_time')),
      [ANON, ...Array(4).fill(ok(200, { check: (a) => assert.ok(Number.isFinite(Date.parse(a.data))) }))]],

    // edge functions
    ['fn upload-project', 'team', (c, w) => invoke(c, 'upload-project', archiveForm(`upload-${w.n}.pinwhirl`)),
      [FN_ANON, ...Array(4).fill(ok(200, { data: (w, me) => ({ path: `${me.user.id}/upload-${w.n}.pinwhirl`, sizeBytes: archiveBytes(`upload-${w.n}.pinwhirl`).length }) }))]],
    ['fn download-project', 'team', (c, w, me) => download(server, me, 'download-project', { filePath: w.path }),
      [FN_ANON, FN_DENIED, bytes('application/octet-stream'), bytes('application/octet-stream'), bytes('application/octet-stream')],
      { prepare: prepare.archive }],
    ['fn download-project', 'public', (c, w, me) => download(server, me, 'download-project', { filePath: w.path }),
      [FN_ANON, bytes('application/octet-stream'), bytes('application/octet-stream'), bytes('application/octet-stream'), bytes('application/octet-stream')],
      { prepare: prepare.archive }],
    ['fn delete-project-storage (project and archive)', 'team', (c, w) => invoke(c, 'delete-project-storage', { projectId: w.pid, storagePath: w.path }),
      [FN_ANON, FN_DENIED, FN_DENIED, FN_DENIED, done(200)], { state: state.archive, prepare: prepare.archive }],
    ['fn delete-project-storage (the owner\'s archive alone)', 'team', (c, w) => invoke(c, 'delete-project-storage', { projectId: null, storagePath: w.path }),
      [FN_ANON, FN_DENIED, FN_DENIED, FN_DENIED, done(200)], { state: state.archive, prepare: prepare.archive }],
    ['fn upload-project-asset (asset)', 'team', (c, w) => invoke(c, 'upload-project-asset', assetForm(w.pid, 'res-2', 'asset', 'gif', 'image/gif')),
      [FN_ANON, FN_DENIED, FN_DENIED, ok(200), ok(200)]],
    ['fn upload-project-asset (asset)', 'public-edit', (c, w) => invoke(c, 'upload-project-asset', assetForm(w.pid, 'res-2', 'asset', 'gif', 'image/gif')),
      [FN_ANON, ok(200), ok(200), ok(200), ok(200)]],
    ['fn upload-project-asset (thumbnail)', 'team', (c, w) => invoke(c, 'upload-project-asset', assetForm(w.pid, 'thumbnail.jpg', 'thumbnail', 'jpg', 'image/jpeg')),
      [FN_ANON, FN_DENIED, FN_DENIED, ok(200, { data: (w) => ({ path: `${w.pid}/thumbnail.jpg`, sizeBytes: 3 }) }), ok(200)]],
    ['fn upload-project-asset (font)', 'team', (c, w) => invoke(c, 'upload-project-asset', assetForm(w.pid, FONT, 'font', 'ttf', 'font/ttf')),
      [FN_ANON, FN_DENIED, FN_DENIED, ok(200), ok(200)]],
    ['fn download-project-asset', 'team', (c, w, me) => download(server, me, 'download-project-asset', { projectId: w.pid, resourceId: 'res-1', kind: 'asset' }),
      [FN_ANON, FN_DENIED, bytes('image/png'), bytes('image/png'), bytes('image/png')], { prepare: prepare.asset }],
    ['fn download-project-asset', 'public', (c, w, me) => download(server, me, 'download-project-asset', { projectId: w.pid, resourceId: 'res-1', kind: 'asset' }),
      [FN_ANON, bytes('image/png'), bytes('image/png'), bytes('image/png'), bytes('image/png')], { prepare: prepare.asset }],
    ['fn invite-member', 'team', (c, w) => invoke(c, 'invite-member', { projectId: w.pid, identifier: w.users.stranger.email, role: 'editor' }),
      [FN_ANON, FN_NOT_OWNER, FN_NOT_OWNER, FN_NOT_OWNER, ok(200, { data: { success: true, message: 'Invite request received' } })]],
    ['fn delete-account', 'team', (c) => invoke(c, 'delete-account', { action: 'schedule', reason: null }),
      [FN_ANON, ...Array(4).fill(ok(200, { check: (a) => assert.match(a.data.message, /14 days/) }))], { ownPeople: true }],
    ['fn export-data', 'team', (c) => invoke(c, 'export-data'),
      [FN_ANON, ...['stranger', 'viewer', 'editor', 'owner'].map((role) => ok(200, { check: (a, w, me) => {
        assert.equal(a.data.user.id, me.user.id);
        assert.equal(a.data.projects.some((p) => p.id === w.pid), role === 'owner');
      } }))]],
  ];

  for (const [op, kind, call, expected, options = {}] of MATRIX) {
    assert.equal(expected.length, ROLES.length, op);
    const rowPeople = options.ownPeople ? await newPeople() : shared;
    for (const [i, role] of ROLES.entries()) {
      await t.test(`${op} [${kind}] as ${role}`, async () => {
        const w = await world(kind, rowPeople);
        if (options.prepare) await options.prepare(w);
        const me = role === 'anon' ? null : w.users[role];
        const c = me ? me.client : anonClient;
        const before = options.state && await options.state(w);
        const got = await call(c, w, me);
        const want = expected[i];
        const shown = JSON.stringify({ ...got, data: undefined });
        assert.equal(got.status, want.status, shown);
        if (want.code) assert.equal(got.code, want.code, shown);
        if (want.message instanceof RegExp) assert.match(got.message, want.message);
        else if (want.message) assert.equal(got.message, want.message);
        if (want.rows !== undefined) assert.equal(got.data.length, want.rows);
        if (want.data !== undefined) assert.deepEqual(got.data, typeof want.data === 'function' ? want.data(w, me) : want.data);
        if (want.check) want.check(got, w, me);
        if (options.state) {
          const changed = !isDeepStrictEqual(before, await options.state(w));
          // A refusal leaves everything as it was.
          assert.equal(changed, want.changed ?? false, `changed: ${changed}`);
        }
      });
    }
  }
});
