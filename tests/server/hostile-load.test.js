'use strict';
// What anyone can throw at the server without an account (oversized and half-sent requests,
// scripted sign-ups, uploads without a session) gets an answer or a closed connection at once,
// and the server keeps serving everyone else.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { startServer, client, newUser } = require('./helpers');

const MiB = 1024 * 1024;

/** Opens a raw connection to the server (optionally from another loopback address). */
function connect(server, localAddress) {
  const { port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: Number(port), localAddress }, () => resolve(socket));
    socket.once('error', reject);
  });
}

/**
 * Sends a request header and at most a first piece of its body, never the rest, and resolves
 * with the parsed answer: { status, headers, body } (or { closed: true } when the server ends
 * the connection without one).
 */
async function headerOnly(server, method, target, headers, firstChunk = '') {
  const socket = await connect(server);
  const lines = [`${method} ${target} HTTP/1.1`, `Host: 127.0.0.1`];
  for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
  socket.write(lines.join('\r\n') + '\r\n\r\n');
  if (firstChunk) socket.write(firstChunk);
  return readAnswer(socket);
}

function readAnswer(socket) {
  return new Promise((resolve) => {
    let data = Buffer.alloc(0);
    const done = (answer) => { socket.destroy(); resolve(answer); };
    socket.on('data', (d) => {
      data = Buffer.concat([data, d]);
      const end = data.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = data.subarray(0, end).toString().split('\r\n');
      const headers = {};
      for (const line of head.slice(1)) {
        const i = line.indexOf(':');
        headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
      }
      const length = Number(headers['content-length'] || 0);
      if (data.length - end - 4 < length) return;
      done({ status: Number(head[0].split(' ')[1]), headers, body: data.subarray(end + 4, end + 4 + length).toString() });
    });
    socket.on('error', () => done({ closed: true }));
    socket.on('end', () => done({ closed: true }));
  });
}

/** Resolves when the server closes the connection (end or reset). */
function closedByServer(socket) {
  return new Promise((resolve) => {
    if (socket.destroyed) return resolve();
    socket.once('end', resolve);
    socket.once('close', resolve);
    socket.once('error', resolve);
    socket.resume();
  });
}

async function waitFor(condition, what) {
  for (let i = 0; i < 400; i++) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

function peakMemoryKiB(server) {
  return Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${server.proc.pid}/status`, 'utf8'))[1]);
}

function archiveForm(name, bytes) {
  const form = new FormData();
  form.append('file', new Blob([bytes], { type: 'application/octet-stream' }), name);
  form.append('fileName', name);
  return form;
}

test('limits decided from the header, before any body is read', async (t) => {
  const server = await startServer({ env: { PINWHIRL_MAX_ARCHIVE_BYTES: String(64 * MiB) } });
  t.after(() => server.stop());
  const owner = await newUser(server, 'header');
  const userAuth = { Authorization: `Bearer ${owner.session.access_token}`, apikey: server.anonKey };
  const anonAuth = { Authorization: `Bearer ${server.anonKey}`, apikey: server.anonKey };

  await t.test('oversized or unauthenticated requests are answered with their body unsent', async () => {
    const json = { 'Content-Type': 'application/json' };
    const cases = [
      // [what, method, target, headers, declared body size, status, code]
      ['upload without a session', 'POST', '/functions/v1/upload-project', { ...anonAuth, 'Content-Type': 'multipart/form-data; boundary=x' }, 300 * MiB, 401, 'UNAUTHORIZED'],
      ['upload with a forged token', 'POST', '/functions/v1/upload-project', { Authorization: 'Bearer a.b.c', 'Content-Type': 'multipart/form-data; boundary=x' }, 300 * MiB, 401, 'UNAUTHORIZED'],
      ['upload over the archive limit', 'POST', '/functions/v1/upload-project', { ...userAuth, 'Content-Type': 'multipart/form-data; boundary=x' }, 300 * MiB, 413, 'PGRST413'],
      ['sign-up of 40 MiB', 'POST', '/auth/v1/signup', { apikey: server.anonKey, ...json }, 40 * MiB, 413, 'PGRST413'],
      ['sign-in of 65 KiB', 'POST', '/auth/v1/token?grant_type=password', { apikey: server.anonKey, ...json }, 65 * 1024, 413, 'PGRST413'],
      ['anonymous procedure call of 1 MiB', 'POST', '/rest/v1/rpc/get_server_time', { ...anonAuth, ...json }, MiB, 413, 'PGRST413'],
      ['signed-in table batch of 9 MiB', 'POST', '/rest/v1/rpc/batch_upsert_items', { ...userAuth, ...json }, 9 * MiB, 413, 'PGRST413'],
      ['function JSON of 1 MiB', 'POST', '/functions/v1/invite-member', { ...userAuth, ...json }, MiB, 413, 'PGRST413'],
    ];
    for (const [what, method, target, headers, size, status, code] of cases) {
      const answer = await headerOnly(server, method, target, { ...headers, 'Content-Length': String(size) }, '{"email":"');
      assert.equal(answer.status, status, what);
      const body = JSON.parse(answer.body);
      assert.equal(body.code, code, what);
      assert.ok(body.message, what);
    }
  });

  await t.test('a chunked body is cut off at its limit', async () => {
    const socket = await connect(server);
    socket.write('POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n');
    const piece = 'a'.repeat(16 * 1024);
    for (let i = 0; i < 8; i++) socket.write(`${piece.length.toString(16)}\r\n${piece}\r\n`);
    const answer = await readAnswer(socket);
    assert.equal(answer.status, 413);
  });

  await t.test('uploads stream to disk: memory stays flat and the stored file is exact', async () => {
    const before = peakMemoryKiB(server);
    const bytes = Buffer.alloc(48 * MiB);
    for (let i = 0; i < bytes.length; i += 4096) bytes.writeUInt32LE(i, i);
    const { data, error } = await owner.client.functions.invoke('upload-project', { body: archiveForm('Big one.pinwhirl', bytes) });
    assert.equal(error, null);
    assert.equal(data.sizeBytes, bytes.length);
    const growth = peakMemoryKiB(server) - before;
    assert.ok(growth < 24 * 1024, `peak memory grew by ${growth} KiB for a 48 MiB upload`);
    const stored = fs.readFileSync(path.join(server.dataDir, 'files', 'archives', data.path));
    assert.ok(stored.equals(bytes));
    assert.deepEqual(fs.readdirSync(path.join(server.dataDir, 'uploads')), []);
  });

  await t.test('an upload cut off half-way leaves no temporary file', async () => {
    const uploads = path.join(server.dataDir, 'uploads');
    const socket = await connect(server);
    socket.write(`POST /functions/v1/upload-project HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${owner.session.access_token}\r\n` +
      'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 4000000\r\n\r\n--b\r\n' +
      'Content-Disposition: form-data; name="file"; filename="a.pinwhirl"\r\n\r\n' + 'x'.repeat(100000));
    await waitFor(() => fs.readdirSync(uploads).length === 1, 'the upload to start');
    socket.destroy();
    await waitFor(() => fs.readdirSync(uploads).length === 0, 'the temporary file to go');
    assert.equal((await fetch(`${server.url}/health`)).status, 200);
  });
});

test('per-user storage quota on uploads', async (t) => {
  const server = await startServer({ env: { PINWHIRL_STORAGE_QUOTA_BYTES: String(3 * MiB) } });
  t.after(() => server.stop());
  const owner = await newUser(server, 'quota');
  const upload = (name, size) => owner.client.functions.invoke('upload-project', { body: archiveForm(name, Buffer.alloc(size, 7)) });

  assert.equal((await upload('one.pinwhirl', 2 * MiB)).error, null);
  const over = await upload('two.pinwhirl', 2 * MiB);
  assert.equal(over.error.context.status, 413);
  const body = await over.error.context.json();
  assert.equal(body.code, 'STORAGE_QUOTA_EXCEEDED');
  assert.match(body.error, /^Storage quota exceeded: this file needs 2\.0 MB but only 1\.0 MB of your 3\.0 MB are free\./);
  assert.equal(fs.existsSync(path.join(server.dataDir, 'files', 'archives', owner.user.id, 'two.pinwhirl')), false);
  // Replacing a stored archive counts only the difference.
  assert.equal((await upload('one.pinwhirl', 3 * MiB)).error, null);
  // Larger than anything the user could make room for: refused from the header alone.
  const headerAnswer = await headerOnly(server, 'POST', '/functions/v1/upload-project', {
    Authorization: `Bearer ${owner.session.access_token}`, 'Content-Type': 'multipart/form-data; boundary=x', 'Content-Length': String(20 * MiB),
  });
  assert.equal(headerAnswer.status, 413);
  assert.equal(JSON.parse(headerAnswer.body).code, 'STORAGE_QUOTA_EXCEEDED');
  // Media in a project count against its owner.
  const pid = '11111111-2222-4333-8444-555555555555';
  const { error: createError } = await owner.client.from('projects').insert({ id: pid, user_id: owner.user.id, name: 'Q', storage_path: `${owner.user.id}/one.pinwhirl` });
  assert.equal(createError, null);
  const form = new FormData();
  form.append('file', new Blob([Buffer.alloc(MiB)], { type: 'image/png' }), 'pic.png');
  form.append('projectId', pid);
  form.append('resourceId', 'pic');
  form.append('kind', 'asset');
  const media = await owner.client.functions.invoke('upload-project-asset', { body: form });
  assert.equal((await media.error.context.json()).code, 'STORAGE_QUOTA_EXCEEDED');
});

test('sign-up and sign-in are limited per address and per account', async (t) => {
  const server = await startServer({
    env: { PINWHIRL_SIGN_UPS_PER_ADDRESS: '4', PINWHIRL_SIGN_UPS_PER_ACCOUNT: '2', PINWHIRL_SIGN_IN_ATTEMPTS_PER_ACCOUNT: '3' },
  });
  t.after(() => server.stop());
  const c = client(server);

  await t.test('per account: repeated sign-ups of one address, then failed sign-ins', async () => {
    const email = 'target@example.test';
    assert.equal((await c.auth.signUp({ email, password: 'right password' })).error, null);
    assert.equal((await c.auth.signUp({ email, password: 'other password' })).error.status, 422);
    const third = await c.auth.signUp({ email, password: 'other password' });
    assert.equal(third.error.status, 429);
    assert.match(third.error.message, /Too many sign-up attempts/);
    for (let i = 0; i < 3; i++) {
      assert.equal((await c.auth.signInWithPassword({ email, password: 'wrong one' })).error.message, 'Invalid login credentials');
    }
    const locked = await c.auth.signInWithPassword({ email, password: 'right password' });
    assert.equal(locked.error.status, 429);
    // Other accounts are not affected.
    const other = await c.auth.signUp({ email: 'bystander@example.test', password: 'another one' });
    assert.equal(other.error, null);
  });

  await t.test('per address: the fifth sign-up from one address is refused before its body is read', async () => {
    // Four sign-ups of this address were made above (three of the target's, the bystander's).
    const answer = await headerOnly(server, 'POST', '/auth/v1/signup', { apikey: server.anonKey, 'Content-Type': 'application/json', 'Content-Length': '100000' });
    assert.equal(answer.status, 429);
    assert.match(JSON.parse(answer.body).msg, /Too many sign-up attempts/);
    const viaClient = await c.auth.signUp({ email: 'late@example.test', password: 'late password' });
    assert.equal(viaClient.error.status, 429);
  });
});

test('password hashing runs on a bounded pool; the I/O threads keep answering', async (t) => {
  const server = await startServer({
    env: { PINWHIRL_THREADS: '1', PINWHIRL_PASSWORD_WORKERS: '1', PINWHIRL_PASSWORD_QUEUE: '3', PINWHIRL_SIGN_UPS_PER_ADDRESS: '1000' },
  });
  t.after(() => server.stop());
  const c = client(server);
  let settled = 0;
  const signUps = Array.from({ length: 10 }, (_, i) =>
    c.auth.signUp({ email: `burst-${i}@example.test`, password: 'burst password' }).finally(() => { settled++; }));
  // The burst has reached the server once the first refusals are back. With one I/O thread,
  // hashing on it would hold this answer back until every sign-up was done.
  await waitFor(() => settled > 0, 'the first answer');
  const health = await fetch(`${server.url}/health`);
  assert.equal(health.status, 200);
  assert.ok(settled < 10, 'health answered only after every sign-up');
  const results = await Promise.all(signUps);
  const created = results.filter((r) => !r.error).length;
  const busy = results.filter((r) => r.error?.status === 429);
  // One worker and three places in the queue: the rest of a burst of ten is turned away.
  assert.ok(created >= 1 && busy.length >= 3, `${created} created, ${busy.length} turned away`);
  assert.equal(created + busy.length, 10);
  assert.match(busy[0].error.message, /busy/);
});

test('connections: per-address cap, header deadline, minimum body rate', async (t) => {
  const server = await startServer({
    env: { PINWHIRL_MAX_CONNECTIONS_PER_ADDRESS: '4', PINWHIRL_HEADER_TIMEOUT_SECONDS: '1', PINWHIRL_MIN_BODY_BYTES_PER_SECOND: '1000' },
  });
  t.after(() => server.stop());

  await t.test('one address cannot take every slot; others still get in', async () => {
    const held = [];
    for (let i = 0; i < 4; i++) {
      const s = await connect(server, '127.0.0.2');
      s.write('GET /health HTTP/1.1\r\nHost: x\r\n');  // never finished
      held.push(s);
    }
    const fifth = await connect(server, '127.0.0.2');
    fifth.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
    assert.deepEqual(await readAnswer(fifth), { closed: true });
    const other = await connect(server, '127.0.0.3');
    other.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
    assert.equal((await readAnswer(other)).status, 200);
    // The held ones run into the header deadline and free their slots.
    await Promise.all(held.map(closedByServer));
    const again = await connect(server, '127.0.0.2');
    again.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
    assert.equal((await readAnswer(again)).status, 200);
  });

  await t.test('a body trickling in below the minimum rate is cut off', async () => {
    const socket = await connect(server);
    socket.write('POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n{');
    let sent = 0;
    const trickle = setInterval(() => { if (!socket.destroyed) { socket.write('a'); sent++; } }, 100);
    await closedByServer(socket);
    clearInterval(trickle);
    assert.ok(sent < 60000);
    assert.equal((await fetch(`${server.url}/health`)).status, 200);
  });
});
