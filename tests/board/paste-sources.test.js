// Markup pasted from other programs into the formattable surfaces through the real clipboard:
// a word processor's fragment (class names, conditional comments, its own style block, office
// namespaces) and a web page's selection carrying scripts, handlers, style blocks and remote
// pictures. Nothing runs or loads; the text and its basic formatting arrive on every surface.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard, pasteClipboard, waitFrames } = require('./harness');

const WORD_PROCESSOR = '<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word">' +
  '<head><meta charset="utf-8"><style>p.MsoNormal{margin:0;font-family:Calibri} body{background:url(https://styles.example.invalid/bg.png)}</style></head>' +
  '<body><!--[if gte mso 9]><xml><w:WordDocument></w:WordDocument></xml><![endif]--><!--StartFragment-->' +
  '<p class="MsoNormal" style="mso-line-height-alt:12pt"><b style="mso-bidi-font-weight:normal">Quarterly</b> ' +
  '<i>plan</i> <u>draft</u><o:p></o:p></p>' +
  '<p class="MsoNormal"><span style="color:#c00000;font-size:14pt;position:absolute;top:0">red words</span>' +
  '<v:imagedata src="https://office.example.invalid/shape.png"></v:imagedata></p><!--EndFragment--></body></html>';
const WORD_TEXT = 'Quarterly plan draft\nred words';

const WEB_PAGE = '<meta charset="utf-8"><style>*{display:none !important}</style>' +
  '<script>window.__ran = (window.__ran || 0) + 1;</script>' +
  '<div onclick="window.__ran=1"><strong>Strong news</strong> and <em>more</em>' +
  '<img src="https://images.example.invalid/tracker.gif" onerror="window.__ran=2" width="1" height="1">' +
  '<iframe src="https://frames.example.invalid/"></iframe>' +
  '<a href="javascript:window.__ran=3">link text</a>' +
  '<span style="background-image:url(https://bg.example.invalid/x.png)">styled</span>' +
  '<svg><script>window.__ran=4</script></svg></div>';
const WEB_TEXT = 'Strong news and more link text styled';

async function recordOutsideRequests(page, origin) {
  const outside = [];
  await page.route((url) => !url.href.startsWith(origin), (route) => {
    outside.push(route.request().url());
    return route.abort();
  });
  return outside;
}

async function centreOn(page, x, y) {
  await page.evaluate(([cx, cy]) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = cx * state.scale - v.clientWidth / 2;
    v.scrollTop = cy * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  }, [x, y]);
  await waitFrames(page, 2);
}

const SURFACES = [
  { kind: 'sticky', extra: { content: '', align: 'left' }, surface: '.sticky-text', rich: true },
  { kind: 'regular', extra: { content: '' }, surface: '.note-editor', rich: true },
  { kind: 'checklist', extra: { content: 'x' }, surface: '.chk-item .chk-text', rich: true },
  { kind: 'regular', extra: { content: 'x' }, surface: '.note-title', rich: true, title: true },
];
const SOURCES = [
  { name: 'word processor', html: WORD_PROCESSOR, text: WORD_TEXT, words: ['Quarterly', 'plan', 'draft', 'red words'], formats: [/<b>Quarterly<\/b>/, /<i>plan<\/i>/, /<u>draft<\/u>/, /color: (rgb\(192, 0, 0\)|#c00000)/] },
  { name: 'web page', html: WEB_PAGE, text: WEB_TEXT, words: ['Strong news', 'more', 'link text', 'styled'], formats: [/<strong>Strong news<\/strong>/, /<em>more<\/em>/] },
];

describe('paste from other programs', () => {
  const board = useBoard();

  for (const src of SOURCES) {
    for (const c of SURFACES) {
      test(src.name + ' → ' + c.surface + ': nothing runs or loads, the text arrives' + (c.rich ? ' with its basic formatting' : ' as text'), async () => {
        const page = await board.open({ expectErrors: [/\[policy\]/] });
        const outside = await recordOutsideRequests(page, board.origin);
        const id = await page.evaluate(([k, e]) => createNote(500000, 500000, 'Paste', k, e), [c.kind, c.extra]);
        await centreOn(page, 500100, 500080);
        if (c.title) {
          await page.dblclick('#' + id + ' .note-title');
        } else {
          await page.click('#' + id + ' ' + c.surface);
        }
        await page.keyboard.press('Control+a');
        await pasteClipboard(page, { html: src.html, text: src.text });
        await waitFrames(page, 2);
        const r = await page.evaluate(([nid, sel]) => {
          const s = document.querySelector('#' + nid + ' ' + sel);
          return {
            html: s.innerHTML,
            text: s.textContent,
            ran: window.__ran || 0,
            live: s.querySelectorAll('script, style, img, iframe, svg, a, [onclick], [onerror], [class^="Mso"]').length,
            hidden: getComputedStyle(s).display,
          };
        }, [id, c.surface]);
        assert.equal(r.ran, 0, 'no script ran');
        assert.equal(r.live, 0, 'no script, style block, picture, frame, link or handler reached the note: ' + r.html);
        assert.notEqual(r.hidden, 'none', 'no pasted style block restyles the board');
        assert.doesNotMatch(r.html, /example\.invalid|url\(|position|mso-/);
        for (const w of src.words) assert.ok(r.text.replace(/\s+/g, ' ').indexOf(w) !== -1, w + ' in ' + JSON.stringify(r.text));
        if (c.rich) for (const f of src.formats) assert.match(r.html, f);
        else assert.doesNotMatch(r.html, /<(b|i|u|strong|em|span)[\s>]/);
        await waitFrames(page, 2);
        assert.deepEqual(outside, [], 'no request left the board');
      });
    }
  }
});
