// Note colour presets: the default preset by theme, board colour and stored choice, presets
// applied in the composer and to selected notes, and stored presets from elsewhere repaired.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const DEFAULT_KEY = 'pinwhirl.defaultNoteColor';
const CUSTOM_KEY = 'pinwhirl.defaultNoteColorCustom';
const DARK_THEME = { 'pinwhirl.settings.v1': JSON.stringify({ theme: 'dark' }) };

async function noteIds(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#canvas-content > .note')).map((n) => n.id));
}

// Opens the composer with a right click on empty board and returns the new note's record once
// "Create Note" is clicked; `work` does what the user does in between.
async function composeNote(page, work) {
  const v = await page.evaluate(() => {
    const r = document.getElementById('canvas-viewport').getBoundingClientRect();
    return { left: r.left, top: r.top };
  });
  const before = await noteIds(page);
  await page.mouse.click(v.left + 420, v.top + 240, { button: 'right' });
  await page.waitForFunction(() => document.getElementById('modal-create').style.display === 'flex');
  if (work) await work(page);
  await page.click('#composer-create-btn');
  await page.waitForFunction((ids) => Array.from(document.querySelectorAll('#canvas-content > .note')).some((n) => ids.indexOf(n.id) === -1), before);
  const id = (await noteIds(page)).find((n) => before.indexOf(n) === -1);
  return page.evaluate((nid) => Object.assign({ id: nid }, state.notes[nid]), id);
}

describe('default preset', () => {
  const board = useBoard();

  // storage, a board colour the project chose, the note colour a new note gets.
  const CASES = [
    ['light theme, nothing stored: Sky', {}, null, '#bcd9ff'],
    ['light theme on a black board: the dark-board Sky', {}, '#000000', '#3a5478'],
    ['dark theme: Coral', DARK_THEME, null, '#5e2a26'],
    ['dark theme, stored Ink', Object.assign({ [DEFAULT_KEY]: 'ink' }, DARK_THEME), null, '#050608'],
    ['dark theme, stored id that is no preset: the theme\'s', Object.assign({ [DEFAULT_KEY]: 'mauve' }, DARK_THEME), null, '#5e2a26'],
    ['stored custom without a custom preset: the theme\'s', { [DEFAULT_KEY]: 'custom' }, null, '#bcd9ff'],
    ['dark theme on a white board: the light-board Coral', DARK_THEME, '#ffffff', '#ffb3a0'],
  ];
  for (const [name, storage, boardColour, expected] of CASES) {
    test(name, async () => {
      const page = await board.open({ storage });
      if (boardColour) await page.evaluate((c) => { state.pageLayout = Object.assign({}, state.pageLayout, { useCustom: true, bgColor: c }); }, boardColour);
      const note = await composeNote(page);
      assert.equal(note.bg, expected);
      // A note made without the composer takes the same preset.
      const bodyBg = await page.evaluate(() => state.notes[createNote(0, 0, 'x', 'regular', {})].bodyBg);
      assert.equal(bodyBg, expected);
    });
  }

  test('the cache token changes when the board crosses between light and dark', async () => {
    const page = await board.open();
    const tokens = await page.evaluate(() => {
      const t = [PinwhirlNoteDefaults.cacheToken()];
      state.pageLayout = Object.assign({}, state.pageLayout, { useCustom: true, bgColor: '#eeeeee' });
      t.push(PinwhirlNoteDefaults.cacheToken());
      state.pageLayout.bgColor = '#101010';
      t.push(PinwhirlNoteDefaults.cacheToken());
      return t;
    });
    assert.equal(tokens[0], tokens[1]);
    assert.notEqual(tokens[1], tokens[2]);
  });
});

describe('presets in the composer and on notes', () => {
  const board = useBoard();

  test('a swatch sets all four colours; the next opening starts from the default again', async () => {
    const page = await board.open();
    const note = await composeNote(page, async (p) => {
      assert.equal(await p.getAttribute('.composer-swatch[data-preset="sky"]', 'aria-pressed'), 'true', 'the default is active');
      await p.click('.composer-swatch[aria-label="Preset Sun"]');
      assert.equal(await p.getAttribute('.composer-swatch[data-preset="sun"]', 'aria-pressed'), 'true');
      assert.equal(await p.inputValue('#composer-note-color'), '#ffe28a');
      await p.click('#composer-title-input');
      await p.keyboard.type('Sunny');
    });
    assert.equal(note.bg, '#ffe28a');
    assert.equal(note.textColor, '#3d2a05');
    assert.equal(note.titleColor, '#3d2a05');
    assert.equal(note.borderColor, '#b08810');
    assert.equal(note.title, 'Sunny');

    // A colour edited by hand clears the active preset; the next opening brings the default back.
    const edited = await composeNote(page, async (p) => {
      await p.click('.composer-swatch[data-preset="coral"]');
      await p.fill('#composer-note-color', '#123456');
      assert.equal(await p.$$eval('.composer-swatch[aria-pressed="true"]', (l) => l.length), 0);
    });
    assert.equal(edited.bg, '#123456');
    assert.equal(edited.textColor, '#4a1410', 'the other colours stay as the preset set them');
    // With no preset active, a newly chosen type takes the default preset's colours.
    const switched = await composeNote(page, async (p) => {
      await p.click('.composer-swatch[data-preset="coral"]');
      await p.fill('#composer-text-color', '#222222');
      await p.click('#composer-type-list [role="option"]:text-is("Checklist")');
      assert.equal(await p.inputValue('#composer-note-color'), '#bcd9ff');
    });
    assert.equal(switched.bg, '#bcd9ff');
    const fresh = await composeNote(page, async (p) => {
      assert.equal(await p.getAttribute('.composer-swatch[data-preset="sky"]', 'aria-pressed'), 'true');
    });
    assert.equal(fresh.bg, '#bcd9ff');
  });

  test('a checklist takes the preset\'s secondary colour only when a swatch was clicked', async () => {
    const page = await board.open();
    const pick = async (p, withSwatch) => {
      await p.click('#composer-type-list [role="option"]:text-is("Checklist")');
      if (withSwatch) await p.click('.composer-swatch[data-preset="lavender"]');
    };
    const plain = await composeNote(page, (p) => pick(p, false));
    const chosen = await composeNote(page, (p) => pick(p, true));
    const secondary = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).dataset.secondaryColor || null), [plain.id, chosen.id]);
    assert.deepEqual(secondary, [null, '#7a3fcc']);
  });

  test('a preset applied to selected notes: colours, border only where there is one, one undo step', async () => {
    const page = await board.open();
    const ids = await page.evaluate(() => {
      const a = createNote(500000, 500000, 'A', 'regular', { bg: '#ffffff', bodyBg: '#ffffff', textColor: '#000000', borderWidth: 3, borderColor: '#ff0000' });
      const b = createNote(500300, 500000, 'B', 'checklist', { bg: '#eeeeee', bodyBg: '#eeeeee', textColor: '#111111', borderWidth: 0 });
      selectNote(a, false);
      selectNote(b, true);
      return [a, b];
    });
    const read = () => page.evaluate((list) => list.map((id) => {
      const el = document.getElementById(id);
      return [el.querySelector('.note-header').style.backgroundColor, getNotePrimaryTextColor(el), getNoteBorderStyle(el).borderWidth,
        getNoteBorderStyle(el).borderColor, el.dataset.secondaryColor || null];
    }), ids);
    const before = await read();
    const count = await page.evaluate(() => applyNotePresetToSelection('sage'));
    assert.equal(count, 2);
    assert.deepEqual(await read(), [
      ['rgb(204, 232, 181)', '#1a3a1e', 3, '#5e8a3e', null],
      ['rgb(204, 232, 181)', '#1a3a1e', 0, before[1][3], '#386641'],
    ]);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('Control+z');
    const undone = await read();
    assert.deepEqual(undone.map((r) => r.slice(0, 4)), before.map((r) => r.slice(0, 4)), 'one undo restores both notes');
  });
});

describe('stored presets from elsewhere', () => {
  const board = useBoard();

  const variant = (color, textColor, secondaryColor, borderColor) => ({ color, textColor, secondaryColor, borderColor });
  // What is stored, what must be stored after start-up (null: removed), and the default note colour
  // on the light board.
  const CASES = [
    ['a default id carrying markup is dropped', { [DEFAULT_KEY]: '<img src=x onerror="alert(1)">' }, { [DEFAULT_KEY]: null }, '#bcd9ff'],
    ['a custom preset with wrong types and markup is cleaned',
      { [DEFAULT_KEY]: 'custom', [CUSTOM_KEY]: JSON.stringify({ light: { color: '#202020', textColor: 'red', secondaryColor: 42, borderColor: '<b>x</b>' }, dark: 'nope' }) },
      { [DEFAULT_KEY]: 'custom', [CUSTOM_KEY]: JSON.stringify({ light: variant('#202020', '#f2f2f2', '#9ab2e8', '#3c4250'), dark: null }) }, '#202020'],
    ['the older flat form becomes the variant for its own brightness',
      { [DEFAULT_KEY]: 'custom', [CUSTOM_KEY]: JSON.stringify({ color: '#FFE0E0' }) },
      { [DEFAULT_KEY]: 'custom', [CUSTOM_KEY]: JSON.stringify({ light: variant('#ffe0e0', '#1c1c22', '#4a5fc2', '#8899bb'), dark: null }) }, '#ffe0e0'],
    ['unreadable text is dropped', { [DEFAULT_KEY]: 'custom', [CUSTOM_KEY]: '{"light": ' }, { [DEFAULT_KEY]: 'custom', [CUSTOM_KEY]: null }, '#bcd9ff'],
    ['a note colour that is no colour leaves nothing', { [CUSTOM_KEY]: JSON.stringify({ color: 'javascript:alert(1)' }) }, { [CUSTOM_KEY]: null }, '#bcd9ff'],
    ['an array is no preset', { [CUSTOM_KEY]: '[1,2,3]', [DEFAULT_KEY]: '42' }, { [CUSTOM_KEY]: null, [DEFAULT_KEY]: null }, '#bcd9ff'],
  ];
  for (const [name, stored, expected, colour] of CASES) {
    test(name, async () => {
      const page = await board.open({ storage: stored });
      const after = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)])), Object.keys(expected));
      assert.deepEqual(after, expected);
      const note = await composeNote(page);
      assert.equal(note.bg, colour);
      // The swatches show colours only, never stored markup.
      await page.mouse.click(900, 620, { button: 'right' });
      await page.waitForFunction(() => document.getElementById('modal-create').style.display === 'flex');
      assert.equal(await page.$$eval('#modal-create img, #modal-create b', (l) => l.length), 0);
    });
  }

  test('a custom preset made on a light board is derived for a dark board', async () => {
    const page = await board.open();
    const r = await page.evaluate(() => {
      const saved = PinwhirlNoteDefaults.saveCustomPalette({ color: '#ffd0d0', secondaryColor: '#cc3333' });
      const refused = PinwhirlNoteDefaults.saveCustomPalette({ color: 'red' });
      const light = PinwhirlNoteDefaults.getCustomPalette();
      state.pageLayout = Object.assign({}, state.pageLayout, { useCustom: true, bgColor: '#000000' });
      return { saved, refused, light, dark: PinwhirlNoteDefaults.getCustomPalette(), stored: JSON.parse(localStorage.getItem('pinwhirl.defaultNoteColorCustom')) };
    });
    assert.equal(r.saved, true);
    assert.equal(r.refused, false);
    assert.equal(r.light.color, '#ffd0d0');
    assert.equal(r.stored.dark, null);
    const rgb = [1, 3, 5].map((i) => parseInt(r.dark.color.slice(i, i + 2), 16) / 255);
    const lightness = (Math.max(...rgb) + Math.min(...rgb)) / 2;
    assert.ok(lightness <= 0.301, `note lightness ${lightness}`);
    assert.equal(r.dark.textColor, '#f2f2f2');
    assert.equal(r.dark.id, 'custom');
    assert.equal(r.dark.label, 'Custom');
  });
});
