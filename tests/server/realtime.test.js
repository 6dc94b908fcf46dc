'use strict';
// The real-time channel service through the real client library: project rooms, broadcast with
// the sender checked, presence with several windows per user, the heartbeat time-out, the rate
// limit, token expiry and refresh, both serializer versions and the HTTP broadcast fallback.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');
const { startServer, newUser } = require('./helpers');

const EVENTS = ['item-create', 'item-update', 'item-delete', 'cursor-move'];
const HEARTBEAT_TIMEOUT_MS = 3000;

// Waits for `check()` to return something truthy; fails with `what` after `ms`.
async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function realtimeClient(server, { vsn = '2.0.0', accessToken } = {}) {
  return createClient(server.url, server.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, flowType: 'implicit' },
    realtime: { transport: WebSocket, vsn, heartbeatIntervalMs: 500 },
    ...(accessToken ? { accessToken: typeof accessToken === 'function' ? accessToken : async () => accessToken } : {}),
  });
}

// A signed-in window of `who` (a user from newUser), on its own socket.
async function signIn(server, who, opts) {
  const c = realtimeClient(server, opts);
  const { error } = await c.auth.signInWithPassword({ email: who.email, password: who.password });
  if (error) throw error;
  return c;
}

// Joins "project:<pid>" as the board does and records what arrives.
async function join(c, pid, { presenceKey = '', expectStatus = 'SUBSCRIBED' } = {}) {
  await c.realtime.setAuth(); // the token the join will carry
  const ch = c.channel(`project:${pid}`, { config: { broadcast: { self: false }, presence: { key: presenceKey } } });
  const got = { broadcasts: [], system: [], joins: [], leaves: [], statuses: [], syncs: 0, errors: [] };
  for (const event of EVENTS) ch.on('broadcast', { event }, (m) => got.broadcasts.push(m));
  ch.on('system', { event: 'error' }, (m) => got.system.push(m));
  ch.on('presence', { event: 'sync' }, () => { got.syncs++; });
  ch.on('presence', { event: 'join' }, (e) => got.joins.push(e));
  ch.on('presence', { event: 'leave' }, (e) => got.leaves.push(e));
  ch.subscribe((status, err) => {
    got.statuses.push(status);
    if (err) got.errors.push(err.message);
  });
  await until(() => got.statuses.includes(expectStatus), `status ${expectStatus}`);
  return { ch, got };
}

async function closeAll(clients) {
  await Promise.all(clients.map(async (c) => {
    await c.removeAllChannels().catch(() => {});
    await c.realtime.disconnect().catch(() => {});
  }));
}

// A project of `owner`'s shared with a viewer and an editor.
async function shareProject(owner, { viewers = [], editors = [] } = {}) {
  const storagePath = `${owner.user.id}/rt-${Date.now()}-${Math.random()}.pinwhirl`;
  let r = await owner.client.from('projects').insert({ user_id: owner.user.id, name: 'Live', storage_path: storagePath });
  assert.equal(r.error, null);
  const pid = (await owner.client.from('projects').select('id').eq('storage_path', storagePath).single()).data.id;
  for (const [list, role] of [[viewers, 'viewer'], [editors, 'editor']]) {
    for (const u of list) {
      r = await owner.client.functions.invoke('invite-member', { body: { projectId: pid, identifier: u.email, role } });
      assert.equal(r.error, null);
    }
  }
  return pid;
}

describe('project channel', () => {
  let server;
  let owner, editor, viewer, stranger;
  let pid;
  const open = [];
  const window = async (who, opts) => {
    const c = await signIn(server, who, opts);
    open.push(c);
    return c;
  };

  before(async () => {
    server = await startServer({ env: { PINWHIRL_REALTIME_HEARTBEAT_TIMEOUT_MS: String(HEARTBEAT_TIMEOUT_MS) } });
    owner = await newUser(server, 'rt-owner');
    editor = await newUser(server, 'rt-editor');
    viewer = await newUser(server, 'rt-viewer');
    stranger = await newUser(server, 'rt-stranger');
    pid = await shareProject(owner, { viewers: [viewer], editors: [editor] });
  });
  after(async () => {
    await closeAll(open);
    await server.stop();
  });

  // Every pair of serializer versions: each side's frames must reach the other unchanged.
  for (const [va, vb] of [['2.0.0', '2.0.0'], ['1.0.0', '1.0.0'], ['1.0.0', '2.0.0']]) {
    test(`item and cursor events reach every other window, never the sender (${va} ↔ ${vb})`, async () => {
      const a = await join(await window(owner, { vsn: va }), pid);
      const a2 = await join(await window(owner, { vsn: vb }), pid); // the owner's second window
      const b = await join(await window(editor, { vsn: vb }), pid);
      const payload = (event, i) => (event === 'cursor-move' ? { x: i, y: i * 2, name: 'Ann' }
        : { itemId: `note-${i}`, type: 'note', data: { text: 'é ✓ "quoted"' }, timestamp: 1000 + i });
      for (const [i, event] of EVENTS.entries()) await a.ch.send({ type: 'broadcast', event, payload: payload(event, i) });
      for (const [i, event] of EVENTS.entries()) await b.ch.send({ type: 'broadcast', event, payload: payload(event, i + 10) });

      for (const [receiver, from, offset, name] of [[b, owner, 0, 'editor'], [a2, owner, 0, 'second window'],
        [a, editor, 10, 'owner'], [a2, editor, 10, 'second window']]) {
        const seen = await until(() => {
          const list = receiver.got.broadcasts.filter((m) => m.payload.sender === from.user.id);
          return list.length === EVENTS.length && list;
        }, `${name} to receive 4 events`);
        assert.deepEqual(seen.map((m) => m.event), EVENTS);
        for (const [i, m] of seen.entries()) {
          assert.equal(m.type, 'broadcast');
          assert.deepEqual(m.payload, { ...payload(EVENTS[i], i + offset), sender: from.user.id });
        }
      }
      // The editor's events were sent after it had the owner's, so an echo would be here by now.
      assert.equal(a.got.broadcasts.filter((m) => m.payload.sender === owner.user.id).length, 0);
      assert.equal(b.got.broadcasts.filter((m) => m.payload.sender === editor.user.id).length, 0);
    });
  }

  test('a spoofed sender is replaced by the socket\'s user', async () => {
    const a = await join(await window(owner), pid);
    const b = await join(await window(editor), pid);
    await b.ch.send({ type: 'broadcast', event: 'item-update', payload: { itemId: 'n', changes: { x: 1 }, sender: owner.user.id } });
    const [m] = await until(() => a.got.broadcasts.length && a.got.broadcasts, 'the update');
    assert.equal(m.payload.sender, editor.user.id);
  });

  test('a viewer\'s item events are dropped while its cursor arrives', async () => {
    const a = await join(await window(owner), pid);
    const v = await join(await window(viewer), pid);
    for (const event of ['item-create', 'item-update', 'item-delete']) {
      await v.ch.send({ type: 'broadcast', event, payload: { itemId: 'note-v', data: {}, timestamp: 1 } });
    }
    await v.ch.send({ type: 'broadcast', event: 'cursor-move', payload: { x: 5, y: 6, name: 'Vic' } });
    await until(() => a.got.broadcasts.some((m) => m.event === 'cursor-move'), 'the viewer\'s cursor');
    assert.deepEqual(a.got.broadcasts.map((m) => [m.event, m.payload.sender]), [['cursor-move', viewer.user.id]]);
  });

  test('no access, no join: the client reports the refusal', async () => {
    const cases = [
      ['a stranger', () => window(stranger), /no access to this project/],
      ['no signed-in user', async () => { const c = realtimeClient(server); open.push(c); return c; }, /no access/],
      ['a forged token', async () => {
        const forged = owner.session.access_token.replace(/.{6}$/, 'AAAAAA');
        const c = realtimeClient(server, { accessToken: forged });
        open.push(c);
        return c;
      }, /invalid access token/],
      ['an unknown project', () => window(owner), /no access to this project/, '00000000-0000-4000-8000-000000000000'],
      ['a token whose session was signed out', async () => {
        const gone = await signIn(server, editor);
        const { data } = await gone.auth.getSession();
        const { error } = await gone.auth.signOut({ scope: 'local' });
        assert.equal(error, null);
        const c = realtimeClient(server, { accessToken: data.session.access_token });
        open.push(c);
        return c;
      }, /session has ended/],
    ];
    const a = await join(await window(owner), pid);
    for (const [name, make, message, project] of cases) {
      const c = await make();
      const s = await join(c, project || pid, { expectStatus: 'CHANNEL_ERROR' });
      assert.match(s.got.errors[0], message, name);
      await c.removeAllChannels();
    }
    // None of them was ever in the room.
    assert.equal(a.got.joins.length, 0);
  });

  test('presence: one record per window, joins and leaves as diffs, full state on join', async () => {
    const a = await join(await window(editor), pid);
    await a.ch.track({ user_id: editor.user.id, display_name: 'Eddie', cursor_x: null });
    const w1 = await join(await window(owner), pid, { presenceKey: owner.user.id });
    const w2 = await join(await window(owner), pid, { presenceKey: owner.user.id });
    // The editor's record was there before the owner's windows joined: it comes in their state.
    await until(() => w1.ch.presenceState()[editor.user.id], 'the state on join');
    await w1.ch.track({ user_id: owner.user.id, display_name: 'Ann', window: 1 });
    await w2.ch.track({ user_id: 'someone-else', display_name: 'Ann', window: 2 });

    const ownerRecords = (s) => (s.ch.presenceState()[owner.user.id] || []);
    await until(() => ownerRecords(a).length === 2, 'two records under one key');
    assert.deepEqual(ownerRecords(a).map((r) => r.window).sort(), [1, 2]);
    // A record always names the socket's user.
    assert.ok(ownerRecords(a).every((r) => r.user_id === owner.user.id));
    assert.ok(a.got.joins.some((e) => e.key === owner.user.id && e.newPresences.length === 1));
    await until(() => ownerRecords(w1).length === 2 && w1.ch.presenceState()[editor.user.id], 'the owner\'s view');

    await w2.ch.untrack();
    const leave = await until(() => a.got.leaves.find((e) => e.key === owner.user.id), 'the leave');
    assert.deepEqual(leave.leftPresences.map((r) => r.window), [2]);
    assert.deepEqual(ownerRecords(a).map((r) => r.window), [1]);

    // Leaving the channel takes the window's record with it.
    await w1.ch.unsubscribe();
    await until(() => ownerRecords(a).length === 0 && !a.ch.presenceState()[owner.user.id], 'the last record to go');
  });

  test('a window that vanishes without leaving goes after the heartbeat time-out', async () => {
    const a = await join(await window(editor), pid);
    await a.ch.track({ user_id: editor.user.id, display_name: 'Eddie' });
    const peer = spawn(process.execPath, [path.join(__dirname, 'realtime-peer.js')], {
      env: { ...process.env, URL: server.url, ANON_KEY: server.anonKey, EMAIL: owner.email, PASSWORD: owner.password, PROJECT: pid },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    try {
      await until(() => (a.ch.presenceState()[owner.user.id] || []).length === 1, 'the peer\'s record');
      // Frozen, not closed: its connection stays open but answers nothing any more.
      peer.kill('SIGSTOP');
      const stoppedAt = Date.now();
      const leave = await until(() => a.got.leaves.find((e) => e.key === owner.user.id), 'the peer to leave', 15000);
      assert.equal(leave.leftPresences[0].display_name, 'Peer');
      assert.ok(Date.now() - stoppedAt >= HEARTBEAT_TIMEOUT_MS / 2, 'left on the time-out, not at once');
      assert.equal(a.ch.presenceState()[owner.user.id], undefined);
    } finally {
      peer.kill('SIGKILL');
      peer.kill('SIGCONT');
    }
  });

  test('malformed frames are ignored and the socket goes on serving', async () => {
    const ws = new WebSocket(`${server.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${server.anonKey}&vsn=2.0.0`);
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const replies = [];
    ws.on('message', (data, binary) => { if (!binary) replies.push(JSON.parse(data)); });
    const topic = `realtime:project:${pid}`;
    const binaryPush = (parts, encoding = 1) => Buffer.concat([Buffer.from([3, ...parts.slice(0, 5).map((p) => p.length), encoding]), ...parts]);
    const frames = [
      'not json', '{}', '[1,2]', '[null,"1",7,"phx_join",{}]', JSON.stringify([null, '2', topic, 'phx_join', 'x']),
      JSON.stringify([null, '3', topic, 'phx_join', { config: 'x', access_token: 5 }]),
      JSON.stringify([null, '4', topic, 'phx_join', { config: { broadcast: { self: 'yes', ack: 1 } }, access_token: [] }]),
      JSON.stringify([null, '5', topic, 'broadcast', { type: 'broadcast', event: 'item-create', payload: 1 }]),
      '['.repeat(5000) + ']'.repeat(5000),
      Buffer.from([3, 9, 9]), Buffer.from([9, 0, 0, 0, 0, 0, 1]),
      binaryPush([Buffer.from(''), Buffer.from(''), Buffer.from([0xff, 0xfe]), Buffer.from('item-create'), Buffer.from(''), Buffer.from('{}')]),
      binaryPush([Buffer.from(''), Buffer.from(''), Buffer.from(topic), Buffer.from('item-create'), Buffer.from(''), Buffer.from('{"a":')]),
      binaryPush([Buffer.from(''), Buffer.from(''), Buffer.from(topic), Buffer.from('x'), Buffer.from(''), Buffer.from('raw')], 0),
    ];
    for (const f of frames) ws.send(f);
    ws.send(JSON.stringify([null, '99', 'phoenix', 'heartbeat', {}]));
    const hb = await until(() => replies.find((r) => r[1] === '99'), 'the heartbeat reply');
    assert.deepEqual(hb, [null, '99', 'phoenix', 'phx_reply', { status: 'ok', response: {} }]);
    // The joins without a usable token were refused, not half-made.
    for (const ref of ['2', '3', '4']) {
      const r = replies.find((x) => x[1] === ref);
      assert.equal(r && r[4].status, 'error', `join ${ref}`);
    }
    ws.close();
  });

  test('a channel send before joining goes through the HTTP broadcast endpoint, sender checked', async () => {
    const b = await join(await window(editor), pid);
    const c = await window(owner);
    const idle = c.channel(`project:${pid}`, { config: { broadcast: { self: false } } });
    const warn = console.warn;
    console.warn = () => {};
    try {
      assert.equal(await idle.send({ type: 'broadcast', event: 'item-delete', payload: { itemId: 'x', sender: 'forged' } }), 'ok');
    } finally {
      console.warn = warn;
    }
    const [m] = await until(() => b.got.broadcasts.length && b.got.broadcasts, 'the fallback message');
    assert.deepEqual([m.event, m.payload], ['item-delete', { itemId: 'x', sender: owner.user.id }]);

    // A stranger is refused there too.
    const s = await window(stranger);
    const res = await fetch(`${server.url}/realtime/v1/api/broadcast`, {
      method: 'POST',
      headers: { apikey: server.anonKey, Authorization: `Bearer ${(await s.auth.getSession()).data.session.access_token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: [{ topic: `project:${pid}`, event: 'item-delete', payload: { itemId: 'y' } }] }),
    });
    assert.equal(res.status, 403);
  });
});

describe('rate limit and slow subscribers', () => {
  let server;
  let owner;
  let pid;
  const open = [];
  before(async () => {
    server = await startServer({ env: { PINWHIRL_REALTIME_MESSAGES_PER_SECOND: '10',
      PINWHIRL_REALTIME_MAX_OUTBOUND_BYTES: String(256 * 1024) } });
    owner = await newUser(server, 'rt-rate');
    pid = await shareProject(owner);
  });
  after(async () => {
    await closeAll(open);
    await server.stop();
  });

  test('a burst past the per-connection limit gets a system error naming the rate limit', async () => {
    const c = await signIn(server, owner);
    open.push(c);
    const other = await signIn(server, owner);
    open.push(other);
    const a = await join(c, pid);
    const b = await join(other, pid);
    for (let i = 0; i < 30; i++) a.ch.send({ type: 'broadcast', event: 'cursor-move', payload: { x: i, y: i } });
    const sys = await until(() => a.got.system[0], 'the system error');
    assert.equal(sys.status, 'error');
    assert.match(sys.message, /rate limit/);
    // What came within the limit was delivered; the rest was not.
    await until(() => b.got.broadcasts.length >= 5, 'the messages within the limit');
    assert.ok(b.got.broadcasts.length < 30);
    assert.equal(b.got.system.length, 0);
  });

  test('a subscriber that stops reading is disconnected once its queue passes the limit', async () => {
    const sender = await signIn(server, owner);
    open.push(sender);
    const a = await join(sender, pid);
    // The slow one speaks the protocol by hand so that its reading can be stopped.
    const token = (await sender.auth.getSession()).data.session.access_token;
    const ws = new WebSocket(`${server.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${server.anonKey}&vsn=1.0.0`);
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const topic = `realtime:project:${pid}`;
    const replies = [];
    ws.on('message', (data) => { const m = JSON.parse(data); if (m.event === 'phx_reply') replies.push(m); });
    ws.send(JSON.stringify({ topic, event: 'phx_join', ref: '1', join_ref: '1', payload: { config: { broadcast: { self: false } }, access_token: token } }));
    await until(() => replies.find((r) => r.ref === '1'), 'the slow join');
    ws.send(JSON.stringify({ topic, event: 'presence', ref: '2', join_ref: '1', payload: { type: 'presence', event: 'track', payload: { display_name: 'Slow' } } }));
    await until(() => (a.ch.presenceState()[owner.user.id] || []).some((r) => r.display_name === 'Slow'), 'the slow record');
    ws._socket.pause();

    const big = 'x'.repeat(400 * 1024);
    for (let i = 0; i < 40 && !a.got.leaves.length; i++) {
      await a.ch.send({ type: 'broadcast', event: 'item-update', payload: { itemId: `n${i}`, changes: { text: big } } });
      await new Promise((r) => setTimeout(r, 120)); // within the message rate
    }
    const leave = await until(() => a.got.leaves.find((e) => e.leftPresences.some((r) => r.display_name === 'Slow')),
      'the slow subscriber to be dropped');
    assert.ok(leave);
    ws.terminate();
  });
});

describe('token expiry and refresh', () => {
  const TOKEN_SECONDS = 4;
  let server;
  let owner, editor;
  let pid;
  const open = [];
  before(async () => {
    server = await startServer({ env: { PINWHIRL_ACCESS_TOKEN_SECONDS: String(TOKEN_SECONDS) } });
    owner = await newUser(server, 'rt-exp-owner');
    editor = await newUser(server, 'rt-exp-editor');
    pid = await shareProject(owner, { editors: [editor] });
  });
  after(async () => {
    await closeAll(open);
    await server.stop();
  });

  const tokenOf = async (c) => (await c.auth.getSession()).data.session;

  test('an expired token ends the subscription; a refreshed one keeps the socket', async () => {
    // The owner's window takes its token from a session that the auth client refreshes as it
    // nears expiry (the library asks at every heartbeat); the editor's keeps its first token.
    const live = (authClient, seen) => realtimeClient(server, {
      accessToken: async () => { const t = (await tokenOf(authClient)).access_token; seen.add(t); return t; },
    });
    const ownerAuth = await signIn(server, owner);
    const editorAuth = await signIn(server, editor);
    const first = await tokenOf(ownerAuth);
    const ownerTokens = new Set();
    const ownerClient = live(ownerAuth, ownerTokens);
    const editorClient = realtimeClient(server, { accessToken: (await tokenOf(editorAuth)).access_token });
    open.push(ownerAuth, editorAuth, ownerClient, editorClient);
    const a = await join(ownerClient, pid);
    const e = await join(editorClient, pid);
    const socket = ownerClient.realtime.socketAdapter.getSocket().conn;

    await until(() => e.got.statuses.includes('CLOSED'), 'the editor\'s channel to close', 12000);
    assert.match(e.got.system.map((m) => m.message).join(' '), /access token has expired/);
    await until(() => Date.now() / 1000 > first.expires_at + 1.5, 'the first token to be past', 12000);
    assert.ok(ownerTokens.size >= 2, 'the owner\'s token was refreshed');
    assert.equal(a.ch.state, 'joined');
    assert.equal(a.got.statuses.includes('CLOSED'), false);
    assert.equal(ownerClient.realtime.socketAdapter.getSocket().conn, socket, 'the same socket');

    // Still a live member: a fresh window of the editor reaches the owner and back.
    const fresh = live(await signIn(server, editor), new Set());
    open.push(fresh);
    const f = await join(fresh, pid);
    await f.ch.send({ type: 'broadcast', event: 'item-create', payload: { itemId: 'after', type: 'note', data: {} } });
    await until(() => a.got.broadcasts.some((m) => m.payload.itemId === 'after'), 'the owner to receive');
    await a.ch.send({ type: 'broadcast', event: 'cursor-move', payload: { x: 1, y: 1 } });
    await until(() => f.got.broadcasts.some((m) => m.event === 'cursor-move' && m.payload.sender === owner.user.id), 'the editor to receive');
  });

  test('a refreshed token must be valid and of the same user', async () => {
    const ownerToken = (await tokenOf(await signIn(server, owner))).access_token;
    const editorToken = (await tokenOf(await signIn(server, editor))).access_token;
    for (const [name, replacement, message] of [
      ['another user\'s token', editorToken, /another user/],
      ['a forged token', ownerToken.slice(0, -4) + 'AAAA', /invalid access token/],
    ]) {
      let token = ownerToken;
      const c = realtimeClient(server, { accessToken: async () => token });
      open.push(c);
      const a = await join(c, pid);
      token = replacement;
      await c.realtime.setAuth();
      await until(() => a.got.statuses.includes('CLOSED'), `${name}: the channel to close`);
      assert.match(a.got.system.map((m) => m.message).join(' '), message, name);
    }
  });
});
