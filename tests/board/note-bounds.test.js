// Content from files and collaborators cannot make a note larger than a user could: the text
// size inside a note (nested relative sizes compound) and the note's width and height are bounded,
// so no invisible giant note can swallow the presses on the board.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const NESTED = '<span style="font-size:256em"><span style="font-size:256em">.</span></span>' +
  '<span style="font-size:16em"><span style="font-size:16em"><span style="font-size:16em">big</span></span></span>';
const MAX_TEXT_PX = 256;
const MAX_SIDE_PX = 10000;

describe('outside content is bounded', () => {
  const board = useBoard();

  test('text sizes and note sizes from a file stay within what a user can set', async () => {
    const page = await board.open();
    const ids = await page.evaluate(([nested]) => {
      const v = document.getElementById('canvas-viewport');
      v.scrollLeft = 500000 * state.scale - v.clientWidth / 2;
      v.scrollTop = 500000 * state.scale - v.clientHeight / 2;
      const made = [
        ['regular', { content: nested }],
        ['sticky', { content: nested }],
        ['plaintext', { content: nested + ' ' + 'wide '.repeat(400) }],
        ['plaintext', { content: 'base', fontSize: '256em', textStyle: 'font-size: 300em' }],
        ['regular', { content: 'huge box', w: '9999999px', h: '9999999px' }],
        ['regular', { content: 'relative box', w: '999em', h: '700rem' }],
        ['regular', { content: 'percent box', w: '100%', h: '50%' }],
        ['checklist', { content: '<div class="chk-item"><input type="checkbox" class="chk-checkbox"><span class="chk-text">' + nested + '</span></div>' }],
        ['regular', { content: 'in bounds', w: '10000px', h: '320px' }],
      ];
      return made.map(([kind, extra]) => [kind, createNote(500000, 500000, 't', kind, extra)]);
    }, [NESTED]);
    // Laid out once visible: an unseen note reports a stand-in size.
    await board.frames(page, 3);
    const r = await page.evaluate((ids) => {
      return ids.map(([kind, id]) => {
        const el = document.getElementById(id);
        const box = { width: el.offsetWidth, height: el.offsetHeight };
        let largest = 0;
        for (const node of el.querySelectorAll('*')) largest = Math.max(largest, parseFloat(getComputedStyle(node).fontSize) || 0);
        return { kind, w: Math.round(box.width), h: Math.round(box.height), styleW: el.style.width, styleH: el.style.height, largest };
      });
    }, ids);
    for (const n of r) {
      assert.ok(n.largest <= MAX_TEXT_PX, n.kind + ': text of ' + n.largest + ' px');
      assert.ok(n.w <= MAX_SIDE_PX && n.h <= MAX_SIDE_PX, n.kind + ': box ' + n.w + ' x ' + n.h);
    }
    assert.deepEqual([r[4].styleW, r[4].styleH], ['200px', ''], 'an out-of-range size falls back to the default');
    assert.deepEqual([r[5].styleW, r[5].styleH], ['200px', '']);
    assert.deepEqual([r[6].styleW, r[6].styleH], ['200px', '']);
    assert.deepEqual([r[8].styleW, r[8].styleH], ['10000px', '320px'], 'the largest size is kept');
    assert.equal(r[2].w, MAX_SIDE_PX, 'a long line of plain text wraps at the largest width');
  });
});
