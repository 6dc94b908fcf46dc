// NoteSecurity: the one gate that every value from a file, the clipboard, the cloud or a
// collaborator passes before it reaches a note or the page. Nothing here throws for bad input;
// whatever cannot be made safe becomes text, empty, or a safe default, so that one hostile
// record can never stop a restore.
//
// Markup is cleaned in two stages: the vendored sanitiser library with a short allow-list, then
// our own pass (legacy <font> rewrite, every attribute but style stripped, style filtered
// property by property). Without the library markup is never trusted: it is escaped.
(function () {
  'use strict';
  if (window.NoteSecurity) return;

  var MAX_TITLE_LENGTH = 300;
  var ID_PATTERN = /^[A-Za-z0-9_-]{1,180}$/;
  var ALIGNMENTS = ['left', 'right', 'center', 'justify'];
  var STICKY_SHAPES = ['square', 'rounded', 'circle', 'diamond', 'heart', 'hexagon', 'speech-bubble'];
  var BORDER_STYLES = ['solid', 'dashed'];
  var MAX_BORDER_WIDTH = 24;
  var TEXT_DECORATIONS = ['none', 'underline', 'line-through'];
  var FONT_STYLES = ['normal', 'italic', 'oblique'];
  var FONT_WEIGHTS = ['normal', 'bold', 'bolder', 'lighter', '100', '200', '300', '400', '500', '600', '700', '800', '900'];
  var TEXT_TRANSFORMS = ['none', 'uppercase', 'lowercase', 'capitalize'];
  var FONT_SIZE_PATTERN = /^(\d{1,3}(?:\.\d{1,2})?)(px|rem|em|%)$/i;
  var FONT_SIZE_MIN = 2;
  var FONT_SIZE_MAX = 256;
  // The text size of a note that sets none; "rem" sizes and the sizes of a note's own text are
  // judged against it.
  var DEFAULT_TEXT_PX = 16;
  var MAX_FONT_FAMILY_LENGTH = 120;
  var MAX_LAYER_NAME_LENGTH = 120;
  var MAX_ADDRESS_LENGTH = 8192;
  // The built-in kinds whose content is rich text, and the bound on the content of a kind no
  // loaded module knows (the same bound as one pasted note's content).
  var RICH_TEXT_KINDS = ['', 'default', 'regular', 'plaintext', 'sticky'];
  var MAX_UNKNOWN_KIND_CONTENT = 16 * 1024 * 1024;
  var LEGACY_FONT_SIZES = { 1: '13px', 2: '16px', 3: '17px', 4: '20px', 5: '24px', 6: '32px', 7: '48px' };

  var TITLE_TAGS = ['br', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'sub', 'sup', 'font'];
  var RICH_TAGS = TITLE_TAGS.concat(['div', 'p', 'ul', 'ol', 'li']);
  var ALLOWED_ATTRS = ['style', 'color', 'face', 'size'];
  var FORBIDDEN_TAGS = ['script', 'style', 'iframe', 'object', 'embed', 'svg', 'math', 'form', 'input', 'button', 'textarea', 'select'];
  var PURIFY_BASE = {
    ALLOWED_ATTR: ALLOWED_ATTRS,
    FORBID_TAGS: FORBIDDEN_TAGS,
    KEEP_CONTENT: true,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    RETURN_DOM_FRAGMENT: true,
  };
  var TITLE_CONFIG = Object.assign({ ALLOWED_TAGS: TITLE_TAGS }, PURIFY_BASE);
  var RICH_CONFIG = Object.assign({ ALLOWED_TAGS: RICH_TAGS }, PURIFY_BASE);

  // A value carrying any of these can fetch, run or restyle outside its element; the check is on
  // the raw text so that spacing tricks ("url (", "URL(") are caught before any parser sees them.
  var DANGEROUS_CSS = /(url|expression|image-set|-webkit-image-set|image|element|cross-fade|paint)\s*\(|javascript:|@import|behavior\s*:|-moz-binding/i;
  // Functions that make the engine accept any text without parsing it as the property's type.
  var UNPARSED_CSS = /(var|env|attr)\s*\(/i;

  function purifier() {
    var lib = window.DOMPurify;
    return lib && typeof lib.sanitize === 'function' && lib.isSupported !== false ? lib : null;
  }

  function toText(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'string') return value;
    if (typeof value === 'number' || typeof value === 'boolean') return String(value);
    return '';
  }

  function escapeHtml(value) {
    return toText(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  var inertParser = null;
  // Parses markup in a document without a browsing context: scripts never run and nothing is
  // fetched, whatever the markup holds.
  function parseInert(markup) {
    if (!inertParser) inertParser = new DOMParser();
    return inertParser.parseFromString('<!DOCTYPE html><body>' + markup, 'text/html');
  }

  function textOfMarkup(value) {
    var text = toText(value);
    if (text.indexOf('<') === -1 && text.indexOf('&') === -1) return text;
    try {
      var body = parseInert(text).body;
      return body ? body.textContent || '' : '';
    } catch (e) {
      return '';
    }
  }

  function collapseWhitespace(text) {
    return text.replace(/\s+/g, ' ').trim();
  }

  function maxLengthOf(options) {
    var n = options && typeof options.maxLength === 'number' && Number.isFinite(options.maxLength) ? Math.floor(options.maxLength) : NaN;
    return n >= 1 ? n : MAX_TITLE_LENGTH;
  }

  // ---- colours and style values -------------------------------------------------------------

  // The browser's answer for a property and value never changes: answers are remembered
  // (bounded), since a large board asks the same few colours and fonts for every note.
  var SUPPORTS_MEMO_MAX = 500;
  var supportsMemo = new Map();

  function cssSupports(property, value) {
    var key = property + ':' + value;
    var known = supportsMemo.get(key);
    if (known !== undefined) return known;
    var answer;
    try {
      answer = !!(window.CSS && typeof CSS.supports === 'function' && CSS.supports(property, value));
    } catch (e) {
      return false;
    }
    if (key.length <= 256) {
      if (supportsMemo.size >= SUPPORTS_MEMO_MAX) supportsMemo.delete(supportsMemo.keys().next().value);
      supportsMemo.set(key, answer);
    }
    return answer;
  }

  // Rejects text that no style value of ours ever needs and that filter bypasses rely on:
  // escapes, comments, markup characters, control characters, declaration and block breaks.
  function hasSuspiciousCssText(text) {
    return /[\\<>{};]|\/\*|[\u0000-\u001f\u007f]/.test(text) || DANGEROUS_CSS.test(text);
  }

  function safeColor(value) {
    var text = toText(value).trim();
    if (!text || text.length > 200) return '';
    if (hasSuspiciousCssText(text) || UNPARSED_CSS.test(text)) return '';
    return cssSupports('color', text) ? text : '';
  }

  function safeFontFamily(value) {
    var text = toText(value).trim();
    if (!text || text.length > MAX_FONT_FAMILY_LENGTH) return '';
    if (hasSuspiciousCssText(text) || UNPARSED_CSS.test(text)) return '';
    return cssSupports('font-family', text) ? text : '';
  }

  // A size is judged by what it comes to in pixels: relative units are taken against the
  // default text size, so that "256em" (4096 px) is refused like "4096px" would be.
  function safeFontSize(value) {
    var text = toText(value).trim();
    var m = FONT_SIZE_PATTERN.exec(text);
    if (!m) return '';
    var n = parseFloat(m[1]);
    var unit = m[2].toLowerCase();
    var px = fontSizeInPixels(n, unit, DEFAULT_TEXT_PX);
    if (!(n >= FONT_SIZE_MIN && n <= FONT_SIZE_MAX) || !(px >= FONT_SIZE_MIN && px <= FONT_SIZE_MAX)) return '';
    return String(n) + unit;
  }

  function fontSizeInPixels(n, unit, parentPx) {
    if (unit === 'px') return n;
    if (unit === 'rem') return n * DEFAULT_TEXT_PX;
    if (unit === 'em') return n * parentPx;
    return (n * parentPx) / 100;
  }

  function memberOf(list, value) {
    var text = toText(value).trim().toLowerCase();
    return list.indexOf(text) !== -1 ? text : '';
  }

  function safeTextDecoration(value) {
    var text = toText(value).trim().toLowerCase();
    if (TEXT_DECORATIONS.indexOf(text) !== -1) return text;
    if (hasSuspiciousCssText(text)) return '';
    if (text.indexOf('underline') !== -1) return 'underline';
    if (text.indexOf('line-through') !== -1) return 'line-through';
    return '';
  }

  // Spacing, case and leading are only written by the plain-text composer; the bounds leave every
  // value it offers and stop a shared file from spreading a note across the board.
  function safeLetterSpacing(value) {
    var text = toText(value).trim().toLowerCase();
    if (text === 'normal') return text;
    var m = /^(-?\d{1,3}(?:\.\d{1,3})?)(px|em|rem)$/.exec(text);
    if (!m) return '';
    var n = parseFloat(m[1]);
    var limit = m[2] === 'px' ? 100 : 5;
    return Math.abs(n) <= limit ? String(n) + m[2] : '';
  }

  function safeLineHeight(value) {
    var text = toText(value).trim().toLowerCase();
    if (text === 'normal') return text;
    var m = /^(\d{1,4}(?:\.\d{1,3})?)(px|em|rem|%)?$/.exec(text);
    if (!m) return '';
    var n = parseFloat(m[1]);
    var unit = m[2] || '';
    var ok = unit === '' ? n >= 0.5 && n <= 10
      : unit === 'px' ? n >= 2 && n <= 512
        : unit === '%' ? n >= 50 && n <= 1000
          : n >= 0.5 && n <= 10;
    return ok ? String(n) + unit : '';
  }

  var RICH_STYLE_RULES = {
    'color': safeColor,
    'background-color': safeColor,
    'font-family': safeFontFamily,
    'font-size': safeFontSize,
    'text-align': function (v) { return memberOf(ALIGNMENTS, v); },
    'text-decoration': safeTextDecoration,
    'font-style': function (v) { return memberOf(FONT_STYLES, v); },
    'font-weight': function (v) { return memberOf(FONT_WEIGHTS, v); },
  };
  var TEXT_STYLE_RULES = Object.assign({}, RICH_STYLE_RULES, {
    'letter-spacing': safeLetterSpacing,
    'text-transform': function (v) { return memberOf(TEXT_TRANSFORMS, v); },
    'line-height': safeLineHeight,
  });

  // Splits an inline style into [property, value] pairs. Quotes and parentheses are respected so a
  // ";" inside them does not end a declaration (the value is then judged, and usually refused, as
  // a whole).
  function splitDeclarations(styleText) {
    var out = [];
    var text = toText(styleText);
    if (text.length > 20000) text = text.slice(0, 20000);
    var start = 0;
    var quote = '';
    var depth = 0;
    for (var i = 0; i <= text.length; i++) {
      var ch = i < text.length ? text[i] : ';';
      if (quote) {
        if (ch === quote) {
          quote = '';
          continue;
        }
        if (i < text.length) continue;
        quote = '';
      }
      if (ch === '"' || ch === "'") { quote = ch; continue; }
      if (ch === '(') depth++;
      else if (ch === ')') depth = Math.max(0, depth - 1);
      else if (ch === ';' && (depth === 0 || i === text.length)) {
        var decl = text.slice(start, i);
        start = i + 1;
        var colon = decl.indexOf(':');
        if (colon <= 0) continue;
        out.push([decl.slice(0, colon).trim().toLowerCase(), decl.slice(colon + 1).trim()]);
      }
    }
    return out;
  }

  function filterStyle(styleText, rules) {
    var kept = {};
    var order = [];
    var pairs = splitDeclarations(styleText);
    for (var i = 0; i < pairs.length; i++) {
      var prop = pairs[i][0];
      var value = pairs[i][1].replace(/\s*!important\s*$/i, '');
      if (prop === 'text-decoration-line') prop = 'text-decoration';
      var rule = Object.prototype.hasOwnProperty.call(rules, prop) ? rules[prop] : null;
      if (!rule) continue;
      var clean = rule(value);
      if (!clean) continue;
      if (!(prop in kept)) order.push(prop);
      kept[prop] = clean;
    }
    return order.map(function (p) { return p + ': ' + kept[p]; }).join('; ');
  }

  // ---- markup -------------------------------------------------------------------------------

  function rewriteFontElement(font) {
    var span = font.ownerDocument.createElement('span');
    var parts = [];
    var existing = font.getAttribute('style');
    if (existing) parts.push(existing);
    var color = safeColor(font.getAttribute('color'));
    if (color) parts.push('color: ' + color);
    var face = safeFontFamily(font.getAttribute('face'));
    if (face) parts.push('font-family: ' + face);
    var size = LEGACY_FONT_SIZES[toText(font.getAttribute('size')).trim()];
    if (size) parts.push('font-size: ' + size);
    if (parts.length) span.setAttribute('style', parts.join('; '));
    while (font.firstChild) span.appendChild(font.firstChild);
    font.parentNode.replaceChild(span, font);
  }

  // Our pass over what the library left: it must hold even if the library's allow-list were
  // looser than configured, so it strips rather than trusts.
  function cleanTree(root, allowedTags, basePx) {
    var fonts = root.querySelectorAll('font');
    for (var f = 0; f < fonts.length; f++) rewriteFontElement(fonts[f]);
    var all = root.querySelectorAll('*');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (allowedTags.indexOf(el.localName) === -1 || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
        // Not reachable through the library's allow-list; drop the element, keep its text.
        var text = el.ownerDocument.createTextNode(el.textContent || '');
        if (el.parentNode) el.parentNode.replaceChild(text, el);
        continue;
      }
      var names = [];
      for (var a = 0; a < el.attributes.length; a++) names.push(el.attributes[a].name);
      for (var n = 0; n < names.length; n++) {
        if (names[n] !== 'style') el.removeAttribute(names[n]);
      }
      if (el.hasAttribute('style')) {
        var style = filterStyle(el.getAttribute('style'), RICH_STYLE_RULES);
        if (style) el.setAttribute('style', style);
        else el.removeAttribute('style');
      }
    }
    boundNestedFontSizes(root, basePx);
  }

  // Relative sizes compound: one "256em" span inside another makes text 65,536 times the note's
  // size. Walking down from the note's own size, a size that would take its text outside the
  // allowed range is dropped, and the text keeps its parent's size.
  function boundNestedFontSizes(root, basePx) {
    var stack = [[root, basePx > 0 ? basePx : DEFAULT_TEXT_PX]];
    while (stack.length) {
      var top = stack.pop();
      for (var child = top[0].firstElementChild; child; child = child.nextElementSibling) {
        var px = top[1];
        var styleText = child.getAttribute('style');
        if (styleText && /font-size/i.test(styleText)) {
          var pairs = splitDeclarations(styleText);
          var keep = [];
          for (var i = 0; i < pairs.length; i++) {
            if (pairs[i][0] === 'font-size') {
              var m = FONT_SIZE_PATTERN.exec(pairs[i][1]);
              var size = m ? fontSizeInPixels(parseFloat(m[1]), m[2].toLowerCase(), top[1]) : NaN;
              if (!(size >= FONT_SIZE_MIN && size <= FONT_SIZE_MAX)) continue;
              px = size;
            }
            keep.push(pairs[i][0] + ': ' + pairs[i][1]);
          }
          if (keep.length) child.setAttribute('style', keep.join('; '));
          else child.removeAttribute('style');
        }
        stack.push([child, px]);
      }
    }
  }

  // No note the board writes nests anywhere near this deep. Deeper markup is a hostile or damaged
  // value, and the sanitiser's per-node checks grow with depth times size, so such a value is
  // reduced to its text instead of being walked.
  var MAX_MARKUP_DEPTH = 100;
  var TOO_DEEP_SELECTOR = 'body' + new Array(MAX_MARKUP_DEPTH + 1).join(' > *');

  function nestedTooDeep(markup) {
    var opens = 0;
    for (var i = markup.indexOf('<'); i !== -1; i = markup.indexOf('<', i + 1)) {
      if (++opens > MAX_MARKUP_DEPTH) break;
    }
    if (opens <= MAX_MARKUP_DEPTH) return false;
    try {
      return !!parseInert(markup).querySelector(TOO_DEEP_SELECTOR);
    } catch (e) {
      return true;
    }
  }

  // Text without markup or entities comes out of the sanitiser as itself with ">" and the
  // non-breaking space escaped; skipping the parse keeps mass restores of plain notes cheap.
  function isPlainText(text) {
    return !/[<&\r\u0000]/.test(text);
  }

  function plainTextAsMarkup(text) {
    return text.replace(/>/g, '&gt;').replace(/\u00a0/g, '&nbsp;');
  }

  // Paragraphs and lines of plain text, as the editors write them, come out of the sanitiser as
  // they went in apart from the escapes of plain text in each run of text: the parse is skipped
  // for them too.
  var SIMPLE_BLOCKS = /^(?:<(p|div)>(?:[^<&\r\u0000]|<br>)*<\/\1>)+$/;

  function isSimpleBlocks(text) {
    return SIMPLE_BLOCKS.test(text);
  }

  function simpleBlocksAsMarkup(text) {
    return text.replace(/>([^<]+)</g, function (all, run) { return '>' + plainTextAsMarkup(run) + '<'; });
  }

  function purifyToContainer(value, config, allowedTags, basePx) {
    var raw = toText(value);
    var container = document.createElement('div');
    if (nestedTooDeep(raw)) {
      container.textContent = textOfMarkup(raw);
      return container;
    }
    var fragment = purifier().sanitize(raw, config);
    if (fragment) container.appendChild(fragment);
    cleanTree(container, allowedTags, basePx);
    return container;
  }

  function sanitizeTitleText(value, options) {
    var max = maxLengthOf(options);
    var text = collapseWhitespace(textOfMarkup(value)).slice(0, max);
    if (!text && !(options && options.allowBlank)) return 'Untitled';
    return text;
  }

  function sanitizeTitleHtml(value, options) {
    try {
      var allowBlank = !!(options && options.allowBlank);
      var max = maxLengthOf(options);
      var raw = toText(value);
      if (!raw) return allowBlank ? '' : 'Untitled';
      if (!purifier()) {
        var plain = sanitizeTitleText(raw, options);
        return plain ? escapeHtml(plain) : '';
      }
      if (isPlainText(raw)) {
        var plainText = collapseWhitespace(raw);
        if (plainText.length > max) return escapeHtml(plainText.slice(0, max));
        if (!plainText) return allowBlank ? '' : 'Untitled';
        return plainTextAsMarkup(raw);
      }
      var container = purifyToContainer(raw, TITLE_CONFIG, TITLE_TAGS);
      var text = collapseWhitespace(container.textContent || '');
      if (text.length > max) return escapeHtml(text.slice(0, max));
      if (!text) return allowBlank ? '' : 'Untitled';
      return container.innerHTML;
    } catch (e) {
      console.warn('[NoteSecurity] Title markup dropped:', e && e.message);
      return options && options.allowBlank ? '' : 'Untitled';
    }
  }

  // Recent results of the rich-text filter, by context, base size and input. A board being
  // opened filters each note's content twice (the record's repair, then the note's body), and a
  // saved board's content comes out of the first pass unchanged, so the second is a look-up.
  // The filter depends on nothing else, so a remembered result is the result.
  var RICH_MEMO_MAX_CHARS = 8 * 1024 * 1024;
  var richMemo = new Map();
  var richMemoChars = 0;

  function richMemoKey(context, basePx, raw) {
    return String(context) + '\u0000' + basePx + '\u0000' + raw;
  }

  function rememberRich(key, out) {
    var size = key.length + out.length;
    if (size > RICH_MEMO_MAX_CHARS / 8) return;
    richMemo.set(key, out);
    richMemoChars += size;
    while (richMemoChars > RICH_MEMO_MAX_CHARS && richMemo.size) {
      var oldest = richMemo.keys().next().value;
      richMemoChars -= oldest.length + richMemo.get(oldest).length;
      richMemo.delete(oldest);
    }
  }

  // `options.basePx`: the text size of the element the markup goes into (default 16 px); nested
  // relative sizes are bounded from there.
  function sanitizeRichHtml(value, context, options) {
    try {
      var raw = toText(value);
      if (!raw) return '';
      if (!purifier()) return escapeHtml(raw);
      if (isPlainText(raw)) return plainTextAsMarkup(raw);
      if (isSimpleBlocks(raw)) return simpleBlocksAsMarkup(raw);
      var basePx = options && typeof options.basePx === 'number' && isFinite(options.basePx) ? options.basePx : DEFAULT_TEXT_PX;
      var key = richMemoKey(context, basePx, raw);
      var known = richMemo.get(key);
      if (known !== undefined) return known;
      var container = purifyToContainer(raw, RICH_CONFIG, RICH_TAGS, basePx);
      if (context === 'checklist-item') {
        var lists = container.querySelectorAll('ul, ol, li');
        for (var i = lists.length - 1; i >= 0; i--) {
          var span = document.createElement('span');
          while (lists[i].firstChild) span.appendChild(lists[i].firstChild);
          lists[i].parentNode.replaceChild(span, lists[i]);
        }
      }
      var out = container.innerHTML;
      rememberRich(key, out);
      return out;
    } catch (e) {
      console.warn('[NoteSecurity] Rich text reduced to plain text:', e && e.message);
      return escapeHtml(textOfMarkup(value));
    }
  }

  // The text editor's own inline style (from files, history, templates, collaborators, the
  // clipboard) gets the rich-text filter plus the typography the plain-text composer writes.
  function sanitizeTextStyle(value) {
    try {
      return filterStyle(value, TEXT_STYLE_RULES);
    } catch (e) {
      return '';
    }
  }

  // ---- checklists ---------------------------------------------------------------------------

  function canonicalChecklistItem(doc, checked, textHtml) {
    var item = doc.createElement('div');
    item.className = checked ? 'chk-item completed' : 'chk-item';
    var box = doc.createElement('input');
    box.type = 'checkbox';
    box.className = 'chk-checkbox';
    if (checked) box.setAttribute('checked', 'checked');
    var text = doc.createElement('span');
    text.className = 'chk-text';
    text.setAttribute('contenteditable', 'true');
    text.innerHTML = sanitizeRichHtml(textHtml, 'checklist-item');
    var del = doc.createElement('button');
    del.className = 'chk-delete-btn';
    del.type = 'button';
    del.title = 'Delete item';
    del.textContent = '\u00d7';
    item.appendChild(box);
    item.appendChild(text);
    item.appendChild(del);
    return item;
  }

  function checklistItemMarkup(checked, textHtml) {
    return canonicalChecklistItem(document, checked, textHtml).outerHTML;
  }

  function normalizeChecklistHtml(value) {
    var parts = [];
    try {
      var raw = toText(value);
      var body = parseInert(raw).body;
      var source = (body && body.querySelector('.checklist-container')) || body;
      var items = source ? source.querySelectorAll('.chk-item') : [];
      if (items.length) {
        for (var i = 0; i < items.length; i++) {
          var item = items[i];
          var box = item.querySelector('input[type="checkbox"], .chk-checkbox');
          var checked = item.classList.contains('completed') || !!(box && (box.checked || box.hasAttribute('checked')));
          var textEl = item.querySelector('.chk-text');
          parts.push(checklistItemMarkup(checked, textEl ? textEl.innerHTML : escapeHtml(item.textContent || '')));
        }
      } else {
        if (source) {
          var junk = source.querySelectorAll('.chk-delete-btn, button, input[type="checkbox"]');
          for (var j = 0; j < junk.length; j++) junk[j].remove();
        }
        var lines = (source ? source.textContent || '' : '').split(/\r?\n/);
        for (var k = 0; k < lines.length; k++) {
          var line = lines[k].trim();
          if (line) parts.push(checklistItemMarkup(false, escapeHtml(line)));
        }
      }
    } catch (e) {
      console.warn('[NoteSecurity] Checklist reset:', e && e.message);
      parts = [];
    }
    if (!parts.length) parts.push(checklistItemMarkup(false, ''));
    return parts.join('');
  }

  // ---- media, ids, small values -------------------------------------------------------------

  function sanitizeMediaSource(value, kind) {
    var text = toText(value).trim();
    if (!text) return '';
    var lower = text.slice(0, 16).toLowerCase();
    if (lower.indexOf('ref:') === 0) return /^ref:[A-Za-z0-9._-]+$/.test(text) ? text : '';
    if (lower.indexOf('blob:') === 0) return text;
    if (lower.indexOf('data:') === 0) {
      var major = kind === 'voice' ? 'audio' : kind === 'video' ? 'video' : 'image';
      return new RegExp('^data:' + major + '/', 'i').test(text) ? text : '';
    }
    // Markup characters, double quotes, back quotes and backslashes never occur in a real address
    // and could break out of wherever the address is written; such a value is text that was put
    // in the wrong field, not something to fetch. Blanks and apostrophes do occur in file names:
    // they are percent-encoded.
    // Longer than any server takes: text, not an address (with its blanks encoded, a pasted
    // paragraph would otherwise be requested from the board's own server).
    if (text.length > MAX_ADDRESS_LENGTH || /[<>"`\\]|[^\S ]/.test(text)) return '';
    text = text.replace(/ /g, '%20').replace(/'/g, '%27');
    try {
      var url = new URL(text, window.location.origin);
      return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
    } catch (e) {
      return '';
    }
  }

  function sanitizeDomId(value, fallbackPrefix) {
    var text = toText(value).trim();
    if (ID_PATTERN.test(text)) return text;
    var prefix = toText(fallbackPrefix).trim().toLowerCase();
    if (!prefix || !ID_PATTERN.test(prefix)) prefix = 'item';
    prefix = prefix.slice(0, 40);
    return prefix + '-' + Date.now() + '-' + Math.floor(Math.random() * 1000000);
  }

  function sanitizeAlign(value) {
    return memberOf(ALIGNMENTS, value) || 'center';
  }

  function sanitizeStickyShape(value) {
    return memberOf(STICKY_SHAPES, value) || 'square';
  }

  function sanitizeBorderStyle(value) {
    return memberOf(BORDER_STYLES, value) || 'solid';
  }

  function numeric(value) {
    if (typeof value === 'number') return Number.isFinite(value) ? value : NaN;
    var text = toText(value).trim();
    return text && /^[+-]?(\d+\.?\d*|\.\d+)(px)?$/i.test(text) ? parseFloat(text) : NaN;
  }

  function sanitizeBorderWidth(value, fallback) {
    var n = numeric(value);
    if (Number.isNaN(n)) n = numeric(fallback);
    if (Number.isNaN(n)) return 0;
    return Math.max(0, Math.min(MAX_BORDER_WIDTH, Math.round(n)));
  }

  function sanitizeBorderColor(value) {
    return safeColor(value);
  }

  function sanitizeLayerName(value) {
    var text = collapseWhitespace(textOfMarkup(value));
    return text ? text.slice(0, MAX_LAYER_NAME_LENGTH) : 'Layer';
  }

  function pluginDefinition(type) {
    var reg = window.NoteTypeRegistry;
    if (!reg || typeof reg.isCustomType !== 'function' || !reg.isCustomType(type)) return null;
    return typeof reg.get === 'function' ? reg.get(type) : null;
  }

  function sanitizeContentForType(type, value) {
    var kind = toText(type).trim().toLowerCase();
    try {
      switch (kind) {
        case 'checklist': return normalizeChecklistHtml(value);
        case 'voice': return sanitizeMediaSource(value, 'voice');
        case 'video': return sanitizeMediaSource(value, 'video');
        case 'image': case 'gif': case 'pdf': return sanitizeMediaSource(value, 'image');
        case 'code': return toText(value);
        default: break;
      }
      var def = pluginDefinition(kind);
      if (def) {
        if (typeof def.sanitizeContent !== 'function') return toText(value);
        var out = def.sanitizeContent(toText(value));
        return typeof out === 'string' ? out : '';
      }
      if (RICH_TEXT_KINDS.indexOf(kind) !== -1) return sanitizeRichHtml(value, kind || 'default');
      // A kind whose module is not loaded: its content is kept as it is, to be handed on when the
      // board is saved. It is only ever shown as text, so it is not markup to clean.
      var text = toText(value);
      if (text.length > MAX_UNKNOWN_KIND_CONTENT) {
        console.warn('[NoteSecurity] Content of a "' + kind + '" note dropped: longer than ' + MAX_UNKNOWN_KIND_CONTENT + ' characters');
        return '';
      }
      return text;
    } catch (e) {
      console.warn('[NoteSecurity] Content of a "' + kind + '" note dropped:', e && e.message);
      return '';
    }
  }

  // ---- checklist controls -------------------------------------------------------------------

  function callGlobal(name, args) {
    var fn = window[name];
    if (typeof fn === 'function') return fn.apply(null, args);
    return undefined;
  }

  function bindOnce(el, type, handler) {
    if (!el || el.dataset.nsBound === '1') return;
    el.dataset.nsBound = '1';
    el.addEventListener(type, handler);
  }

  function bindChecklistInteractions(noteOrChild) {
    if (!noteOrChild || typeof noteOrChild.closest !== 'function') return;
    var note = noteOrChild.closest('.note') || noteOrChild;
    var container = note.querySelector('.checklist-container');
    if (!container) return;
    var boxes = container.querySelectorAll('.chk-checkbox');
    for (var i = 0; i < boxes.length; i++) {
      boxes[i].removeAttribute('onchange');
      bindOnce(boxes[i], 'change', function (e) { callGlobal('handleChkChange', [e.currentTarget]); });
    }
    var texts = container.querySelectorAll('.chk-text');
    for (var t = 0; t < texts.length; t++) {
      texts[t].removeAttribute('onkeydown');
      texts[t].setAttribute('contenteditable', 'true');
      bindOnce(texts[t], 'keydown', function (e) { callGlobal('handleChkKeydown', [e, e.currentTarget]); });
    }
    var dels = container.querySelectorAll('.chk-delete-btn');
    for (var d = 0; d < dels.length; d++) {
      dels[d].removeAttribute('onclick');
      dels[d].type = 'button';
      bindOnce(dels[d], 'click', function (e) { callGlobal('deleteChkItem', [e.currentTarget]); });
    }
    var add = note.querySelector('.chk-add-btn');
    if (add) {
      add.removeAttribute('onclick');
      add.type = 'button';
      bindOnce(add, 'click', function (e) { callGlobal('addChkItem', [e.currentTarget]); });
    }
  }

  window.NoteSecurity = Object.freeze({
    MAX_TITLE_LENGTH: MAX_TITLE_LENGTH,
    LEGACY_FONT_SIZES: LEGACY_FONT_SIZES,
    STICKY_SHAPES: STICKY_SHAPES.slice(),
    escapeHtml: escapeHtml,
    isPlainText: isPlainText,
    isSimpleBlocks: isSimpleBlocks,
    textOfMarkup: textOfMarkup,
    safeColor: safeColor,
    sanitizeFontFamily: safeFontFamily,
    sanitizeFontSize: safeFontSize,
    sanitizeTitleText: sanitizeTitleText,
    sanitizeTitleHtml: sanitizeTitleHtml,
    sanitizeRichHtml: sanitizeRichHtml,
    sanitizeTextStyle: sanitizeTextStyle,
    normalizeChecklistHtml: normalizeChecklistHtml,
    sanitizeMediaSource: sanitizeMediaSource,
    sanitizeDomId: sanitizeDomId,
    sanitizeAlign: sanitizeAlign,
    sanitizeStickyShape: sanitizeStickyShape,
    sanitizeBorderStyle: sanitizeBorderStyle,
    sanitizeBorderWidth: sanitizeBorderWidth,
    sanitizeBorderColor: sanitizeBorderColor,
    sanitizeLayerName: sanitizeLayerName,
    sanitizeContentForType: sanitizeContentForType,
    bindChecklistInteractions: bindChecklistInteractions,
  });
})();
