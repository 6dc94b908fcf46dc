'use strict';
// Accounts whose deletion date has passed are purged with their rows, files and sessions: at
// start (a restart with the clock moved past the 14 days) and periodically while running.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, client, newUser } = require('./helpers');

const DAY = 24 * 3600;

async function projectWithFiles(user, name) {
  const uid = user.user.id;
  const archive = new FormData();
  archive.append('file', new Blob([Buffer.from(`PK\x03\x04 ${name}`)], { type: 'application/zip' }), `${name}.pinwhirl`);
  archive.append('fileName', `${name}.pinwhirl`);
  const up = await user.client.functions.invoke('upload-project', { body: archive });
  assert.equal(up.error, null);
  let r = await user.client.from('projects').upsert({ user_id: uid, name, storage_path: up.data.path, size_bytes: 10 },
    { onConflict: 'storage_path' });
  assert.equal(r.error, null);
  const pid = (await user.client.from('projects').select('id').eq('storage_path', up.data.path).single()).data.id;
  const asset = new FormData();
  asset.append('projectId', pid);
  asset.append('resourceId', 'res-1');
  asset.append('kind', 'asset');
  asset.append('file', new Blob([Buffer.from('png bytes')], { type: 'image/png' }), 'res-1');
  r = await user.client.functions.invoke('upload-project-asset', { body: asset });
  assert.equal(r.error, null);
  r = await user.client.rpc('upsert_project_item', { p_project_id: pid, p_item_id: 'note-1', p_type: 'note', p_data: {}, p_z_index: 1 });
  assert.equal(r.error, null);
  return { pid, archive: up.data.path };
}

function filesOf(dataDir, pid, archive) {
  return [path.join(dataDir, 'files', 'projects', pid), path.join(dataDir, 'files', 'archives', archive)]
    .filter((p) => fs.existsSync(p));
}

async function signInError(server, who) {
  return (await client(server).auth.signInWithPassword({ email: who.email, password: who.password })).error;
}

test('at start: accounts past their deletion date are gone with their rows, files and sessions', async () => {
  const server = await startServer();
  let restarted;
  try {
    const doomed = await newUser(server, 'doomed');
    const keeper = await newUser(server, 'keeper');
    const d = await projectWithFiles(doomed, 'Doomed');
    const k = await projectWithFiles(keeper, 'Kept');
    // Each takes part in the other's project.
    for (const [from, to, pid] of [[doomed, keeper, d.pid], [keeper, doomed, k.pid]]) {
      const r = await from.client.functions.invoke('invite-member', { body: { projectId: pid, identifier: to.email, role: 'editor' } });
      assert.equal(r.error, null);
    }
    const cancelled = await newUser(server, 'changed-mind');
    for (const who of [doomed, cancelled]) {
      const r = await who.client.functions.invoke('delete-account', { body: { action: 'schedule', reason: 'test' } });
      assert.equal(r.error, null);
    }
    assert.equal((await cancelled.client.functions.invoke('delete-account', { body: { action: 'cancel' } })).error, null);
    const refresh = doomed.session.refresh_token;
    assert.deepEqual(filesOf(server.dataDir, d.pid, d.archive).length, 2);
    await server.stop();

    // 13 days on: nothing is due yet.
    restarted = await startServer({ dataDir: server.dataDir, env: { PINWHIRL_CLOCK_OFFSET_SECONDS: String(13 * DAY) } });
    assert.equal(await signInError(restarted, doomed), null);
    await restarted.stop();

    restarted = await startServer({ dataDir: server.dataDir, env: { PINWHIRL_CLOCK_OFFSET_SECONDS: String(15 * DAY) } });
    assert.equal((await signInError(restarted, doomed)).message, 'Invalid login credentials');
    const { error: refreshError } = await client(restarted).auth.refreshSession({ refresh_token: refresh });
    assert.match(refreshError.message, /Invalid Refresh Token/);
    assert.deepEqual(filesOf(server.dataDir, d.pid, d.archive), []);
    assert.equal(fs.existsSync(path.join(server.dataDir, 'files', 'archives', doomed.user.id)), false);

    const kc = client(restarted);
    assert.equal((await kc.auth.signInWithPassword({ email: keeper.email, password: keeper.password })).error, null);
    assert.equal(await signInError(restarted, cancelled), null);
    assert.deepEqual((await kc.from('projects').select('id').eq('id', d.pid)).data, []);
    assert.deepEqual((await kc.from('project_items').select('id').eq('project_id', d.pid)).data, []);
    assert.deepEqual((await kc.from('project_members').select('user_id').eq('project_id', k.pid)).data, []);
    assert.deepEqual((await kc.from('profiles').select('id').eq('id', doomed.user.id)).data, []);
    // The keeper's own project and files are untouched.
    assert.equal((await kc.from('project_items').select('item_id').eq('project_id', k.pid)).data.length, 1);
    assert.equal(filesOf(server.dataDir, k.pid, k.archive).length, 2);
  } finally {
    await server.stop();
    if (restarted) await restarted.stop();
  }
});

test('while running: the periodic job purges accounts as they fall due', async () => {
  const server = await startServer({ env: { PINWHIRL_ACCOUNT_DELETION_GRACE_DAYS: '0', PINWHIRL_PURGE_INTERVAL_SECONDS: '1' } });
  try {
    const doomed = await newUser(server, 'soon');
    const stays = await newUser(server, 'stays');
    const r = await doomed.client.functions.invoke('delete-account', { body: { action: 'schedule' } });
    assert.equal(r.error, null);
    assert.match(r.data.message, /after 0 days/);
    let error = null;
    for (let i = 0; i < 200 && !error; i++) {
      error = await signInError(server, doomed);
      if (!error) await new Promise((res) => setTimeout(res, 50));
    }
    assert.equal(error?.message, 'Invalid login credentials');
    // The account's rows go first; its files and the log line follow in the same pass.
    for (let i = 0; i < 100 && !/Purged 1 account/.test(server.output()); i++) {
      await new Promise((res) => setTimeout(res, 50));
    }
    assert.match(server.output(), /Purged 1 account past their deletion date/);
    assert.equal(await signInError(server, stays), null);
  } finally {
    await server.stop();
  }
});
