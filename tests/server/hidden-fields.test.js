'use strict';
// Other people's private profile fields are hidden in answers; filters, ordering and counts on
// them must not reveal them either. Two members, Ann and Bob, have different hidden values; a
// third person who shares a project with both asks questions that only Ann's values answer
// "yes" to. The answers must treat Ann and Bob alike, while Ann asking about herself is answered
// from her real values (which shows that each question would otherwise have told).
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer, newUser } = require('./helpers');

test('hidden profile fields cannot be probed through filters, ordering or counts', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const owner = await newUser(server, 'zed');
  const ann = await newUser(server, 'ann');
  const bob = await newUser(server, 'bob');
  // Ann's hidden values differ from Bob's: her visibility is private, her address starts "ann".
  let r = await ann.client.rpc('set_account_visibility', { p_visibility: 'private' });
  assert.equal(r.error, null);
  const { data: project, error } = await owner.client.from('projects').insert({
    user_id: owner.user.id, name: 'Shared', storage_path: `${owner.user.id}/Shared.pinwhirl`,
  }).select('id').single();
  assert.equal(error, null);
  for (const who of [ann, bob]) {
    r = await owner.client.functions.invoke('invite-member', { body: { projectId: project.id, identifier: who.email, role: 'viewer' } });
    assert.equal(r.error, null);
  }
  const pair = [ann.user.id, bob.user.id];
  const annCreated = (await ann.client.from('profiles').select('created_at').eq('id', ann.user.id).single()).data.created_at;
  const prefix = ann.email.slice(0, 4);

  // Each case narrows a query on { Ann, Bob } by a hidden column with a value Ann's row matches.
  // To the third person a hidden value behaves as NULL on both rows, so none of these keeps a row.
  const cases = [
    ['eq', (q) => q.eq('email', ann.email)],
    ['neq', (q) => q.neq('email', bob.email)],
    ['like', (q) => q.like('email', `${prefix}*`)],
    ['ilike', (q) => q.ilike('email', `${prefix.toUpperCase()}*`)],
    ['in', (q) => q.in('email', [ann.email])],
    ['not in', (q) => q.not('email', 'in', `(${bob.email})`)],
    ['is not null', (q) => q.not('email', 'is', null)],
    ['eq on visibility', (q) => q.eq('account_visibility', 'private')],
    ['gte and lte on a time', (q) => q.gte('created_at', annCreated).lte('created_at', annCreated)],
    ['eq on a number', (q) => q.eq('storage_used_bytes', 0)],
  ];
  for (const [name, narrow] of cases) {
    await t.test(`filter: ${name}`, async () => {
      // Ann about herself: the value does match.
      const self = await narrow(ann.client.from('profiles').select('id').eq('id', ann.user.id));
      assert.deepEqual(self.data, [{ id: ann.user.id }], name);
      // The third person: neither row, and a count of 0.
      const rows = await narrow(owner.client.from('profiles').select('id').in('id', pair));
      assert.equal(rows.error, null);
      assert.deepEqual(rows.data, [], name);
      const counted = await narrow(owner.client.from('profiles').select('id', { count: 'exact', head: true }).in('id', pair));
      assert.equal(counted.count, 0, name);
    });
  }

  await t.test('filter: is null keeps both rows, as the answer shows both addresses as null', async () => {
    const rows = await owner.client.from('profiles').select('id, email').in('id', pair).is('email', null).order('id');
    assert.deepEqual(rows.data, [...pair].sort().map((id) => ({ id, email: null })));
    const self = await ann.client.from('profiles').select('id').eq('id', ann.user.id).is('email', null);
    assert.deepEqual(self.data, []);
  });

  await t.test('ordering by a hidden column does not rank people', async () => {
    const byId = (await owner.client.from('profiles').select('id').in('id', pair).order('id')).data;
    for (const column of ['email', 'account_visibility', 'created_at']) {
      for (const ascending of [true, false]) {
        const got = await owner.client.from('profiles').select('id').in('id', pair).order(column, { ascending }).order('id');
        assert.equal(got.error, null);
        assert.deepEqual(got.data, byId, `${column} ${ascending ? 'asc' : 'desc'}`);
      }
    }
    // Ann's own view still sorts by her real values (the check above can fail).
    const own = await ann.client.from('profiles').select('email').eq('id', ann.user.id).order('email');
    assert.deepEqual(own.data, [{ email: ann.email }]);
  });

  await t.test('logic trees are refused alike whatever they ask', async () => {
    for (const value of [ann.email, bob.email]) {
      const got = await owner.client.from('profiles').select('id').in('id', pair).or(`email.eq.${value}`);
      assert.equal(got.status, 400);
      assert.equal(got.error.code, 'PGRST100');
    }
  });
});
