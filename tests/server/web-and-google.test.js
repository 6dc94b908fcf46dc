'use strict';
// The development Google flow (fragment and code), the web pages, CORS and request limits.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { startServer, client, ROOT } = require('./helpers');

// Opens the identity page as a browser would: its form fields and the cookie it was given.
async function openIdentityPage(server, authorizeUrl) {
  const first = await fetch(authorizeUrl, { redirect: 'manual' });
  assert.equal(first.status, 302);
  const page = await fetch(new URL(first.headers.get('location'), server.url));
  const html = await page.text();
  assert.match(html, /Choose a test identity/);
  const field = (name) => /name="NAME" value="([^"]*)"/.source.replace('NAME', name);
  const fields = {};
  for (const name of ['redirect_to', 'flow', 'form_token']) fields[name] = new RegExp(field(name)).exec(html)[1].replace(/&amp;/g, '&');
  const cookie = /^([^;]*)/.exec(page.headers.get('set-cookie'))[1];
  assert.match(page.headers.get('set-cookie'), /HttpOnly; SameSite=Strict/);
  return { fields, cookie };
}

function submitIdentity(server, fields, cookie, extra) {
  return fetch(`${server.url}/auth/v1/dev-identity`, {
    method: 'POST', redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...(cookie ? { Cookie: cookie } : {}) },
    body: new URLSearchParams({ ...fields, ...extra }),
  });
}

async function chooseIdentity(server, authorizeUrl, email, name) {
  const { fields, cookie } = await openIdentityPage(server, authorizeUrl);
  const res = await submitIdentity(server, fields, cookie, { email, full_name: name });
  assert.equal(res.status, 302);
  return res.headers.get('location');
}

test('development Google sign-in', async (t) => {
  const server = await startServer({ env: { PINWHIRL_DEV_IDENTITY_PROVIDER: 'true' } });
  t.after(() => server.stop());

  await t.test('a choice is accepted only from a form this server gave to the same browser', async () => {
    const authorize = `${server.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('pinwhirl://auth/callback')}`;
    const { fields, cookie } = await openIdentityPage(server, authorize);
    const other = await openIdentityPage(server, authorize);
    const elsewhere = await openIdentityPage(server, `${server.url}/auth/v1/authorize?provider=google`);
    const choice = { email: 'cleo@dev-identity.pinwhirl.test', full_name: 'Cleo' };
    const cases = [
      ['no token', { ...fields, form_token: '' }, cookie],
      ['no cookie', fields, ''],
      ['another browser\'s cookie', fields, other.cookie],
      ['a forged token', { ...fields, form_token: `${fields.form_token.split('.')[0]}.AAAA` }, cookie],
      ['a later expiry on the same signature', { ...fields, form_token: fields.form_token.replace(/^\d+/, (n) => String(Number(n) + 1000)) }, cookie],
      ['a token of a form for another redirect', { ...fields, form_token: elsewhere.fields.form_token }, elsewhere.cookie],
      ['another flow than the form\'s', { ...fields, flow: 'code' }, cookie],
    ];
    for (const [name, form, withCookie] of cases) {
      const res = await submitIdentity(server, form, withCookie, choice);
      assert.equal(res.status, 403, name);
      assert.match(await res.text(), /did not come from this server/, name);
    }
    const ok = await submitIdentity(server, fields, cookie, choice);
    assert.equal(ok.status, 302);
    assert.match(ok.headers.get('location'), /^pinwhirl:\/\/auth\/callback#access_token=/);
  });

  await t.test('browser flow: redirect to redirect_to with the session in the fragment', async () => {
    const c = client(server);
    const target = `${server.url}/canvas/index.html`;
    const { data } = await c.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: target, skipBrowserRedirect: true,
      queryParams: { prompt: 'select_account', access_type: 'offline' } } });
    const location = await chooseIdentity(server, data.url, 'ada@dev-identity.pinwhirl.test', 'Ada Tester');
    assert.ok(location.startsWith(`${target}#access_token=`));
    const params = new URLSearchParams(location.split('#')[1]);
    assert.ok(Number(params.get('expires_at')) > Date.now() / 1000);
    const { data: session, error } = await c.auth.setSession({ access_token: params.get('access_token'), refresh_token: params.get('refresh_token') });
    assert.equal(error, null);
    assert.equal(session.user.email, 'ada@dev-identity.pinwhirl.test');
    assert.equal(session.user.user_metadata.full_name, 'Ada Tester');
    assert.ok(session.user.email_confirmed_at);
  });

  await t.test('desktop flow through the relay page, with a code redeemed without a verifier', async () => {
    const relay = `${server.url}/support/desktop-oauth-callback.html?deep_link=${encodeURIComponent('pinwhirl://auth/callback')}`;
    const authorize = `${server.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(relay)}&flow=code&skip_http_redirect=true`;
    const location = await chooseIdentity(server, authorize, 'ben@dev-identity.pinwhirl.test', 'Ben');
    const url = new URL(location);
    assert.equal(url.pathname, '/support/desktop-oauth-callback.html');
    assert.equal(url.searchParams.get('deep_link'), 'pinwhirl://auth/callback');
    const code = url.searchParams.get('code');
    const c = client(server);
    const { data, error } = await c.auth.exchangeCodeForSession(code);
    assert.equal(error, null);
    assert.equal(data.session.user.email, 'ben@dev-identity.pinwhirl.test');
    const again = await client(server).auth.exchangeCodeForSession(code);
    assert.equal(again.error?.status, 404, 'a code works once');
    assert.equal(again.error.code, 'flow_state_not_found');
    const relayPage = await fetch(relay);
    assert.equal(relayPage.status, 200);
    assert.match(await relayPage.text(), /desktop-oauth-callback\.js/);
  });

  await t.test('redirects outside the allow-list and password accounts are refused', async () => {
    const bad = await fetch(`${server.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('https://evil.example/')}`, { redirect: 'manual' });
    assert.equal(bad.status, 400);
    assert.match((await bad.json()).msg, /redirect/);
    const c = client(server);
    await c.auth.signUp({ email: 'pw@example.test', password: 'secret123' });
    const location = await chooseIdentity(server, `${server.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('pinwhirl://auth/callback')}`,
      'pw@example.test', 'Impostor');
    assert.match(location, /^pinwhirl:\/\/auth\/callback\?error=access_denied/);
  });
});

test('the provider is off unless a setting turns it on, also on a loopback address', async () => {
  for (const env of [{}, { PINWHIRL_DEV_IDENTITY_PROVIDER: 'false' }]) {
    const server = await startServer({ env });
    try {
      const res = await fetch(`${server.url}/auth/v1/authorize?provider=google`, { redirect: 'manual' });
      assert.equal(res.status, 400, JSON.stringify(env));
      const page = await fetch(`${server.url}/auth/v1/dev-identity?redirect_to=${encodeURIComponent(`${server.url}/canvas/index.html`)}`);
      assert.equal(page.status, 404, JSON.stringify(env));
      const submit = await fetch(`${server.url}/auth/v1/dev-identity`, { method: 'POST', redirect: 'manual',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'email=a%40b.test' });
      assert.equal(submit.status, 404, JSON.stringify(env));
      const settings = await (await fetch(`${server.url}/auth/v1/settings`, { headers: { apikey: server.anonKey } })).json();
      assert.equal(settings.external.google, false);
    } finally {
      await server.stop();
    }
  }
});

test('web pages, CORS and limits', async (t) => {
  const server = await startServer({ env: { PINWHIRL_MAX_JSON_BODY_BYTES: '200000', PINWHIRL_MAX_JSON_DEPTH: '20' } });
  t.after(() => server.stop());

  await t.test('root and shared links lead to the board; manifest and config are served; unknown paths 404', async () => {
    const root = await fetch(`${server.url}/?project=11111111-1111-4111-8111-111111111111`, { redirect: 'manual' });
    assert.equal(root.status, 302);
    assert.equal(root.headers.get('location'), '/canvas/index.html?project=11111111-1111-4111-8111-111111111111');
    const manifest = await (await fetch(`${server.url}/update/latest.json`)).json();
    assert.equal(manifest.version, '1.4.0');
    const config = await (await fetch(`${server.url}/cloud-config.js`)).text();
    assert.ok(config.includes(server.anonKey) && config.includes(server.url));
    for (const p of ['/nope', '/canvas/../server/src/main.cpp', '/canvas/%2e%2e/tools/run.sh', '/data/jwt_secret', '/node_modules/x']) {
      assert.equal((await fetch(server.url + p)).status, 404, p);
    }
  });

  await t.test('folder addresses: /canvas/ serves the board, /canvas leads there, nothing outside the web root', async () => {
    const board = fs.readFileSync(path.join(ROOT, 'canvas', 'index.html'), 'utf8');
    const folder = await fetch(`${server.url}/canvas/`);
    assert.equal(folder.status, 200);
    assert.match(folder.headers.get('content-type'), /^text\/html/);
    assert.ok(folder.headers.get('content-security-policy'));
    assert.equal(await folder.text(), board);
    // Without the slash the page's relative links would miss the folder: redirect, keeping the query.
    const bare = await fetch(`${server.url}/canvas?project=11111111-1111-4111-8111-111111111111`, { redirect: 'manual' });
    assert.equal(bare.status, 302);
    assert.equal(bare.headers.get('location'), '/canvas/?project=11111111-1111-4111-8111-111111111111');
    const followed = await fetch(`${server.url}/canvas`);
    assert.equal(followed.url, `${server.url}/canvas/`);
    assert.equal(await followed.text(), board);
    // Sent as written (fetch would fold the dot segments away before sending).
    const rawStatus = (p) => new Promise((resolve, reject) => {
      http.get(`${server.url}${p}`, { path: p }, (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
    });
    for (const p of ['/canvas/js/', '/canvas/js', '/canvas/../', '/canvas/../canvas/', '/canvas/%2e%2e/', '/canvas/%2e%2e',
      '/canvas/..%2f', '/server/', '/server', '/data/', '/tests/server', '/canvas//', '//canvas/', '/canvas/./']) {
      assert.equal(await rawStatus(p), 404, p);
    }
  });

  await t.test('CORS answers the desktop asset origin and not strangers', async () => {
    const pre = await fetch(`${server.url}/rest/v1/projects`, { method: 'OPTIONS', headers: {
      Origin: 'pinwhirl-asset://app', 'Access-Control-Request-Method': 'PATCH',
      'Access-Control-Request-Headers': 'authorization, apikey, content-type, x-client-info, prefer, content-profile' } });
    assert.equal(pre.headers.get('access-control-allow-origin'), 'pinwhirl-asset://app');
    assert.match(pre.headers.get('access-control-allow-methods'), /PATCH/);
    assert.match(pre.headers.get('access-control-allow-headers'), /x-supabase-api-version/);
    const other = await fetch(`${server.url}/rest/v1/projects`, { method: 'OPTIONS', headers: { Origin: 'https://evil.example' } });
    assert.equal(other.headers.get('access-control-allow-origin'), null);
  });

  await t.test('oversize and deeply nested bodies get clear errors and the server stays up', async () => {
    const c = client(server);
    const { data } = await c.auth.signUp({ email: 'limits@example.test', password: 'secret123' });
    const headers = { Authorization: `Bearer ${data.session.access_token}`, apikey: server.anonKey, 'Content-Type': 'application/json' };
    const big = await fetch(`${server.url}/rest/v1/rpc/get_server_time`, { method: 'POST', headers, body: JSON.stringify({ x: 'a'.repeat(300000) }) });
    assert.equal(big.status, 413);
    const deep = await fetch(`${server.url}/rest/v1/rpc/get_server_time`, { method: 'POST', headers, body: '['.repeat(5000) + ']'.repeat(5000) });
    assert.equal(deep.status, 400);
    assert.match((await deep.json()).message, /nested too deeply/);
    const broken = await fetch(`${server.url}/rest/v1/rpc/get_server_time`, { method: 'POST', headers, body: '{"a":' });
    assert.equal(broken.status, 400);
    const own = await c.from('projects').insert({ user_id: data.user.id, name: 'Limits' }).select('id').single();
    const wrongType = await c.rpc('batch_upsert_items', { p_project_id: own.data.id, p_items: 'not a list' });
    assert.equal(wrongType.status, 400);
    assert.equal(wrongType.error.code, '22023');
    assert.equal(wrongType.error.message, 'p_items must be a list of items');
    assert.equal((await fetch(`${server.url}/health`)).status, 200);
  });
});
