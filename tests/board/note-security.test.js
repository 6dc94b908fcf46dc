// NoteSecurity: the operations' rules, and the hostile-input corpus driven through every
// operation and every note kind into the live page.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');
const MARKUP = require('../fixtures/hostile/markup.json').payloads;
const STYLES = require('../fixtures/hostile/styles.json');

// Installed before the board's own scripts: every payload that runs reports through it.
function installTripwire() {
  window.__pwnedCalls = [];
  window.__pwned = (what) => window.__pwnedCalls.push(String(what));
  window.alert = () => window.__pwnedCalls.push('alert');
}

async function openWatched(board, opts = {}) {
  const requests = [];
  const page = await board.open({
    initScript: installTripwire,
    beforeGoto: async (p) => p.on('request', (r) => requests.push(r.url())),
    ...opts,
  });
  return { page, requests };
}

const leaked = (requests) => requests.filter((u) => /evil\.invalid|__leak__/.test(u));

describe('NoteSecurity rules', () => {
  const board = useBoard();

  test('titles, rich text, fonts and colours follow the documented cases', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate(() => {
      const S = NoteSecurity;
      const long = 'x'.repeat(310);
      return {
        titleText: S.sanitizeTitleText('  Hello   <b>world</b> '),
        titleHtml: S.sanitizeTitleHtml('  Hello   <b>world</b> '),
        titleLong: S.sanitizeTitleHtml('<i>' + long + '</i>'),
        titleEmpty: S.sanitizeTitleHtml(''),
        titleEmptyBlank: S.sanitizeTitleHtml('', { allowBlank: true }),
        titleTextEmpty: S.sanitizeTitleText('   '),
        titleMax: S.sanitizeTitleText('abcdef', { maxLength: 3 }),
        link: S.sanitizeRichHtml('<a href="https://x.test">text</a>'),
        image: S.sanitizeRichHtml('before<img src="https://x.test/a.png">after'),
        click: S.sanitizeRichHtml('<span onclick="x()">hi</span>'),
        font: S.sanitizeRichHtml('<font size="5" color="red">big</font>'),
        sizes: S.sanitizeRichHtml('<span style="font-size: 300px">a</span><span style="font-size: 1px">b</span><span style="font-size: 12.5px">c</span>'),
        urlColour: S.sanitizeRichHtml('<span style="color: url(x.png)">d</span>'),
        position: S.sanitizeRichHtml('<span style="position: absolute; color: blue">e</span>'),
        decoLine: S.sanitizeRichHtml('<span style="text-decoration-line: underline">f</span>'),
        decoMixed: S.sanitizeRichHtml('<span style="text-decoration: line-through wavy red">g</span>'),
        listInItem: S.sanitizeRichHtml('<ul><li>a</li></ul>', 'checklist-item'),
        listInText: S.sanitizeRichHtml('<ul><li>a</li></ul>', 'default'),
      };
    });
    assert.equal(r.titleText, 'Hello world');
    assert.equal(r.titleHtml, '  Hello   <b>world</b> ');
    assert.equal(r.titleLong, 'x'.repeat(300));
    assert.equal(r.titleEmpty, 'Untitled');
    assert.equal(r.titleEmptyBlank, '');
    assert.equal(r.titleTextEmpty, 'Untitled');
    assert.equal(r.titleMax, 'abc');
    assert.equal(r.link, 'text');
    assert.equal(r.image, 'beforeafter');
    assert.equal(r.click, '<span>hi</span>');
    assert.equal(r.font, '<span style="color: red; font-size: 24px">big</span>');
    assert.equal(r.sizes, '<span>a</span><span>b</span><span style="font-size: 12.5px">c</span>');
    assert.equal(r.urlColour, '<span>d</span>');
    assert.equal(r.position, '<span style="color: blue">e</span>');
    assert.equal(r.decoLine, '<span style="text-decoration: underline">f</span>');
    assert.equal(r.decoMixed, '<span style="text-decoration: line-through">g</span>');
    assert.equal(r.listInItem, '<span><span>a</span></span>');
    assert.equal(r.listInText, '<ul><li>a</li></ul>');
  });

  test('media sources, ids and small values', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate(() => {
      const S = NoteSecurity;
      return {
        media: [
          [S.sanitizeMediaSource('ref:res_blob_1_imagepng_2', 'image'), 'ref:res_blob_1_imagepng_2'],
          [S.sanitizeMediaSource('ref:a/b', 'image'), ''],
          [S.sanitizeMediaSource('data:text/html,<b>x</b>', 'image'), ''],
          [S.sanitizeMediaSource('data:image/png;base64,AAAA', 'image'), 'data:image/png;base64,AAAA'],
          [S.sanitizeMediaSource('DATA:Video/mp4;base64,AAAA', 'video'), 'DATA:Video/mp4;base64,AAAA'],
          [S.sanitizeMediaSource('data:image/png;base64,AAAA', 'voice'), ''],
          [S.sanitizeMediaSource('data:audio/webm;base64,AAAA', 'voice'), 'data:audio/webm;base64,AAAA'],
          [S.sanitizeMediaSource('javascript:alert(1)', 'image'), ''],
          [S.sanitizeMediaSource('blob:http://x/1234', 'video'), 'blob:http://x/1234'],
          // Blanks and apostrophes occur in real file names: percent-encoded. Characters that
          // could break out of an attribute or a style value are still refused.
          [S.sanitizeMediaSource('https://example.test/a b.png', 'image'), 'https://example.test/a%20b.png'],
          [S.sanitizeMediaSource("https://example.com/it's.png", 'image'), 'https://example.com/it%27s.png'],
          [S.sanitizeMediaSource("/media/it's a clip.mp4?t=o'k", 'video'), location.origin + '/media/it%27s%20a%20clip.mp4?t=o%27k'],
          [S.sanitizeMediaSource('https://example.test/a".png', 'image'), ''],
          [S.sanitizeMediaSource('https://example.test/a<b>.png', 'image'), ''],
          [S.sanitizeMediaSource('https://example.test/a\\b.png', 'image'), ''],
          [S.sanitizeMediaSource('https://example.test/a`b.png', 'image'), ''],
          [S.sanitizeMediaSource('https://example.test/a\tb.png', 'image'), ''],
          [S.sanitizeMediaSource('https://example.test/' + 'a'.repeat(8100) + '.png', 'image').length, 8125],
          [S.sanitizeMediaSource('https://example.test/' + 'a '.repeat(4100), 'image'), ''],
          [S.sanitizeMediaSource('https://example.test/a.png', 'image'), 'https://example.test/a.png'],
          [S.sanitizeMediaSource('/img/a.png', 'image'), location.origin + '/img/a.png'],
          [S.sanitizeMediaSource('', 'image'), ''],
          [S.sanitizeMediaSource({ toString() { return 'javascript:1'; } }, 'image'), ''],
        ],
        goodId: S.sanitizeDomId(' note-1-2 ', 'note'),
        blankId: S.sanitizeDomId('a b', 'Note'),
        longId: S.sanitizeDomId('a'.repeat(181)),
        badPrefix: S.sanitizeDomId('<x>', 'no good!'),
        small: [
          [S.sanitizeAlign(' RIGHT '), 'right'], [S.sanitizeAlign('middle'), 'center'],
          [S.sanitizeStickyShape('heart'), 'heart'], [S.sanitizeStickyShape('star'), 'square'],
          [S.sanitizeBorderStyle('dashed'), 'dashed'], [S.sanitizeBorderStyle('dotted'), 'solid'],
          [S.sanitizeBorderWidth(7.6), 8], [S.sanitizeBorderWidth('wide', 3), 3], [S.sanitizeBorderWidth('wide', 'x'), 0],
          [S.sanitizeBorderWidth(30), 24], [S.sanitizeBorderWidth(-4), 0],
          [S.sanitizeBorderColor('red'), 'red'], [S.sanitizeBorderColor('url(x)'), ''], [S.sanitizeBorderColor(''), ''],
          [S.sanitizeBorderColor(' #ABCDEF '), '#ABCDEF'], [S.sanitizeBorderColor('var(--x)'), ''],
          [S.sanitizeLayerName('  <b>My</b>   layer '), 'My layer'], [S.sanitizeLayerName(''), 'Layer'],
          [S.sanitizeLayerName('y'.repeat(150)).length, 120],
        ],
      };
    });
    for (const [got, want] of r.media) assert.equal(got, want);
    for (const [got, want] of r.small) assert.equal(got, want);
    assert.equal(r.goodId, 'note-1-2');
    assert.match(r.blankId, /^note-\d+-\d{1,6}$/);
    assert.match(r.longId, /^item-\d+-\d{1,6}$/);
    assert.match(r.badPrefix, /^item-\d+-\d{1,6}$/);
  });

  test('font sizes: relative sizes compound and are bounded by what they come to', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate(() => {
      const S = NoteSecurity;
      const rich = (html, basePx) => S.sanitizeRichHtml(html, 'regular', basePx ? { basePx } : undefined);
      return [
        // Each 256em alone is 4096 px: refused outright; nested, they would be 2^24 px.
        [rich('<span style="font-size:256em"><span style="font-size:256em">.</span></span>'), '<span><span>.</span></span>'],
        [rich('<span style="font-size:10em"><span style="font-size:10em">x</span></span>'), '<span style="font-size: 10em"><span>x</span></span>'],
        [rich('<span style="font-size:200px"><span style="font-size:2em">x</span></span>'), '<span style="font-size: 200px"><span>x</span></span>'],
        [rich('<span style="font-size:100px"><span style="font-size:250%; color: red">x</span></span>'), '<span style="font-size: 100px"><span style="font-size: 250%; color: red">x</span></span>'],
        [rich('<span style="font-size:16rem">x</span><span style="font-size:17rem">y</span>'), '<span style="font-size: 16rem">x</span><span>y</span>'],
        [rich('<span style="font-size:4px"><span style="font-size:0.25em">x</span></span>'), '<span style="font-size: 4px"><span>x</span></span>'],
        // A note shown at 120 px: three times that is too large, twice that is fine.
        [rich('<span style="font-size:3em">x</span><span style="font-size:2em">y</span>', 120), '<span>x</span><span style="font-size: 2em">y</span>'],
        [S.sanitizeFontSize('256em'), ''], [S.sanitizeFontSize('16em'), '16em'], [S.sanitizeFontSize('10%'), ''], [S.sanitizeFontSize('50%'), '50%'],
      ];
    });
    for (const [got, want] of r) assert.equal(got, want);
  });

  test('a remembered result is only reused for the same markup, context and base size', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate(() => {
      const S = NoteSecurity;
      const sized = '<span style="font-size:3em">x</span>';
      const listed = '<ul><li><b>x</b></li></ul>';
      // Each pair: the same input asked for in two ways, both orders; the first answer of each
      // way must not leak into the other.
      return [
        [S.sanitizeRichHtml(sized, 'regular', { basePx: 16 }), S.sanitizeRichHtml(sized, 'regular', { basePx: 120 }), S.sanitizeRichHtml(sized, 'regular', { basePx: 16 })],
        [S.sanitizeRichHtml(listed, 'regular'), S.sanitizeRichHtml(listed, 'checklist-item'), S.sanitizeRichHtml(listed, 'regular')],
      ];
    });
    assert.deepEqual(r, [
      ['<span style="font-size: 3em">x</span>', '<span>x</span>', '<span style="font-size: 3em">x</span>'],
      ['<ul><li><b>x</b></li></ul>', '<span><span><b>x</b></span></span>', '<ul><li><b>x</b></li></ul>'],
    ]);
  });

  test('paragraphs of plain text come back as the full filter gives them; anything more is filtered', async () => {
    const { page } = await openWatched(board);
    // Left: what the editors write. Right: the filter's result, as the full parse gives it.
    const cases = [
      ['<p>alpha beta</p>', '<p>alpha beta</p>'],
      ['<p>a > b</p>', '<p>a &gt; b</p>'],
      ['<p>a\u00a0b</p><div>c > d\u00a0</div>', '<p>a&nbsp;b</p><div>c &gt; d&nbsp;</div>'],
      ['<p></p>', '<p></p>'],
      ['<p>one<br>two</p><div><br></div>', '<p>one<br>two</p><div><br></div>'],
      ['<p>line\nbreak\ttab "q" \'s\' ünï 😀</p>', '<p>line\nbreak\ttab "q" \'s\' ünï 😀</p>'],
      // Not plain paragraphs: the parse decides.
      ['<p>a</p><script>alert(1)</script>', '<p>a</p>'],
      ['<p onclick="x()">a</p>', '<p>a</p>'],
      ['<p>a<img src=x onerror=alert(1)>b</p>', '<p>ab</p>'],
      ['<p>a &lt; b</p>', '<p>a &lt; b</p>'],
      ['<p>a</p></p><p>b', '<p>a</p><p></p><p>b</p>'],
      ['<p>x<p>y</p></p>', '<p>x</p><p>y</p><p></p>'],
    ];
    const got = await page.evaluate((list) => list.map(([input]) => [NoteSecurity.sanitizeRichHtml(input, 'regular'), NoteSecurity.sanitizeRichHtml(input, 'checklist-item')]), cases);
    got.forEach(([regular, item], i) => {
      assert.equal(regular, cases[i][1], 'regular: ' + cases[i][0]);
      assert.equal(item, cases[i][1], 'checklist item: ' + cases[i][0]);
    });
  });

  test('checklists are rebuilt into canonical items', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate(() => {
      const S = NoteSecurity;
      const items = (html) => {
        const d = document.createElement('div');
        d.innerHTML = html;
        return Array.from(d.children).map((el) => ({
          cls: el.className,
          checked: el.querySelector('.chk-checkbox').hasAttribute('checked'),
          text: el.querySelector('.chk-text').innerHTML,
          kids: Array.from(el.children).map((c) => c.className).join(','),
          btn: el.querySelector('.chk-delete-btn').outerHTML,
        }));
      };
      return {
        plain: items(S.normalizeChecklistHtml('a\n\n   b   \r\n')),
        completed: items(S.normalizeChecklistHtml('<div class="chk-item completed"><input type="checkbox" class="chk-checkbox"><span class="chk-text">done</span></div>')),
        nested: items(S.normalizeChecklistHtml('<div class="checklist-container"><div class="chk-item"><span class="chk-text"><ul><li><b>x</b></li></ul></span></div></div>')),
        empty: items(S.normalizeChecklistHtml('')),
        buttonsOnly: items(S.normalizeChecklistHtml('<button>\u00d7</button><input type="checkbox">')),
      };
    });
    assert.deepEqual(r.plain.map((i) => [i.text, i.checked]), [['a', false], ['b', false]]);
    assert.equal(r.plain[0].kids, 'chk-checkbox,chk-text,chk-delete-btn');
    assert.equal(r.plain[0].btn, '<button class="chk-delete-btn" type="button" title="Delete item">\u00d7</button>');
    assert.deepEqual(r.completed.map((i) => [i.cls, i.checked, i.text]), [['chk-item completed', true, 'done']]);
    assert.equal(r.nested[0].text, '<span><span><b>x</b></span></span>');
    assert.deepEqual(r.empty.map((i) => [i.text, i.checked]), [['', false]]);
    assert.deepEqual(r.buttonsOnly.map((i) => i.text), ['']);
  });

  test('content is sanitised by kind', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate(() => {
      const S = NoteSecurity;
      return [
        [S.sanitizeContentForType('code', '<b>if (a < b)</b>'), '<b>if (a < b)</b>'],
        [S.sanitizeContentForType('image', 'javascript:x'), ''],
        [S.sanitizeContentForType('GIF', 'ref:abc'), 'ref:abc'],
        [S.sanitizeContentForType('voice', 'data:audio/ogg;base64,AA'), 'data:audio/ogg;base64,AA'],
        [S.sanitizeContentForType('video', 'data:image/png;base64,AA'), ''],
        [S.sanitizeContentForType('', '<i onclick="x">t</i>'), '<i>t</i>'],
        [S.sanitizeContentForType('sticky', '<div style="text-align: right">t</div>'), '<div style="text-align: right">t</div>'],
        [S.sanitizeContentForType('regular', null), ''],
        [S.sanitizeContentForType('regular', { nasty: true }), ''],
      ];
    });
    for (const [got, want] of r) assert.equal(got, want);
  });

  test('without the sanitiser library markup is only ever shown as text', async () => {
    const { page } = await openWatched(board, {
      beforeGoto: async (p) => p.route('**/vendor/purify.min.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '/* missing */' })),
    });
    const r = await page.evaluate(() => ({
      lib: typeof window.DOMPurify,
      rich: NoteSecurity.sanitizeRichHtml('<b onclick="x">hi</b>'),
      title: NoteSecurity.sanitizeTitleHtml('<i>t</i> & co'),
      blank: NoteSecurity.sanitizeTitleHtml('', { allowBlank: true }),
    }));
    assert.equal(r.lib, 'undefined');
    assert.equal(r.rich, '&lt;b onclick=&quot;x&quot;&gt;hi&lt;/b&gt;');
    assert.equal(r.title, 't &amp; co');
    assert.equal(r.blank, '');
  });

  test('text style: hostile declarations are dropped, the board\'s own styles survive', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate((styles) => {
      const parse = (text) => {
        const el = document.createElement('span');
        el.setAttribute('style', text);
        const out = {};
        for (let i = 0; i < el.style.length; i++) out[el.style[i]] = el.style.getPropertyValue(el.style[i]);
        return out;
      };
      return {
        hostile: styles.hostile.map((s) => NoteSecurity.sanitizeTextStyle(s)),
        board: styles.board.map((s) => ({ before: parse(s), after: parse(NoteSecurity.sanitizeTextStyle(s)) })),
        clampedSize: NoteSecurity.sanitizeTextStyle('font-size: 256px; font-size: 300px'),
      };
    }, STYLES);
    for (const out of r.hostile) {
      assert.doesNotMatch(out, /url|expression|position|z-index|var\(|binding|behavior|content|image-set|script|transform:|shadow|10000|5000|1000px|256\.001|1px/i, out);
    }
    // The only survivor of the overlay attempt is its colour.
    assert.equal(r.hostile[1], 'color: red');
    for (const { before, after } of r.board) assert.deepEqual(after, before);
    assert.equal(r.clampedSize, 'font-size: 256px');
  });

  test('checklist controls are bound once and lose inline handlers', async () => {
    const { page } = await openWatched(board);
    const r = await page.evaluate(() => {
      const note = document.createElement('div');
      note.className = 'note';
      note.innerHTML = '<div class="checklist-container"><div class="chk-item"><input type="checkbox" class="chk-checkbox" onchange="window.__pwned(1)">' +
        '<span class="chk-text" onkeydown="window.__pwned(2)">a</span><button class="chk-delete-btn" onclick="window.__pwned(3)">x</button></div></div>' +
        '<button class="chk-add-btn" onclick="window.__pwned(4)">+</button>';
      document.body.appendChild(note);
      const calls = [];
      const orig = window.handleChkChange;
      window.handleChkChange = (box) => calls.push(box.className);
      NoteSecurity.bindChecklistInteractions(note.querySelector('.chk-text'));
      NoteSecurity.bindChecklistInteractions(note);
      note.querySelector('.chk-checkbox').click();
      window.handleChkChange = orig;
      const inline = Array.from(note.querySelectorAll('*')).filter((el) => Array.from(el.attributes).some((a) => a.name.startsWith('on')));
      const result = { calls, inline: inline.length, editable: note.querySelector('.chk-text').isContentEditable, marker: note.querySelector('.chk-add-btn').dataset.nsBound };
      note.remove();
      return result;
    });
    assert.deepEqual(r.calls, ['chk-checkbox']);
    assert.equal(r.inline, 0);
    assert.equal(r.editable, true);
    assert.equal(r.marker, '1');
    assert.deepEqual(await page.evaluate(() => window.__pwnedCalls), []);
  });
});

describe('hostile corpus', () => {
  const board = useBoard();

  test('every operation\'s output, inserted into the page, neither runs, loads nor escapes', async () => {
    // A long bare word is a valid relative address for a media note and is fetched from the
    // board's own server (404); "mindmap" is the removed kind. Hostile loads are caught below.
    const { page, requests } = await openWatched(board, { expectErrors: [/Unknown note type "mindmap"/, /status of 404/] });
    const report = await page.evaluate(async ({ markup, styles }) => {
      const S = NoteSecurity;
      const payloads = markup.concat(styles.hostile, [
        '<div>'.repeat(3000) + 'deep' + '</div>'.repeat(3000),
        '<b><i><u>'.repeat(1000) + 'nest',
        // Long values: the engine lays out one unbroken run of tens of thousands of characters
        // in quadratic time, so the long values here are words.
        'long '.repeat(60000),
        '<span style="color:red">' + 'word '.repeat(40000) + '</span>',
        'A'.repeat(2000),
      ]);
      const sandbox = document.createElement('div');
      sandbox.id = 'hostile-sandbox';
      document.body.appendChild(sandbox);
      const problems = [];
      const markupOutputs = [];
      const kinds = ['default', 'regular', 'plaintext', 'sticky', 'checklist', 'code', 'image', 'gif', 'video', 'pdf', 'voice', 'mindmap'];
      for (const p of payloads) {
        try {
          const outs = {
            titleHtml: S.sanitizeTitleHtml(p),
            rich: S.sanitizeRichHtml(p, 'default'),
            sticky: S.sanitizeRichHtml(p, 'sticky'),
            item: S.sanitizeRichHtml(p, 'checklist-item'),
            checklist: S.normalizeChecklistHtml(p),
          };
          for (const k of kinds) outs['content-' + k] = S.sanitizeContentForType(k, p);
          for (const [op, html] of Object.entries(outs)) {
            const holder = document.createElement('div');
            holder.dataset.op = op;
            if (/^content-(image|gif|pdf|video|voice)$/.test(op)) {
              const media = document.createElement(op === 'content-video' ? 'video' : op === 'content-voice' ? 'audio' : 'img');
              if (html && !html.startsWith('ref:')) media.src = html;
              holder.appendChild(media);
            } else if (op === 'content-code' || op === 'content-mindmap') {
              // Code, and the kept content of a kind no loaded module knows, are shown as text.
              holder.textContent = html;
            } else {
              holder.innerHTML = html;
              markupOutputs.push(holder);
            }
            sandbox.appendChild(holder);
          }
          const text = document.createElement('div');
          text.textContent = S.sanitizeTitleText(p) + S.sanitizeLayerName(p);
          const styled = document.createElement('div');
          styled.setAttribute('style', S.sanitizeTextStyle(p));
          styled.style.color = S.safeColor(p) || '';
          sandbox.appendChild(text);
          sandbox.appendChild(styled);
          if (S.sanitizeDomId(p, p).match(/[^A-Za-z0-9_-]/)) problems.push('id ' + p.slice(0, 40));
        } catch (e) {
          problems.push('threw on ' + p.slice(0, 60) + ': ' + e.message);
        }
        // Every field of every kind at once, as a damaged or hostile file would deliver them.
        for (const kind of kinds) {
          try {
            createNote(500000, 500000, p, kind, {
              content: p, titleHtml: p, textStyle: p, fontFamily: p, fontSize: p, bg: p, bodyBg: p, textColor: p,
              titleColor: p, shape: p, align: p, borderColor: p, borderStyle: p, borderWidth: p, lang: p, w: p, h: p,
              layer: p, transcript: p, secondaryColor: p, allowBlankTitle: true,
            }, p.slice(0, 200));
          } catch (e) {
            problems.push('createNote(' + kind + ') threw: ' + e.message);
          }
        }
      }
      await new Promise((res) => setTimeout(res, 600));
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));

      const TAGS = new Set(['BR', 'SPAN', 'B', 'STRONG', 'I', 'EM', 'U', 'S', 'STRIKE', 'SUB', 'SUP', 'DIV', 'P', 'UL', 'OL', 'LI', 'INPUT', 'BUTTON']);
      const CHECKLIST_ATTRS = new Set(['class', 'type', 'checked', 'title', 'contenteditable']);
      for (const holder of markupOutputs) {
        for (const el of holder.querySelectorAll('*')) {
          if (!TAGS.has(el.tagName)) problems.push(holder.dataset.op + ': element ' + el.tagName);
          for (const a of el.attributes) {
            const structural = /checklist$/.test(holder.dataset.op) && CHECKLIST_ATTRS.has(a.name);
            if (a.name !== 'style' && !structural) problems.push(holder.dataset.op + ': attribute ' + a.name);
          }
          if ((el.tagName === 'INPUT' || el.tagName === 'BUTTON') && !/checklist$/.test(holder.dataset.op)) problems.push(holder.dataset.op + ': control');
          if (getComputedStyle(el).position !== 'static') problems.push(holder.dataset.op + ': positioned');
        }
      }
      const notes = Array.from(document.querySelectorAll('#canvas-content .note'));
      const ids = new Set();
      for (const note of notes) {
        if (!/^[A-Za-z0-9_-]{1,180}$/.test(note.id) || ids.has(note.id)) problems.push('note id ' + note.id.slice(0, 40));
        ids.add(note.id);
        for (const el of note.querySelectorAll('.note-title *, .note-editor *, .sticky-text *, .chk-text *')) {
          for (const a of el.attributes) if (a.name !== 'style') problems.push('note content attribute ' + a.name);
        }
        for (const el of [note, ...note.querySelectorAll('[style]')]) {
          const style = el.getAttribute('style') || '';
          if (/url\(|expression|var\(--leak/i.test(style)) problems.push('note style ' + style.slice(0, 80));
          if (el !== note && /position|z-index/i.test(style)) problems.push('note content style ' + style.slice(0, 80));
        }
        for (const el of note.querySelectorAll('.note-body *')) {
          if (getComputedStyle(el).position === 'fixed') problems.push('fixed element in a ' + note.dataset.type + ' note');
        }
      }
      const fresh = notes.length;
      sandbox.remove();
      notes.forEach((n) => destroyNote(n));
      return { problems: Array.from(new Set(problems)).slice(0, 30), pwned: window.__pwnedCalls, fresh, left: Object.keys(state.notes).length };
    }, { markup: MARKUP, styles: STYLES });
    assert.deepEqual(report.pwned, []);
    assert.deepEqual(report.problems, []);
    assert.deepEqual(leaked(requests), []);
    assert.ok(report.fresh > MARKUP.length * 10, 'every payload made a note of every kind');
    assert.equal(report.left, 0);
  });
});
