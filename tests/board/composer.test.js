// The note composer: opened from each entry point with the real mouse, worked with the mouse and
// with the keyboard alone, and the notes it makes found where the composer was opened.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// A plug-in type standing in for the kanban module: its body shows the column titles of its
// content, keeps the content in a data attribute and lets the user rename the first column.
const kanbanType = () => document.addEventListener('DOMContentLoaded', () => {
  const attr = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  NoteTypeRegistry.register({
    name: 'kanban',
    label: 'Kanban',
    category: 'productivity',
    contentFormat: 'json',
    borderCapable: true,
    defaultWidth: '320px',
    defaultHeight: '220px',
    createBody(extra) {
      let data = {};
      try { data = JSON.parse(extra.content || '{}'); } catch (e) { data = {}; }
      const cols = Array.isArray(data.columns) ? data.columns : [];
      return '<div class="kb" data-content="' + attr(JSON.stringify(data)) + '">' +
        cols.map((c, i) => '<input class="kb-col" aria-label="Column ' + (i + 1) + '" value="' + attr(c.title) + '">').join('') + '</div>';
    },
    initAfterMount(noteEl) {
      const wrap = noteEl.querySelector('.kb');
      noteEl.querySelectorAll('.kb-col').forEach((input, i) => input.addEventListener('input', () => {
        const data = JSON.parse(wrap.dataset.content);
        data.columns[i].title = input.value;
        wrap.dataset.content = JSON.stringify(data);
      }));
    },
    serializeContent(noteEl) {
      const wrap = noteEl.querySelector('.kb');
      return wrap ? wrap.dataset.content : '{}';
    },
    sanitizeContent(content) { return content; },
    applyContent() {},
  });
});

const PNG_1PX = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

async function composerShown(page) {
  return page.evaluate(() => document.getElementById('modal-create').style.display === 'flex');
}

async function openBy(page, how, x, y) {
  if (how === 'note tool') {
    await page.click('#tool-note');
    await page.mouse.click(x, y);
  } else {
    await page.mouse.click(x, y, { button: 'right' });
  }
  await page.waitForFunction(() => document.getElementById('modal-create').style.display === 'flex');
}

// The board point under a window point, from the canvas's own box on screen and the zoom.
async function boardPointAt(page, x, y) {
  return page.evaluate(([cx, cy]) => {
    const r = document.getElementById('canvas-content').getBoundingClientRect();
    return { x: (cx - r.left) / state.scale, y: (cy - r.top) / state.scale };
  }, [x, y]);
}

async function noteIds(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#canvas-content > .note')).map((n) => n.id));
}

async function newNote(page, before) {
  await page.waitForFunction((ids) => Array.from(document.querySelectorAll('#canvas-content > .note')).some((n) => ids.indexOf(n.id) === -1), before);
  const after = await noteIds(page);
  const id = after.find((n) => before.indexOf(n) === -1);
  // Plug-in bodies are mounted a frame after creation.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate((nid) => {
    const el = document.getElementById(nid);
    const text = (sel) => { const n = el.querySelector(sel); return n ? n.textContent : null; };
    return {
      id: nid,
      type: el.dataset.type,
      x: parseFloat(el.style.left),
      y: parseFloat(el.style.top),
      title: text('.note-title'),
      editor: text('.note-editor'),
      sticky: text('.sticky-text'),
      code: text('.code-editor'),
      lang: el.dataset.lang || null,
      items: Array.from(el.querySelectorAll('.chk-item')).map((i) => [i.querySelector('.chk-text').textContent, i.querySelector('input').checked]),
      fontSize: el.querySelector('.note-editor') ? el.querySelector('.note-editor').style.fontSize : null,
      image: !!el.querySelector('img.note-image'),
      content: typeof captureNoteData === 'function' ? captureNoteData(el).content : null,
      secondary: el.dataset.secondaryColor || null,
      ink: el.querySelector('.code-editor') ? [getComputedStyle(el.querySelector('.code-editor')).color, el.querySelector('.note-body').style.backgroundColor] : null,
    };
  }, id);
}

async function chooseType(page, label) {
  await page.click(`#composer-type-list [role="option"]:text-is("${label}")`);
  await page.waitForFunction((l) => document.getElementById('composer-type-badge').textContent === l, label);
}

// Each kind: how to fill it in the composer with the mouse and keyboard, and what must arrive.
const KINDS = [
  {
    label: 'Regular Note',
    async fill(page) {
      await page.fill('#composer-title-input', '');
      await page.keyboard.type('Shopping');
      await page.click('.composer-preview-content');
      await page.keyboard.type('Milk and bread');
    },
    check(n) {
      assert.equal(n.type, 'regular');
      assert.equal(n.title, 'Shopping');
      assert.equal(n.editor, 'Milk and bread');
    },
  },
  {
    label: 'Checklist',
    async fill(page) {
      await page.click('.composer-preview-title');
      await page.keyboard.type('Chores');
      await page.click('.composer-chk-text');
      await page.keyboard.type('Dishes');
      await page.keyboard.press('Enter');
      await page.keyboard.type('Laundry');
      await page.locator('.composer-chk-item input[type="checkbox"]').first().click();
    },
    check(n) {
      assert.equal(n.type, 'checklist');
      assert.equal(n.title, 'Chores');
      assert.deepEqual(n.items, [['Dishes', true], ['Laundry', false]]);
    },
  },
  {
    label: 'Sticky Note',
    async fill(page) {
      await page.click('.composer-preview-content');
      await page.keyboard.type('Call Ana');
    },
    check(n) {
      assert.equal(n.type, 'sticky');
      assert.equal(n.sticky, 'Call Ana');
    },
  },
  {
    label: 'Plain Text',
    async fill(page) {
      await page.click('.composer-preview-content');
      await page.keyboard.type('Big words');
    },
    check(n) {
      assert.equal(n.type, 'plaintext');
      assert.equal(n.editor, 'Big words');
      assert.equal(n.fontSize, '32px');
    },
  },
  {
    label: 'Code Snippet',
    async fill(page) {
      await page.selectOption('#composer-lang', 'python');
      await page.click('.composer-preview-content');
      await page.keyboard.type('print(1)');
    },
    check(n) {
      assert.equal(n.type, 'code');
      assert.equal(n.code, 'print(1)');
      assert.equal(n.lang, 'python');
      // The code colour (#1d2230 on a light board; its body 3 % darker) is dark: its text is white.
      assert.deepEqual(n.ink, ['rgb(255, 255, 255)', 'rgb(28, 33, 47)']);
    },
  },
  {
    label: 'Image',
    async fill(page) {
      const chooser = page.waitForEvent('filechooser');
      await page.click('.composer-media-target');
      await (await chooser).setFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG_1PX });
      await page.waitForSelector('.composer-media-img');
    },
    check(n) {
      assert.equal(n.type, 'image');
      assert.equal(n.image, true);
      assert.match(n.content, /^(ref:|data:image\/png)/);
    },
  },
  {
    label: 'Kanban Board',
    async fill(page) {
      // The preview is the type's own body with its default content; it is edited there.
      await page.waitForSelector('.composer-preview-note .kb-col');
      assert.deepEqual(await page.$$eval('.composer-preview-note .kb-col', (l) => l.map((i) => i.value)), ['To Do', 'In Progress', 'Done']);
      await page.click('.composer-preview-note .kb-col');
      await page.keyboard.press('End');
      await page.keyboard.type(' soon');
      // A colour change re-renders the preview and keeps the edit.
      await page.click('.composer-swatch[data-preset="sage"]');
      await page.waitForSelector('.composer-preview-note .kb-col');
      assert.equal(await page.$eval('.composer-preview-note .kb-col', (i) => i.value), 'To Do soon');
    },
    check(n) {
      assert.equal(n.type, 'kanban');
      assert.equal(n.title, 'Kanban');
      const data = JSON.parse(n.content);
      assert.deepEqual(data.columns.map((c) => c.title), ['To Do soon', 'In Progress', 'Done']);
      // The preset's secondary colour was chosen with the swatch: on the note and in the content.
      assert.equal(data.accentColor, '#386641');
      assert.equal(n.secondary, '#386641');
    },
  },
];

describe('note composer: entry points, kinds and the creation point', () => {
  const board = useBoard();

  for (const zoom of [0.5, 2]) {
    test(`every kind from both entry points lands where the composer was opened (zoom ${zoom})`, async () => {
      const page = await board.open({ initScript: kanbanType });
      await page.evaluate((z) => applyCanvasZoom(z), zoom);
      const v = await board.view(page);
      let spot = 0;
      for (const kind of KINDS) {
        for (const how of ['right click', 'note tool']) {
          const x = Math.round(v.left + 180 + (spot % 4) * 130);
          const y = Math.round(v.top + 120 + Math.floor(spot / 4) * 40);
          spot += 1;
          const expected = await boardPointAt(page, x, y);
          const before = await noteIds(page);
          await openBy(page, how, x, y);
          assert.equal(await page.evaluate(() => document.activeElement.id), 'composer-title-input', 'the caret starts in the title');
          await chooseType(page, kind.label);
          await kind.fill(page);
          await page.click('#composer-create-btn');
          const n = await newNote(page, before);
          assert.equal(await composerShown(page), false, 'the composer closes');
          assert.ok(Math.abs(n.x - expected.x) < 0.01 && Math.abs(n.y - expected.y) < 0.01,
            `${kind.label} by ${how}: at ${n.x}, ${n.y} instead of ${expected.x}, ${expected.y}`);
          kind.check(n);
          await page.click('#tool-move');
          await page.evaluate((nid) => destroyNote(document.getElementById(nid)), n.id);
        }
      }
    });
  }

  test('the preview title and the title field mirror each other; typed text lands in the note', async () => {
    const page = await board.open();
    const v = await board.view(page);
    const before = await noteIds(page);
    await openBy(page, 'right click', v.left + 400, v.top + 300);
    await page.keyboard.type('Plan');
    assert.equal(await page.textContent('.composer-preview-title'), 'Plan');
    await page.click('.composer-preview-title');
    await page.keyboard.press('End');
    await page.keyboard.type(' B');
    assert.equal(await page.inputValue('#composer-title-input'), 'Plan B');
    await page.click('.composer-preview-content');
    await page.keyboard.type('first line');
    await page.keyboard.press('Enter');
    await page.keyboard.type('second line');
    await page.click('#composer-create-btn');
    const n = await newNote(page, before);
    assert.equal(n.title, 'Plan B');
    assert.match(n.editor, /first line\s*second line/);
  });

  test('plain text with only blanks is skipped with a notice; an image note needs an image', async () => {
    const page = await board.open();
    const v = await board.view(page);
    await openBy(page, 'right click', v.left + 400, v.top + 300);
    await chooseType(page, 'Plain Text');
    await page.click('.composer-preview-content');
    await page.keyboard.type('   ');
    await page.click('#composer-create-btn');
    await page.waitForFunction(() => /Empty plain text note was skipped\./.test(document.body.textContent));
    assert.equal(await composerShown(page), false);
    assert.deepEqual(await noteIds(page), []);

    await openBy(page, 'right click', v.left + 400, v.top + 300);
    await chooseType(page, 'Image');
    const chooser = page.waitForEvent('filechooser');
    await page.keyboard.press('Tab'); // from the type list on: the preview's upload target is reachable
    await page.focus('.composer-media-target');
    await page.keyboard.press('Enter');
    await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await page.waitForFunction(() => document.querySelector('.composer-media-status').textContent === 'Only image files are allowed.');
    await page.click('#composer-create-btn');
    await page.waitForFunction(() => document.getElementById('app-dialog-overlay').style.display !== 'none');
    assert.equal(await page.textContent('#app-dialog-title'), 'Image Note');
    assert.equal(await page.textContent('#app-dialog-message'), 'Drop or select an image before creating the note.');
    assert.deepEqual(await noteIds(page), []);
  });

  test('types registered after start-up are offered; voice only with the voice module', async () => {
    const page = await board.open();
    await page.evaluate(() => NoteTypeRegistry.register({ name: 'latecomer', label: 'Latecomer', category: 'advanced', contentFormat: 'json' }));
    const v = await board.view(page);
    await openBy(page, 'right click', v.left + 400, v.top + 300);
    const labels = await page.$$eval('#composer-type-list [role="option"]', (l) => l.map((o) => o.textContent));
    assert.ok(labels.includes('Latecomer'), labels.join());
    assert.ok(!labels.includes('Voice Note'), 'no voice module, no voice notes');
    assert.ok(!labels.includes('Frame'), 'frames are made around a selection, not here');
    // Without a body of its own the preview describes the type.
    await chooseType(page, 'Latecomer');
    assert.match(await page.textContent('.composer-preview-note'), /Click "Create Note" to add to canvas/);

    // A voice module (a stand-in recorder) brings the voice note, made from its recording.
    const voice = () => {
      window.isVoiceRecording = false;
      window.recordedVoiceDataUrl = null;
      window.recordedVoiceTranscript = '';
      window.toggleVoiceRecording = () => {
        window.isVoiceRecording = !window.isVoiceRecording;
        if (!window.isVoiceRecording) {
          window.recordedVoiceDataUrl = 'data:audio/webm;base64,GkXfow==';
          window.recordedVoiceTranscript = 'buy milk';
          return window.recordedVoiceDataUrl;
        }
        return null;
      };
    };
    const page2 = await board.open({ initScript: voice });
    const v2 = await board.view(page2);
    await openBy(page2, 'right click', v2.left + 400, v2.top + 300);
    await chooseType(page2, 'Voice Note');
    await page2.click('.composer-record-btn');
    await page2.click('.composer-record-btn');
    const before = await noteIds(page2);
    await page2.click('#composer-create-btn');
    const n = await newNote(page2, before);
    assert.equal(n.type, 'voice');
  });

  test('Escape closes without creating; the backdrop and Cancel close too', async () => {
    const page = await board.open();
    const v = await board.view(page);
    for (const close of ['Escape', 'Cancel', 'backdrop']) {
      await openBy(page, 'right click', v.left + 400, v.top + 300);
      await page.keyboard.type('Never made');
      if (close === 'Escape') await page.keyboard.press('Escape');
      else if (close === 'Cancel') await page.click('.composer-actions button:text-is("Cancel")');
      else await page.mouse.click(60, 780);
      await page.waitForFunction(() => document.getElementById('modal-create').style.display === 'none');
    }
    assert.deepEqual(await noteIds(page), []);
    // Opening again starts afresh.
    await openBy(page, 'right click', v.left + 400, v.top + 300);
    assert.equal(await page.inputValue('#composer-title-input'), '');
    assert.equal(await page.textContent('#composer-type-badge'), 'Regular Note');
  });
});

describe('note composer: keyboard only', () => {
  const board = useBoard();

  test('title, type list with arrow keys, Enter, the Tab cycle with a name on every stop, Escape', async () => {
    const page = await board.open();
    const v = await board.view(page);
    const before = await noteIds(page);
    await openBy(page, 'right click', v.left + 420, v.top + 260);
    const expected = await page.evaluate(() => state.tempCreatePos);
    await page.keyboard.type('Errands');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'composer-type-regular');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'composer-type-checklist');
    assert.equal(await page.textContent('#composer-type-badge'), 'Checklist');
    assert.equal(await page.getAttribute('#composer-type-checklist', 'aria-selected'), 'true');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.textContent('#composer-type-badge'), 'Checklist');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'composer-title-input', 'Enter takes the chosen type and returns to the title');
    assert.equal(await page.inputValue('#composer-title-input'), 'Errands');

    // Tab goes round the dialog and never leaves it; every stop has a name. On the way the
    // preview's first checklist item is typed into.
    const stops = [];
    let typed = false;
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press('Tab');
      const s = await page.evaluate(() => {
        const a = document.activeElement;
        const byId = (ids) => (ids || '').split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean).map((n) => n.textContent).join(' ');
        const name = (a.getAttribute('aria-label') || byId(a.getAttribute('aria-labelledby')) ||
          (a.labels && a.labels.length ? a.labels[0].textContent : '') || (a.tagName === 'BUTTON' || a.getAttribute('role') === 'option' ? a.textContent : '')).trim();
        return { id: a.id, tag: a.tagName, name, inside: !!a.closest('#modal-create') };
      });
      stops.push(s);
      if (s.name === 'Item text' && !typed) {
        await page.keyboard.type('Post office');
        typed = true;
      }
      if (s.id === 'composer-title-input') break;
    }
    const last = stops[stops.length - 1];
    assert.equal(last.id, 'composer-title-input', 'Tab comes back round to the title');
    assert.ok(stops.every((s) => s.inside), 'focus stays in the dialog');
    assert.ok(stops.some((s) => s.id === 'composer-create-btn'), 'Create Note is reachable');
    assert.ok(typed, 'the preview is reachable');
    const unnamed = stops.filter((s) => !s.name);
    assert.deepEqual(unnamed, [], 'controls without a name');

    // Enter in the title creates the note.
    await page.keyboard.press('Enter');
    const n = await newNote(page, before);
    assert.equal(n.type, 'checklist');
    assert.equal(n.title, 'Errands');
    assert.deepEqual(n.items, [['Post office', false]]);
    assert.ok(Math.abs(n.x - expected.x) < 0.01 && Math.abs(n.y - expected.y) < 0.01);

    await openBy(page, 'right click', v.left + 420, v.top + 260);
    await page.keyboard.press('Escape');
    assert.equal(await composerShown(page), false);
  });
});

describe('note type settings dialog', () => {
  const board = useBoard();

  const chartType = () => document.addEventListener('DOMContentLoaded', () => {
    // The board's menu is another module; its stand-in keeps the web view's own menu away.
    window.__menus = 0;
    window.handleContextMenu = (e) => {
      e.preventDefault();
      window.__menus += 1;
    };
    window.__applied = [];
    NoteTypeRegistry.register({
      name: 'chart',
      label: 'Chart',
      createBody: () => '<div class="chart-body">chart</div>',
      getModalControls: () => '<label>Show legend <input type="checkbox" data-key="legend" checked></label>' +
        '<label>Bars <input type="number" name="bars" value="4"></label><input type="text" value="ignored">',
      applyModalChanges: (el, settings) => window.__applied.push([el.id, settings]),
      serializeContent: () => '{}',
    });
    NoteTypeRegistry.register({ name: 'kanban', label: 'Kanban', createBody: () => '<div>kb</div>' });
    // Settings of its own, but not a type that offers them on a hold.
    NoteTypeRegistry.register({ name: 'gauge', label: 'Gauge', createBody: () => '<div>gauge</div>',
      getModalControls: () => '<input type="checkbox" data-key="x">', applyModalChanges: () => {} });
  });

  test('a right-button hold opens the settings of a type that has them; Apply hands them over', async () => {
    const page = await board.open({ initScript: chartType, beforeGoto: (p) => p.clock.install() });
    const ids = await page.evaluate(() => [createNote(500100, 500100, 'C', 'chart', {}), createNote(500500, 500100, 'K', 'kanban', {}),
      createNote(500100, 500400, 'G', 'gauge', {})]);
    await page.evaluate((id) => document.getElementById(id).scrollIntoView({ block: 'center', inline: 'center' }), ids[0]);
    const centre = async (id) => page.evaluate((nid) => {
      const r = document.querySelector('#' + nid + ' .note-body').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }, id);

    // The kanban stand-in has no settings and the gauge is no settings type: holding does nothing.
    for (const [i, menus] of [[1, 1], [2, 2]]) {
      const [kx, ky] = await centre(ids[i]);
      await page.mouse.move(kx, ky);
      await page.mouse.down({ button: 'right' });
      await page.clock.runFor(800);
      await page.mouse.up({ button: 'right' });
      assert.equal(await page.evaluate(() => !!document.getElementById('note-type-modal') && document.getElementById('note-type-modal').style.display !== 'none'), false);
      assert.equal(await page.evaluate(() => window.__menus), menus, 'the board menu still answers the right click');
    }

    // Moving away during the hold cancels it.
    const [cx, cy] = await centre(ids[0]);
    await page.mouse.move(cx, cy);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(cx + 8, cy);
    await page.clock.runFor(800);
    await page.mouse.up({ button: 'right' });
    assert.equal(await page.evaluate(() => !!document.getElementById('note-type-modal') && document.getElementById('note-type-modal').style.display !== 'none'), false);

    await page.mouse.move(cx, cy);
    await page.mouse.down({ button: 'right' });
    await page.clock.runFor(700);
    await page.mouse.up({ button: 'right' });
    await page.waitForFunction(() => document.getElementById('note-type-modal').style.display === 'flex');
    assert.equal(await page.textContent('#note-type-modal-title'), 'Chart Settings');
    await page.click('#note-type-modal input[data-key="legend"]');
    await page.click('#note-type-modal input[name="bars"]');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('7');
    await page.click('#note-type-modal button:text-is("Apply Changes")');
    assert.deepEqual(await page.evaluate(() => window.__applied), [[ids[0], { legend: false, bars: 7 }]]);
    assert.equal(await page.evaluate(() => document.getElementById('note-type-modal').style.display), 'none');

    // Escape closes without applying.
    await page.mouse.move(cx, cy);
    await page.mouse.down({ button: 'right' });
    await page.clock.runFor(700);
    await page.mouse.up({ button: 'right' });
    await page.waitForFunction(() => document.getElementById('note-type-modal').style.display === 'flex');
    await page.click('#note-type-modal input[data-key="legend"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__applied.length), 1);
  });
});

describe('default content of plug-in notes', () => {
  const board = useBoard();

  test('every listed type has readable default content; others get "{}"', async () => {
    const page = await board.open();
    const out = await page.evaluate(() => {
      const names = ['markdown', 'math', 'countdown', 'color-palette', 'poll', 'kanban', 'table', 'timeline', 'diff', 'bookmark',
        'embed', 'moodboard', 'chart', 'planner', 'flashcards', 'customhtml'];
      const parsed = {};
      for (const n of names) parsed[n] = JSON.parse(NotePalette.getDefaultContent(n));
      return { parsed, model: NotePalette.getDefaultContent('model3d'), other: NotePalette.getDefaultContent('nothing') };
    });
    const p = out.parsed;
    assert.equal(p.markdown.md, '# New Document\n\nStart writing...\n\n- [ ] First task');
    assert.deepEqual(p.kanban.columns.map((c) => [c.title, c.color, c.cards.length]), [['To Do', '#6366f1', 1], ['In Progress', '#f59e0b', 0], ['Done', '#22c55e', 0]]);
    assert.equal(p.table.rows.length, 12);
    assert.ok(p.table.rows.every((r) => r.length === 6));
    assert.equal(Date.parse(p.countdown.targetIso) - Date.parse(p.countdown.targetSetIso), 7 * 86400000);
    assert.equal(p.timeline.events[0].date, new Date().toISOString().slice(0, 10));
    assert.equal(out.model, '');
    assert.equal(out.other, '{}');
  });
});
