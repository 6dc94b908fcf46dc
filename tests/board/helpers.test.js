'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

describe('shared helpers', () => {
  const board = useBoard();

  test('colour helpers', async () => {
    const page = await board.open();
    const cases = [
      ['parseColorToRgb', ['#abc'], { r: 170, g: 187, b: 204 }],
      ['parseColorToRgb', ['#A1B2C3'], { r: 161, g: 178, b: 195 }],
      ['parseColorToRgb', ['#a1b2c380'], { r: 161, g: 178, b: 195 }],
      ['parseColorToRgb', ['rgb(10, 20.6, 300)'], { r: 10, g: 21, b: 255 }],
      ['parseColorToRgb', ['rgba(1,2,3,0.5)'], { r: 1, g: 2, b: 3 }],
      ['parseColorToRgb', ['rgb(-5, 0, 0)'], { r: 0, g: 0, b: 0 }],
      ['parseColorToRgb', ['rgb(1, 2)'], null],
      ['parseColorToRgb', ['rgb(1, 2, 3'], null],
      ['parseColorToRgb', ['rgb(1, x, 3)'], null],
      ['parseColorToRgb', ['#abcd'], { r: 170, g: 187, b: 204 }],
      ['parseColorToRgb', ['#abcdex'], null],
      ['parseColorToRgb', ['transparent'], null],
      ['parseColorToRgb', [''], null],
      ['parseColorToRgb', [null], null],
      // Every other CSS colour through the browser's parser; alpha is ignored as above.
      ['parseColorToRgb', ['red'], { r: 255, g: 0, b: 0 }],
      ['parseColorToRgb', ['RebeccaPurple'], { r: 102, g: 51, b: 153 }],
      ['parseColorToRgb', ['hsl(120, 100%, 25%)'], { r: 0, g: 128, b: 0 }],
      ['parseColorToRgb', ['hsla(240 100% 50% / 0.3)'], { r: 0, g: 0, b: 255 }],
      ['parseColorToRgb', ['rgb(100% 0% 50%)'], { r: 255, g: 0, b: 128 }],
      ['parseColorToRgb', ['hwb(0 0% 0%)'], { r: 255, g: 0, b: 0 }],
      ['parseColorToRgb', ['color(srgb 0 1 0)'], { r: 0, g: 255, b: 0 }],
      ['parseColorToRgb', ['currentcolor'], null],
      ['parseColorToRgb', ['inherit'], null],
      ['parseColorToRgb', ['notacolour'], null],
      ['parseColorToRgb', ['hsl(120, 100%'], null],
      ['parseColorToRgb', ['url(x)'], null],
      ['parseColorToRgb', ['red; background: blue'], null],
      ['rgbToHex', ['Navy'], '#000080'],
      ['rgbToHex', ['hsl(0, 100%, 50%)'], '#ff0000'],
      ['rgbToHex', ['rgb(255, 0, 16)'], '#ff0010'],
      ['rgbToHex', ['#ABC'], '#aabbcc'],
      ['rgbToHex', ['bogus', '#000000'], '#000000'],
      ['rgbToHex', ['bogus'], ''],
      ['darkenColor', ['#ffffff', -0.08], '#ebebeb'],
      ['darkenColor', ['#000000', 0.5], '#808080'],
      ['darkenColor', ['#102030', -2], '#000000'],
      ['darkenColor', ['#102030', 0], '#102030'],
      ['darkenColor', ['#ABCDEF', 'much'], '#abcdef'],
      ['darkenColor', ['nope', -0.1, '#FFF'], '#ffffff'],
      ['adjustColorEffect', ['#102030', 16], '#203040'],
      ['adjustColorEffect', ['#f0f0f0', 32], '#ffffff'],
      ['adjustColorEffect', ['#101010', -32], '#000000'],
      ['adjustColorEffect', ['#abc', 10], '#abc'],
    ];
    const results = await page.evaluate((list) => list.map(([fn, args]) => window[fn](...args)), cases);
    cases.forEach(([fn, args, expected], i) => assert.deepEqual(results[i], expected, `${fn}(${JSON.stringify(args)})`));
  });

  test('caret helpers count text characters across nested elements', async () => {
    const page = await board.open();
    const result = await page.evaluate(() => {
      const el = document.createElement('div');
      el.contentEditable = 'true';
      el.innerHTML = 'ab<b>cd<i>ef</i></b>gh';
      document.body.appendChild(el);
      const out = [];
      for (const i of [0, 3, 4, 6, 8, 50]) {
        setCaretIndex(el, i);
        const sel = getSelection();
        out.push([getCaretIndex(el), sel.isCollapsed]);
      }
      el.remove();
      return out;
    });
    assert.deepEqual(result, [[0, true], [3, true], [4, true], [6, true], [8, true], [8, true]]);
  });

  test('getPointerPos prefers the first touch', async () => {
    const page = await board.open();
    const result = await page.evaluate(() => [
      getPointerPos({ clientX: 5, clientY: 6 }),
      getPointerPos({ touches: [{ clientX: 1, clientY: 2 }, { clientX: 9, clientY: 9 }], clientX: 5, clientY: 6 }),
      getPointerPos({ touches: [], changedTouches: [{ clientX: 3, clientY: 4 }] }),
    ]);
    assert.deepEqual(result, [{ x: 5, y: 6 }, { x: 1, y: 2 }, { x: 3, y: 4 }]);
  });
});
