// Undo and redo: every command kind, batches, the size limit, stored histories (good and bad),
// the History drop-down, replay to collaborators and the memory that dropped steps give back.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// Page helpers: strokes are inserted directly (the drawing tools come later), and the board is
// read back through the same snapshots that history stores, minus the stacking offset that a
// re-created item takes afresh from its layer.
const PAGE_HELPERS = () => {
  window.__addStroke = (id, opts = {}) => {
    const el = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    el.id = id;
    el.setAttribute('d', opts.d || 'M 500000 500000 L 500200 500050');
    el.setAttribute('stroke', opts.stroke || '#aa0000');
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', String(opts.width || 4));
    el.setAttribute('class', 'drawn-line');
    if (opts.opacity) el.setAttribute('stroke-opacity', String(opts.opacity));
    state.lines[id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    if (opts.points) Object.assign(state.lines[id], { points: opts.points, pointsVersion: 2 });
    const layer = opts.layer || LayerPanel.getActiveLayer().id;
    LayerPanel.getDrawingSurface(layer).appendChild(el);
    // A stroke with editable points draws its geometry from them, as on a real board.
    if (opts.points && typeof syncLinePathFromState === 'function') syncLinePathFromState(el);
    LayerPanel.assignToLayer(id, layer, { markDirty: false });
    return el;
  };
  window.__board = () => {
    const strip = (rec) => {
      if (!rec) return rec;
      const copy = Object.assign({}, rec);
      delete copy.layerOffset;
      delete copy.layerOrder;
      // Derived from rotation, scale and translate, which are compared themselves.
      delete copy.transform;
      return copy;
    };
    const notes = Array.from(document.querySelectorAll('#canvas-content .note')).map((n) => strip(captureNoteData(n)));
    const strokes = Array.from(document.querySelectorAll('#drawing-layer path.drawn-line')).map((p) => strip(captureDrawingData(p)));
    notes.sort((a, b) => (a.id < b.id ? -1 : 1));
    strokes.sort((a, b) => (a.id < b.id ? -1 : 1));
    return JSON.stringify({ notes, strokes, lines: Object.keys(state.lines).sort(), layout: state.pageLayout });
  };
};

describe('history: commands', () => {
  const board = useBoard();
  const open = (opts = {}) => board.open({ initScript: PAGE_HELPERS, ...opts });

  test('creating a note records one step and marks the project dirty', async () => {
    const page = await open({ initScript: `(${PAGE_HELPERS})(); window.__dirtyCalls = 0; document.addEventListener('DOMContentLoaded', () => { window.markProjectDirty = () => { window.__dirtyCalls++; state.isProjectDirty = true; }; });` });
    const r = await page.evaluate(() => {
      const before = [HistoryManager.undoStack.length, state.isProjectDirty];
      const id = createNote(500000, 500000, 'First', 'regular', { content: 'hello' });
      const top = HistoryManager.undoStack[HistoryManager.undoStack.length - 1];
      const again = createNote(500000, 500000, 'Copy', 'regular', {}, id + 'x');
      return { before, after: HistoryManager.undoStack.length, type: top.type, label: top.label, icon: top.icon, dataId: top.data.id, id,
        keys: Object.keys(top.data), dirty: state.isProjectDirty, calls: window.__dirtyCalls, fromElsewhere: !!again };
    });
    assert.deepEqual(r.before, [0, false]);
    assert.equal(r.after, 1, 'a note created with an id from elsewhere is not recorded');
    assert.deepEqual([r.type, r.label, r.icon, r.dataId], ['CREATE_NOTE', 'Create Note', 'note', r.id]);
    assert.deepEqual(r.keys, ['id', 'x', 'y', 'w', 'h', 'layer', 'layerOffset', 'noteType', 'lang', 'bg', 'bodyBg', 'title', 'titleHtml', 'content',
      'rotation', 'fontFamily', 'fontSize', 'textStyle', 'textColor', 'titleColor', 'interactive', 'shape', 'align', 'borderColor', 'borderStyle', 'borderWidth', 'clean']);
    assert.equal(r.dirty, true);
    assert.ok(r.calls >= 1, 'markProjectDirty is called when present');
  });

  test('each command kind undoes and redoes exactly', async () => {
    const page = await open();
    // Each case makes an edit on a prepared board and returns the command that records it.
    const CASES = {
      'create note': `() => { createNote(500010, 500020, 'N', 'sticky', { content: '<b>hi</b>', shape: 'circle' }); return null; }`,
      'delete note': `() => { const s = captureNoteData(document.getElementById(window.__n)); destroyNote(window.__n); return new DeleteNoteCommand(s); }`,
      'delete clean image': `() => { const id = window.__img; const s = captureNoteData(document.getElementById(id)); destroyNote(id); return new DeleteNoteCommand(s); }`,
      'create drawing': `() => { const el = __addStroke('line-10-1', { opacity: 0.5 }); return new CreateDrawingCommand(captureDrawingData(el)); }`,
      'delete drawing': `() => { const s = captureDrawingData(document.getElementById(window.__s)); document.getElementById(window.__s).remove(); delete state.lines[window.__s];
        return new DeleteDrawingCommand(s); }`,
      'transform': `() => { const n = document.getElementById(window.__n); const l = state.lines[window.__s];
        const before = { items: [{ id: window.__n, isNote: true, x: 500000, y: 500000, w: n.style.width, h: n.style.height, rotation: 0 },
          { id: window.__s, isNote: false, translate: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0 }] };
        n.style.left = '500040px'; n.style.top = '500060px'; n.style.width = '260px';
        l.translate = { x: 30, y: -10 }; l.scale = { x: 2, y: 1.5 }; l.rotation = 45;
        const after = { items: [{ id: window.__n, isNote: true, x: 500040, y: 500060, w: '260px', h: n.style.height, rotation: 0 },
          { id: window.__s, isNote: false, translate: { x: 30, y: -10 }, scale: { x: 2, y: 1.5 }, rotation: 45 }] };
        new TransformCommand({ before, after }).execute(); return new TransformCommand({ before, after }); }`,
      'vertex edit': `() => { const before = { d: document.getElementById(window.__p).getAttribute('d'), pointsVersion: 2, points: state.lines[window.__p].points.slice() };
        const after = { d: 'M 500000 500000 L 500090 500090', pointsVersion: 2, points: [{ x: 500000, y: 500000 }, { x: 500090, y: 500090 }] };
        const cmd = new LineVertexEditCommand({ id: window.__p, before, after }); cmd.execute(); return cmd; }`,
      'content': `() => { const ed = document.querySelector('#' + window.__n + ' .note-editor'); const b = ed.innerHTML; ed.innerHTML = 'changed <i>text</i>';
        return new ModifyPropertyCommand({ id: window.__n, property: 'content', before: b, after: ed.innerHTML }); }`,
      'title html': `() => { const t = document.querySelector('#' + window.__n + ' .note-title'); const b = t.innerHTML;
        const cmd = new ModifyPropertyCommand({ id: window.__n, property: 'title-html', before: b, after: 'New <b>title</b>' }); cmd.execute(); return cmd; }`,
      'border width': `() => { const cmd = new ModifyPropertyCommand({ id: window.__n, property: 'border-width', before: 2, after: 5 }); cmd.execute(); return cmd; }`,
      'clean mode': `() => { const cmd = new ModifyPropertyCommand({ id: window.__n, property: 'class-toggle', className: 'clean-mode', before: false, after: true }); cmd.execute(); return cmd; }`,
      'stroke colour': `() => { const cmd = new ModifyPropertyCommand({ id: window.__s, property: 'stroke', before: '#aa0000', after: '#00aa00' }); cmd.execute(); return cmd; }`,
      'page layout': `() => { const before = JSON.parse(JSON.stringify(state.pageLayout)); const after = Object.assign({}, before, { gridSize: 80, patternStyle: 'dots' });
        const cmd = new PageLayoutCommand({ before, after }); cmd.execute(); return cmd; }`,
    };
    for (const [name, edit] of Object.entries(CASES)) {
      const r = await page.evaluate(`(() => {
        document.querySelectorAll('#canvas-content .note').forEach((n) => destroyNote(n));
        document.querySelectorAll('#drawing-layer path').forEach((p) => { delete state.lines[p.id]; p.remove(); });
        window.__n = createNote(500000, 500000, 'Base', 'regular', { content: 'base text', borderColor: '#ff0000', borderWidth: 2 });
        window.__s = __addStroke('line-1-1').id;
        window.__p = __addStroke('line-2-2', { points: [{ x: 500000, y: 500100 }, { x: 500050, y: 500150 }, { x: 500100, y: 500100 }] }).id;
        window.__img = createNote(500300, 500000, 'img', 'image', { w: '120px', h: '80px' });
        HistoryManager.clear();
        const b0 = __board();
        const cmd = (${edit})();
        if (cmd) historyPush(cmd);
        const b1 = __board();
        const depth = HistoryManager.undoStack.length;
        historyUndo();
        const u = __board();
        historyRedo();
        const r1 = __board();
        historyUndo();
        const u2 = __board();
        return { changed: b0 !== b1, undone: u === b0, redone: r1 === b1, undoneAgain: u2 === b0, depth, b0, b1, u, r1 };
      })()`);
      assert.equal(r.depth, 1, name + ': one step');
      assert.ok(r.changed, name + ': the edit changed the board');
      assert.ok(r.undone, name + ': undo restores the board\n' + r.b0 + '\n' + r.u);
      assert.ok(r.redone, name + ': redo restores the edit\n' + r.b1 + '\n' + r.r1);
      assert.ok(r.undoneAgain, name + ': a second undo again restores the board');
    }
  });

  test('a stroke brought back by undo is placed from rotation, scale and translate, not its stored transform text', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
      const el = __addStroke('line-3-3', { d: 'M 500000 500000 L 500100 500000' });
      const snap = captureDrawingData(el);
      snap.translate = { x: 50, y: 20 };
      snap.rotation = 90;
      snap.scale = { x: 2, y: 2 };
      snap.transform = 'translate(9999, 9999)';
      el.remove();
      delete state.lines['line-3-3'];
      historyPush(new DeleteDrawingCommand(snap));
      historyUndo();
      const back = document.getElementById('line-3-3');
      const m = back.getCTM();
      const p = new DOMPoint(500100, 500000).matrixTransform(back.transform.baseVal.consolidate().matrix);
      return { transform: back.getAttribute('transform'), x: p.x, y: p.y, parent: back.parentNode.getAttribute('class'), selected: state.selectedIds.slice(), hasCtm: !!m };
    });
    assert.doesNotMatch(r.transform, /9999/);
    // The end point (local centre + 50 along x) rotated by 90° and doubled, then moved by (50, 20).
    assert.ok(Math.abs(r.x - 500100) < 1e-3 && Math.abs(r.y - 500120) < 1e-3, `${r.x}, ${r.y}`);
    assert.equal(r.parent, 'drawing-sublayer');
    assert.deepEqual(r.selected, ['line-3-3']);
  });

  test('redo of a note creation does nothing when the note is already on the board', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
      const id = createNote(500000, 500000, 'A', 'regular', { content: 'one' });
      historyUndo();
      createNote(500000, 500000, 'Other', 'regular', { content: 'two' }, id);
      historyRedo();
      return { count: document.querySelectorAll('#' + id).length, content: document.querySelector('#' + id + ' .note-editor').innerHTML };
    });
    assert.deepEqual(r, { count: 1, content: 'two' });
  });

  test('undoing a creation keeps edits made without history steps, so redo brings them back', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
      const id = createNote(500000, 500000, 'Plug-in like', 'regular', { content: 'first' });
      // A plug-in note edits its own content without recording a step.
      document.querySelector('#' + id + ' .note-editor').innerHTML = 'edited in place';
      historyUndo();
      const gone = !document.getElementById(id);
      historyRedo();
      return { gone, content: document.querySelector('#' + id + ' .note-editor').innerHTML, stored: HistoryManager.undoStack[0].data.content };
    });
    assert.deepEqual(r, { gone: true, content: 'edited in place', stored: 'edited in place' });
  });
});

describe('history: batches and limits', () => {
  const board = useBoard();
  const open = () => board.open({ initScript: PAGE_HELPERS });

  test('a batch is one step; undo runs its commands in reverse; one command keeps its own label; empty records nothing', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
      const log = [];
      const cmd = (name, label) => ({ type: 'TEST', data: { name }, label, icon: 'note', execute: () => log.push('do ' + name), undo: () => log.push('undo ' + name) });
      historyBeginBatch({ label: 'Paste 2 items', icon: 'paste' });
      const second = historyBeginBatch({ label: 'Inner' });
      historyPush(cmd('create', 'Create'));
      historyPush(cmd('move', 'Move'));
      const redoKept = [];
      historyCommitBatch();
      const top = HistoryManager.undoStack[0];
      historyUndo();
      historyRedo();
      historyBeginBatch({ label: 'Single' });
      historyPush(cmd('one', 'Own label'));
      historyCommitBatch();
      historyBeginBatch({ label: 'Empty' });
      const emptyResult = historyCommitBatch();
      return { second, depth: HistoryManager.undoStack.length, top: [top.type, top.label, top.icon], log, single: HistoryManager.undoStack[1].label, emptyResult, redoKept };
    });
    assert.equal(r.second, false, 'batches do not nest');
    assert.deepEqual(r.top, ['BATCH', 'Paste 2 items', 'paste']);
    assert.deepEqual(r.log, ['undo move', 'undo create', 'do create', 'do move']);
    assert.equal(r.single, 'Own label');
    assert.equal(r.emptyResult, false);
    assert.equal(r.depth, 2);
  });

  test('a push inside an open batch leaves the redo stack until the batch commits', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
      const cmd = (n) => ({ type: 'TEST', data: { n }, label: n, icon: 'move', execute() {}, undo() {} });
      historyPush(cmd('a'));
      historyUndo();
      historyBeginBatch({ label: 'B' });
      historyPush(cmd('b'));
      const during = HistoryManager.redoStack.length;
      historyCommitBatch();
      return [during, HistoryManager.redoStack.length];
    });
    assert.deepEqual(r, [1, 0]);
  });

  test('historyRunBatch around awaited work gathers what is pushed during the wait; a throw or rejection cancels it', async () => {
    const page = await open();
    const r = await page.evaluate(async () => {
      const cmd = (n) => ({ type: 'TEST', data: { n }, label: n, icon: 'move', execute() {}, undo() {} });
      const value = await historyRunBatch({ label: 'Delete 3 items', icon: 'delete' }, async () => {
        historyPush(cmd('one'));
        await new Promise((res) => setTimeout(res, 20));
        historyPush(cmd('two'));
        await Promise.resolve();
        // Someone else's batch during the wait joins this one.
        historyRunBatch({ label: 'Inner' }, () => historyPush(cmd('three')));
        return 'done';
      });
      const gathered = HistoryManager.undoStack.map((c) => [c.label, c.type === 'BATCH' ? c.commands.length : 0]);
      let rejected = null;
      await historyRunBatch({ label: 'Fails' }, async () => {
        historyPush(cmd('lost'));
        await Promise.resolve();
        throw new Error('upload failed');
      }).catch((e) => { rejected = e.message; });
      let thrown = null;
      try {
        historyRunBatch({ label: 'Throws' }, () => { historyPush(cmd('lost too')); throw new Error('sync'); });
      } catch (e) { thrown = e.message; }
      return { value, gathered, rejected, thrown, depth: HistoryManager.undoStack.length, open: !!HistoryManager.batchContext };
    });
    assert.equal(r.value, 'done');
    assert.deepEqual(r.gathered, [['Delete 3 items', 3]]);
    assert.equal(r.rejected, 'upload failed');
    assert.equal(r.thrown, 'sync');
    assert.equal(r.depth, 1);
    assert.equal(r.open, false);
  });

  test('the 51st step drops the oldest; a lowered maximum trims one step per push', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
      const cmd = (n) => ({ type: 'TEST', data: { n }, label: 'step ' + n, icon: 'move', execute() {}, undo() {} });
      for (let i = 1; i <= 51; i++) historyPush(cmd(i));
      const full = [HistoryManager.undoStack.length, HistoryManager.undoStack[0].label, HistoryManager.maxSize];
      historySetMaxSize(45);
      const notYet = HistoryManager.undoStack.length;
      historyPush(cmd(52));
      return { full, notYet, after: HistoryManager.undoStack.length, first: HistoryManager.undoStack[0].label };
    });
    assert.deepEqual(r.full, [50, 'step 2', 50]);
    assert.equal(r.notYet, 50);
    assert.deepEqual([r.after, r.first], [50, 'step 3']);
  });
});

describe('history: stored histories', () => {
  const board = useBoard();
  const open = (opts = {}) => board.open({ initScript: PAGE_HELPERS, ...opts });

  test('serialise → rebuild → undo gives the same board at every step', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
      const boards = [__board()];
      const a = createNote(500000, 500000, 'A', 'checklist', { content: '<ul><li>one</li></ul>' });
      boards.push(__board());
      const el = __addStroke('line-5-5');
      historyPush(new CreateDrawingCommand(captureDrawingData(el)));
      boards.push(__board());
      historyRunBatch({ label: 'Move 2 items' }, () => {
        const n = document.getElementById(a);
        const before = { items: [{ id: a, isNote: true, x: 500000, y: 500000, w: n.style.width, h: n.style.height, rotation: 0 }] };
        n.style.left = '500100px';
        historyPush(new TransformCommand({ before, after: { items: [Object.assign({}, before.items[0], { x: 500100 })] } }));
        const lb = { items: [{ id: 'line-5-5', isNote: false, translate: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0 }] };
        const la = { items: [{ id: 'line-5-5', isNote: false, translate: { x: 5, y: 5 }, scale: { x: 1, y: 1 }, rotation: 10 }] };
        new TransformCommand({ before: lb, after: la }).execute();
        historyPush(new TransformCommand({ before: lb, after: la }));
      });
      boards.push(__board());
      historySetMaxSize(120);
      const stored = JSON.parse(JSON.stringify({ history: historySerialize() }));
      historyClear();
      historySetMaxSize(50);
      historyDeserialize(stored.history);
      const same = [];
      for (let i = boards.length - 1; i >= 0; i--) {
        same.push(__board() === boards[i]);
        historyUndo();
      }
      for (let i = 1; i < boards.length; i++) {
        historyRedo();
        same.push(__board() === boards[i]);
      }
      return { same, labels: stored.history.undoStack.map((e) => e.label), maxSize: HistoryManager.maxSize, entryKeys: Object.keys(stored.history.undoStack[2]) };
    });
    assert.deepEqual(r.labels, ['Create Note', 'Draw', 'Move 2 items']);
    assert.deepEqual(r.entryKeys, ['type', 'data', 'label', 'icon']);
    assert.equal(r.maxSize, 120, 'a stored maximum within 10 … 500 is adopted');
    assert.deepEqual(r.same, [true, true, true, true, true, true, true]);
  });

  test('bad stored histories are repaired: unknown kinds stay inert, unbuildable steps go, a bad maximum is ignored', async () => {
    const page = await open();
    const MAXES = [0, -5, '100', 1e9, 12.5, null, true, 9, 501, 10, 500];
    const r = await page.evaluate((maxes) => {
      const entry = (type, data, label) => ({ type, data, label, icon: 'move' });
      const stored = {
        undoStack: [
          entry('FROM_A_NEWER_VERSION', { what: 1 }, 'Future step'),
          entry('CREATE_NOTE', null, 'no data'),
          entry('CREATE_NOTE', { id: '<img src=x>' }, 'bad id'),
          entry('TRANSFORM', { before: { items: 'x' }, after: { items: [] } }, 'bad transform'),
          'not an entry',
          null,
          entry('BATCH', { commands: [entry('DELETE_DRAWING', { id: 'line-9' }, 'no geometry'), entry('MODIFY_PROPERTY', { id: 'note-gone', property: 'title', before: 'a', after: 'b' }, 'kept')] }, 'Mixed batch'),
          entry('BATCH', { commands: [entry('CREATE_NOTE', 42)] }, 'empty after repair'),
          entry('DELETE_NOTE', { id: 'note-vanished-1', noteType: 'regular', content: 'x' }, 'Delete Note'),
        ],
        redoStack: { not: 'a list' },
        maxSize: 50,
      };
      const results = {};
      let errors = 0;
      try {
        historyDeserialize(stored);
        historyDeserialize(undefined);
        historyDeserialize('garbage');
        historyDeserialize({ undoStack: 'x', redoStack: [1, 2, 3] });
        historyDeserialize(stored);
      } catch (e) { errors++; }
      results.undo = HistoryManager.undoStack.map((c) => [c.type, c.label, c.type === 'BATCH' ? c.commands.length : null]);
      results.redo = HistoryManager.redoStack.length;
      // Undo of steps whose items have vanished does nothing and stops nothing.
      while (historyUndo()) { /* all the way */ }
      results.afterUndo = HistoryManager.redoStack.length;
      results.notes = document.querySelectorAll('#canvas-content .note').length;
      results.inertSerialised = historySerialize().redoStack.find((e) => e.type === 'FROM_A_NEWER_VERSION');
      results.maxes = maxes.map((m) => {
        historySetMaxSize(70);
        historyDeserialize({ undoStack: [], redoStack: [], maxSize: m });
        return HistoryManager.maxSize;
      });
      return { results, errors };
    }, MAXES);
    assert.equal(r.errors, 0);
    assert.deepEqual(r.results.undo, [['FROM_A_NEWER_VERSION', 'Future step', null], ['BATCH', 'Mixed batch', 1], ['DELETE_NOTE', 'Delete Note', null]]);
    assert.equal(r.results.redo, 0);
    assert.equal(r.results.afterUndo, 3);
    assert.equal(r.results.notes, 1, 'undo of a delete brings the note back');
    assert.deepEqual(r.results.inertSerialised, { type: 'FROM_A_NEWER_VERSION', data: { what: 1 }, label: 'Future step', icon: 'move' });
    assert.deepEqual(r.results.maxes, [70, 70, 70, 70, 70, 70, 70, 70, 70, 10, 500]);
  });
});

describe('history: drop-down, collaborators, memory', () => {
  const board = useBoard();
  const open = (opts = {}) => board.open({ initScript: PAGE_HELPERS, ...opts });

  test('the History drop-down lists the steps and jumps back to a chosen one', async () => {
    const page = await open();
    await page.click('#history-btn');
    assert.deepEqual(await page.locator('#history-menu .history-empty').allTextContents(), ['No actions yet']);
    await page.mouse.click(640, 500);
    assert.equal(await page.locator('#history-menu.open').count(), 0, 'a click outside closes it');

    await page.evaluate(() => {
      createNote(500000, 500000, 'A', 'regular', {});
      createNote(500050, 500000, 'B', 'regular', {});
      const el = __addStroke('line-7-7');
      historyPush(new CreateDrawingCommand(captureDrawingData(el)));
      historyPush({ type: 'CUSTOM', data: {}, label: '', icon: 'sparkle', execute() {}, undo() {} });
    });
    await page.click('#history-btn');
    const menu = page.locator('#history-menu');
    assert.deepEqual(await menu.locator('.history-label').allTextContents(), ['Create Note', 'Create Note', 'Draw', 'Action']);
    const btn = await page.locator('#history-btn').boundingBox();
    const box = await menu.boundingBox();
    assert.ok(Math.abs(box.y - (btn.y + btn.height + 4)) < 1.5, 'opens 4 px below the button');
    // The menu follows changes while open.
    await page.evaluate(() => historyUndo());
    assert.equal(await menu.locator('.history-item').count(), 3);
    await page.evaluate(() => historyRedo());
    await menu.locator('.history-item').first().click();
    const r = await page.evaluate(() => ({
      notes: document.querySelectorAll('#canvas-content .note').length,
      strokes: document.querySelectorAll('path.drawn-line').length,
      depth: HistoryManager.undoStack.length,
      redo: HistoryManager.redoStack.length,
      open: document.getElementById('history-menu').classList.contains('open'),
    }));
    assert.deepEqual(r, { notes: 1, strokes: 0, depth: 1, redo: 3, open: false });
    const count = () => page.evaluate(() => [document.querySelectorAll('#canvas-content .note').length, document.querySelectorAll('path.drawn-line').length]);
    await page.click('#redo-btn');
    await page.click('#redo-btn');
    assert.deepEqual(await count(), [2, 1]);
    await page.click('#undo-btn');
    assert.deepEqual(await count(), [2, 0]);
  });

  test('undo and redo are replayed to collaborators through the hooks, strokes of a batch at once', async () => {
    const collab = `window.__sent = []; window.Collaboration = { isActive: () => window.__live !== false };
      window.CollabHooks = new Proxy({}, { get: (t, name) => (name === 'serializeNote' ? undefined : (...args) => window.__sent.push([name, args[0] && args[0].length !== undefined && typeof args[0] !== 'string' ? args[0].length : args[0]])) });`;
    const page = await open({ initScript: `(${PAGE_HELPERS})(); ${collab}` });
    const r = await page.evaluate(() => {
      window.__live = false;
      const id = createNote(500000, 500000, 'A', 'regular', {});
      const a = __addStroke('line-1-1');
      const b = __addStroke('line-2-2');
      historyRunBatch({ label: 'Paste 2 items', icon: 'paste' }, () => {
        historyPush(new CreateDrawingCommand(captureDrawingData(a)));
        historyPush(new CreateDrawingCommand(captureDrawingData(b)));
      });
      historyPush(new TransformCommand({ before: { items: [{ id: 'line-1-1', isNote: false, translate: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0 }, { id, isNote: true, x: 1, y: 2, w: '200px', h: '', rotation: 0 }] },
        after: { items: [{ id: 'line-1-1', isNote: false, translate: { x: 9, y: 9 }, scale: { x: 1, y: 1 }, rotation: 0 }, { id, isNote: true, x: 3, y: 4, w: '200px', h: '', rotation: 0 }] } }));
      historyPush(new ModifyPropertyCommand({ id, property: 'border-width', before: 0, after: '4' }));
      historyPush(new PageLayoutCommand({ before: state.pageLayout, after: state.pageLayout }));
      window.__live = true;
      window.__sent.length = 0;
      const steps = [];
      for (let i = 0; i < 5; i++) { historyUndo(); steps.push(window.__sent.splice(0)); }
      for (let i = 0; i < 5; i++) { historyRedo(); steps.push(window.__sent.splice(0)); }
      return { steps, id };
    });
    const s = r.steps;
    assert.deepEqual(s[0], [], 'page layout replays nothing');
    assert.deepEqual(s[1], [['noteUpdate', r.id]]);
    assert.deepEqual(s[2], [['noteUpdate', r.id], ['pathUpdateBatch', 1]]);
    assert.deepEqual(s[3], [['pathDelete', 'line-2-2'], ['pathDelete', 'line-1-1']]);
    assert.deepEqual(s[4], [['noteDelete', r.id]]);
    assert.deepEqual(s[5], [['noteCreate', r.id]]);
    assert.deepEqual(s[6], [['pathCreateBatch', 2]]);
  });

  test('steps that fall off the stack release the media only they held', async () => {
    const page = await open();
    const r = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 64;
      canvas.getContext('2d').fillRect(0, 0, 10, 10);
      const data = canvas.toDataURL('image/png');
      const ids = [];
      for (let i = 0; i < 3; i++) {
        const id = createNote(500000 + i * 10, 500000, 'img', 'image', { content: data.replace('data:image/png', 'data:image/png') + '' });
        ids.push(id);
      }
      const resOf = (id) => document.querySelector('#' + id + ' img').dataset.resId;
      const res = ids.map(resOf);
      // Delete the first two images; the third stays on the board.
      for (const id of ids.slice(0, 2)) {
        const snap = captureNoteData(document.getElementById(id));
        destroyNote(id);
        historyPush(new DeleteNoteCommand(snap));
      }
      const held = res.map((id) => !!state.resources[id]);
      // Fill the stack until both delete steps have fallen off.
      historySetMaxSize(10);
      const cmd = () => ({ type: 'TEST', data: {}, label: 't', icon: 'move', execute() {}, undo() {} });
      // Five steps so far (three creations, two deletions): eight pushes drop the creations only.
      for (let i = 0; i < 8; i++) historyPush(cmd());
      const whileDeletesKept = res.map((id) => !!state.resources[id]);
      for (let i = 0; i < 2; i++) historyPush(cmd());
      const afterBoth = res.map((id) => !!state.resources[id]);
      return { held, whileDeletesKept, afterBoth, distinct: new Set(res).size };
    });
    assert.equal(r.distinct, 3);
    assert.deepEqual(r.held, [true, true, true], 'a deleted image stays while its step can bring it back');
    assert.deepEqual(r.whileDeletesKept, [true, true, true], 'steps still on the stack keep their images');
    assert.deepEqual(r.afterBoth, [false, false, true], 'dropped steps free their images; the note on the board keeps its own');
  });
});
