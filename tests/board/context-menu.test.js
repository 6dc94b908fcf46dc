// The board's right click with the real mouse and keyboard: which of the four targets opens,
// every menu entry on its target as one undo step, the keyboard inside the menus, and the web
// view's own menu kept off the board but left to text fields.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard, waitFrames } = require('./harness');

// Records, after every other listener, whether the page refused the web view's own menu.
const RECORD_NATIVE_MENU = `
  window.__nativeMenu = [];
  window.addEventListener('contextmenu', (e) => window.__nativeMenu.push(e.defaultPrevented ? 'suppressed' : 'shown'));
`;

// Two fixed colour presets in place of the preset module's list, so the expected colours do not
// follow the theme; put in once the board's own list exists.
const PRESETS = `
  document.addEventListener('DOMContentLoaded', () => {
    window.getComposerPalettes = () => [
      { id: 'sky', label: 'Sky', color: '#bcd9ff', textColor: '#0c1f3d', secondaryColor: '#3b5bdb', borderColor: '#5577bb' },
      { id: 'sun', label: 'Sun', color: '#ffe28a', textColor: '#3d2a05', secondaryColor: '#c48b00', borderColor: '#b08810' },
    ];
  });
`;
// The board without its preset module.
const NO_PRESETS = `document.addEventListener('DOMContentLoaded', () => { delete window.getComposerPalettes; });`;

async function centreOn(page, x, y) {
  await page.evaluate(([cx, cy]) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = cx * state.scale - v.clientWidth / 2;
    v.scrollTop = cy * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  }, [x, y]);
  await waitFrames(page, 2);
}

async function makeNote(page, kind, extra = {}) {
  const id = await page.evaluate(([k, e]) => createNote(500000, 500000, 'Target', k, e), [kind, extra]);
  await centreOn(page, 500100, 500080);
  return id;
}

async function centreOf(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

async function rightClick(page, selector) {
  const [x, y] = await centreOf(page, selector);
  await page.mouse.click(x, y, { button: 'right' });
  await waitFrames(page, 1);
}

async function undoDepth(page) {
  return page.evaluate(() => HistoryManager.undoStack.length);
}

async function openMore(page) {
  await page.click('#context-menu .ctx-more-toggle');
}

// A pen stroke drawn with the real mouse in the middle of the view.
async function drawStroke(board, page) {
  await page.evaluate(() => { state.tool = 'pen'; });
  await board.drag(page, [380, 300], [560, 340], 5);
  await page.evaluate(() => { if (typeof setTool === 'function') setTool('move'); else state.tool = 'move'; });
  return page.evaluate(() => document.querySelector('#drawing-layer path.drawn-line').id);
}

describe('right click: the four targets and the web view\'s own menu', () => {
  const board = useBoard();

  test('empty board opens the composer at the canvas point, the dock and header nothing; the web view menu never shows there', async () => {
    const page = await board.open({ initScript: RECORD_NATIVE_MENU + `
      window.__composer = [];
      document.addEventListener('DOMContentLoaded', () => {
        window.resetNoteCreationForm = () => window.__composer.push({ ...state.tempCreatePos });
      });` });
    await page.mouse.click(400, 300, { button: 'right' });
    const expected = await page.evaluate(() => clientToCanvas(400, 300));
    let composer = await page.evaluate(() => window.__composer);
    assert.equal(composer.length, 1);
    assert.ok(Math.abs(composer[0].x - expected.x) < 0.5 && Math.abs(composer[0].y - expected.y) < 0.5, JSON.stringify([composer, expected]));
    await rightClick(page, '#tool-pen');
    await rightClick(page, '#app-header');
    composer = await page.evaluate(() => window.__composer.length);
    assert.equal(composer, 1, 'chrome opens nothing');
    assert.equal(await page.locator('#context-menu').isHidden(), true);
    assert.deepEqual(await page.evaluate(() => window.__nativeMenu), ['suppressed', 'suppressed', 'suppressed']);
  });

  test('a note not being edited gets the menu; a text field being typed in keeps the system menu', async () => {
    const page = await board.open({ initScript: RECORD_NATIVE_MENU });
    const id = await makeNote(page, 'regular', { content: 'Some words here' });
    await rightClick(page, '#' + id + ' .note-editor');
    assert.equal(await page.locator('#context-menu').isVisible(), true);
    assert.equal(await page.getAttribute('#context-menu', 'data-kind'), 'note');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#context-menu').isHidden(), true);
    // Now typing in the note: a right click there is the system's (spelling, clipboard).
    await page.click('#' + id + ' .note-editor');
    await page.keyboard.press('End');
    await rightClick(page, '#' + id + ' .note-editor');
    assert.equal(await page.locator('#context-menu').isHidden(), true);
    // A form field of the interface.
    await rightClick(page, '#zoom-input');
    assert.deepEqual(await page.evaluate(() => window.__nativeMenu), ['suppressed', 'shown', 'shown']);
  });

  test('keyboard: arrows move through the entries, Enter runs one, Escape closes and gives the focus back', async () => {
    const page = await board.open();
    const id = await makeNote(page, 'sticky', { content: 'Sticky' });
    await page.click('#' + id + ' .sticky-drag-strip');
    await rightClick(page, '#' + id + ' .sticky-drag-strip');
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      return a ? (a.getAttribute('aria-label') || a.id || a.textContent) : null;
    });
    const first = await page.evaluate(() => {
      const c = document.querySelector('#context-menu button, #context-menu input, #context-menu select');
      return c.getAttribute('aria-label') || c.id || c.textContent;
    });
    assert.equal(await focused(), first, 'the first control has the focus');
    const names = await page.evaluate(() => Array.from(document.querySelectorAll('#context-menu button, #context-menu input, #context-menu select'))
      .map((n) => n.getAttribute('aria-label') || (n.id && document.querySelector('label[for="' + n.id + '"]') ? document.querySelector('label[for="' + n.id + '"]').textContent : '') || n.textContent));
    assert.ok(names.every((n) => n && n.trim()), 'every control has a name: ' + JSON.stringify(names));
    await page.keyboard.press('End');
    assert.equal(await focused(), 'More Options...');
    await page.keyboard.press('Enter');
    assert.equal(await focused(), 'Toggle Clean/Transparent');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Delete Note');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => state.clipboard && state.clipboard.notes.length), 1, 'Copy ran from the keyboard');
    await rightClick(page, '#' + id + ' .sticky-drag-strip');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#context-menu').isHidden(), true);
    assert.notEqual(await page.evaluate(() => document.activeElement && document.activeElement.closest('#context-menu')), true);
  });
});

describe('every menu entry on its target is one undo step', () => {
  const board = useBoard();

  // kind, creation record, what the user does in the open menu, what the note shows afterwards,
  // read before and after, so that undo can be checked to bring the first reading back.
  const NOTE_CASES = [
    { name: 'Note Color', kind: 'regular', act: (p) => p.locator('#ctx-note-color').fill('#ff0000'),
      read: (id) => rgbToHex(document.querySelector('#' + id + ' .note-header').style.backgroundColor) + '|' + rgbToHex(document.querySelector('#' + id + ' .note-body').style.backgroundColor),
      expect: /^#ff0000\|#f70000$/ },
    { name: 'Text Color', kind: 'sticky', act: (p) => p.locator('#ctx-note-text-color').fill('#00aa00'),
      read: (id) => getNotePrimaryTextColor(document.getElementById(id)), expect: /^#00aa00$/ },
    { name: 'Secondary Color', kind: 'checklist', act: (p) => p.locator('#ctx-secondary-color').fill('#123456'),
      read: (id) => document.getElementById(id).dataset.secondaryColor || '', expect: /^#123456$/ },
    { name: 'Shape', kind: 'sticky', act: (p) => p.selectOption('#ctx-shape', 'heart'),
      read: (id) => document.getElementById(id).dataset.shape, expect: /^heart$/ },
    { name: 'Border Width (+ button)', kind: 'regular', act: (p) => p.click('#context-menu button[aria-label="Increase border width"]'),
      read: (id) => document.getElementById(id).dataset.borderWidth || '0', expect: /^1$/ },
    { name: 'Border Style', kind: 'regular', act: (p) => p.selectOption('#ctx-border-style', 'dashed'),
      read: (id) => document.getElementById(id).dataset.borderStyle || 'solid', expect: /^dashed$/ },
    { name: 'Border Color', kind: 'code', extra: { content: 'x = 1', lang: 'python', borderWidth: 2 }, act: (p) => p.locator('#ctx-border-color').fill('#abcdef'),
      read: (id) => document.getElementById(id).dataset.borderColor, expect: /^#abcdef$/ },
    { name: 'Language', kind: 'code', extra: { content: 'x = 1', lang: 'javascript' }, act: (p) => p.selectOption('#ctx-lang', 'python'),
      read: (id) => document.getElementById(id).dataset.lang, expect: /^python$/ },
    { name: 'Plain text Font Size', kind: 'plaintext', act: (p) => p.click('#context-menu button[aria-label="Increase font size"]'),
      read: (id) => document.querySelector('#' + id + ' .note-editor').style.fontSize, expect: /^18px$/ },
    { name: 'Plain text Font', kind: 'plaintext', act: (p) => p.selectOption('#ctx-font', { label: 'Monospace' }),
      read: (id) => document.querySelector('#' + id + ' .note-editor').style.fontFamily, expect: /^monospace$/ },
    { name: 'Plain text Color', kind: 'plaintext', act: (p) => p.locator('#ctx-text-color').fill('#884400'),
      read: (id) => rgbToHex(document.querySelector('#' + id + ' .note-editor').style.color), expect: /^#884400$/ },
    { name: 'Toggle Clean/Transparent', kind: 'regular', act: async (p) => { await openMore(p); await p.click('text=Toggle Clean/Transparent'); },
      read: (id) => String(document.getElementById(id).classList.contains('clean-mode')), expect: /^true$/ },
    { name: 'Preset', kind: 'checklist', act: (p) => p.click('#context-menu button[aria-label="Preset Sun"]'),
      read: (id) => rgbToHex(document.querySelector('#' + id + ' .note-header').style.backgroundColor) + '|' + document.getElementById(id).dataset.secondaryColor + '|' + document.getElementById(id).dataset.borderWidth,
      expect: /^#ffe28a\|#c48b00\|0$/ },
    { name: 'Layer', kind: 'regular', setup: (p) => p.evaluate(() => { LayerPanel.addLayer('Upper'); LayerPanel.selectLayer(LayerPanel.getDefaultLayerId()); }),
      act: async (p) => { const v = await p.evaluate(() => LayerPanel.getLayersSorted(true).find((l) => l.name === 'Upper').id); await p.selectOption('#ctx-layer', v); },
      read: (id) => (LayerPanel.getLayers().find((l) => l.id === document.getElementById(id).dataset.layer) || {}).name, expect: /^Upper$/ },
    { name: 'Delete Note', kind: 'regular', act: async (p) => { await openMore(p); await p.click('text=Delete Note'); },
      read: (id) => String(!!document.getElementById(id)), expect: /^false$/ },
    { name: 'Cut', kind: 'sticky', act: async (p) => { await openMore(p); await p.click('#context-menu .ctx-more >> text=Cut'); },
      read: (id) => String(!!document.getElementById(id)), expect: /^false$/ },
  ];

  for (const c of NOTE_CASES) {
    test('note menu: ' + c.name, async () => {
      const page = await board.open({ initScript: PRESETS });
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: board.origin });
      if (c.setup) await c.setup(page);
      const id = await makeNote(page, c.kind, Object.assign({ content: 'Some text' }, c.extra || {}));
      const read = () => page.evaluate(c.read, id);
      const before = await read();
      const depth = await undoDepth(page);
      const handle = c.kind === 'sticky' ? ' .sticky-drag-strip' : c.kind === 'plaintext' ? '' : ' .note-header';
      await rightClick(page, '#' + id + handle);
      assert.equal(await page.getAttribute('#context-menu', 'data-kind'), 'note');
      await c.act(page);
      await waitFrames(page, 1);
      const after = await read();
      assert.match(after, c.expect, 'the entry changed the note: ' + before + ' → ' + after);
      assert.equal(await undoDepth(page), depth + 1, 'exactly one undo step');
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 400);
      await page.keyboard.press('Control+z');
      await waitFrames(page, 2);
      assert.equal(await read(), before, 'undo brings the note back as it was');
    });
  }

  test('a preset leaves a note without a border without one; the row is absent without the preset module', async () => {
    const page = await board.open({ initScript: PRESETS });
    const id = await makeNote(page, 'regular', { content: 'x' });
    await rightClick(page, '#' + id + ' .note-header');
    await page.click('#context-menu button[aria-label="Preset Sky"]');
    assert.equal(await page.evaluate((n) => document.getElementById(n).dataset.borderWidth, id), '0');
    assert.equal(await page.inputValue('#ctx-note-color'), '#bcd9ff', 'the open menu follows the preset');
    const bare = await board.open({ initScript: NO_PRESETS });
    const other = await makeNote(bare, 'regular', { content: 'x' });
    await rightClick(bare, '#' + other + ' .note-header');
    assert.equal(await bare.locator('#context-menu .ctx-presets').count(), 0);
  });

  test('"Dashed" is unavailable for a heart-shaped sticky', async () => {
    const page = await board.open();
    const id = await makeNote(page, 'sticky', { content: 'x', shape: 'heart' });
    await rightClick(page, '#' + id + ' .sticky-drag-strip');
    const dashed = await page.evaluate(() => {
      const o = document.querySelector('#ctx-border-style option[value="dashed"]');
      return [o.disabled, o.textContent];
    });
    assert.deepEqual(dashed, [true, 'Dashed (N/A)']);
  });

  const STROKE_CASES = [
    { name: 'Color', act: (p) => p.locator('#ctx-line-color').fill('#ff00ff'), read: (id) => document.getElementById(id).getAttribute('stroke'), expect: /^#ff00ff$/ },
    { name: 'Width (+ button)', act: (p) => p.click('#context-menu button[aria-label="Increase width"]'), read: (id) => document.getElementById(id).getAttribute('stroke-width'), expect: /^3$/ },
    { name: 'Toggle Dashed', act: async (p) => { await openMore(p); await p.click('text=Toggle Dashed'); }, read: (id) => document.getElementById(id).getAttribute('stroke-dasharray') || '', expect: /^8, 8$/ },
    { name: 'Delete Line', act: async (p) => { await openMore(p); await p.click('text=Delete Line'); }, read: (id) => String(!!document.getElementById(id)), expect: /^false$/ },
  ];

  for (const c of STROKE_CASES) {
    test('stroke menu: ' + c.name, async () => {
      const page = await board.open();
      const id = await drawStroke(board, page);
      const read = () => page.evaluate(c.read, id);
      const before = await read();
      const depth = await undoDepth(page);
      await page.mouse.click(470, 320, { button: 'right' });
      await waitFrames(page, 1);
      assert.equal(await page.getAttribute('#context-menu', 'data-kind'), 'line');
      await c.act(page);
      await waitFrames(page, 1);
      assert.match(await read(), c.expect);
      assert.equal(await undoDepth(page), depth + 1, 'exactly one undo step');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+z');
      await waitFrames(page, 2);
      assert.equal(await read(), before);
    });
  }

  test('multi-selection menu: the count, Deselect All, and Delete All Selected as one step', async () => {
    const page = await board.open();
    const a = await page.evaluate(() => createNote(500000, 500000, 'A', 'regular', { content: 'a' }));
    const b = await page.evaluate(() => createNote(500300, 500000, 'B', 'sticky', { content: 'b' }));
    await centreOn(page, 500200, 500100);
    await page.keyboard.press('Control+a');
    const depth = await undoDepth(page);
    await rightClick(page, '#' + a + ' .note-header');
    assert.equal(await page.textContent('#context-menu .ctx-header'), '2 items selected');
    await page.click('text=Delete All Selected');
    assert.deepEqual(await page.evaluate(([x, y]) => [!!document.getElementById(x), !!document.getElementById(y)], [a, b]), [false, false]);
    assert.equal(await undoDepth(page), depth + 1);
    await page.keyboard.press('Control+z');
    await waitFrames(page, 2);
    assert.deepEqual(await page.evaluate(([x, y]) => [!!document.getElementById(x), !!document.getElementById(y)], [a, b]), [true, true]);
    await page.keyboard.press('Control+a');
    await rightClick(page, '#' + a + ' .note-header');
    await page.click('text=Deselect All');
    assert.deepEqual(await page.evaluate(() => state.selectedIds), []);
  });

  test('deleting a single unselected note through its menu also removes its connections', async () => {
    const page = await board.open({ initScript: `
      document.addEventListener('DOMContentLoaded', () => {
        window.__removed = [];
        window.Connections = { removeForNote: (id) => window.__removed.push(id) };
      });` });
    const id = await makeNote(page, 'regular', { content: 'x' });
    await page.evaluate(() => deselectNote());
    await rightClick(page, '#' + id + ' .note-header');
    await openMore(page);
    await page.click('text=Delete Note');
    assert.deepEqual(await page.evaluate(() => window.__removed), [id]);
  });

  test('from the keyboard alone: Shift+F10 on the selected note opens its menu, Enter changes the shape', async () => {
    const page = await board.open();
    const id = await makeNote(page, 'sticky', { content: 'x' });
    await page.click('#' + id + ' .sticky-drag-strip');
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const depth = await undoDepth(page);
    await page.keyboard.press('Shift+F10');
    assert.equal(await page.getAttribute('#context-menu', 'data-kind'), 'note');
    // Down the controls (the presets, Note Color, Text Color, ...) to Shape.
    const steps = await page.evaluate(() => Array.from(document.querySelectorAll('#context-menu button, #context-menu input, #context-menu select'))
      .findIndex((c) => c.id === 'ctx-shape'));
    assert.ok(steps > 0);
    await page.keyboard.press('ArrowDown', { delay: 0 });
    for (let i = 1; i < steps; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ctx-shape');
    await page.keyboard.press('Alt+ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await waitFrames(page, 1);
    assert.equal(await page.evaluate((n) => document.getElementById(n).dataset.shape, id), 'rounded');
    assert.equal(await undoDepth(page), depth + 1);
  });

  test('dragging the note colour picker for two seconds sends about six updates, the last with the final colour', async () => {
    const page = await board.open({ initScript: `
      window.__published = [];
      window.Collaboration = { isActive: () => true };
      window.CollabHooks = { noteUpdate: (id, u) => window.__published.push(u), noteCreate() {} };` });
    const id = await makeNote(page, 'regular', { content: 'x' });
    await rightClick(page, '#' + id + ' .note-header');
    const context = page.context();
    await context.clock.install();
    const now = await page.evaluate(() => Date.now());
    await context.clock.pauseAt(now + 1000);
    try {
      // The picker's own dialog is the system's: its moves reach the page as input events.
      for (let i = 0; i <= 40; i++) {
        const colour = '#' + (0x100000 + i * 0x0a0a).toString(16).slice(-6);
        await page.locator('#ctx-note-color').evaluate((input, c) => {
          input.value = c;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }, colour);
        await context.clock.runFor(50);
      }
      const final = await page.inputValue('#ctx-note-color');
      await context.clock.runFor(400);
      const sent = await page.evaluate(() => window.__published.filter((u) => u.bg).map((u) => u.bg));
      assert.ok(sent.length >= 5 && sent.length <= 8, 'about six updates: ' + sent.length);
      assert.equal(sent[sent.length - 1], final);
    } finally {
      await context.clock.resume();
    }
  });

  test('collaborators hear of each edit when a session is live', async () => {
    const page = await board.open({ initScript: `
      window.__published = [];
      window.Collaboration = { isActive: () => true };
      window.CollabHooks = { noteUpdate: (id, u) => window.__published.push(u), noteCreate() {}, pathUpdate() {}, noteDelete() {}, pathDelete() {} };` });
    const id = await makeNote(page, 'sticky', { content: 'x' });
    await rightClick(page, '#' + id + ' .sticky-drag-strip');
    await page.selectOption('#ctx-shape', 'circle');
    await page.locator('#ctx-note-color').fill('#336699');
    await page.waitForFunction(() => window.__published.some((u) => u.bg));
    const sent = await page.evaluate(() => window.__published);
    assert.ok(sent.some((u) => u.shape === 'circle'), JSON.stringify(sent));
    assert.ok(sent.some((u) => u.bg === '#336699'), JSON.stringify(sent));
  });
});
