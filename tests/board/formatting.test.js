// The text formatting toolbar with the real mouse and keyboard: text selected with Shift+arrows
// in a sticky note, a text note, a title being renamed and a checklist item, a right click on it,
// a toolbar command; one undo step, the selection kept, and the formatting still there after the
// project is saved and opened again. The custom size field stays inside the range saving keeps.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard, waitFrames } = require('./harness');

async function centreOn(page, x, y) {
  await page.evaluate(([cx, cy]) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = cx * state.scale - v.clientWidth / 2;
    v.scrollTop = cy * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  }, [x, y]);
  await waitFrames(page, 2);
}

// Selects the first `chars` characters of the surface with real keys and right-clicks on them.
async function selectAndRightClick(page, id, c, chars) {
  const surface = '#' + id + ' ' + c.surface;
  if (c.surface === '.note-title') {
    await page.dblclick(surface);
  } else {
    await page.click(surface);
  }
  await page.keyboard.press('Home');
  for (let i = 0; i < chars; i++) await page.keyboard.press('Shift+ArrowRight');
  const r = await page.evaluate(() => {
    const b = window.getSelection().getRangeAt(0).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  });
  await page.mouse.click(r.x, r.y, { button: 'right' });
  await waitFrames(page, 1);
}

async function saveAndReopen(page) {
  await page.evaluate(async () => {
    const data = JSON.parse(JSON.stringify(serializeProjectData()));
    clearCanvas({ skipDirtyMark: true });
    await restoreProjectState(data);
  });
  await waitFrames(page, 3);
}

const SURFACES = [
  { kind: 'sticky', extra: { content: 'Hello world', align: 'left' }, surface: '.sticky-text', property: 'sticky-content' },
  { kind: 'regular', extra: { content: 'Hello world' }, surface: '.note-editor', property: 'content' },
  { kind: 'regular', extra: { content: 'Body' }, title: 'Hello title', surface: '.note-title', property: 'title-html' },
  { kind: 'checklist', extra: { content: 'Hello item\nsecond' }, surface: '.chk-item .chk-text', property: 'checklist-content' },
];

describe('the formatting toolbar on each editable surface', () => {
  const board = useBoard();

  for (const c of SURFACES) {
    test(c.property + ': Italic on selected text is one step, keeps the selection, and survives save and reopen', async () => {
      const page = await board.open();
      const id = await page.evaluate(([k, e, t]) => createNote(500000, 500000, t || 'Note', k, e), [c.kind, c.extra, c.title]);
      await centreOn(page, 500100, 500080);
      await selectAndRightClick(page, id, c, 5);
      assert.equal(await page.locator('#text-format-toolbar').isVisible(), true, 'the toolbar shows');
      assert.deepEqual(await page.evaluate(() => state.selectedIds), [id], 'the note is selected');
      const depth = await page.evaluate(() => HistoryManager.undoStack.length);
      await page.click('#text-format-toolbar button[aria-label="Italic"]');
      const after = await page.evaluate(([nid, sel]) => {
        const s = window.getSelection();
        const surface = document.querySelector('#' + nid + ' ' + sel);
        const stack = HistoryManager.undoStack;
        const top = stack[stack.length - 1];
        return {
          selected: s.toString(),
          inside: surface.contains(s.anchorNode),
          focused: surface === document.activeElement || surface.contains(document.activeElement),
          html: surface.innerHTML,
          depth: stack.length,
          property: top && top.data && top.data.property,
          pressed: document.querySelector('#text-format-toolbar button[aria-label="Italic"]').getAttribute('aria-pressed'),
        };
      }, [id, c.surface]);
      assert.equal(after.depth, depth + 1, 'one undo step');
      assert.equal(after.property, c.property);
      assert.equal(after.selected, 'Hello', 'the selection is kept');
      assert.ok(after.inside && after.focused, 'the caret stays in the text');
      assert.match(after.html, /<i>Hello<\/i>/);
      assert.equal(after.pressed, 'true', 'the toolbar shows Italic as on');
      // Typing goes on where the selection was, and is a step of its own after the formatting.
      await page.keyboard.press('ArrowRight');
      await page.keyboard.type('!');
      assert.equal(await page.locator('#text-format-toolbar').isHidden(), true, 'typing hides the toolbar');
      if (c.surface === '.note-title') await page.keyboard.press('Enter');
      await page.mouse.click(5, 400);
      await page.waitForFunction((d) => HistoryManager.undoStack.length === d + 2, depth);
      const surfaceHtml = () => page.evaluate(([nid, sel]) => document.querySelector('#' + nid + ' ' + sel).innerHTML, [id, c.surface]);
      await page.keyboard.press('Control+z');
      const undone = await surfaceHtml();
      assert.match(undone, /<i>Hello<\/i>/, 'undoing the typing keeps the formatting: ' + undone);
      assert.doesNotMatch(undone, /!/);
      await page.keyboard.press('Control+z');
      assert.doesNotMatch(await surfaceHtml(), /<i>/, 'the next undo takes the formatting away');
      await page.keyboard.press('Control+y');
      await page.keyboard.press('Control+y');
      await saveAndReopen(page);
      const html = await page.evaluate(([nid, sel]) => document.querySelector('#' + nid + ' ' + sel).innerHTML, [id, c.surface]);
      assert.match(html, /<i>Hello!?<\/i>!?/, 'italic survives save and reopen: ' + html);
    });
  }

  test('from the keyboard alone: Shift+F10 on selected text, arrows to a command, Enter, Escape back to the text', async () => {
    const page = await board.open();
    const id = await page.evaluate(() => createNote(500000, 500000, 'Keys', 'sticky', { content: 'Hello world', align: 'left' }));
    await centreOn(page, 500100, 500080);
    await page.click('#' + id + ' .sticky-text');
    await page.keyboard.press('Home');
    for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+F10');
    assert.equal(await page.locator('#text-format-toolbar').isVisible(), true);
    const focused = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
    assert.equal(await focused(), 'Bold');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'Underline');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#text-format-toolbar').isHidden(), true);
    const r = await page.evaluate((nid) => ({
      html: document.querySelector('#' + nid + ' .sticky-text').innerHTML,
      inText: document.activeElement === document.querySelector('#' + nid + ' .sticky-text'),
      selected: window.getSelection().toString(),
    }), id);
    assert.match(r.html, /<u>Hello<\/u>/);
    assert.deepEqual([r.inText, r.selected], [true, 'Hello']);
  });

  test('the custom size field keeps to 2–256 px; a size set with it survives save and reopen', async () => {
    const page = await board.open();
    const id = await page.evaluate(() => createNote(500000, 500000, 'Size', 'sticky', { content: 'Hello world', align: 'left' }));
    await centreOn(page, 500100, 500080);
    await selectAndRightClick(page, id, SURFACES[0], 5);
    const field = page.locator('#text-format-toolbar .tf-size-field');
    assert.deepEqual([await field.getAttribute('min'), await field.getAttribute('max')], ['2', '256']);
    await field.fill('1000');
    await field.press('Enter');
    assert.equal(await field.inputValue(), '256', 'a larger size is brought down to the largest kept');
    await field.fill('200');
    await field.press('Enter');
    const size = () => page.evaluate((nid) => {
      const span = Array.from(document.querySelectorAll('#' + nid + ' .sticky-text span')).find((s) => s.style.fontSize);
      return span ? span.style.fontSize + ':' + span.textContent : '';
    }, id);
    assert.equal(await size(), '200px:Hello');
    await page.mouse.click(5, 400);
    await saveAndReopen(page);
    assert.equal(await size(), '200px:Hello', 'the size survives save and reopen');
  });

  test('font picker: search, choose with the keyboard; Escape closes the picker, then the toolbar, in order', async () => {
    const page = await board.open();
    const id = await page.evaluate(() => createNote(500000, 500000, 'Font', 'regular', { content: 'Hello world' }));
    await centreOn(page, 500100, 500080);
    await selectAndRightClick(page, id, SURFACES[1], 5);
    await page.click('#text-format-toolbar .tf-font-trigger');
    assert.equal(await page.locator('#font-picker').isVisible(), true);
    await page.keyboard.type('zzzz');
    assert.equal(await page.textContent('#font-picker .format-picker-list'), 'No fonts match your search.');
    await page.fill('#font-picker .format-picker-search', 'mono');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const family = await page.evaluate((nid) => {
      const span = Array.from(document.querySelectorAll('#' + nid + ' .note-editor span')).find((s) => s.style.fontFamily);
      return span ? span.textContent + ':' + span.style.fontFamily : '';
    }, id);
    assert.match(family, /^Hello:.*monospace/);
    assert.equal(await page.locator('#font-picker').isHidden(), true);
    await page.click('#text-format-toolbar .tf-size-trigger');
    assert.equal(await page.locator('#size-picker').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#size-picker').isHidden(), true, 'first Escape: the picker');
    assert.equal(await page.locator('#text-format-toolbar').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#text-format-toolbar').isHidden(), true, 'second Escape: the toolbar');
    assert.equal(await page.evaluate((nid) => document.activeElement === document.querySelector('#' + nid + ' .note-editor'), id), true, 'the focus is back in the text');
  });

  test('highlighting text that already carries that highlight changes and records nothing', async () => {
    const page = await board.open();
    const id = await page.evaluate(() => createNote(500000, 500000, 'HL', 'sticky', { content: 'Hello world', align: 'left' }));
    await centreOn(page, 500100, 500080);
    await selectAndRightClick(page, id, SURFACES[0], 5);
    const depth = await page.evaluate(() => HistoryManager.undoStack.length);
    await page.locator('#text-format-toolbar input[aria-label="Highlight Color"]').fill('#ffee00');
    const once = await page.evaluate((nid) => document.querySelector('#' + nid + ' .sticky-text').innerHTML, id);
    assert.match(once, /background-color/);
    assert.equal(await page.evaluate(() => HistoryManager.undoStack.length), depth + 1);
    await page.locator('#text-format-toolbar input[aria-label="Highlight Color"]').fill('#000001');
    await page.locator('#text-format-toolbar input[aria-label="Highlight Color"]').fill('#ffee00');
    // Back to the same colour is a change again; the same colour twice is not.
    const depth2 = await page.evaluate(() => HistoryManager.undoStack.length);
    await page.evaluate(() => execFormat('hiliteColor', '#ffee00'));
    assert.equal(await page.evaluate(() => HistoryManager.undoStack.length), depth2);
  });
});
