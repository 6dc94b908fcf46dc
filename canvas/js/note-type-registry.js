// The note type registry: the one place where a note type is declared (its name, label,
// category in the pickers, default size, border support) together with the hooks through which
// the generic note machinery hands a note of that type to its module. The built-in kinds are
// registered as descriptive stubs only, so that pickers can list them; their behaviour lives in
// the note modules. Every other type is a plug-in module under js/note-types/ that registers
// itself once when it loads.
//
// Hooks a plug-in may supply (all optional): createBody(extra) → markup, initAfterMount(noteEl,
// extra), serializeContent(noteEl) → string, sanitizeContent(content) → string,
// applyContent(noteEl, content), onDestroy(noteEl), onResize(noteEl, width, height),
// getModalControls(noteEl) → markup, applyModalChanges(noteEl, settings),
// getSearchableText(noteEl) → string.

(function () {
  'use strict';
  const TAG = '[NoteTypeRegistry]';

  // Display order of the pickers' categories.
  const CATEGORY_META = Object.freeze({
    basics: Object.freeze({ label: 'Basics', order: 0 }),
    media: Object.freeze({ label: 'Media', order: 1 }),
    advanced: Object.freeze({ label: 'Advanced', order: 2 }),
    productivity: Object.freeze({ label: 'Productivity', order: 3 }),
  });

  function stub(name, label, category, icon, description, borderCapable, defaultWidth, defaultHeight) {
    return Object.freeze({ name, label, category, icon, description, borderCapable, builtin: true, defaultWidth, defaultHeight });
  }

  const BUILTIN_TYPES = Object.freeze([
    stub('regular', 'Text Note', 'basics', 'note', 'Rich text note with title', true, '200px', 'auto'),
    stub('checklist', 'Checklist', 'basics', 'checklist', 'Todo list with checkboxes', true, '200px', 'auto'),
    stub('sticky', 'Sticky Note', 'basics', 'sticky', 'Colorful shaped note', true, '150px', '150px'),
    stub('plaintext', 'Plain Text', 'basics', 'plaintext', 'Clean text with custom font', false, '260px', '90px'),
    stub('code', 'Code Snippet', 'basics', 'code', 'Syntax-highlighted code', true, '400px', '300px'),
    stub('image', 'Image', 'media', 'image', 'Image from file or clipboard', true, '300px', 'auto'),
    stub('voice', 'Voice Note', 'media', 'voice', 'Audio recording with waveform', false, '320px', '64px'),
  ]);

  const types = new Map();

  function normalizeName(typeName) {
    return typeof typeName === 'string' ? typeName.trim().toLowerCase() : '';
  }

  function register(typeDef) {
    const name = typeDef && typeof typeDef === 'object' ? normalizeName(typeDef.name) : '';
    if (!name) {
      console.error(TAG + ' Cannot register type without a name');
      return false;
    }
    if (types.has(name)) console.warn(TAG + ' Type "' + name + '" already registered, overwriting');
    // A replaced type keeps its place in the registration order.
    types.set(name, Object.assign({}, typeDef, { name }));
    return true;
  }

  function get(typeName) {
    const name = normalizeName(typeName);
    return (name && types.get(name)) || null;
  }

  function isRegistered(typeName) {
    return get(typeName) !== null;
  }

  function isCustomType(typeName) {
    const def = get(typeName);
    return !!def && def.builtin !== true;
  }

  function isBorderCapable(typeName) {
    const def = get(typeName);
    return !!def && def.borderCapable === true;
  }

  function categoryOf(def) {
    return def.category === undefined || def.category === null || def.category === '' ? 'basics' : def.category;
  }

  function getCategoryList() {
    const list = [];
    for (const category of Object.keys(CATEGORY_META)) {
      const members = [];
      for (const def of types.values()) if (categoryOf(def) === category) members.push(def);
      if (members.length) list.push({ category, label: CATEGORY_META[category].label, types: members });
    }
    return list;
  }

  function getAll() {
    const out = {};
    for (const [name, def] of types) {
      Object.defineProperty(out, name, { value: def, enumerable: true, writable: true, configurable: true });
    }
    return out;
  }

  function getTypeNames() {
    return Array.from(types.keys());
  }

  function lowerText(value) {
    return typeof value === 'string' ? value.toLowerCase() : '';
  }

  function search(query) {
    const all = Array.from(types.values());
    const q = typeof query === 'string' ? query.trim().toLowerCase() : '';
    if (!q) return all;
    return all.filter((def) => def.name.indexOf(q) !== -1 || lowerText(def.label).indexOf(q) !== -1 || lowerText(def.description).indexOf(q) !== -1);
  }

  for (const def of BUILTIN_TYPES) register(def);
  console.log(TAG + ' Initialized with', BUILTIN_TYPES.length, 'builtin types');

  window.NoteTypeRegistry = Object.freeze({
    CATEGORY_META,
    BUILTIN_TYPES,
    register,
    get,
    isRegistered,
    isCustomType,
    isBorderCapable,
    getCategoryList,
    getAll,
    getTypeNames,
    search,
  });
})();
