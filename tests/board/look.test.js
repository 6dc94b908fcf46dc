// What notes look like on screen: shapes, colours and readable text, read from painted pixels.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard, pixels } = require('./harness');

const DARK = { 'pinwhirl.settings.v1': JSON.stringify({ theme: 'dark' }) };

// Creates a note in the middle of the view and returns its id and on-screen box.
async function placeNote(page, kind, extra = {}, title = 'Look') {
  return page.evaluate(([k, x, t]) => {
    const v = document.getElementById('canvas-viewport');
    const cx = Math.round((v.scrollLeft + v.clientWidth / 2) / state.scale) - 100;
    const cy = Math.round((v.scrollTop + v.clientHeight / 2) / state.scale) - 100;
    const id = createNote(cx, cy, t, k, x);
    const r = document.getElementById(id).getBoundingClientRect();
    return { id, box: { x: r.left, y: r.top, width: r.width, height: r.height } };
  }, [kind, extra, title]);
}

async function boxOf(page, selector) {
  const b = await page.locator(selector).first().boundingBox();
  assert.ok(b, 'no box for ' + selector);
  return b;
}

// Waits until the note's deferred fills (voice colour, code highlighting) have run and paint settled.
async function settle(board, page) {
  await board.frames(page, 4);
}

describe('sticky shapes are painted in their outline', () => {
  const board = useBoard();

  // Points as fractions of the note box: inside the outline, and outside it but inside the box.
  const SHAPES = [
    { shape: 'square', inside: [[0.5, 0.5], [0.04, 0.04], [0.96, 0.96]], outside: [] },
    { shape: 'circle', inside: [[0.5, 0.5], [0.5, 0.06]], outside: [[0.04, 0.04], [0.96, 0.96]] },
    { shape: 'diamond', inside: [[0.5, 0.5], [0.5, 0.08], [0.08, 0.5]], outside: [[0.1, 0.1], [0.9, 0.1], [0.1, 0.9], [0.9, 0.9]] },
    { shape: 'heart', inside: [[0.5, 0.5], [0.3, 0.2], [0.5, 0.85]], outside: [[0.5, 0.12], [0.08, 0.85], [0.92, 0.85], [0.5, 0.97]] },
    { shape: 'hexagon', inside: [[0.5, 0.5], [0.05, 0.5], [0.5, 0.1]], outside: [[0.05, 0.1], [0.95, 0.1], [0.05, 0.9], [0.95, 0.9]] },
    { shape: 'speech-bubble', inside: [[0.5, 0.4], [0.54, 0.78]], outside: [[0.5, 0.03], [0.2, 0.85], [0.85, 0.85], [0.02, 0.5]] },
  ];
  for (const theme of ['light', 'dark']) {
    test(`each shape on a ${theme} board`, async () => {
      const page = await board.open(theme === 'dark' ? { storage: DARK } : {});
      for (const c of SHAPES) {
        const { id, box } = await placeNote(page, 'sticky', { shape: c.shape, content: '' });
        await settle(board, page);
        const shot = await pixels.capture(page, box);
        const fill = '#fff176';
        for (const [fx, fy] of c.inside) {
          const px = shot.at(fx * (shot.width - 1), fy * (shot.height - 1));
          assert.ok(pixels.sameColour(px, fill), `${c.shape} ${theme}: (${fx}, ${fy}) should show the note colour, shows ${px}`);
        }
        for (const [fx, fy] of c.outside) {
          const px = shot.at(fx * (shot.width - 1), fy * (shot.height - 1));
          assert.ok(!pixels.sameColour(px, fill, 40), `${c.shape} ${theme}: (${fx}, ${fy}) lies outside the shape but shows ${px}`);
        }
        assert.equal(await pixels.isNoteColourAt(page, id, box.x + box.width / 2, box.y + box.height / 2), true, c.shape);
        await page.evaluate((nid) => destroyNote(document.getElementById(nid)), id);
      }
    });
  }
});

describe('note colours and text on light and dark boards', () => {
  const board = useBoard();

  // kind, theme, the body fill a user sees, the text colour, where the text is.
  const CASES = [
    // New notes take the theme's colour preset: Sky on a light board, Coral (its dark-board
    // variant) under the dark theme.
    { kind: 'regular', theme: 'light', fill: '#bcd9ff', text: '#0c1f3d', textPart: '.note-editor' },
    { kind: 'regular', theme: 'dark', fill: '#5e2a26', text: '#ffd6cc', textPart: '.note-editor' },
    { kind: 'checklist', theme: 'light', fill: '#bcd9ff', text: '#0c1f3d', textPart: '.chk-text' },
    { kind: 'checklist', theme: 'dark', fill: '#5e2a26', text: '#ffd6cc', textPart: '.chk-text' },
    { kind: 'code', theme: 'dark', fill: '#5e2a26', text: '#ffd6cc', textPart: '.code-editor', firstLine: true },
    { kind: 'sticky', theme: 'light', fill: '#fff176', text: '#333300', textPart: '.sticky-text' },
    { kind: 'sticky', theme: 'dark', fill: '#fff176', text: '#333300', textPart: '.sticky-text' },
    { kind: 'voice', theme: 'light', fill: '#007acc', text: '#ffffff', textPart: '.voice-duration' },
    { kind: 'voice', theme: 'dark', fill: '#007acc', text: '#ffffff', textPart: '.voice-duration' },
  ];
  for (const c of CASES) {
    test(`${c.kind} note on a ${c.theme} board: fill ${c.fill}, readable text`, async () => {
      const page = await board.open(c.theme === 'dark' ? { storage: DARK } : {});
      const content = c.kind === 'checklist' ? 'Milk and bread\nEggs' : c.kind === 'code' ? 'return total + 1;' : 'Readable words';
      const { id, box } = await placeNote(page, c.kind, { content });
      await settle(board, page);
      // Bare board just left of the note (panels may sit at the edges of the window).
      const bare = { x: Math.round(box.x - 70), y: Math.round(box.y + 10), width: 40, height: 30 };
      const underBare = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest('.note, .board-chrome') === null, [bare.x + 20, bare.y + 15]);
      assert.ok(underBare, 'the board sample must show the bare board');
      const board0 = pixels.dominant(await pixels.capture(page, bare));
      assert.ok(!pixels.sameColour(board0, c.fill, 3), 'the note colour must differ from the board to be seen');

      const textBox = await boxOf(page, `#${id} ${c.textPart}`);
      if (c.firstLine) textBox.height = 30;
      const shot = await pixels.capture(page, textBox);
      const read = pixels.legibility(shot);
      assert.ok(pixels.sameColour(read.background, c.fill, 3), `background under the text: ${read.background} instead of ${c.fill}`);
      assert.ok(read.contrast >= 3, `text contrast ${read.contrast.toFixed(2)} (ink ${read.ink} on ${read.background})`);
      assert.ok(read.inkShare > 0.002, `too little ink: ${read.inkShare}`);
      assert.ok(pixels.colourDistance(read.ink, c.text) <= 48, `ink ${read.ink}, expected near ${c.text}`);
    });
  }

  test('a voice note in a light colour gets dark text', async () => {
    const page = await board.open();
    const { id } = await placeNote(page, 'voice', { bg: 'khaki' });
    await settle(board, page);
    const read = pixels.legibility(await pixels.capture(page, await boxOf(page, `#${id} .voice-duration`)));
    assert.ok(pixels.sameColour(read.background, '#f0e68c', 3), `pill ${read.background}`);
    assert.ok(read.contrast >= 3, `contrast ${read.contrast}`);
    assert.ok(pixels.colourDistance(read.ink, '#000000') <= 60, `ink ${read.ink}`);
  });
});

describe('colours in any CSS notation', () => {
  const board = useBoard();

  test('names and hsl() colour the text, and are stored as #rrggbb', async () => {
    const page = await board.open();
    const { id } = await placeNote(page, 'regular', { content: 'Coloured words here', textColor: 'red', bg: 'hsl(120, 100%, 25%)', bodyBg: 'lightyellow' });
    const { id: other } = await placeNote(page, 'regular', { content: 'Second note text' });
    await page.evaluate((nid) => {
      const el = document.getElementById(nid);
      el.style.left = (parseFloat(el.style.left) + 260) + 'px';
    }, other);
    const applied = await page.evaluate((nid) => applyNoteTextColor(document.getElementById(nid), 'hsla(240, 100%, 50%, 0.5)'), other);
    const record = await page.evaluate((nid) => ({ ...state.notes[nid], primary: getNotePrimaryTextColor(nid) }), id);
    assert.equal(applied, '#0000ff');
    assert.equal(await page.evaluate((nid) => applyNoteTextColor(document.getElementById(nid), 'red'), other), '#ff0000');
    await page.evaluate((nid) => applyNoteTextColor(document.getElementById(nid), 'mediumblue'), other);
    assert.deepEqual([record.textColor, record.bg, record.bodyBg, record.primary], ['#ff0000', '#008000', '#ffffe0', '#ff0000']);
    await settle(board, page);

    const red = pixels.legibility(await pixels.capture(page, await boxOf(page, `#${id} .note-editor`)));
    assert.ok(pixels.sameColour(red.background, '#ffffe0', 3), `body ${red.background}`);
    assert.ok(pixels.colourDistance(red.ink, '#ff0000') <= 48, `ink ${red.ink}`);
    const header = await boxOf(page, `#${id} .note-header`);
    assert.equal(await pixels.isColourAt(page, header.x + header.width - 6, header.y + 4, '#008000', 3), true);
    const blue = pixels.legibility(await pixels.capture(page, await boxOf(page, `#${other} .note-editor`)));
    assert.ok(pixels.colourDistance(blue.ink, '#0000cd') <= 48, `ink ${blue.ink}`);
  });
});
