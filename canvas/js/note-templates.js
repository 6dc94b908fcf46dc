// Finished notes of the plain text kinds, kept as templates by everything that shapes them
// except their identity, place, title and text. A board being opened (and a large paste) builds
// thousands of notes that differ only in those; copying a finished note and giving it its own
// title, text and handlers costs a fraction of building it step by step. Only notes that come
// from elsewhere (a file, the clipboard, a collaborator, undo) are copied: what a user creates
// here is always built.
var NoteTemplates = (function () {
  'use strict';

  const KINDS = ['sticky', 'regular', 'default', 'plaintext'];
  const MAX_TEMPLATES = 100;
  const MAX_KEY_CHARS = 2000;

  const templates = new Map(); // key -> { el, border }

  /**
   * The key of a note's look: its kind and the creation values that shape it (primitives only).
   * Null when the kind is not copied or a value is of another type or too long.
   */
  function keyFor(kind, values) {
    if (KINDS.indexOf(kind) === -1) return null;
    let key = kind;
    for (const v of values) {
      const type = v === null ? 'null' : typeof v;
      if (type !== 'null' && type !== 'undefined' && type !== 'string' && type !== 'number' && type !== 'boolean') return null;
      key += '\u0000' + type + ':' + String(v);
      if (key.length > MAX_KEY_CHARS) return null;
    }
    return key;
  }

  /**
   * A copy of the finished note for `key` (no handlers, the template's title and text), with its
   * border record and the template's inline width and height, or null.
   */
  function copy(key) {
    const t = templates.get(key);
    return t ? { el: t.el.cloneNode(true), border: Object.assign({}, t.border), width: t.width, height: t.height } : null;
  }

  /** Keeps a copy of `el`, a note just built and not yet on the board, as the template for `key`. */
  function remember(key, el, border) {
    if (templates.size >= MAX_TEMPLATES) templates.clear();
    templates.set(key, { el: el.cloneNode(true), border: Object.assign({}, border), width: el.style.width, height: el.style.height });
  }

  return Object.freeze({ keyFor, copy, remember, clear: () => templates.clear(), size: () => templates.size });
})();
