'use strict';
// Two board windows in Chromium, served by the cloud server, on one project's live channel
// through the vendored client library and the browser's own WebSocket (protocol 2.0.0).
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');
const { startServer, newUser } = require('../server/helpers');

describe('live channel in the browser', () => {
  let server;
  let owner, editor, pid;
  const board = useBoard({
    startServer: async () => {
      server = await startServer();
      return { origin: server.url, close: () => server.stop() };
    },
  });

  before(async () => {
    owner = await newUser(server, 'rt-board-owner');
    editor = await newUser(server, 'rt-board-editor');
    const storagePath = `${owner.user.id}/Live.pinwhirl`;
    assert.equal((await owner.client.from('projects').insert({ user_id: owner.user.id, name: 'Live', storage_path: storagePath })).error, null);
    pid = (await owner.client.from('projects').select('id').eq('storage_path', storagePath).single()).data.id;
    const r = await owner.client.functions.invoke('invite-member', { body: { projectId: pid, identifier: editor.email, role: 'editor' } });
    assert.equal(r.error, null);
  });

  // Opens the board, loads the client library from canvas/vendor, signs in and joins.
  async function liveWindow(who, name) {
    const page = await board.open({ expectErrors: [/Node\.js 20/] });
    await page.addScriptTag({ url: `${board.origin}/canvas/vendor/supabase.js` });
    await page.evaluate(async ({ url, key, email, password, project, id, display }) => {
      const c = window.supabase.createClient(url, key, {
        auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, flowType: 'implicit' },
      });
      const { error } = await c.auth.signInWithPassword({ email, password });
      if (error) throw error;
      const got = { broadcasts: [], joins: [] };
      const ch = c.channel(`project:${project}`, { config: { broadcast: { self: false }, presence: { key: id } } });
      for (const event of ['item-create', 'item-update', 'item-delete', 'cursor-move']) {
        ch.on('broadcast', { event }, (m) => got.broadcasts.push(m));
      }
      ch.on('presence', { event: 'join' }, (e) => got.joins.push(e.key));
      await new Promise((resolve, reject) => ch.subscribe((status, err) => {
        if (status === 'SUBSCRIBED') resolve();
        else reject(err || new Error(status));
      }));
      await ch.track({ user_id: id, display_name: display, joined_at: new Date().toISOString() });
      window.live = { c, ch, got };
    }, { url: board.origin, key: server.anonKey, email: who.email, password: who.password, project: pid, id: who.user.id, display: name });
    return page;
  }

  test('two windows see each other and exchange item and cursor events', async () => {
    const a = await liveWindow(owner, 'Ann');
    const b = await liveWindow(editor, 'Ed');
    await a.waitForFunction((id) => (window.live.ch.presenceState()[id] || []).length === 1, editor.user.id);
    await b.waitForFunction((id) => (window.live.ch.presenceState()[id] || []).length === 1, owner.user.id);

    await a.evaluate(() => {
      window.live.ch.send({ type: 'broadcast', event: 'item-create', payload: { itemId: 'note-1', type: 'note', data: { text: 'Hi' }, timestamp: 5, sender: 'nobody' } });
      window.live.ch.send({ type: 'broadcast', event: 'cursor-move', payload: { x: 500100, y: 500200, name: 'Ann' } });
    });
    await b.waitForFunction(() => window.live.got.broadcasts.length === 2);
    const received = await b.evaluate(() => window.live.got.broadcasts.map((m) => [m.event, m.payload]));
    assert.deepEqual(received, [
      ['item-create', { itemId: 'note-1', type: 'note', data: { text: 'Hi' }, timestamp: 5, sender: owner.user.id }],
      ['cursor-move', { x: 500100, y: 500200, name: 'Ann', sender: owner.user.id }],
    ]);

    await b.evaluate(() => window.live.ch.send({ type: 'broadcast', event: 'item-delete', payload: { itemId: 'note-1', timestamp: 6 } }));
    await a.waitForFunction(() => window.live.got.broadcasts.length === 1);
    assert.deepEqual(await a.evaluate(() => window.live.got.broadcasts[0].payload), { itemId: 'note-1', timestamp: 6, sender: editor.user.id });
    // Neither window heard itself.
    assert.equal(await a.evaluate(() => window.live.got.broadcasts.filter((m) => m.payload.sender !== window.live.got.broadcasts[0].payload.sender).length), 0);
    assert.equal(await b.evaluate((id) => window.live.got.broadcasts.filter((m) => m.payload.sender !== id).length, owner.user.id), 0);

    // Closing a window is a leave for the other.
    await b.close();
    await a.waitForFunction((id) => !window.live.ch.presenceState()[id], editor.user.id);
  });
});
