'use strict';
// Sign-in over TLS with a certificate generated for the test: the real client library, in a
// Node process that trusts only that certificate, signs up, signs in and reads its profile.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, ROOT } = require('./helpers');

const CLIENT = `
const { createClient } = require(${JSON.stringify(require.resolve('@supabase/supabase-js'))});
(async () => {
  const [url, key] = process.argv.slice(1);
  try {
    await fetch(url + '/health');
  } catch (e) {
    console.log(JSON.stringify({ failed: String((e.cause && (e.cause.code || e.cause.message)) || e) }));
    return;
  }
  const c = createClient(url, key, { auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class NoSocket {} } });
  const email = 'tls-' + process.pid + '@example.test';
  const up = await c.auth.signUp({ email, password: 'correct horse 1' });
  const wrong = await c.auth.signInWithPassword({ email, password: 'not the password' });
  const signIn = await c.auth.signInWithPassword({ email, password: 'correct horse 1' });
  const profile = await c.from('profiles').select('email').eq('id', signIn.data.user.id).single();
  console.log(JSON.stringify({ up: up.error && up.error.message, wrong: wrong.error && [wrong.error.status, wrong.error.code],
    token: Boolean(signIn.data.session && signIn.data.session.access_token), email, profile: profile.data }));
})();
`;

function runClient(url, anonKey, ca) {
  const env = { PATH: process.env.PATH, ...(ca ? { NODE_EXTRA_CA_CERTS: ca } : {}) };
  const out = execFileSync(process.execPath, ['-e', CLIENT, url, anonKey], { env, cwd: ROOT, encoding: 'utf8' });
  return JSON.parse(out.trim().split('\n').pop());
}

test('sign-in over TLS with a generated certificate', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-tls-'));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const server = await startServer({ env: { PINWHIRL_TLS_CERTIFICATE_FILE: cert, PINWHIRL_TLS_PRIVATE_KEY_FILE: key } });
  try {
    assert.ok(server.url.startsWith('https://'));
    const got = runClient(server.url, server.anonKey, cert);
    assert.deepEqual(got, { up: null, wrong: [400, 'invalid_credentials'], token: true, email: got.email,
      profile: { email: got.email } });
    // A client that does not trust the certificate gets no answer at all.
    const untrusting = runClient(server.url, server.anonKey, null);
    assert.match(untrusting.failed, /SELF_SIGNED|CERT/);
    // Plain HTTP on the TLS port is not served.
    await assert.rejects(fetch(server.url.replace('https:', 'http:') + '/health'));
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
