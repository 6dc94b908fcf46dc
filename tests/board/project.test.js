// Project files: every fixture under tests/fixtures/projects opened through a real file input
// and compared with the board it must produce; a full board saved, cleared and opened again;
// the repairs of damaged records; cloud-safe data; chunked restore behind the cover.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { useBoard, pixels } = require('./harness');
const { PROJECT_PAGE_HELPERS } = require('./project-pages');

const FIXTURES = path.resolve(__dirname, '..', 'fixtures', 'projects');
const EXPECTED = path.join(FIXTURES, 'expected');

// Expected boards list only what they check; a string "re:…" matches by regular expression.
function matches(expected, actual, where, problems) {
  if (typeof expected === 'string' && expected.startsWith('re:')) {
    if (typeof actual !== 'string' || !new RegExp(expected.slice(3)).test(actual)) problems.push(`${where}: ${JSON.stringify(actual)} does not match ${expected}`);
    return;
  }
  if (Array.isArray(expected)) {
    if (!Array.isArray(actual) || actual.length !== expected.length) {
      problems.push(`${where}: expected ${expected.length} entries, got ${JSON.stringify(actual)}`);
      return;
    }
    expected.forEach((e, i) => matches(e, actual[i], `${where}[${i}]`, problems));
    return;
  }
  if (expected && typeof expected === 'object') {
    if (!actual || typeof actual !== 'object') {
      problems.push(`${where}: expected an object, got ${JSON.stringify(actual)}`);
      return;
    }
    for (const key of Object.keys(expected)) matches(expected[key], actual[key], `${where}.${key}`, problems);
    return;
  }
  if (expected !== actual) problems.push(`${where}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

// Opens a file through the page's file input; answers the failure dialog, when one shows.
async function openFile(page, file, { skipDirtyCheck = true } = {}) {
  await page.evaluate(() => __projectInput());
  await page.setInputFiles('#test-project-input', file);
  await page.evaluate((skip) => { window.__opening = handleFileImport(__projectInput(), { skipDirtyCheck: skip }); }, skipDirtyCheck);
  const outcome = await page.waitForFunction(() => {
    const overlay = document.getElementById('app-dialog-overlay');
    if (overlay && overlay.style.display === 'flex') return 'dialog';
    return window.__openingDone ? 'done' : false;
  }, null, { polling: 50, timeout: 20000 }).then((h) => h.jsonValue()).catch(() => null);
  let dialog = null;
  if (outcome === 'dialog') dialog = await page.evaluate(() => [document.getElementById('app-dialog-title').textContent, document.getElementById('app-dialog-message').textContent]);
  return dialog;
}

const OPEN_TRACKER = () => {
  const original = () => window.handleFileImport;
  document.addEventListener('DOMContentLoaded', () => {
    const real = original();
    window.handleFileImport = async (...args) => {
      window.__openingDone = false;
      try {
        return (window.__openResult = await real(...args));
      } finally {
        window.__openingDone = true;
      }
    };
  });
};

// Restores notes placed from a point near the view's top left ({ dx, dy } in place of x and y),
// with nothing selected afterwards.
async function restoreNearView(page, notes) {
  await page.evaluate(async (list) => {
    const v = document.getElementById('canvas-viewport');
    const x = Math.round((v.scrollLeft + 200) / state.scale);
    const y = Math.round((v.scrollTop + 150) / state.scale);
    const placed = list.map(({ dx, dy, ...note }) => Object.assign(note, { x: x + dx, y: y + dy }));
    await restoreProjectState({ notes: placed, paths: [] });
    deselectNote();
  }, notes);
}

describe('project files: every form the loader accepts', () => {
  const board = useBoard();
  const fixtures = fs.readdirSync(EXPECTED).filter((f) => f.endsWith('.json')).map((f) => f.replace(/\.json$/, ''));

  for (const name of fixtures) {
    test(`${name} opens as the board it must produce`, async () => {
      const file = fs.readdirSync(FIXTURES).find((f) => f === name + '.pinwhirl' || f === name + '.json');
      assert.ok(file, 'fixture file for ' + name);
      const expected = JSON.parse(fs.readFileSync(path.join(EXPECTED, name + '.json'), 'utf8'));
      const page = await board.open({
        initScript: `(${PROJECT_PAGE_HELPERS})(); (${OPEN_TRACKER})();`,
        expectErrors: [/\[IO\] Opening a project failed/, /Unknown note type "mystery"/],
      });
      await page.evaluate(() => createNote(500000, 500000, 'Before', 'regular', { content: 'kept' }, 'before'));
      const dialog = await openFile(page, path.join(FIXTURES, file));
      const problems = [];
      if (expected.dialog) {
        assert.ok(dialog, 'a failure dialog is shown');
        matches(expected.dialog, dialog, 'dialog', problems);
        await page.click('#app-dialog-actions button');
        await page.waitForFunction(() => window.__openingDone);
      } else {
        assert.equal(dialog, null, 'no dialog for a file that opens');
      }
      assert.equal(await page.evaluate(() => window.__openResult), expected.opens);
      await board.frames(page, 3);
      const summary = await page.evaluate(() => __boardSummary());
      summary.paths.sort((a, b) => (a.id < b.id ? -1 : 1));
      const { dialog: _d, opens: _o, ...boardExpected } = expected;
      matches(boardExpected, summary, name, problems);
      assert.deepEqual(problems, []);
      // Whatever opened must save to a file that opens as the same board. (Reference counts
      // are left out, as every opening registers its references again, and so are the
      // thumbnail addresses of this run, which files never hold.)
      const again = await page.evaluate(async () => {
        const RUNTIME_FIELDS = ['refs', 'lods', 'lodsVolatile'];
        const text = () => JSON.stringify(serializeProjectData(), (k, v) => (RUNTIME_FIELDS.includes(k) ? undefined : v));
        const before = text();
        const file = new File([await buildProjectFile()], 'again.pinwhirl');
        const ok = await handleFileImport({ files: [file] }, { skipDirtyCheck: true });
        return { ok, before, after: text(), repaired: restoreProjectState.__sanitizedMutationsDetected };
      });
      assert.equal(again.ok, true);
      assert.equal(again.repaired, false, 'a saved board needs no repairs');
      assert.deepEqual(JSON.parse(again.after), JSON.parse(again.before));
    });
  }
});

describe('project files: a full board saved and opened again', () => {
  const board = useBoard();

  test('every built-in kind, a frame, strokes of every tool, two layers and the undo history come back the same', async () => {
    const page = await board.open({ initScript: `(${PROJECT_PAGE_HELPERS})(); (${OPEN_TRACKER})();` });
    await page.evaluate(() => {
      const vp = document.getElementById('canvas-viewport');
      const x0 = (vp.scrollLeft + 40) / state.scale;
      const y0 = (vp.scrollTop + 60) / state.scale;
      const kinds = [
        ['regular', 'Text', '<b>bold</b> and <i>italic</i>'],
        ['checklist', 'List', ''],
        ['sticky', '', 'Sticky text'],
        ['plaintext', 'Plain', 'plain words'],
        ['code', 'main.js', 'const a = 1;\nconsole.log(a);'],
        ['voice', 'Memo', ''],
      ];
      kinds.forEach(([kind, title, content], i) => createNote(x0 + (i % 3) * 230, y0 + Math.floor(i / 3) * 200, title, kind, { content, lang: kind === 'code' ? 'javascript' : undefined, shape: kind === 'sticky' ? 'heart' : undefined }));
      // A frame around the first row of notes.
      createNote(x0 - 40, y0 - 70, 'Row', 'frame', { w: '740px', h: '180px' });
      LayerPanel.addLayer('Ink');
    });
    // One stroke per drawing tool, with the real mouse, on the new layer.
    const tools = [['pen', [[300, 520], [360, 560], [420, 530]]], ['line', [[450, 520], [560, 600]]], ['square', [[600, 500], [680, 580]]], ['circle', [[720, 500], [800, 580]]], ['triangle', [[840, 500], [920, 580]]]];
    for (const [tool, points] of tools) {
      await page.evaluate((t) => setTool(t), tool);
      await board.drag(page, points[0], points[points.length - 1], 5);
    }
    // Back to all layers, where the notes of the first layer can be moved again.
    await page.evaluate(() => { setTool('move'); LayerPanel.selectLayer('__all__'); });
    // A move of the first note with the mouse adds a transform step to the history.
    const box = await page.evaluate(() => { const r = document.querySelector('#canvas-content .note .note-header').getBoundingClientRect(); return [r.right - 12, r.top + r.height / 2]; });
    await board.drag(page, box, [box[0] + 60, box[1] + 40], 4);
    await board.frames(page, 2);

    const result = await page.evaluate(async () => {
      const strip = (d) => JSON.stringify(d);
      const saved = serializeProjectData();
      const steps = HistoryManager.undoStack.length;
      historyUndo();
      const afterUndo = serializeProjectData({ skipHistory: true });
      historyRedo();
      const blob = await buildProjectFile(saved);
      clearCanvas({ skipDirtyMark: true });
      window.__file = new File([blob], 'Round Trip.pinwhirl', { type: 'application/zip' });
      return { saved: strip(saved), steps, afterUndo: strip(afterUndo), strokes: saved.paths.length, notes: saved.notes.length, layers: saved.layers.length };
    });
    assert.equal(result.notes, 7);
    assert.equal(result.strokes, 5);
    assert.equal(result.layers, 2);
    assert.ok(result.steps >= 12, `creations, strokes and the move are in the history (${result.steps} steps)`);
    const reopened = await page.evaluate(async () => {
      const ok = await handleFileImport({ files: [window.__file] }, { skipDirtyCheck: true });
      const again = serializeProjectData();
      historyUndo();
      const afterUndo = serializeProjectData({ skipHistory: true });
      return { ok, again: JSON.stringify(again), afterUndo: JSON.stringify(afterUndo), dirty: state.isProjectDirty, name: getLocalProjectSessionMeta().name };
    });
    assert.equal(reopened.ok, true);
    const noRefs = (text) => JSON.stringify(JSON.parse(text), (k, v) => (['refs', 'lods', 'lodsVolatile'].includes(k) ? undefined : v));
    assert.deepEqual(JSON.parse(noRefs(reopened.again)), JSON.parse(noRefs(result.saved)), 'the reopened board serialises to the saved data');
    assert.equal(reopened.afterUndo, result.afterUndo, 'undo after reopening does what it did before saving');
    assert.equal(reopened.name, 'Round Trip');
  });

  test('opening over unsaved changes asks first; refusing keeps the board and empties the input', async () => {
    const page = await board.open({ initScript: `(${PROJECT_PAGE_HELPERS})(); (${OPEN_TRACKER})();` });
    await page.evaluate(() => { createNote(500000, 500000, 'Unsaved', 'regular', {}, 'unsaved'); state.isProjectDirty = true; });
    const dialog = await openFile(page, path.join(FIXTURES, 'view-zero.json'), { skipDirtyCheck: false });
    assert.deepEqual(dialog, ['Open Project', 'Opening a project will replace your current canvas. Continue?']);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__openingDone);
    const after = await page.evaluate(() => ({ result: window.__openResult, ids: Array.from(document.querySelectorAll('#canvas-content .note')).map((n) => n.id), input: __projectInput().value }));
    assert.deepEqual(after, { result: false, ids: ['unsaved'], input: '' });
  });
});

describe('project data: repairs and options', () => {
  const board = useBoard();
  const open = () => board.open({ initScript: `(${PROJECT_PAGE_HELPERS})();` });

  test('a stored zoom is used only when it is a positive number, clamped to 25–500 %', async () => {
    const page = await open();
    const rows = await page.evaluate(async () => {
      const cases = [['"abc"', 'abc'], ['-1', -1], ['NaN', NaN], ['Infinity', Infinity], ['0.001', 0.001], ['10', 10], ['0.3', 0.3], ['2', 2], ['null', null]];
      const out = [];
      for (const [label, value] of cases) {
        applyCanvasZoom(1.5);
        clearCanvas({ skipDirtyMark: true });
        await restoreProjectState({ projectSettings: { viewX: 0, viewY: 0, scale: value }, notes: [], paths: [] });
        const p = clientToCanvas(300, 300);
        out.push([label, state.scale, restoreProjectState.__sanitizedMutationsDetected, Number.isFinite(p.x) && Number.isFinite(p.y)]);
      }
      return out;
    });
    assert.deepEqual(rows, [
      ['"abc"', 1.5, true, true],
      ['-1', 1.5, true, true],
      ['NaN', 1.5, true, true],
      ['Infinity', 1.5, true, true],
      ['0.001', 0.25, true, true],
      ['10', 5, true, true],
      ['0.3', 0.3, false, true],
      ['2', 2, false, true],
      ['null', 1.5, false, true],
    ]);
  });

  test('notes restored alike are copies of one finished note: the markup and record of one built alone, their own title and text', async () => {
    const page = await open();
    const looks = [
      ['sticky', {}],
      ['sticky', { shape: 'heart', borderStyle: 'dashed', borderWidth: 3, borderColor: '#aa0000', bg: '#ffab91', align: 'left' }],
      ['regular', { textStyle: 'font-weight: 700; line-height: 1.5', fontFamily: 'Georgia, serif', fontSize: '20px', textColor: '#123456', titleColor: '#654321', bodyBg: '#eeffee', bg: '#ccddcc', w: '320px', h: '180px' }],
      ['plaintext', { w: '260px' }],
      ['default', { borderWidth: 2 }],
    ];
    const rows = await page.evaluate((list) => {
      const P = window.NoteParts;
      const built = { sticky: 0, text: 0 };
      const stickyBody = P.buildStickyBody;
      const textBody = P.buildTextBody;
      P.buildStickyBody = (...a) => { built.sticky++; return stickyBody(...a); };
      P.buildTextBody = (...a) => { built.text++; return textBody(...a); };
      // Place in the stacking order aside, which each note has its own of.
      const markup = (id) => document.getElementById(id).outerHTML.split(id).join('ID')
        .replace(/ z-index: \d+;/, '').replace(/ data-layer-offset="\d+"/, '');
      const record = (id) => JSON.stringify(Object.assign({}, state.notes[id]));
      const out = [];
      list.forEach(([kind, look], i) => {
        const second = Object.assign({ content: '<p>two <b>bold</b> &lt;script&gt;</p>', titleHtml: 'Second <i>one</i><img src=x onerror=alert(1)>' }, look);
        createNote(500000 + i * 300, 500000, 'First', kind, Object.assign({ content: 'one' }, look), 'first-' + i);
        const before = Object.assign({}, built);
        createNote(500000 + i * 300, 500400, 'Second', kind, second, 'copy-' + i);
        const copiedWithoutBuilding = built.sticky === before.sticky && built.text === before.text;
        NoteTemplates.clear();
        createNote(500000 + i * 300, 500400, 'Second', kind, second, 'alone-' + i);
        const copy = document.getElementById('copy-' + i);
        out.push({
          kind,
          copiedWithoutBuilding,
          sameMarkup: markup('copy-' + i) === markup('alone-' + i),
          sameRecord: record('copy-' + i) === record('alone-' + i),
          title: kind === 'sticky' ? null : copy.querySelector('.note-title').innerHTML,
          text: copy.querySelector('.sticky-text, .note-editor').innerHTML,
          firstText: document.getElementById('first-' + i).querySelector('.sticky-text, .note-editor').textContent,
        });
      });
      P.buildStickyBody = stickyBody;
      P.buildTextBody = textBody;
      return out;
    }, looks);
    for (const r of rows) {
      assert.deepEqual([r.kind, r.copiedWithoutBuilding, r.sameMarkup, r.sameRecord], [r.kind, true, true, true], JSON.stringify(r));
      assert.equal(r.firstText, 'one');
      assert.ok(/two <b>bold<\/b> &lt;script&gt;/.test(r.text), r.text);
      if (r.title !== null) assert.equal(r.title, 'Second <i>one</i>');
    }
  });

  test('a note copied from another restored alike is edited, renamed and dragged like one built alone', async () => {
    const page = await open();
    await restoreNearView(page, [
      { id: 's1', dx: 0, dy: 0, type: 'sticky', content: 'one', w: '200px', h: '200px' },
      { id: 's2', dx: 260, dy: 0, type: 'sticky', content: 'two', w: '200px', h: '200px' },
      { id: 'r1', dx: 0, dy: 260, type: 'regular', title: 'Rone', content: '<p>three</p>', w: '220px', h: '140px' },
      { id: 'r2', dx: 260, dy: 260, type: 'regular', title: 'Rtwo', content: '<p>four</p>', w: '220px', h: '140px' },
    ]);
    await board.frames(page, 3);
    const centre = (sel) => page.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; }, sel);
    const text = () => page.evaluate(() => Object.fromEntries(serializeProjectData({ skipHistory: true }).notes.map((n) => [n.id, n.content])));

    // Typing into the copies is recorded on leaving the text, and undone in one step.
    await page.mouse.click(...await centre('#s2 .sticky-text'));
    await page.keyboard.press('End');
    await page.keyboard.type(' more');
    await page.mouse.click(...await centre('#r2 .note-editor'));
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' five');
    await page.mouse.click(1000, 700);
    await board.frames(page, 2);
    const typed = await text();
    assert.match(typed.s2, /two more/);
    assert.match(typed.r2, /four five/);
    assert.equal(typed.s1, 'one');
    // Each text change is one step: the regular note's first, then the sticky note's.
    await page.keyboard.press('Control+z');
    await board.frames(page, 2);
    const undoneOnce = await text();
    assert.doesNotMatch(undoneOnce.r2, /five/);
    assert.match(undoneOnce.s2, /two more/);
    await page.keyboard.press('Control+z');
    await board.frames(page, 2);
    assert.equal((await text()).s2, 'two');

    // A double click on the copy's header renames it; a drag on the header moves it.
    await page.mouse.dblclick(...await centre('#r2 .note-title'));
    await page.keyboard.press('Control+a');
    await page.keyboard.type('Renamed');
    await page.keyboard.press('Enter');
    await board.frames(page, 2);
    assert.equal(await page.evaluate(() => state.notes.r2.title), 'Renamed');
    const before = await page.evaluate(() => document.getElementById('r2').style.left);
    const [hx, hy] = await centre('#r2 .note-header');
    await board.drag(page, [hx + 60, hy], [hx + 160, hy + 40], 6);
    await board.frames(page, 2);
    const after = await page.evaluate(() => document.getElementById('r2').style.left);
    assert.equal(parseFloat(after) - parseFloat(before), Math.round(100 / (await page.evaluate(() => state.scale))));
  });

  test('a copied note whose first event is a paste, a focus from code or a touch gets its handlers for that very event', async () => {
    const page = await open();
    await restoreNearView(page, [
      { id: 'r1', dx: 0, dy: 0, type: 'regular', title: 'One', content: '<p>one</p>', w: '220px', h: '140px' },
      { id: 'r2', dx: 260, dy: 0, type: 'regular', title: 'Two', content: '<p>two</p>', w: '220px', h: '140px' },
      { id: 'r3', dx: 0, dy: 200, type: 'regular', title: 'Three', content: '<p>three</p>', w: '220px', h: '140px' },
      { id: 's1', dx: 260, dy: 200, type: 'sticky', content: 'a', w: '200px', h: '200px' },
      { id: 's2', dx: 520, dy: 200, type: 'sticky', content: 'b', w: '200px', h: '200px' },
    ]);
    await board.frames(page, 3);
    // Focused from code (as the keyboard would), typed into and left: one recorded edit.
    const steps = () => page.evaluate(() => HistoryManager.undoStack.length);
    const before = await steps();
    await page.evaluate(() => document.querySelector('#r3 .note-editor').focus());
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' more');
    await page.evaluate(() => document.querySelector('#r3 .note-editor').blur());
    await board.frames(page, 2);
    assert.equal(await steps(), before + 1);
    const r3 = () => page.evaluate(() => serializeProjectData({ skipHistory: true }).notes.find((n) => n.id === 'r3').content);
    assert.match(await r3(), /three more/);
    // The step holds the text from before the focus: undo brings it back.
    await page.evaluate(() => historyUndo());
    await board.frames(page, 2);
    assert.equal(await r3(), '<p>three</p>');

    // A paste is the first event the copy ever sees: the safe paste handler takes it over.
    // (No selection is put into it first: that would focus it.)
    const pasted = await page.evaluate(() => {
      const editor = document.querySelector('#r2 .note-editor');
      const data = new DataTransfer();
      data.setData('text/html', '<b>bold</b><img src=x onerror="window.__pwned=1">');
      const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      editor.dispatchEvent(event);
      return { prevented: event.defaultPrevented, html: editor.innerHTML };
    });
    assert.equal(pasted.prevented, true);
    assert.doesNotMatch(pasted.html, /onerror|<img/);

    // A touch on the copied sticky note's grab band selects it, and the press is the note's.
    const touched = await page.evaluate(() => {
      const el = document.getElementById('s2');
      const r = el.getBoundingClientRect();
      const touch = new Touch({ identifier: 1, target: el, clientX: r.left + r.width / 2, clientY: r.top + 4 });
      const event = new TouchEvent('touchstart', { touches: [touch], targetTouches: [touch], changedTouches: [touch], bubbles: true, cancelable: true });
      el.dispatchEvent(event);
      window.dispatchEvent(new TouchEvent('touchend', { changedTouches: [touch], bubbles: true, cancelable: true }));
      return { prevented: event.defaultPrevented, selected: state.selectedIds.slice() };
    });
    assert.deepEqual(touched, { prevented: true, selected: ['s2'] });
  });

  test('a sticky record with only legacy fields keeps its shape and gives both colours the one colour', async () => {
    const page = await open();
    const rec = await page.evaluate(async () => {
      await restoreProjectState({ notes: [{ id: 'h', x: 500000, y: 500000, noteType: 'sticky', stickyShape: 'heart', bodyBg: 'rgb(255, 171, 145)', content: 'love' }] });
      return serializeProjectData().notes[0];
    });
    assert.equal(rec.type, 'sticky');
    assert.equal(rec.shape, 'heart');
    assert.equal(rec.bg, '#ffab91');
    await page.evaluate(() => { const r = document.getElementById('h').getBoundingClientRect(); document.getElementById('canvas-viewport').scrollBy(r.left - 300, r.top - 300); });
    await board.frames(page, 2);
    const box = await page.evaluate(() => { const r = document.getElementById('h').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
    assert.ok(await pixels.isColourAt(page, Math.round(box[0]), Math.round(box[1]), '#ffab91', 16), 'the heart is painted in the record\'s colour');
  });

  test('cloud-safe data leaves out custom HTML notes and the history steps that hold them', async () => {
    const page = await board.open({ initScript: `(${PROJECT_PAGE_HELPERS})();`, expectErrors: [/Unknown note type "customhtml"/] });
    const out = await page.evaluate(() => {
      const keep = createNote(500000, 500000, 'Keep', 'regular', { content: 'visible' });
      const local = createNote(500300, 500000, 'Local', 'customhtml', { content: '{"html":"<script>x()</script>"}' });
      const full = serializeProjectData();
      const cloud = serializeProjectData({ cloudSafe: true });
      const text = JSON.stringify(cloud);
      const name = (id) => (id === keep ? 'keep' : id === local ? 'local-only' : id);
      return {
        full: full.notes.map((n) => name(n.id)), cloud: cloud.notes.map((n) => name(n.id)),
        fullSteps: full.history.undoStack.length, cloudSteps: cloud.history.undoStack.length,
        leaks: text.includes(local) || text.includes('customhtml'),
      };
    });
    assert.deepEqual(out.full, ['keep', 'local-only']);
    assert.deepEqual(out.cloud, ['keep']);
    assert.equal(out.fullSteps, 2);
    assert.equal(out.cloudSteps, 1);
    assert.equal(out.leaks, false);
  });

  test('skipHistory leaves the history out; the field order is the saved order', async () => {
    const page = await open();
    const keys = await page.evaluate(() => [Object.keys(serializeProjectData()), Object.keys(serializeProjectData({ skipHistory: true }))]);
    assert.deepEqual(keys[0], ['projectSettings', 'layers', 'activeLayerId', 'connections', 'notes', 'paths', 'pageLayout', 'resources', 'fonts', 'history']);
    assert.deepEqual(keys[1], keys[0].slice(0, -1));
  });

  test('beyond 120 items the board is built across frames behind the cover; 120 are built at once', async () => {
    const page = await open();
    // After start-up: while the loading screen is up, a restore drives its bar instead.
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    const runs = await page.evaluate(async () => {
      const out = [];
      for (const count of [120, 121]) {
        clearCanvas({ skipDirtyMark: true });
        const notes = [];
        for (let i = 0; i < count; i++) notes.push({ id: 'c' + i, x: 500000 + (i % 20) * 50, y: 500000 + Math.floor(i / 20) * 50, type: 'regular', title: 'N' + i, content: 'x' });
        let frames = 0;
        let covered = false;
        let running = true;
        const tick = () => {
          if (!running) return;
          frames++;
          if (document.querySelector('.restore-cover')) covered = true;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        const seen = new MutationObserver(() => { if (document.querySelector('.restore-cover')) covered = true; });
        seen.observe(document.body, { childList: true });
        // A slow build (2 ms per note) makes the slicing visible.
        const realCreate = window.createNote;
        window.createNote = (...args) => { const t = performance.now(); while (performance.now() - t < 2); return realCreate(...args); };
        const started = frames;
        await restoreProjectState({ notes, paths: [] });
        window.createNote = realCreate;
        const during = frames - started;
        running = false;
        seen.disconnect();
        out.push({ count, built: document.querySelectorAll('#canvas-content .note').length, framesDuring: during, covered });
      }
      await new Promise((r) => setTimeout(r, 600));
      return { out, coverLeft: !!document.querySelector('.restore-cover') };
    });
    assert.deepEqual(runs.out[0], { count: 120, built: 120, framesDuring: 0, covered: false });
    assert.equal(runs.out[1].built, 121);
    assert.equal(runs.out[1].covered, true);
    assert.ok(runs.out[1].framesDuring >= 10, `the build yielded to ${runs.out[1].framesDuring} frames`);
    assert.equal(runs.coverLeft, false, 'the cover lifts when the build ends');
  });

  test('the steps of paced work share one slice clock: a step goes on in the frame while time is left and waits for a frame once the slice is spent', async () => {
    const page = await open();
    const r = await page.evaluate(async () => {
      let frames = 0;
      let running = true;
      const tick = () => {
        if (!running) return;
        frames++;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const spin = (ms) => {
        const t = performance.now();
        while (performance.now() - t < ms);
      };
      const run = async (spendSliceFirst) => {
        const clock = PacedWork.sliceClock();
        if (spendSliceFirst) spin(PacedWork.SLICE_MS + 2);
        const before = frames;
        const steps = [];
        await clock.pause();
        await PacedWork.inSlices(3, (i) => steps.push(i), { clock });
        return { frames: frames - before, steps: steps.length };
      };
      const fresh = await run(false);
      const spent = await run(true);
      running = false;
      return { fresh, spent };
    });
    assert.deepEqual(r.fresh, { frames: 0, steps: 3 }, 'time left in the slice: no frame waited for');
    assert.equal(r.spent.steps, 3);
    assert.ok(r.spent.frames >= 1, 'a spent slice waits for the next frame');
  });

  test('opening a project over more than 120 items empties the board across frames behind the cover, leaving only the opened items', async () => {
    const page = await open();
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    const run = await page.evaluate(async () => {
      const old = { notes: [], paths: [] };
      for (let i = 0; i < 150; i++) old.notes.push({ id: 'old' + i, x: 500000 + (i % 15) * 60, y: 500000 + Math.floor(i / 15) * 60, type: 'regular', title: 'Old ' + i, content: 'x' });
      for (let i = 0; i < 5; i++) old.paths.push({ id: 'old-path-' + i, d: `M ${500000 + i * 40} 500000 L ${500030 + i * 40} 500100`, stroke: '#333333', fill: 'none', width: '3' });
      await restoreProjectState(old);
      // That restore's own cover goes first.
      while (document.querySelector('.restore-cover')) await new Promise((r) => requestAnimationFrame(r));
      const oldCount = () => document.querySelectorAll('[id^="old"]').length;
      const before = oldCount();
      // A slow teardown (2 ms per note) makes the slicing visible.
      const realDestroy = window.destroyNote;
      window.destroyNote = (...args) => { const t = performance.now(); while (performance.now() - t < 2); return realDestroy(...args); };
      const seenAtFrames = [];
      let running = true;
      const tick = () => {
        if (!running) return;
        seenAtFrames.push({ old: oldCount(), covered: !!document.querySelector('.restore-cover:not(.is-leaving)') });
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const opened = { notes: [{ id: 'new1', x: 500100, y: 500100, type: 'regular', title: 'New', content: 'y' }], paths: [] };
      const file = new File([JSON.stringify(opened)], 'Opened.json', { type: 'application/json' });
      const ok = await handleFileImport({ files: [file] }, { skipDirtyCheck: true });
      window.destroyNote = realDestroy;
      running = false;
      return {
        before, ok, seenAtFrames,
        after: oldCount(),
        notes: Object.keys(state.notes),
        lines: Object.keys(state.lines).length,
        onBoard: Array.from(document.querySelectorAll('#canvas-content .note')).map((el) => el.id),
      };
    });
    assert.equal(run.before, 155);
    assert.equal(run.ok, true);
    const partial = run.seenAtFrames.filter((f) => f.old > 0 && f.old < 155);
    assert.ok(partial.length >= 3, `frames painted while the old board was partly torn down: ${partial.length}`);
    assert.ok(partial.every((f) => f.covered), 'the cover stands over the half-emptied board');
    assert.ok(run.seenAtFrames.some((f) => f.covered && f.old === 155), 'the cover paints before the teardown starts');
    assert.deepEqual({ after: run.after, notes: run.notes, lines: run.lines, onBoard: run.onBoard }, { after: 0, notes: ['new1'], lines: 0, onBoard: ['new1'] });
  });
});
