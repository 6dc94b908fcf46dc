// Seeded mutation of the project fixtures: fields dropped, duplicated, retyped and truncated,
// hostile values put in their place, archive bytes corrupted. Every case is opened through
// handleFileImport and must end without an uncaught error or a hang, with a board that still
// serialises and opens again. A failing case prints its seed and number, so it can be replayed:
//   PINWHIRL_MUTATION_SEED=… PINWHIRL_MUTATION_CASES=… node --test tests/board/project-mutation.test.js
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { useBoard } = require('./harness');

const FIXTURES = path.resolve(__dirname, '..', 'fixtures', 'projects');
const SEED = Number(process.env.PINWHIRL_MUTATION_SEED || 20261216);
const CASES = Number(process.env.PINWHIRL_MUTATION_CASES || 2000);
const BATCH = 250;

// Runs in the page: mutates, opens and checks `count` cases starting at `first`.
async function runCases({ seed, first, count, fixtures }) {
  function rng(caseSeed) {
    let a = caseSeed >>> 0;
    return () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  const HOSTILE = [
    null, true, 0, -1, 1e308, -1e308, 5e-324, '', ' ', '10', 'NaN', '-Infinity',
    '<img src=x onerror=alert(1)>', '"><script>alert(1)</script>', '../../etc/passwd', 'assets/../data.json',
    'canvas-content', 'drawing-layer', '__proto__', 'constructor', 'a'.repeat(70000), [], {}, [1, 2, 3], { x: 1 },
    'ref:../x', 'javascript:alert(1)', 'rgb(999, -5, NaN)', 'M 0 0 L', 'url(javascript:x)',
  ];
  const b64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

  function nodes(root) {
    const out = [];
    const walk = (v, parent, key, depth) => {
      if (parent) out.push({ parent, key, value: v });
      if (depth > 8 || !v || typeof v !== 'object') return;
      for (const k of Object.keys(v)) walk(v[k], v, k, depth + 1);
    };
    walk(root, null, null, 0);
    return out;
  }

  function mutateJson(data, rand) {
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const steps = 1 + Math.floor(rand() * 3);
    for (let s = 0; s < steps; s++) {
      const all = nodes(data);
      if (!all.length) return data;
      const n = pick(all);
      const op = Math.floor(rand() * 6);
      if (op === 0) {
        if (Array.isArray(n.parent)) n.parent.splice(n.key, 1);
        else delete n.parent[n.key];
      } else if (op === 1) {
        if (Array.isArray(n.parent)) n.parent.splice(n.key, 0, JSON.parse(JSON.stringify(n.value === undefined ? null : n.value)));
        else if (Array.isArray(n.value) && n.value.length) n.value.push(JSON.parse(JSON.stringify(n.value[0])));
      } else if (op === 2) {
        const v = pick(HOSTILE);
        n.parent[n.key] = v && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v;
      } else if (op === 3) {
        if (typeof n.value === 'string') n.parent[n.key] = n.value.slice(0, Math.floor(n.value.length * rand()));
        else if (Array.isArray(n.value)) n.value.length = Math.floor(n.value.length * rand());
      } else if (op === 4) {
        // An id or reference copied from elsewhere in the project.
        const ids = all.filter((x) => x.key === 'id' && typeof x.value === 'string');
        if (ids.length) n.parent[n.key] = pick(ids).value;
      } else {
        if (typeof n.value === 'number') n.parent[n.key] = String(n.value);
        else if (typeof n.value === 'string' && n.value !== '' && Number.isFinite(Number(n.value))) n.parent[n.key] = Number(n.value);
        else n.parent[n.key] = typeof n.value === 'string' ? [n.value] : String(n.value);
      }
    }
    return data;
  }

  async function mutatedFile(fixture, rand) {
    const bytes = b64(fixture.base64);
    if (fixture.name.endsWith('.json')) {
      const text = new TextDecoder().decode(bytes);
      let out;
      try {
        out = rand() < 0.1 ? text.slice(0, Math.floor(text.length * rand())) : JSON.stringify(mutateJson(JSON.parse(text), rand));
      } catch (e) {
        out = text;
      }
      return new File([out], fixture.name, { type: 'application/json' });
    }
    if (rand() < 0.35) {
      // Damaged bytes: flipped, or cut short.
      const copy = bytes.slice();
      if (rand() < 0.5) return new File([copy.slice(0, Math.floor(copy.length * rand()))], fixture.name);
      const flips = 1 + Math.floor(rand() * 8);
      for (let i = 0; i < flips; i++) copy[Math.floor(rand() * copy.length)] ^= 1 + Math.floor(rand() * 255);
      return new File([copy], fixture.name);
    }
    const zip = await JSZip.loadAsync(bytes).catch(() => null);
    const entry = zip && zip.file('data.json');
    if (!entry) return new File([bytes], fixture.name);
    let data;
    try {
      data = JSON.parse(await entry.async('string'));
    } catch (e) {
      return new File([bytes], fixture.name);
    }
    zip.file('data.json', JSON.stringify(mutateJson(data, rand)));
    if (rand() < 0.2) zip.file('assets/' + Object.keys(data.resources || {})[0], 'not an image');
    return new File([await zip.generateAsync({ type: 'blob' })], fixture.name);
  }

  const problems = [];
  for (let i = first; i < first + count; i++) {
    const rand = rng(seed * 100003 + i);
    const fixture = fixtures[Math.floor(rand() * fixtures.length)];
    try {
      const file = await mutatedFile(fixture, rand);
      const opened = handleFileImport({ files: [file] }, { skipDirtyCheck: true });
      const outcome = await Promise.race([opened.then(() => 'done'), new Promise((r) => setTimeout(() => r('hang'), 15000))]);
      if (outcome === 'hang') {
        problems.push(`case ${i} (${fixture.name}): the open did not finish`);
        break;
      }
      // The board must save, and the saved data must open again without new repairs.
      const text = JSON.stringify(serializeProjectData());
      const notes = document.querySelectorAll('#canvas-content .note').length;
      clearCanvas({ skipDirtyMark: true });
      await restoreProjectState(JSON.parse(text));
      const again = JSON.parse(JSON.stringify(serializeProjectData()));
      if (again.notes.length !== notes) problems.push(`case ${i} (${fixture.name}): ${notes} notes saved, ${again.notes.length} opened again`);
      if (!document.getElementById('canvas-content') || !document.getElementById('drawing-layer')) problems.push(`case ${i} (${fixture.name}): the board's own elements are gone`);
      const ids = Array.from(document.querySelectorAll('#canvas-content .note, path.drawn-line')).map((el) => el.id);
      if (new Set(ids).size !== ids.length) problems.push(`case ${i} (${fixture.name}): duplicate item ids`);
      if (ids.some((id) => document.querySelectorAll('[id="' + CSS.escape(id) + '"]').length !== 1)) problems.push(`case ${i} (${fixture.name}): an item shares its id with another element`);
    } catch (e) {
      problems.push(`case ${i} (${fixture.name}): ${e && e.stack ? e.stack.split('\n').slice(0, 3).join(' | ') : e}`);
    }
    if (problems.length > 5) break;
  }
  return problems;
}

describe('project files: seeded mutations', () => {
  const board = useBoard();

  test(`${CASES} mutated projects open without an uncaught error or a hang, and save again (seed ${SEED})`, { timeout: 30 * 60 * 1000 }, async () => {
    const fixtures = fs.readdirSync(FIXTURES)
      .filter((f) => /\.(json|pinwhirl)$/.test(f))
      .map((name) => ({ name, base64: fs.readFileSync(path.join(FIXTURES, name)).toString('base64') }));
    assert.ok(fixtures.length >= 8, 'fixtures found');
    const page = await board.open({
      // The open-failure dialog would wait for a click: it answers itself here.
      initScript: `document.addEventListener('DOMContentLoaded', () => { AppDialogs.alert = async () => true; });`,
      // Mutated media addresses that pass the filters but name nothing on the server fail to
      // load, and so may a picture of the board just replaced whose address was already given up.
      expectErrors: [/\[IO\] Opening a project failed/, /Unknown note type/, /^Failed to load resource: the server responded with a status of 404/, /^Failed to load resource: net::ERR_FILE_NOT_FOUND/],
    });
    const problems = [];
    for (let first = 0; first < CASES && problems.length === 0; first += BATCH) {
      const found = await page.evaluate(runCases, { seed: SEED, first, count: Math.min(BATCH, CASES - first), fixtures });
      problems.push(...found);
    }
    assert.deepEqual(problems, []);
  });
});
