'use strict';
// Dialog service: every kind answered by click, Enter and Escape; replacement of an open
// dialog; validation; focus kept inside the card; hostile text; the missing-overlay fallback.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// Opens a dialog in the page and keeps its eventual answer in `window.__answers[slot]`.
async function start(page, kind, opts, slot = 0) {
  await page.evaluate(({ kind, opts, slot }) => {
    window.__answers = window.__answers || {};
    delete window.__answers[slot];
    if (opts && opts.validateWith) {
      const rule = opts.validateWith;
      opts.validate = (value) => new Promise((resolve) => setTimeout(() => resolve(value === rule.accept ? '' : rule.message), 5));
      delete opts.validateWith;
    }
    AppDialogs[kind](opts).then((value) => { window.__answers[slot] = { value }; });
  }, { kind, opts, slot });
  // Focus moves into the card on the turn after opening.
  await page.waitForFunction(() => {
    const card = document.getElementById('app-dialog-card');
    return card.contains(document.activeElement);
  });
}

async function answer(page, slot = 0) {
  const handle = await page.waitForFunction((s) => window.__answers && window.__answers[s], slot);
  return (await handle.jsonValue()).value;
}

const overlayShown = (page) => page.evaluate(() => document.getElementById('app-dialog-overlay').style.display === 'flex');
const button = (page, label) => page.locator('#app-dialog-actions button', { hasText: label });

describe('dialog service', () => {
  const board = useBoard();

  test('each kind answers clicks, Enter and Escape with its own values', async () => {
    const page = await board.open();
    const fields = [{ id: 'name', label: 'Name' }, { id: 'notes', label: 'Notes', multiline: true }];
    const actions = [
      { action: 'keep', label: 'Keep local', description: 'Stay on this device' },
      { action: 'upload', label: 'Upload' },
      { action: 'cancel', label: 'Cancel', cancel: true },
    ];
    const cases = [
      // kind, options, steps, expected answer
      ['alert', { message: 'Saved' }, [['click', 'OK']], true],
      ['alert', { message: 'Saved' }, [['key', 'Enter']], true],
      ['alert', { message: 'Saved' }, [['key', 'Escape']], true],
      ['confirm', {}, [['click', 'Confirm']], true],
      ['confirm', {}, [['click', 'Cancel']], false],
      ['confirm', {}, [['key', 'Enter']], true],
      ['confirm', {}, [['key', 'Escape']], false],
      ['confirm', {}, [['overlay']], false],
      ['prompt', { initialValue: 'Old name' }, [['type', 'New name'], ['click', 'Save']], 'New name'],
      ['prompt', { initialValue: 'Old name' }, [['type', 'Entered'], ['key', 'Enter']], 'Entered'],
      ['prompt', { initialValue: 'Old name' }, [['type', 'Dropped'], ['key', 'Escape']], null],
      ['prompt', {}, [['type', 'x'], ['click', 'Cancel']], null],
      ['form', { fields }, [['type', 'Ada'], ['click', 'Submit']], { name: 'Ada', notes: '' }],
      ['form', { fields }, [['type', 'Ada'], ['key', 'Tab'], ['type', 'line one'], ['key', 'Enter'], ['type', 'two'], ['key', 'Shift+Tab'], ['key', 'Enter']],
        { name: 'Ada', notes: 'line one\ntwo' }],
      ['form', { fields }, [['key', 'Escape']], null],
      ['choose', { actions }, [['card', 'Keep local']], { action: 'keep' }],
      ['choose', { actions }, [['click', 'Upload']], { action: 'upload' }],
      ['choose', { actions }, [['click', 'Cancel']], { action: null }],
      ['choose', { actions }, [['key', 'Escape']], { action: null }],
    ];
    for (const [kind, opts, steps, expected] of cases) {
      const label = `${kind} ${JSON.stringify(steps)}`;
      await start(page, kind, opts);
      for (const [what, arg] of steps) {
        if (what === 'click') await button(page, arg).click();
        else if (what === 'card') await page.locator('.app-dialog-choice', { hasText: arg }).click();
        else if (what === 'key') await page.keyboard.press(arg);
        else if (what === 'type') await page.keyboard.type(arg);
        else if (what === 'overlay') await page.mouse.click(5, 5);
      }
      assert.deepEqual(await answer(page), expected, label);
      assert.equal(await overlayShown(page), false, label + ' closes the overlay');
    }
  });

  test('defaults, labels, danger styling and choice layout', async () => {
    const page = await board.open();
    const look = () => page.evaluate(() => ({
      title: document.getElementById('app-dialog-title').textContent,
      buttons: [...document.querySelectorAll('#app-dialog-actions button')].map((b) => [b.textContent, b.className]),
      cards: [...document.querySelectorAll('.app-dialog-choice')].map((c) => c.textContent),
      fields: [...document.querySelectorAll('#app-dialog-body .app-dialog-input')].map((f) => [f.tagName, f.type || '', f.maxLength, f.value]),
      wide: document.getElementById('app-dialog-card').classList.contains('app-dialog-card-wide'),
    }));
    await start(page, 'alert', { danger: true, confirmText: 'Delete it' });
    assert.deepEqual((await look()).title, 'Notice');
    assert.deepEqual((await look()).buttons, [['Delete it', 'app-dialog-btn app-dialog-btn-danger']]);
    await page.keyboard.press('Escape');

    await start(page, 'confirm', { danger: true, title: 'Discard board?', cancelText: 'Keep' }, 1);
    assert.deepEqual(await look(), {
      title: 'Discard board?', cards: [], fields: [], wide: false,
      buttons: [['Keep', 'app-dialog-btn app-dialog-btn-secondary'], ['Confirm', 'app-dialog-btn app-dialog-btn-danger']],
    });
    await page.keyboard.press('Escape');

    await start(page, 'prompt', { initialValue: 'abc' }, 2);
    const prompt = await look();
    assert.equal(prompt.title, 'Input');
    assert.deepEqual(prompt.fields, [['INPUT', 'text', 240, 'abc']]);
    assert.deepEqual(prompt.buttons.map((b) => b[0]), ['Cancel', 'Save']);
    await page.keyboard.press('Escape');

    await start(page, 'form', { fields: [{ id: 'a' }, { id: 'b', type: 'password', maxLength: 8 }] }, 3);
    const form = await look();
    assert.equal(form.title, 'Form');
    assert.deepEqual(form.fields, [['INPUT', 'text', -1, ''], ['INPUT', 'password', 8, '']]);
    assert.deepEqual(form.buttons.map((b) => b[0]), ['Cancel', 'Submit']);
    await page.keyboard.press('Escape');

    await start(page, 'choose', {
      wide: true,
      actions: [
        { label: 'From file', description: 'Pick a file' },
        { label: 'Nothing', icon: '<svg xmlns="http://www.w3.org/2000/svg" onload="window.__iconRan = 1"></svg>', cancel: true },
        { label: 'Later', variant: 'danger' },
      ],
    }, 4);
    const choose = await look();
    assert.equal(choose.title, 'Choose');
    assert.equal(choose.wide, true);
    assert.deepEqual(choose.cards, ['From filePick a file']);
    assert.deepEqual(choose.buttons, [['Nothing', 'app-dialog-btn app-dialog-btn-secondary'], ['Later', 'app-dialog-btn app-dialog-btn-danger']]);
    await page.locator('.app-dialog-choice').click();
    assert.deepEqual(await answer(page, 4), { action: 'action-0' }, 'an action without an id is named by its position');

    const empty = await page.evaluate(async () => {
      const result = await AppDialogs.choose({ actions: [] });
      return { result, shown: document.getElementById('app-dialog-overlay').style.display };
    });
    assert.deepEqual(empty, { result: { action: null }, shown: 'none' });
  });

  test('choice cards show their icons, cleaned', async () => {
    const page = await board.open();
    await start(page, 'choose', {
      actions: [
        { action: 'file', label: 'From file', description: 'Pick a file',
          icon: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="20" height="20" onload="window.__iconRan = 1"><script>window.__iconRan = 2</script><rect width="10" height="10" fill="#0a0"/></svg>' },
        { action: 'none', label: 'Nothing', cancel: true },
      ],
    });
    const icon = await page.evaluate(() => {
      const holder = document.querySelector('.app-dialog-choice .app-dialog-choice-icon');
      const svg = holder && holder.querySelector('svg');
      const box = svg ? svg.getBoundingClientRect() : null;
      return {
        svg: !!svg, rect: !!(svg && svg.querySelector('rect')), shown: !!box && box.width >= 16 && box.height >= 16,
        handlers: holder ? holder.innerHTML.match(/onload|script/gi) : 'no holder', ran: window.__iconRan || 0,
      };
    });
    assert.deepEqual(icon, { svg: true, rect: true, shown: true, handlers: null, ran: 0 });
    await page.locator('.app-dialog-choice').click();
    assert.deepEqual(await answer(page), { action: 'file' });
  });

  test('a second dialog answers the first one with cancel before it shows', async () => {
    const page = await board.open();
    await start(page, 'confirm', { title: 'First' }, 'first');
    await start(page, 'prompt', { title: 'Second', initialValue: 'kept' }, 'second');
    assert.equal(await answer(page, 'first'), false);
    assert.equal(await page.textContent('#app-dialog-title'), 'Second');
    await page.keyboard.press('Enter');
    assert.equal(await answer(page, 'second'), 'kept');

    // Back to back in the same turn, and closed from outside.
    const r = await page.evaluate(async () => {
      const a = AppDialogs.confirm({ title: 'A' });
      const b = AppDialogs.alert({ title: 'B' });
      const first = await a;
      const titleNow = document.getElementById('app-dialog-title').textContent;
      closeAppDialog();
      return { first, titleNow, second: await b, open: AppDialogs.isOpen() };
    });
    assert.deepEqual(r, { first: false, titleNow: 'B', second: true, open: false });
  });

  test('a failing validation keeps the prompt open with its message; a corrected value closes it', async () => {
    const page = await board.open();
    await start(page, 'prompt', { title: 'Rename', initialValue: '', validateWith: { accept: 'Board 2', message: '  Name taken  ' } });
    await page.keyboard.type('Board 1');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('app-dialog-error').textContent !== '');
    assert.equal(await page.textContent('#app-dialog-error'), 'Name taken');
    assert.equal(await overlayShown(page), true);
    await page.fill('#app-dialog-body input', 'Board 2');
    await page.press('#app-dialog-body input', 'Enter');
    assert.equal(await answer(page), 'Board 2');

    // A required field left empty stays open too; a throwing validator shows its message.
    await start(page, 'prompt', { required: true }, 'req');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#app-dialog-error'), 'Please fill in this field.');
    await page.keyboard.type('ok');
    await page.keyboard.press('Enter');
    assert.equal(await answer(page, 'req'), 'ok');

    const warnings = [];
    page.on('console', (msg) => { if (msg.type() === 'warning') warnings.push(msg.text()); });
    await page.evaluate(() => {
      window.__answers.thrower = undefined;
      AppDialogs.form({ fields: [{ id: 'x' }], validate: () => { throw new Error('Server unreachable'); } })
        .then((value) => { window.__answers.thrower = { value }; });
    });
    await page.waitForFunction(() => document.activeElement && document.activeElement.matches('#app-dialog-body input'));
    await page.keyboard.type('typed text survives');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('app-dialog-error').textContent === 'Server unreachable');
    assert.equal(await page.inputValue('#app-dialog-body input'), 'typed text survives');
    assert.ok(warnings.some((w) => w.startsWith('[Dialogs] Validation failed:')));
    await page.keyboard.press('Escape');
    assert.equal(await answer(page, 'thrower'), null);
  });

  test('focus starts on the first field with its text selected and stays inside the card', async () => {
    const page = await board.open();
    await start(page, 'form', { fields: [{ id: 'a', value: 'preset' }, { id: 'b' }] });
    const where = () => page.evaluate(() => {
      const el = document.activeElement;
      return el.dataset.fieldId || el.textContent;
    });
    assert.equal(await where(), 'a');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]), [0, 6]);
    const forward = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      forward.push(await where());
    }
    assert.deepEqual(forward, ['b', 'Cancel', 'Submit', 'a', 'b']);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await where(), 'Submit', 'Shift+Tab from the first item wraps to the last');
    // Focus pulled outside (a click on the page behind) comes back on the next Tab.
    await page.evaluate(() => document.getElementById('zoom-input').focus());
    await page.keyboard.press('Tab');
    assert.equal(await where(), 'a');
    await page.keyboard.press('Escape');
    assert.equal(await answer(page), null);
  });

  test('Escape reaches the page only while no dialog is shown; clicks inside the card do not dismiss', async () => {
    const page = await board.open();
    await page.evaluate(() => {
      window.__escapes = 0;
      document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes++; });
    });
    await start(page, 'confirm', { message: 'Sure?' });
    await page.click('#app-dialog-message');
    // A press inside the card released over the backdrop (a text selection) keeps it open.
    const box = await page.locator('#app-dialog-title').boundingBox();
    await page.mouse.move(box.x + 2, box.y + 2);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    assert.equal(await overlayShown(page), true);
    await page.keyboard.press('Escape');
    assert.equal(await answer(page), false);
    assert.equal(await page.evaluate(() => window.__escapes), 0, 'the dialog consumed its Escape');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__escapes), 1);
    assert.equal(await overlayShown(page), false);
  });

  test('title, message, labels and values are text, never markup', async () => {
    const page = await board.open();
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    await start(page, 'form', { title: hostile, message: hostile, fields: [{ id: 'f', label: hostile, value: hostile }], confirmText: hostile });
    const r = await page.evaluate(() => ({
      title: document.getElementById('app-dialog-title').textContent,
      imgs: document.querySelectorAll('#app-dialog-card img, #app-dialog-card b').length,
      value: document.querySelector('#app-dialog-body input').value,
    }));
    assert.deepEqual(r, { title: hostile, imgs: 0, value: hostile });
    await page.keyboard.press('Enter');
    assert.deepEqual(await answer(page), { f: hostile });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('without the overlay element the service is not installed and the board still starts', async () => {
    const page = await board.open({
      beforeGoto: (p) => p.route('**/canvas/index.html', async (route) => {
        const response = await route.fetch();
        const html = (await response.text()).replace(/<div id="app-dialog-overlay"[\s\S]*?<\/div>\s*<\/div>/, '');
        await route.fulfill({ response, body: html });
      }),
    });
    const r = await page.evaluate(() => ({
      overlay: Boolean(document.getElementById('app-dialog-overlay')),
      service: typeof window.AppDialogs,
      close: typeof window.closeAppDialog,
      booted: Boolean(state.elements.viewport),
    }));
    assert.deepEqual(r, { overlay: false, service: 'undefined', close: 'undefined', booted: true });
  });
});
