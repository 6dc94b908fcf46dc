// Frames: the frame type, which items a frame holds, dragging a frame by its header with the
// real mouse (contents carried along as one undo step, the selection afterwards, nested frames),
// creating frames around the selection and at the centre of the view, and how frames are drawn
// and let pointer input through to what lies inside them.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useBoard, pixels } = require('./harness');

const C = 500000;

const PAGE_HELPERS = () => {
  window.__console = [];
  for (const level of ['log', 'warn']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      window.__console.push([level, args.map(String).join(' ')]);
      original(...args);
    };
  }
  window.__addStroke = (id, d, translate) => {
    const layer = LayerPanel.getDefaultLayerId();
    const el = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    el.id = id;
    el.setAttribute('d', d);
    el.setAttribute('stroke', '#cc0000');
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', '4');
    el.setAttribute('class', 'drawn-line');
    LayerPanel.getDrawingSurface(layer).appendChild(el);
    state.lines[id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: translate || { x: 0, y: 0 }, transform: '' };
    LayerPanel.assignToLayer(id, layer, { markDirty: false });
    attachLinePressHandler(el);
    applyLineTransform(id);
    return id;
  };
  window.__centre = (x, y) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = x * state.scale - v.clientWidth / 2;
    v.scrollTop = y * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  };
  window.__toClient = (x, y) => {
    const r = document.getElementById('canvas-content').getBoundingClientRect();
    return { x: Math.round(r.left + x * state.scale), y: Math.round(r.top + y * state.scale) };
  };
  window.__note = (x, y, w, h, type, title) => createNote(x, y, title || 'N', type || 'regular', { w: w + 'px', h: h + 'px' });
  // Where every item is: a note's position, a stroke's translation.
  window.__where = (ids) => ids.map((id) => {
    const el = document.getElementById(id);
    if (el.classList.contains('note')) return [id, parseFloat(el.style.left), parseFloat(el.style.top)];
    return [id, state.lines[id].translate.x, state.lines[id].translate.y];
  });
  window.__frames = (n) => new Promise((resolve) => {
    const step = (left) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  });
};

async function openBoard(board, opts = {}) {
  const page = await board.open({ initScript: PAGE_HELPERS, ...opts });
  await page.evaluate((c) => __centre(c, c), C);
  return page;
}

const where = (page, ids) => page.evaluate((list) => __where(list), ids);
const moved = (list, dx, dy) => list.map(([id, x, y]) => [id, x + dx, y + dy]);

/** Press on a note's header (canvas point inside it) and drag by (dx, dy) screen pixels. */
async function dragHeader(board, page, id, dx, dy) {
  const box = await page.locator('#' + id + ' > .note-header').boundingBox();
  const from = [Math.round(box.x + 30), Math.round(box.y + box.height / 2)];
  await board.drag(page, from, [from[0] + dx, from[1] + dy], 5);
  // The frame's selection goes back to the frame alone one tick after the release.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

async function clickHeader(page, id, modifiers = []) {
  const box = await page.locator('#' + id + ' > .note-header').boundingBox();
  for (const k of modifiers) await page.keyboard.down(k);
  await page.mouse.click(Math.round(box.x + 30), Math.round(box.y + box.height / 2));
  for (const k of modifiers) await page.keyboard.up(k);
  // A person's next click comes frames later; the page gets those frames here too.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe('frame type', () => {
  const board = useBoard();

  test('registration, body, content and stacking', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(async () => {
      const def = NoteTypeRegistry.get('frame');
      const id = createNote(500000, 500000, 'F', 'frame', { content: '{"title":"ignored","x":1}' });
      const el = document.getElementById(id);
      const before = el.classList.contains('frame-note');
      await __frames(2);
      const body = el.querySelector('.note-body > .frame-body');
      return {
        def: [def.label, def.category, def.icon, def.description, def.contentFormat, def.borderCapable, def.defaultWidth, def.defaultHeight, def.builtin],
        size: [el.style.width, el.style.height],
        body: body && [body.getAttribute('aria-hidden'), body.innerHTML],
        content: captureNoteData(el).content,
        outside: NoteSecurity.sanitizeContentForType('frame', '{"evil":"<img>"}'),
        marked: [before, el.classList.contains('frame-note'), el.style.zIndex],
        registered: __console.filter(([, t]) => t.indexOf('[Frame]') === 0),
      };
    });
    assert.deepEqual(r.def, ['Frame', undefined, undefined, undefined, undefined, true, '640px', '420px', undefined]);
    assert.deepEqual(r.size, ['640px', '420px']);
    assert.deepEqual(r.body, ['true', '']);
    assert.equal(r.content, '{}');
    assert.equal(r.outside, '{}');
    assert.deepEqual(r.marked, [false, true, '2']);
    assert.deepEqual(r.registered, [['log', '[Frame] Note type registered']]);
  });

  test('without the registry the frame module installs nothing', async () => {
    const page = await openBoard(board, {
      beforeGoto: (p) => p.route('**/js/note-type-registry.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '/* missing */' })),
    });
    const r = await page.evaluate(() => ({
      warned: __console.filter(([, t]) => t.indexOf('[Frame]') === 0),
      api: [typeof window.getFrameContainedItemIds, typeof window.createFrameAroundSelection, typeof window.createFrameAtCenter],
      drag: window.startDragItem.name,
    }));
    assert.deepEqual(r.warned, [['warn', '[Frame] NoteTypeRegistry missing — frame type not registered']]);
    assert.deepEqual(r.api, ['undefined', 'undefined', 'undefined']);
    assert.equal(r.drag, 'startDragItem');
  });

  test('the drag wrapper waits for a drag entry point that appears late', async () => {
    const source = fs.readFileSync(path.join(__dirname, '../../canvas/js/note-interaction.js'), 'utf8');
    const late = source.replace('window.startDragItem = startDragItem;', 'setTimeout(() => { window.startDragItem = startDragItem; }, 700);');
    assert.notEqual(late, source);
    const page = await openBoard(board, {
      beforeGoto: (p) => p.route('**/js/note-interaction.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: late })),
    });
    const ids = await page.evaluate(() => {
      __centre(500320, 500210);
      const frame = createNote(500000, 500000, 'F', 'frame', {});
      return [frame, __note(500100, 500100, 100, 80)];
    });
    await page.waitForFunction(() => typeof window.startDragItem === 'function' && window.startDragItem.name !== 'startDragItem');
    const before = await where(page, ids);
    await dragHeader(board, page, ids[0], 40, 30);
    assert.deepEqual(await where(page, ids), moved(before, 40, 30));
  });
});

describe('contained items', () => {
  const board = useBoard();

  test('centres inside or on the edges count, notes in document order, then strokes', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const F = 500000;
      const frame = createNote(F, F, 'F', 'frame', {});
      // [name, centre x, centre y, expected]; 100 × 100 notes placed by their centre.
      const CASES = [
        ['left edge', F, F + 200, true],
        ['right edge', F + 640, F + 200, true],
        ['top-left corner', F, F, true],
        ['bottom-right corner', F + 640, F + 420, true],
        ['just left', F - 1, F + 200, false],
        ['just below', F + 300, F + 421, false],
        ['overlapping, centre outside', F - 30, F + 150, false],
        ['inside', F + 320, F + 210, true],
      ];
      const want = [];
      const names = {};
      for (const [name, x, y, inside] of CASES) {
        const id = __note(x - 50, y - 50, 100, 100);
        names[id] = name;
        if (inside) want.push(id);
      }
      // Without a height value a note counts with its laid-out height: this tall one's centre
      // lies below the frame, though a 120 fallback would put it inside.
      const tall = createNote(F + 100, F + 300, 'Tall', 'regular', { w: '200px', content: '<div>line</div>'.repeat(14) });
      names[tall] = 'tall, laid out';
      const inner = createNote(F + 200, F + 200, 'Inner', 'frame', { w: '100px', h: '100px' });
      names[inner] = 'inner frame';
      want.push(inner);
      names.sIn = 'stroke inside';
      names.sMoved = 'stroke moved inside';
      names.sOut = 'stroke moved outside';
      __addStroke('sIn', 'M 500100 500100 L 500140 500140');
      __addStroke('sMoved', 'M 499700 500100 L 499740 500140', { x: 400, y: 0 });
      __addStroke('sOut', 'M 500100 500100 L 500140 500140', { x: -1000, y: 0 });
      want.push('sIn', 'sMoved');
      const tallHeight = document.getElementById(tall).offsetHeight;
      return { got: getFrameContainedItemIds(document.getElementById(frame)).map((id) => names[id] || id), want: want.map((id) => names[id]), tallHeight };
    });
    assert.ok(r.tallHeight > 240, 'the tall note is laid out taller than twice its distance to the frame bottom');
    assert.deepEqual(r.got, r.want);
  });
});

describe('dragging frames', () => {
  const board = useBoard();

  // Frame F (640 × 420) holding notes A and B and stroke S; note Out lies beside it.
  async function setUp(page) {
    return page.evaluate(() => {
      __centre(500400, 500210);
      const F = createNote(500000, 500000, 'F', 'frame', {});
      const A = __note(500100, 500100, 150, 100, 'regular', 'A');
      const B = __note(500300, 500200, 200, 120, 'regular', 'B');
      const S = __addStroke('S', 'M 500100 500300 L 500200 500360');
      const Out = __note(500700, 500100, 100, 100, 'regular', 'Out');
      HistoryManager.clear();
      return { F, A, B, S, Out };
    });
  }

  test('a frame carries what it holds; afterwards only the frame is selected; one undo puts everything back', async () => {
    const page = await openBoard(board);
    const it = await setUp(page);
    await page.evaluate(() => __frames(2));
    const all = [it.F, it.A, it.B, it.S, it.Out];
    const before = await where(page, all);
    await dragHeader(board, page, it.F, 60, 40);
    const after = await where(page, all);
    assert.deepEqual(after.slice(0, 4), moved(before.slice(0, 4), 60, 40));
    assert.deepEqual(after[4], before[4]);
    assert.deepEqual(await board.state(page, 'selectedIds'), [it.F]);
    const selectedMarks = await page.evaluate(() => Array.from(document.querySelectorAll('.selected, .selected-line')).map((e) => e.id));
    assert.deepEqual(selectedMarks, [it.F]);
    assert.deepEqual(await page.evaluate(() => HistoryManager.undoStack.map((c) => c.type)), ['TRANSFORM']);
    await page.keyboard.press('Control+Z');
    assert.deepEqual(await where(page, all), before);
  });

  test('an empty frame moves alone and the selection stays as it was', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate(() => {
      __centre(500400, 500210);
      const F = createNote(500000, 500000, 'F', 'frame', {});
      const Out = __note(500700, 500100, 100, 100);
      return [F, Out];
    });
    await clickHeader(page, ids[0]);
    const before = await where(page, ids);
    await dragHeader(board, page, ids[0], -30, 50);
    assert.deepEqual(await where(page, ids), [moved([before[0]], -30, 50)[0], before[1]]);
    assert.deepEqual(await board.state(page, 'selectedIds'), [ids[0]]);
  });

  const SELECTIONS = [
    // [name, items selected besides the frame, items that move]
    ['the frame and one note inside it', ['A'], ['F', 'A']],
    ['the frame and a note outside it', ['Out'], ['F', 'Out']],
  ];
  for (const [name, extra, moving] of SELECTIONS) {
    test('with ' + name + ' selected, only the selection moves', async () => {
      const page = await openBoard(board);
      const it = await setUp(page);
      await clickHeader(page, it.F);
      for (const key of extra) await clickHeader(page, it[key], ['Shift']);
      const selection = [it.F].concat(extra.map((k) => it[k]));
      assert.deepEqual(await board.state(page, 'selectedIds'), selection);
      const keys = ['F', 'A', 'B', 'S', 'Out'];
      const before = await where(page, keys.map((k) => it[k]));
      await dragHeader(board, page, it.F, 50, 20);
      const after = await where(page, keys.map((k) => it[k]));
      keys.forEach((k, i) => {
        assert.deepEqual(after[i], moving.includes(k) ? moved([before[i]], 50, 20)[0] : before[i], k);
      });
      assert.deepEqual(await board.state(page, 'selectedIds'), selection);
    });
  }

  test('a Shift+click right after pressing a frame adds to the frame alone, however late the timers run', async () => {
    const page = await openBoard(board);
    const it = await setUp(page);
    // A busy page runs input before timers: zero-delay timers are held back here to show it.
    await page.evaluate(() => {
      const real = window.setTimeout;
      window.setTimeout = (fn, ms, ...args) => real(fn, ms ? ms : 400, ...args);
    });
    await clickHeader(page, it.F);
    await clickHeader(page, it.Out, ['Shift']);
    assert.deepEqual(await board.state(page, 'selectedIds'), [it.F, it.Out]);
    await page.waitForTimeout(600);
    assert.deepEqual(await board.state(page, 'selectedIds'), [it.F, it.Out], 'the late tick changes nothing');
  });

  test('a nested frame moves with the outer one and carries its own contents only when dragged itself', async () => {
    const page = await openBoard(board);
    const it = await page.evaluate(() => {
      __centre(500400, 500300);
      const O = createNote(500000, 500000, 'Outer', 'frame', { w: '800px', h: '600px' });
      const I = createNote(500050, 500080, 'Inner', 'frame', { w: '300px', h: '250px' });
      const N = __note(500100, 500150, 100, 80, 'regular', 'N');
      const M = __note(500500, 500150, 100, 80, 'regular', 'M');
      return { O, I, N, M };
    });
    await page.evaluate(() => __frames(2));
    const ids = [it.O, it.I, it.N, it.M];
    const start = await where(page, ids);
    await dragHeader(board, page, it.O, 50, 30);
    const afterOuter = await where(page, ids);
    assert.deepEqual(afterOuter, moved(start, 50, 30));
    assert.deepEqual(await board.state(page, 'selectedIds'), [it.O]);
    await dragHeader(board, page, it.I, -20, 40);
    const afterInner = await where(page, ids);
    assert.deepEqual(afterInner, [afterOuter[0], moved([afterOuter[1]], -20, 40)[0], moved([afterOuter[2]], -20, 40)[0], afterOuter[3]]);
    assert.deepEqual(await board.state(page, 'selectedIds'), [it.I]);
  });
});

describe('creating frames', () => {
  const board = useBoard();

  test('around the selected notes: padded, room for the header, titled "Frame", one step', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const A = __note(500100, 500100, 150, 100);
      const B = __note(500300, 500200, 200, 120);
      selectNote(A, false);
      selectNote(B, true);
      HistoryManager.clear();
      const id = createFrameAroundSelection();
      const el = document.getElementById(id);
      return {
        type: el.dataset.type,
        title: el.querySelector('.note-title').textContent,
        rect: [el.style.left, el.style.top, el.style.width, el.style.height],
        steps: HistoryManager.undoStack.map((c) => [c.type, c.data.id]),
        contained: getFrameContainedItemIds(el).sort().join() === [A, B].sort().join(),
        id,
      };
    });
    // Left 500100 − 48, top 500100 − 72, right 500500 + 48, bottom 500320 + 48.
    assert.deepEqual(r.rect, ['500052px', '500028px', '496px', '340px']);
    assert.equal(r.type, 'frame');
    assert.equal(r.title, 'Frame');
    assert.deepEqual(r.steps, [['CREATE_NOTE', r.id]]);
    assert.equal(r.contained, true);
  });

  test('a selection of strokes only shows "Select some notes first" and creates nothing', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      __addStroke('s1', 'M 500000 500000 L 500100 500100');
      __addStroke('s2', 'M 500200 500000 L 500300 500100');
      selectNote('s1', false);
      selectNote('s2', true);
      const id = createFrameAroundSelection();
      return { id, frames: document.querySelectorAll('.note[data-type="frame"]').length, toasts: Array.from(document.querySelectorAll('#toast-host .toast')).map((t) => [t.className, t.textContent]) };
    });
    assert.deepEqual(r, { id: null, frames: 0, toasts: [['toast toast-info', 'Select some notes first']] });
  });

  test('at the centre of the view, at any zoom', async () => {
    const page = await openBoard(board);
    for (const zoom of [1, 0.5]) {
      const r = await page.evaluate((z) => {
        if (typeof applyCanvasZoom === 'function') applyCanvasZoom(z);
        else state.scale = z;
        __centre(501000, 502000);
        const el = document.getElementById(createFrameAtCenter());
        return [state.scale, el.style.left, el.style.top, el.style.width, el.style.height, el.querySelector('.note-title').textContent];
      }, zoom);
      assert.equal(r[0], zoom);
      assert.deepEqual(r.slice(1), ['500680px', '501790px', '640px', '420px', 'Frame']);
    }
  });
});

describe('frames on the board', () => {
  const board = useBoard();

  // Note N straddles the frame's left edge, its centre inside; the frame is made after it.
  async function setUp(page) {
    const it = await page.evaluate(async () => {
      __centre(500240, 500190);
      const N = __note(500000, 500100, 200, 120, 'regular', 'N');
      const F = createNote(500040, 500040, 'F', 'frame', { w: '400px', h: '300px' });
      await __frames(2);
      return { N, F };
    });
    return it;
  }

  async function frameEdgeShowsNote(page, it) {
    const edge = await page.evaluate(() => __toClient(500040, 500180));
    const shot = await pixels.capture(page, { x: edge.x - 5, y: edge.y - 5, width: 10, height: 10 });
    const fill = await page.evaluate((n) => state.notes[n].bodyBg, it.N);
    return pixels.shareOf(shot, fill, 4);
  }

  test('a frame is drawn behind a note inside it, also after the layers restack and after undo', async () => {
    const page = await openBoard(board);
    const it = await setUp(page);
    assert.equal(await frameEdgeShowsNote(page, it), 1);
    await page.evaluate(() => LayerPanel.recalculateAllZIndexes());
    assert.equal(await frameEdgeShowsNote(page, it), 1);
    // Deleted and brought back by undo, the frame is behind again.
    await clickHeader(page, it.F);
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+Z');
    // The restored frame is selected; the selection outline is drawn over everything.
    await page.evaluate(async () => { await __frames(2); deselectNote(); await __frames(1); });
    assert.equal(await frameEdgeShowsNote(page, it), 1);
  });

  test('presses inside a frame reach the note inside and the board beneath', async () => {
    const page = await openBoard(board);
    const it = await setUp(page);
    // A click on the inner note's header, inside the frame, selects the note.
    const header = await page.evaluate(() => __toClient(500150, 500112));
    await page.mouse.click(header.x, header.y);
    assert.deepEqual(await board.state(page, 'selectedIds'), [it.N]);
    // A drag on the frame's empty inside with the hand tool pans the board; the frame stays.
    const view = await board.view(page);
    const from = await page.evaluate(() => __toClient(500340, 500250));
    await board.drag(page, [from.x, from.y], [from.x - 100, from.y - 50], 4);
    const after = await board.view(page);
    assert.deepEqual([after.scrollLeft - view.scrollLeft, after.scrollTop - view.scrollTop], [100, 50]);
    assert.deepEqual(await where(page, [it.F]), [[it.F, 500040, 500040]]);
  });
});
