// The hot key table under real key presses: each default binding and its effect, rebinding in
// the Settings dialog's shortcut editor (mouse and keyboard), refusals of keys that another
// action holds, stored tables with clashes, the dock's key hints, and keys typed inside a note,
// which belong to the text. Space held turns any tool into the hand.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// Notes placed at client positions; the project dialog and the new-board command are replaced,
// once the board's own are in place, by stand-ins that record the calls the keys make.
const PAGE_HELPERS = () => {
  window.__calls = [];
  document.addEventListener('DOMContentLoaded', () => {
    window.openProjectIOModal = (...args) => { window.__calls.push(['openProjectIOModal', ...args]); return Promise.resolve(null); };
    window.createNewCanvas = () => { window.__calls.push(['createNewCanvas']); return true; };
  });
  window.__noteAt = (cx, cy, title, type, extra) => {
    const p = clientToCanvas(cx, cy);
    return createNote(p.x, p.y, title || 'Note', type || 'regular', extra || {});
  };
};

async function openBoard(board, opts = {}) {
  return board.open({ initScript: PAGE_HELPERS, ...opts });
}

const noteCount = (page) => page.evaluate(() => document.querySelectorAll('#canvas-content .note').length);

async function openEditor(page) {
  await page.click('#settings-btn');
  await page.click('.settings-nav-item[data-page="hotkeys"]');
  await page.waitForSelector('#settings-page-hotkeys .hotkey-btn[data-hotkey-action="tool-pen"]');
}

const shortcutOf = (page, action) => page.textContent(`.hotkey-btn[data-hotkey-action="${action}"]`);

describe('hot keys: the default table', () => {
  const board = useBoard();

  test('each default binding does its job', async () => {
    const page = await openBoard(board);
    const CASES = [
      { keys: ['p'], check: () => state.tool, want: 'pen' },
      { keys: ['l'], check: () => state.tool, want: 'line' },
      { keys: ['q'], check: () => state.tool, want: 'square' },
      { keys: ['c'], check: () => state.tool, want: 'circle' },
      { keys: ['t'], check: () => state.tool, want: 'triangle' },
      { keys: ['n'], check: () => state.tool, want: 'note' },
      { keys: ['e'], check: () => state.tool, want: 'eraser' },
      { keys: ['s'], check: () => state.tool, want: 'select' },
      { keys: ['v'], check: () => state.tool, want: 'move' },
      { setup: () => { window.__a = __noteAt(500, 400, 'A'); window.__b = __noteAt(800, 400, 'B'); }, keys: ['Control+a'], check: () => state.selectedIds.slice().sort().join(), want: () => [__a, __b].sort().join() },
      { keys: ['Delete'], check: () => document.querySelectorAll('#canvas-content .note').length, want: 0 },
      { keys: ['Control+z'], check: () => document.querySelectorAll('#canvas-content .note').length, want: 2 },
      { keys: ['Control+y'], check: () => document.querySelectorAll('#canvas-content .note').length, want: 0 },
      { keys: ['Control+s'], check: () => JSON.stringify(__calls.pop()), want: JSON.stringify(['openProjectIOModal', 'save']) },
      { keys: ['Control+o'], check: () => JSON.stringify(__calls.pop()), want: JSON.stringify(['openProjectIOModal', 'open', { preferredSource: 'local' }]) },
      { keys: ['Control+Shift+O'], check: () => JSON.stringify(__calls.pop()), want: JSON.stringify(['openProjectIOModal', 'open', { preferredSource: 'cloud' }]) },
      // Outside the desktop window Ctrl+N is the browser's own.
      { keys: ['Control+n'], check: () => __calls.length, want: 0 },
      { keys: ['Control+Comma'], check: () => document.getElementById('modal-settings').getAttribute('aria-hidden'), want: 'false' },
    ];
    for (const c of CASES) {
      if (c.setup) await page.evaluate(c.setup);
      for (const k of c.keys) await page.keyboard.press(k);
      await board.frames(page, 2);
      const want = typeof c.want === 'function' ? await page.evaluate(c.want) : c.want;
      assert.deepEqual(await page.evaluate(c.check), want, c.keys.join(' '));
    }
  });

  test('Select All leaves out a hidden layer, so Delete after it keeps that layer\'s items', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate(() => {
      const hiddenLayer = LayerPanel.addLayer('Hidden');
      const kept = __noteAt(500, 300, 'On hidden layer', 'regular', { layer: hiddenLayer });
      const gone = __noteAt(800, 300, 'Visible', 'regular', { layer: LayerPanel.getDefaultLayerId() });
      LayerPanel.selectLayer(LayerPanel.ALL_LAYER_ID);
      LayerPanel.toggleVisibility(hiddenLayer);
      return { kept, gone };
    });
    await page.mouse.click(640, 700);
    await page.keyboard.press('Control+a');
    assert.deepEqual(await board.state(page, 'selectedIds'), [ids.gone]);
    await page.keyboard.press('Delete');
    const left = await page.evaluate(() => Array.from(document.querySelectorAll('#canvas-content .note')).map((n) => n.id));
    assert.deepEqual(left, [ids.kept]);
  });

  test('keys typed in a note belong to the text; Ctrl+S still reaches saving', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => __noteAt(500, 300, 'Typing'));
    await page.click(`#${id} .note-header`);
    await page.click(`#${id} .note-editor`);
    await page.keyboard.type('pv');
    assert.equal(await board.state(page, 'tool'), 'move');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Delete');
    const text = await page.textContent(`#${id} .note-editor`);
    assert.equal(text, 'p');
    assert.equal(await noteCount(page), 1);
    await page.keyboard.press('Control+s');
    assert.deepEqual(await page.evaluate(() => __calls), [['openProjectIOModal', 'save']]);
  });
});

describe('hot keys: the shortcut editor', () => {
  const board = useBoard();

  test('a shortcut changed with the mouse and one changed from the keyboard survive a reload', async () => {
    const page = await openBoard(board);
    await page.evaluate(() => {
      const span = document.createElement('span');
      span.className = 'hotkey-indicator';
      span.dataset.action = 'tool-pen';
      document.getElementById('tool-pen').appendChild(span);
      renderHotkeyIndicators();
    });
    assert.equal(await page.textContent('#tool-pen .hotkey-indicator'), 'P');
    assert.equal(await page.getAttribute('#tool-pen', 'title'), 'Annotate (P)');
    await openEditor(page);
    assert.equal(await shortcutOf(page, 'action-open-cloud'), 'CTRL+SHIFT+O');
    await page.click('.hotkey-btn[data-hotkey-action="tool-pen"]');
    assert.equal(await shortcutOf(page, 'tool-pen'), 'Press any key...');
    await page.keyboard.press('k');
    assert.equal(await shortcutOf(page, 'tool-pen'), 'K');
    assert.equal(await page.textContent('#tool-pen .hotkey-indicator'), 'K');
    assert.equal(await page.getAttribute('#tool-pen', 'title'), 'Annotate (K)');
    // Keyboard only: focus the Copy shortcut, Enter starts listening.
    await page.focus('.hotkey-btn[data-hotkey-action="action-copy"]');
    await page.keyboard.press('Enter');
    assert.equal(await shortcutOf(page, 'action-copy'), 'Press any key...');
    await page.keyboard.press('Control+Shift+K');
    assert.equal(await shortcutOf(page, 'action-copy'), 'CTRL+SHIFT+K');
    // Escape cancels a rebinding and leaves the shortcut alone.
    await page.keyboard.press('Space');
    assert.equal(await page.textContent('.hotkey-btn[data-hotkey-action="action-copy"]'), 'Press any key...');
    await page.keyboard.press('Escape');
    assert.equal(await shortcutOf(page, 'action-copy'), 'CTRL+SHIFT+K');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('app_hotkeys')));
    assert.equal(stored['tool-pen'], 'k');
    assert.equal(stored['action-copy'], 'ctrl+shift+k');

    await page.reload();
    await board.waitForBoot(page);
    await page.keyboard.press('p');
    assert.equal(await board.state(page, 'tool'), 'move');
    await page.keyboard.press('k');
    assert.equal(await board.state(page, 'tool'), 'pen');
    assert.equal(await page.getAttribute('#tool-pen', 'title'), 'Annotate (K)');
  });

  test('a key that another action holds is refused and the editor keeps listening', async () => {
    const page = await openBoard(board);
    await openEditor(page);
    await page.click('.hotkey-btn[data-hotkey-action="action-undo"]');
    await page.keyboard.press('Control+y');
    assert.equal(await page.textContent('#hotkey-editor-status'), 'Shortcut already used by Redo');
    assert.equal(await page.textContent('.hotkey-row[data-action="action-undo"] .hotkey-conflict'), 'Already in use');
    assert.equal(await shortcutOf(page, 'action-undo'), 'Press any key...');
    await page.keyboard.press('Control+u');
    assert.equal(await shortcutOf(page, 'action-undo'), 'CTRL+U');
    assert.equal(await shortcutOf(page, 'action-redo'), 'CTRL+Y');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('app_hotkeys')));
    assert.deepEqual([stored['action-undo'], stored['action-redo']], ['ctrl+u', 'ctrl+y']);
  });

  test('a modifier action takes a lone modifier key, and the transform handles ask for it', async () => {
    const page = await openBoard(board);
    const held = () => page.evaluate(() => [
      isMaintainAspectModifierActive({ shiftKey: true }), isMaintainAspectModifierActive({ altKey: true }),
      isFreeTransformModifierActive({ altKey: true }), isFreeTransformModifierActive({ ctrlKey: true }),
    ]);
    assert.deepEqual(await held(), [true, false, true, false]);
    await openEditor(page);
    await page.click('.hotkey-btn[data-hotkey-action="modifier-free-transform"]');
    await page.keyboard.press('Control');
    assert.equal(await shortcutOf(page, 'modifier-free-transform'), 'CTRL');
    assert.deepEqual(await held(), [true, false, false, true]);
  });
});

describe('hot keys: stored tables', () => {
  const board = useBoard();
  const CASES = [
    { name: 'two actions on "p": the first keeps it, the second gets its default', stored: { 'tool-pen': 'p', 'tool-line': 'p' }, want: { 'tool-pen': 'p', 'tool-line': 'l' }, press: 'p', tool: 'pen' },
    { name: 'an earlier action took a later one\'s default: the later one stays unbound, never shared', stored: { 'tool-move': 'p' }, want: { 'tool-move': 'p', 'tool-pen': '' }, press: 'p', tool: 'move', from: 'select' },
    { name: 'written differently: normalised', stored: { 'tool-line': ' Shift+Ctrl+L ', 'action-undo': '' }, want: { 'tool-line': 'ctrl+shift+l', 'action-undo': 'ctrl+z' }, press: 'Control+Shift+L', tool: 'line' },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const page = await openBoard(board, { storage: { app_hotkeys: JSON.stringify(c.stored) } });
      const table = await board.state(page, 'hotkeys');
      for (const [action, combo] of Object.entries(c.want)) assert.equal(table[action], combo, action);
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('app_hotkeys')));
      assert.deepEqual(stored, table);
      if (c.from) await page.keyboard.press(c.from === 'select' ? 's' : c.from);
      await page.keyboard.press(c.press);
      assert.equal(await board.state(page, 'tool'), c.tool);
    });
  }

  test('a stored table that is not JSON gives the defaults', async () => {
    const page = await openBoard(board, { storage: { app_hotkeys: '{"tool-pen": "x"' } });
    const table = await board.state(page, 'hotkeys');
    assert.equal(table['tool-pen'], 'p');
    assert.equal(table['action-open-cloud'], 'ctrl+shift+o');
  });
});

describe('space bar hand', () => {
  const board = useBoard();

  test('with the pen, Space held and a drag on a note pans; it neither draws nor moves the note', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => __noteAt(500, 300, 'Under the hand'));
    await page.keyboard.press('p');
    const before = await board.view(page);
    const noteBefore = await page.evaluate((i) => document.getElementById(i).style.left, id);
    const box = await page.locator('#' + id).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.keyboard.down('Space');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('canvas-viewport')).cursor), 'grab');
    await page.mouse.move(x, y);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('canvas-viewport')).cursor), 'grabbing');
    for (let i = 1; i <= 4; i++) {
      await page.mouse.move(x - 30 * i, y - 20 * i);
      await board.frames(page, 1);
    }
    await page.mouse.up();
    await page.keyboard.up('Space');
    const after = await board.view(page);
    assert.deepEqual([after.scrollLeft - before.scrollLeft, after.scrollTop - before.scrollTop], [120, 80]);
    assert.equal(await page.evaluate((i) => document.getElementById(i).style.left, id), noteBefore);
    assert.equal(await page.evaluate(() => document.querySelectorAll('path.drawn-line').length), 0);
    assert.equal(await board.state(page, 'tool'), 'pen');
    // Space released: the pen draws again.
    await page.mouse.move(700, 500);
    await page.mouse.down();
    await page.mouse.move(760, 540);
    await board.frames(page, 1);
    await page.mouse.move(800, 560);
    await board.frames(page, 1);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.querySelectorAll('path.drawn-line').length), 1);
  });

  test('Space typed in a note is a space, and the move tool still drags a note by its header', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => __noteAt(500, 300, 'Typing'));
    await page.click(`#${id} .note-editor`);
    await page.keyboard.type('a b');
    assert.equal(await page.textContent(`#${id} .note-editor`), 'a b');
    assert.equal(await page.evaluate(() => document.body.classList.contains('space-pan')), false);
    const header = await page.locator(`#${id} .note-header`).boundingBox();
    const left = await page.evaluate((i) => parseFloat(document.getElementById(i).style.left), id);
    await page.mouse.move(header.x + 20, header.y + header.height / 2);
    await page.mouse.down();
    await page.mouse.move(header.x + 60, header.y + header.height / 2, { steps: 4 });
    await board.frames(page, 2);
    await page.mouse.up();
    const moved = await page.evaluate((i) => parseFloat(document.getElementById(i).style.left), id);
    assert.ok(moved > left + 20, 'the note moved with its header');
  });
});
