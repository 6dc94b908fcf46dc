'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { createClient } = require('@supabase/supabase-js');
const { startServer, client, newUser } = require('./helpers');

// A client that presents a fixed access token, as someone replaying a copied token would.
function replaying(server, token) {
  return createClient(server.url, server.anonKey, {
    global: { headers: { Authorization: `Bearer ${token}` } },
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: class NoSocket {} },
  });
}

test('password accounts through the client library', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());

  await t.test('sign-up without confirmation returns a session with expires_at and creates the profile', async () => {
    const { client: c, user, session } = await newUser(server, 'plain');
    assert.ok(session.access_token && session.refresh_token);
    const now = Math.floor(Date.now() / 1000);
    assert.ok(session.expires_at > now + 600 && session.expires_at <= now + 3700);
    assert.equal(session.user.id, user.id);
    const { data: profile, error } = await c.from('profiles').select('*').eq('id', user.id).single();
    assert.equal(error, null);
    assert.equal(profile.email, user.email);
    assert.equal(profile.account_visibility, 'public');
    assert.deepEqual(profile.followed_public_project_ids, []);
  });

  await t.test('the service message reaches the client for bad sign-ins and sign-ups', async () => {
    const { email } = await newUser(server, 'wrongpw');
    const c = client(server);
    const cases = [
      [() => c.auth.signInWithPassword({ email, password: 'not it at all' }), 'Invalid login credentials', 400],
      [() => c.auth.signInWithPassword({ email: 'nobody@example.test', password: 'whatever1' }), 'Invalid login credentials', 400],
      [() => c.auth.signUp({ email, password: 'another pw' }), 'User already registered', 422],
      [() => c.auth.signUp({ email: 'short@example.test', password: '123' }), 'Password should be at least 6 characters.', 422],
      [() => c.auth.signUp({ email: 'not-an-address', password: '1234567' }), 'Unable to validate email address: invalid format', 400],
    ];
    for (const [call, message, status] of cases) {
      const { data, error } = await call();
      assert.equal(error?.message, message);
      assert.equal(error.status, status);
      assert.equal(data.session, null);
    }
  });

  await t.test('refresh rotates, tolerates a quick reuse, and getUser follows logout', async () => {
    const { client: c, email, password } = await newUser(server, 'refresh');
    const { data: signIn } = await c.auth.signInWithPassword({ email, password });
    const first = signIn.session.refresh_token;
    const { data: r1, error: e1 } = await c.auth.refreshSession();
    assert.equal(e1, null);
    assert.notEqual(r1.session.refresh_token, first);
    // A second window still holding the old token within the reuse window gets a session too.
    const other = client(server);
    const { data: r2, error: e2 } = await other.auth.refreshSession({ refresh_token: first });
    assert.equal(e2, null);
    assert.ok(r2.session.access_token);

    const token = r1.session.access_token;
    assert.equal((await c.auth.getUser(token)).data.user.email, email);
    await c.auth.signOut(); // global by default: every session of the user ends
    const after = await c.auth.getUser(token);
    assert.equal(after.data.user, null);
    // The library turns the server's 403 "session_not_found" into its own session-missing error.
    assert.equal(after.error.name, 'AuthSessionMissingError');
    const raw = await fetch(`${server.url}/auth/v1/user`, { headers: { Authorization: `Bearer ${token}`, apikey: server.anonKey } });
    assert.equal(raw.status, 403);
    assert.equal((await raw.json()).code, 'session_not_found');
    const { error: e3 } = await other.auth.refreshSession({ refresh_token: r2.session.refresh_token });
    assert.match(e3.message, /Invalid Refresh Token/);
  });

  await t.test('local sign-out ends only that session', async () => {
    const { email, password } = await newUser(server, 'local');
    const a = client(server);
    const b = client(server);
    const { data: sa } = await a.auth.signInWithPassword({ email, password });
    const { data: sb } = await b.auth.signInWithPassword({ email, password });
    await a.auth.signOut({ scope: 'local' });
    assert.ok((await b.auth.getUser(sb.session.access_token)).data.user);
    assert.equal((await b.auth.getUser(sa.session.access_token)).data.user, null);
  });

  await t.test('a signed-out access token is refused by tables, procedures and functions at once', async () => {
    const { email, password, user } = await newUser(server, 'ended');
    const [kept, ended, global] = [client(server), client(server), client(server)];
    const keptToken = (await kept.auth.signInWithPassword({ email, password })).data.session.access_token;
    const endedToken = (await ended.auth.signInWithPassword({ email, password })).data.session.access_token;
    const calls = [
      ['select', (c) => c.from('profiles').select('id').eq('id', user.id), 200],
      ['insert', (c) => c.from('projects').insert({ user_id: user.id, name: 'X', storage_path: `${user.id}/X-${Math.random()}.pinwhirl` }), 201],
      ['procedure', (c) => c.rpc('get_server_time'), 200],
      ['function', (c) => c.functions.invoke('export-data'), 200],
    ];
    async function expectAll(c, signedIn, label) {
      for (const [name, call, okStatus] of calls) {
        const res = await call(c);
        if (signedIn) {
          assert.equal(res.error, null, `${label} ${name}`);
          if (res.status !== undefined) assert.equal(res.status, okStatus, `${label} ${name}`);
        } else if (name === 'function') {
          assert.equal(res.error.context.status, 401, `${label} ${name}`);
        } else {
          assert.equal(res.status, 401, `${label} ${name}`);
          assert.equal(res.error.code, 'PGRST301', `${label} ${name}`);
          assert.match(res.error.message, /Session .* does not exist/, `${label} ${name}`);
        }
      }
    }
    await expectAll(ended, true, 'before sign-out');
    await ended.auth.signOut({ scope: 'local' });
    // The library forgets its session on sign-out; the copied token is presented again.
    await expectAll(replaying(server, endedToken), false, 'after local sign-out');
    await expectAll(kept, true, 'the other session');
    await global.auth.signInWithPassword({ email, password });
    await global.auth.signOut();
    await expectAll(replaying(server, keptToken), false, 'after global sign-out');
  });

  await t.test('a refresh token presented long after its rotation ends the whole session', async () => {
    const quick = await startServer({ env: { PINWHIRL_REFRESH_REUSE_SECONDS: '0' } });
    try {
      const { client: c, session } = await newUser(quick, 'reuse');
      const { data: r1 } = await c.auth.refreshSession();
      await new Promise((r) => setTimeout(r, 1100));
      const thief = client(quick);
      const { error } = await thief.auth.refreshSession({ refresh_token: session.refresh_token });
      assert.equal(error.message, 'Invalid Refresh Token: Already Used');
      const { error: e2 } = await client(quick).auth.refreshSession({ refresh_token: r1.session.refresh_token });
      assert.match(e2.message, /Invalid Refresh Token/);
    } finally {
      await quick.stop();
    }
  });

  await t.test('tampered, foreign and anonymous tokens are not users', async () => {
    const { session } = await newUser(server, 'tamper');
    const [h, p, s] = session.access_token.split('.');
    const none = Buffer.from(JSON.stringify({ alg: 'none', typ: 'JWT' })).toString('base64url');
    const claims = JSON.parse(Buffer.from(p, 'base64url').toString());
    claims.sub = '00000000-0000-4000-8000-000000000000';
    const forged = Buffer.from(JSON.stringify(claims)).toString('base64url');
    const c = client(server);
    const cases = [
      [`${none}.${p}.`, 403, 'bad_jwt'],
      [`${h}.${forged}.${s}`, 403, 'bad_jwt'],
      [server.anonKey, 401, 'no_authorization'],
      ['garbage', 403, 'bad_jwt'],
    ];
    for (const [token, status, code] of cases) {
      const { data, error } = await c.auth.getUser(token);
      assert.equal(data.user, null);
      assert.equal(error?.status, status, `token ${token.slice(0, 20)}`);
      assert.equal(error.code, code, `token ${token.slice(0, 20)}`);
    }
  });

  await t.test('failed sign-ins from one address are limited', async () => {
    const limited = await startServer({ env: { PINWHIRL_SIGN_IN_ATTEMPTS_PER_WINDOW: '3' } });
    try {
      const { email, password } = await newUser(limited, 'limited');
      const c = client(limited);
      for (let i = 0; i < 3; i++) {
        const { error } = await c.auth.signInWithPassword({ email, password: 'wrong password' });
        assert.equal(error.message, 'Invalid login credentials');
      }
      const { error } = await c.auth.signInWithPassword({ email, password });
      assert.equal(error.status, 429);
      assert.match(error.message, /Too many sign-in attempts/);
    } finally {
      await limited.stop();
    }
  });
});

test('sign-up with confirmation on: no session until the mailed link is followed', async (t) => {
  const server = await startServer({ env: { PINWHIRL_CONFIRM_SIGNUPS: 'true' } });
  t.after(() => server.stop());
  const c = client(server);
  const email = 'confirm-me@example.test';
  const { data, error } = await c.auth.signUp({ email, password: 'pw123456' });
  assert.equal(error, null);
  assert.equal(data.session, null);
  assert.equal(data.user.email, email);
  const denied = await c.auth.signInWithPassword({ email, password: 'pw123456' });
  assert.equal(denied.error.message, 'Email not confirmed');
  // The same answer for an address that is already registered: sign-up does not reveal accounts.
  const again = await c.auth.signUp({ email, password: 'pw123456' });
  assert.equal(again.error, null);
  assert.equal(again.data.session, null);

  const outbox = path.join(server.dataDir, 'outbox');
  const mails = fs.readdirSync(outbox);
  assert.equal(mails.length, 1);
  assert.equal(fs.statSync(path.join(outbox, mails[0])).mode & 0o077, 0);
  const link = /http\S+/.exec(fs.readFileSync(path.join(outbox, mails[0]), 'utf8'))[0];
  const res = await fetch(link, { redirect: 'manual' });
  assert.equal(res.status, 302);
  assert.match(res.headers.get('location'), /#access_token=/);
  const ok = await c.auth.signInWithPassword({ email, password: 'pw123456' });
  assert.equal(ok.error, null);
  assert.ok(ok.data.session.access_token);
});

test('the JWT secret is generated once, private, and never printed', async () => {
  const server = await startServer();
  const secretFile = path.join(server.dataDir, 'jwt_secret');
  const secret = fs.readFileSync(secretFile, 'utf8').trim();
  assert.equal(fs.statSync(secretFile).mode & 0o777, 0o600);
  await server.stop();
  assert.ok(!server.output().includes(secret));
  const again = await startServer({ dataDir: server.dataDir });
  await again.stop();
  assert.equal(fs.readFileSync(secretFile, 'utf8').trim(), secret);
  assert.equal(again.anonKey, server.anonKey);
});
