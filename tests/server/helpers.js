// Starts a real pinwhirl-server on a free port with a fresh data folder, and makes clients
// of the real client library against it.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { createClient } = require('@supabase/supabase-js');

const ROOT = path.resolve(__dirname, '..', '..');
const BINARY = path.join(ROOT, process.env.BUILD || 'build', 'server', 'pinwhirl-server');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// GET /health answers 200; over TLS trusting only the server's own certificate `ca`.
function healthy(url, ca) {
  if (!ca) return fetch(`${url}/health`).then((res) => res.ok);
  return new Promise((resolve, reject) => {
    https.get(`${url}/health`, { ca }, (res) => { res.resume(); resolve(res.statusCode === 200); }).on('error', reject);
  });
}

async function waitForHealth(url, proc, tries = 200, ca) {
  for (let i = 0; i < tries; i++) {
    if (proc.exitCode !== null) throw new Error(`server exited early with ${proc.exitCode}`);
    try {
      if (await healthy(url, ca)) return;
    } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('server did not come up');
}

/**
 * Starts the server. `env` adds PINWHIRL_* settings; `dataDir` reuses a folder (restart tests);
 * With PINWHIRL_TLS_CERTIFICATE_FILE in `env` it serves HTTPS (url starts https://).
 * `wrap` runs it under another program (a profiler: ['valgrind', '--tool=callgrind', ...]).
 * Resolves with { url, anonKey, dataDir, proc, stop(), kill() }.
 */
async function startServer({ env = {}, dataDir, wrap = [] } = {}) {
  const dir = dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-server-test-'));
  const port = await freePort();
  const [program, ...args] = [...wrap, BINARY];
  const proc = spawn(program, args, {
    env: {
      PATH: process.env.PATH,
      PINWHIRL_PORT: String(port),
      PINWHIRL_DATA_DIR: dir,
      PINWHIRL_WEB_ROOT: ROOT,
      PINWHIRL_SIGN_IN_ATTEMPTS_PER_WINDOW: '1000',
      PINWHIRL_SIGN_UPS_PER_ADDRESS: '1000',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const certificate = env.PINWHIRL_TLS_CERTIFICATE_FILE;
  const url = `${certificate ? 'https' : 'http'}://127.0.0.1:${port}`;
  await waitForHealth(url, proc, wrap.length ? 2400 : 200, certificate && fs.readFileSync(certificate));
  for (let i = 0; i < 100 && !/Anonymous key: (\S+)/.test(out); i++) await new Promise((r) => setTimeout(r, 20));
  const anonKey = /Anonymous key: (\S+)/.exec(out)[1];
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  return {
    url, anonKey, dataDir: dir, proc,
    output: () => out,
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM');
      await exited;
    },
    async kill() {
      if (proc.exitCode === null) proc.kill('SIGKILL');
      await exited;
    },
  };
}

function client(server) {
  return createClient(server.url, server.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, flowType: 'implicit' },
    // Node 20 has no WebSocket; these tests never open a channel.
    realtime: { transport: class NoSocket {} },
  });
}

let counter = 0;
/** A fresh signed-in user: { client, user, session, email, password }. */
async function newUser(server, name = 'user') {
  const email = `${name}-${process.pid}-${++counter}@example.test`;
  const password = 'correct horse 1';
  const c = client(server);
  const { data, error } = await c.auth.signUp({ email, password });
  if (error) throw error;
  return { client: c, user: data.user, session: data.session, email, password };
}

module.exports = { startServer, client, newUser, BINARY, ROOT };
