// Text surfaces of notes: what a paste puts in, and how a cleaned copy of the markup is written
// back under the caret.
//
// Pasted markup never reaches a note as the clipboard holds it: the browser's own paste would put
// it live into the page (remote images load, fixed-position spans cover the window) until the
// next commit cleans it. Each surface takes the clipboard in its own form instead: rich text
// through the rich-text filter, plain text, checklist items and titles as text.
//
// A selection is kept across a rewrite by its offset in the text, counting each line break and
// each block start as one character, so that a caret on an empty line stays on that line.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  const BLOCK_ELEMENTS = ['DIV', 'P', 'LI', 'UL', 'OL'];
  const DEFAULT_TEXT_PX = 16;

  function isBlock(node) {
    return node.nodeType === 1 && BLOCK_ELEMENTS.indexOf(node.nodeName) !== -1;
  }

  // Offset of the boundary point (container, offset) within root.
  function offsetOfPoint(root, container, offset) {
    let count = 0;
    let found = -1;
    const visit = (node) => {
      if (node.nodeType === 3) {
        if (node === container) {
          found = count + Math.min(offset, node.nodeValue.length);
          return true;
        }
        count += node.nodeValue.length;
        return false;
      }
      if (node.nodeType !== 1) return false;
      if (node !== root && isBlock(node)) count += 1;
      if (node.nodeName === 'BR') {
        count += 1;
        return false;
      }
      const kids = node.childNodes;
      for (let i = 0; i < kids.length; i++) {
        if (node === container && i === offset) {
          found = count;
          return true;
        }
        if (visit(kids[i])) return true;
      }
      if (node === container) {
        found = count;
        return true;
      }
      return false;
    };
    visit(root);
    return found < 0 ? count : found;
  }

  // The boundary point at `target` within root; text positions win over element positions.
  function pointAtOffset(root, target) {
    let count = 0;
    let result = null;
    const visit = (node) => {
      if (node.nodeType === 3) {
        if (target <= count + node.nodeValue.length) {
          result = [node, Math.max(0, target - count)];
          return true;
        }
        count += node.nodeValue.length;
        return false;
      }
      if (node.nodeType !== 1) return false;
      if (node !== root && isBlock(node)) count += 1;
      if (node.nodeName === 'BR') {
        count += 1;
        return false;
      }
      const kids = node.childNodes;
      for (let i = 0; i < kids.length; i++) {
        const kid = kids[i];
        if (target === count && (kid.nodeName === 'BR' || isBlock(kid))) {
          result = [node, i];
          return true;
        }
        if (visit(kid)) return true;
      }
      if (target === count && node !== root && isBlock(node)) {
        result = [node, kids.length];
        return true;
      }
      return false;
    };
    visit(root);
    return result || [root, root.childNodes.length];
  }

  /** The selection inside `root` as text offsets, or null when it lies elsewhere. */
  function saveTextSelection(root) {
    const sel = window.getSelection ? window.getSelection() : null;
    if (!root || !sel || !sel.rangeCount) return null;
    const range = sel.getRangeAt(0);
    if (!root.contains(range.startContainer) || !root.contains(range.endContainer)) return null;
    return {
      start: offsetOfPoint(root, range.startContainer, range.startOffset),
      end: offsetOfPoint(root, range.endContainer, range.endOffset),
    };
  }

  function restoreTextSelection(root, saved) {
    if (!root || !saved || !window.getSelection) return;
    const range = document.createRange();
    const start = pointAtOffset(root, saved.start);
    range.setStart(start[0], start[1]);
    if (saved.end !== saved.start) {
      const end = pointAtOffset(root, saved.end);
      range.setEnd(end[0], end[1]);
    } else {
      range.collapse(true);
    }
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }

  /**
   * Replaces the markup of `el`, keeping the caret or selection where it was while `el` has the
   * focus. A selection put into an editable element takes the focus with it, so an element that
   * is losing it (a commit on blur) is left without one.
   */
  function replaceMarkupKeepingSelection(el, html) {
    const active = document.activeElement;
    const saved = active && (active === el || el.contains(active)) ? saveTextSelection(el) : null;
    el.innerHTML = html;
    if (saved) restoreTextSelection(el, saved);
  }

  // The text size the markup of an editor is shown at, for bounding nested relative sizes.
  function textBasePx(value) {
    const m = /^(\d+(?:\.\d+)?)(px|em|rem|%)$/i.exec(String(value || '').trim());
    if (!m) return DEFAULT_TEXT_PX;
    const n = parseFloat(m[1]);
    const unit = m[2].toLowerCase();
    if (unit === 'px') return n;
    if (unit === '%') return (n * DEFAULT_TEXT_PX) / 100;
    return n * DEFAULT_TEXT_PX;
  }

  function editorBasePx(editor) {
    return textBasePx(editor && editor.style ? editor.style.fontSize : '');
  }

  // ---- paste ------------------------------------------------------------------------------------

  function escapeText(text) {
    const div = document.createElement('div');
    div.textContent = text;
    return div.innerHTML;
  }

  function plainTextAsRichMarkup(text) {
    return escapeText(text.replace(/\r\n?/g, '\n')).replace(/\n/g, '<br>');
  }

  function richContextOf(el) {
    if (el.classList.contains('sticky-text')) return 'sticky';
    if (el.classList.contains('chk-text')) return 'checklist-item';
    const note = el.closest('.note');
    return (note && note.dataset.type) || 'default';
  }

  // Inserts `nodes` in place of the selection inside `el` and puts the caret after them.
  function insertAtSelection(el, fragment) {
    const sel = window.getSelection();
    if (!sel || !sel.rangeCount) return false;
    const range = sel.getRangeAt(0);
    if (!el.contains(range.startContainer) || !el.contains(range.endContainer)) return false;
    range.deleteContents();
    const last = fragment.lastChild;
    range.insertNode(fragment);
    if (last) {
      range.setStartAfter(last);
      range.collapse(true);
    }
    sel.removeAllRanges();
    sel.addRange(range);
    return true;
  }

  function fragmentOf(html) {
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    return tpl.content;
  }

  function clipboardParts(event) {
    const data = event.clipboardData;
    if (!data) return { html: '', text: '' };
    return { html: data.getData('text/html') || '', text: data.getData('text/plain') || '' };
  }

  /**
   * Handles one paste into the text surface `el`. `mode`: "rich" (through the rich-text filter;
   * checklist items with the item rules), "title" (through the title filter, blank allowed; text
   * escaped with its line breaks as line-break elements), "text" (plain text, line breaks kept),
   * "line" (plain text on one line). `changed(el)` runs after the insertion, as typing would; without it the surface gets
   * an input event.
   */
  function handleSafePaste(event, el, mode, changed) {
    // Whatever happens below, the browser's own paste never runs.
    event.preventDefault();
    const parts = clipboardParts(event);
    const sec = window.NoteSecurity;
    let fragment;
    if (mode === 'title') {
      const raw = parts.html || plainTextAsRichMarkup(parts.text);
      fragment = fragmentOf(sec ? sec.sanitizeTitleHtml(raw, { allowBlank: true }) : escapeText(parts.text || ''));
    } else if (mode === 'rich') {
      let html;
      if (parts.html && sec) html = sec.sanitizeRichHtml(parts.html, richContextOf(el), { basePx: editorBasePx(el) });
      else html = plainTextAsRichMarkup(parts.text || (sec ? sec.textOfMarkup(parts.html) : ''));
      fragment = fragmentOf(html);
    } else {
      let text = parts.text || (sec ? sec.textOfMarkup(parts.html) : '');
      text = text.replace(/\r\n?/g, '\n');
      if (mode === 'line') text = text.replace(/\s+/g, ' ');
      fragment = document.createDocumentFragment();
      if (text) fragment.appendChild(document.createTextNode(text));
    }
    if (!fragment.firstChild || !insertAtSelection(el, fragment)) return;
    if (typeof changed === 'function') changed(el);
    else el.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function bindSafePaste(el, mode, changed) {
    if (!el) return;
    el.addEventListener('paste', (event) => handleSafePaste(event, el, mode, changed));
  }

  Object.assign(P, { saveTextSelection, restoreTextSelection, replaceMarkupKeepingSelection, textBasePx, editorBasePx, handleSafePaste, bindSafePaste });
})();
