// Layers: every note and stroke belongs to exactly one layer. A layer gives its items their
// stacking band (order × 100 + offset for notes, + 2 for frames, + 99 for its stroke surface), their
// visibility and their opacity. This module keeps the layer records, assigns items, owns one
// stroke surface per layer, draws the Layers panel and hands layer changes to collaborators.

(function () {
  'use strict';

  const ALL_LAYER_ID = '__all__';
  const Z_INDEX_PER_LAYER = 100;
  const ANNOTATION_BAND_OFFSET = 99;
  const NOTE_MAX_OFFSET = 98;
  const FIRST_NOTE_OFFSET = 10;
  // Frames stack at this offset of their layer's band, below every ordinary note of the layer.
  const FRAME_NOTE_OFFSET = 2;
  const OPACITY_STEP = 5;
  const LAYER_ID_PATTERN = /^[A-Za-z0-9_-]{1,180}$/;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const BOARD_SIZE = 1000000;
  const TAG = '[Layers]';

  let layers = [];
  let activeLayerId = ALL_LAYER_ID;
  let bulkDepth = 0;
  let bulkOffsets = null; // layer id → next note offset while a bulk bracket is open
  let bulkOrders = null; // layer id → next stroke order while a bulk bracket is open
  let bulkResortPending = false;
  let applyingRemote = false;
  let panelExpanded = false;
  let dragSourceId = null;
  const stats = { strokeResorts: 0, appendsInPlace: 0 };

  // ---- records ----------------------------------------------------------------------------------

  function freshLayerId() {
    let id;
    do {
      id = 'layer-' + Date.now() + '-' + Math.floor(Math.random() * 1000);
    } while (layers.some((l) => l.id === id));
    return id;
  }

  function sanitizeLayerName(value) {
    if (window.NoteSecurity && typeof NoteSecurity.sanitizeLayerName === 'function') return NoteSecurity.sanitizeLayerName(value);
    const holder = document.implementation.createHTMLDocument('').createElement('div');
    holder.innerHTML = String(value === undefined || value === null ? '' : value);
    const text = (holder.textContent || '').replace(/\s+/g, ' ').trim();
    return text ? text.slice(0, 120) : 'Layer';
  }

  function percentOf(value) {
    let n = NaN;
    if (typeof value === 'number') n = value;
    else if (typeof value === 'string' && value.trim() !== '') n = Number(value.trim());
    if (!Number.isFinite(n)) return 100;
    return Math.min(100, Math.max(0, Math.round(n)));
  }

  function sanitizeLayer(raw, index) {
    const rec = raw && typeof raw === 'object' ? raw : {};
    const order = Number(rec.order);
    return {
      id: typeof rec.id === 'string' && LAYER_ID_PATTERN.test(rec.id) ? rec.id : '',
      name: rec.name === undefined || rec.name === null || rec.name === '' ? null : sanitizeLayerName(rec.name),
      visible: rec.visible !== false,
      opacity: percentOf(rec.opacity),
      locked: rec.locked === true,
      order: rec.order !== null && rec.order !== '' && typeof rec.order !== 'boolean' && Number.isFinite(order) ? order : index,
      _index: index,
    };
  }

  function defaultLayerRecord() {
    return { id: 'layer-1', name: 'Layer 1', visible: true, opacity: 100, locked: false, order: 0 };
  }

  function normalizeLayers(list) {
    const source = Array.isArray(list) ? list : [];
    const seen = new Set();
    const out = [];
    source.forEach((raw, i) => {
      const rec = sanitizeLayer(raw, i);
      if (!rec.id || seen.has(rec.id)) {
        do {
          rec.id = 'layer-' + Date.now() + '-' + Math.floor(Math.random() * 1000);
        } while (seen.has(rec.id));
      }
      seen.add(rec.id);
      out.push(rec);
    });
    if (!out.length) return [defaultLayerRecord()];
    out.sort((a, b) => a.order - b.order || a._index - b._index);
    return out.map((rec, i) => ({
      id: rec.id,
      name: rec.name === null ? 'Layer ' + (i + 1) : rec.name,
      visible: rec.visible,
      opacity: rec.opacity,
      locked: rec.locked,
      order: i,
    }));
  }

  function renumber() {
    layers.sort((a, b) => a.order - b.order);
    layers.forEach((l, i) => { l.order = i; });
  }

  function layerById(id) {
    if (typeof id !== 'string') return null;
    for (const l of layers) if (l.id === id) return l;
    return null;
  }

  function getLayers() {
    return layers;
  }

  function getLayersSorted(descending) {
    const copy = layers.slice().sort((a, b) => a.order - b.order);
    return descending === false ? copy : copy.reverse();
  }

  function defaultLayer() {
    let low = null;
    for (const l of layers) if (!low || l.order < low.order) low = l;
    return low;
  }

  function getDefaultLayerId() {
    const l = defaultLayer();
    return l ? l.id : null;
  }

  function isAllLayerActive() {
    return activeLayerId === ALL_LAYER_ID;
  }

  function getActiveLayer() {
    return (!isAllLayerActive() && layerById(activeLayerId)) || defaultLayer();
  }

  // ---- items ------------------------------------------------------------------------------------

  function drawingHost() {
    return (typeof getBoardElement === 'function' && getBoardElement('drawingLayer')) || document.getElementById('drawing-layer');
  }

  function boardContent() {
    return (typeof getBoardElement === 'function' && getBoardElement('content')) || document.getElementById('canvas-content');
  }

  function isStroke(el) {
    return !!el && el.namespaceURI === SVG_NS && el.classList.contains('drawn-line');
  }

  function isNote(el) {
    return !!el && el.classList && el.classList.contains('note') && !isStroke(el);
  }

  function allNotes() {
    const content = boardContent();
    return content ? Array.from(content.querySelectorAll('.note')) : [];
  }

  function allStrokes() {
    const host = drawingHost();
    return host ? Array.from(host.querySelectorAll('path.drawn-line')) : [];
  }

  function layerSelector(layerId) {
    return '[data-layer="' + CSS.escape(String(layerId)) + '"]';
  }

  function notesOf(layerId) {
    const content = boardContent();
    return content ? Array.from(content.querySelectorAll('.note' + layerSelector(layerId))) : [];
  }

  function strokesOf(layerId) {
    const host = drawingHost();
    return host ? Array.from(host.querySelectorAll('path.drawn-line' + layerSelector(layerId))) : [];
  }

  function itemsOf(layerId) {
    return { notes: notesOf(layerId), strokes: strokesOf(layerId) };
  }

  // Data attributes are read and written with getAttribute and setAttribute throughout: the
  // first use of `dataset` on an element builds its map, and a read through it brings every
  // attribute up to date, which serialises the inline style whenever it changed since — while a
  // board is opened, every note's style has just been written.
  function tagNumber(value) {
    if (value === undefined || value === null || value === '') return NaN;
    const n = Number(value);
    return Number.isFinite(n) ? n : NaN;
  }

  function clampOffset(n) {
    return Math.min(NOTE_MAX_OFFSET, Math.max(0, Math.round(n)));
  }

  function nextNoteOffset(layerId, except) {
    let max = -1;
    let count = 0;
    for (const note of notesOf(layerId)) {
      if (note === except) continue;
      count++;
      let off = tagNumber(note.getAttribute('data-layer-offset'));
      if (Number.isNaN(off)) {
        const z = tagNumber(note.style.zIndex);
        off = Number.isNaN(z) ? -1 : z % Z_INDEX_PER_LAYER;
      }
      if (off > max) max = off;
    }
    if (count === 0) return FIRST_NOTE_OFFSET;
    if (max >= 0 && max <= NOTE_MAX_OFFSET - 1) return max + 1;
    return Math.min(count, NOTE_MAX_OFFSET);
  }

  function noteOffset(note) {
    let off = tagNumber(note.getAttribute('data-layer-offset'));
    if (Number.isNaN(off)) {
      const z = tagNumber(note.style.zIndex);
      off = Number.isNaN(z) ? NaN : z % Z_INDEX_PER_LAYER;
    }
    if (Number.isNaN(off)) off = nextNoteOffset(note.getAttribute('data-layer'), note);
    off = clampOffset(off);
    // Written only when it differs: every write is a change of attribute that observers and
    // style invalidation hear of, thousands of times in a pass over the board.
    if (note.getAttribute('data-layer-offset') !== String(off)) note.setAttribute('data-layer-offset', String(off));
    return off;
  }

  function noteStackValue(layer, note) {
    const offset = note.classList.contains('frame-note') ? FRAME_NOTE_OFFSET : noteOffset(note);
    return layer.order * Z_INDEX_PER_LAYER + offset;
  }

  /** Writes a note's stacking value from its layer again (a note that became a frame, say). */
  function restackNote(itemId) {
    const el = typeof itemId === 'string' ? document.getElementById(itemId) : itemId;
    if (!isNote(el)) return false;
    const layer = layerById(el.getAttribute('data-layer')) || defaultLayer();
    if (!layer) return false;
    el.style.zIndex = String(noteStackValue(layer, el));
    return true;
  }

  function nextStrokeOrder(layerId, except) {
    let max = -1;
    let count = 0;
    for (const s of strokesOf(layerId)) {
      if (s === except) continue;
      count++;
      const o = tagNumber(s.getAttribute('data-layer-order'));
      if (!Number.isNaN(o) && o > max) max = o;
    }
    return max >= 0 ? max + 1 : count;
  }

  function getPathOrder(itemId) {
    const el = document.getElementById(itemId);
    const o = el ? tagNumber(el.getAttribute('data-layer-order')) : NaN;
    return Number.isNaN(o) ? 0 : o;
  }

  // Writes only what changes: a rewrite of the same value still restyles the item.
  function applyLook(el, layer) {
    if (el.classList.contains('layer-hidden') === layer.visible) el.classList.toggle('layer-hidden', !layer.visible);
    const opacity = layer.opacity >= 100 ? '' : String(layer.opacity / 100);
    if (el.style.opacity !== opacity) el.style.opacity = opacity;
  }

  function applyLayerLookToItems(layer) {
    const items = itemsOf(layer.id);
    items.notes.forEach((n) => applyLook(n, layer));
    items.strokes.forEach((s) => applyLook(s, layer));
  }

  // ---- drawing surfaces -------------------------------------------------------------------------

  function hostIsSingleSurface(host) {
    return host && host.namespaceURI === SVG_NS && host.tagName.toLowerCase() === 'svg';
  }

  // Surfaces by layer id; the host may also hold strokes of older documents, so it is not searched
  // on every look-up.
  const surfaceCache = new Map();

  function surfaceOf(host, layerId) {
    const cached = surfaceCache.get(layerId);
    if (cached && cached.parentNode === host) return cached;
    surfaceCache.delete(layerId);
    for (const child of host.children) {
      if (child.classList && child.classList.contains('drawing-sublayer') && child.getAttribute('data-layer-svg') === layerId) {
        surfaceCache.set(layerId, child);
        return child;
      }
    }
    return null;
  }

  function surfaceZ(layer) {
    return layer.order * Z_INDEX_PER_LAYER + ANNOTATION_BAND_OFFSET;
  }

  function placeSurface(host, surface, layer) {
    let before = null;
    for (const child of host.children) {
      if (child === surface || !child.classList || !child.classList.contains('drawing-sublayer')) continue;
      const other = layerById(child.getAttribute('data-layer-svg'));
      if (other && other.order > layer.order) {
        before = child;
        break;
      }
    }
    if (surface.nextSibling !== before || surface.parentNode !== host) host.insertBefore(surface, before);
  }

  function getDrawingSurface(layerId) {
    const host = drawingHost();
    if (!host) return null;
    if (hostIsSingleSurface(host)) return host;
    let layer = layerId ? layerById(layerId) : null;
    if (!layer) layer = getActiveLayer();
    if (!layer) return host;
    let surface = surfaceOf(host, layer.id);
    if (!surface) {
      surface = document.createElementNS(SVG_NS, 'svg');
      surface.setAttribute('class', 'drawing-sublayer');
      surface.setAttribute('data-layer-svg', layer.id);
      const w = host.getAttribute('width') || BOARD_SIZE;
      const h = host.getAttribute('height') || BOARD_SIZE;
      surface.setAttribute('width', w);
      surface.setAttribute('height', h);
      surface.style.zIndex = String(surfaceZ(layer));
      placeSurface(host, surface, layer);
      surfaceCache.set(layer.id, surface);
    }
    return surface;
  }

  function refreshSurfaces() {
    const host = drawingHost();
    if (!host || hostIsSingleSurface(host)) return;
    for (const child of Array.from(host.children)) {
      if (!child.classList || !child.classList.contains('drawing-sublayer')) continue;
      const layer = layerById(child.getAttribute('data-layer-svg'));
      if (!layer) {
        if (!child.querySelector('path')) child.remove();
        continue;
      }
      child.style.zIndex = String(surfaceZ(layer));
    }
    for (const layer of getLayersSorted(false)) {
      const s = surfaceOf(host, layer.id);
      if (s) placeSurface(host, s, layer);
    }
  }

  // ---- stroke order watch -----------------------------------------------------------------------
  // A full re-sort leaves every layer's strokes in its own surface, numbered 0 … n − 1 in document
  // order. A watch on the drawing host folds every later change into one flag: appending a stroke
  // after the last one of its layer with the next number, or removing a layer's last stroke, keeps
  // that state; anything else (a stroke inserted lower, moved, re-tagged) clears it. While the flag
  // holds, a stroke that ends up last in its layer is already where a re-sort would put it, so
  // assigning it needs no pass over the whole board.

  let orderWatch = null;
  let watchedHost = null;
  let strokeOrderSorted = false;

  function isSurface(node) {
    return !!node && node.namespaceURI === SVG_NS && node.classList && node.classList.contains('drawing-sublayer');
  }

  function nextStrokeSibling(node) {
    let n = node ? node.nextElementSibling : null;
    while (n && !isStroke(n)) n = n.nextElementSibling;
    return n;
  }

  function previousStrokeSibling(node) {
    let n = node ? node.previousElementSibling : null;
    while (n && !isStroke(n)) n = n.previousElementSibling;
    return n;
  }

  /** Whether a stroke sits last in its own layer's surface with the number after its predecessor's. */
  function isPlacedLast(el) {
    if (!isStroke(el) || !el.isConnected) return false;
    const surface = el.parentNode;
    const layer = layerById(el.getAttribute('data-layer'));
    if (!layer || !isSurface(surface) || surface.getAttribute('data-layer-svg') !== layer.id) return false;
    if (nextStrokeSibling(el)) return false;
    const order = tagNumber(el.getAttribute('data-layer-order'));
    const prev = previousStrokeSibling(el);
    if (!prev) return order === 0;
    return prev.getAttribute('data-layer') === layer.id && tagNumber(prev.getAttribute('data-layer-order')) + 1 === order;
  }

  function holdsStroke(node) {
    if (isStroke(node)) return true;
    return !!(node && node.nodeType === 1 && typeof node.querySelector === 'function' && node.querySelector('path.drawn-line'));
  }

  // A container added to the host (a layer's new surface) keeps the sorted state when it holds no
  // stroke, or only the one stroke appended to it since.
  function addedContainerKeepsOrder(node) {
    if (!node || node.nodeType !== 1 || typeof node.querySelectorAll !== 'function') return true;
    const strokes = node.querySelectorAll('path.drawn-line');
    return strokes.length === 0 || (strokes.length === 1 && isPlacedLast(strokes[0]));
  }

  function foldOrderRecords(records) {
    if (!strokeOrderSorted) return;
    for (const r of records) {
      if (r.type === 'attributes') {
        if (isStroke(r.target) && !isPlacedLast(r.target)) strokeOrderSorted = false;
      } else {
        for (const node of r.addedNodes) {
          if (isStroke(node) ? !isPlacedLast(node) : !addedContainerKeepsOrder(node)) strokeOrderSorted = false;
        }
        for (const node of r.removedNodes) {
          if (isStroke(node) ? !!(r.nextSibling && (isStroke(r.nextSibling) || nextStrokeSibling(r.nextSibling))) : holdsStroke(node)) strokeOrderSorted = false;
        }
      }
      if (!strokeOrderSorted) return;
    }
  }

  function ensureOrderWatch() {
    const host = drawingHost();
    if (!host || typeof MutationObserver !== 'function') return null;
    if (orderWatch && watchedHost === host) return orderWatch;
    if (orderWatch) orderWatch.disconnect();
    orderWatch = new MutationObserver(foldOrderRecords);
    orderWatch.observe(host, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-layer', 'data-layer-order'] });
    watchedHost = host;
    strokeOrderSorted = false;
    return orderWatch;
  }

  /** Whether every layer's strokes are still in their re-sorted state (see above). */
  function isStrokeOrderSorted() {
    if (!orderWatch || watchedHost !== drawingHost()) return false;
    foldOrderRecords(orderWatch.takeRecords());
    return strokeOrderSorted;
  }

  function markStrokeOrderSorted() {
    const watch = ensureOrderWatch();
    if (!watch) return;
    watch.takeRecords();
    strokeOrderSorted = true;
  }

  function resortStrokes() {
    stats.strokeResorts++;
    const strokes = allStrokes();
    const def = defaultLayer();
    const decorated = strokes.map((el, index) => {
      const layer = layerById(el.getAttribute('data-layer')) || def;
      return { el, index, layer, layerOrder: layer ? layer.order : 0, order: tagNumber(el.getAttribute('data-layer-order')) };
    });
    decorated.sort((a, b) => {
      if (a.layerOrder !== b.layerOrder) return a.layerOrder - b.layerOrder;
      if (!Number.isNaN(a.order) && !Number.isNaN(b.order) && a.order !== b.order) return a.order - b.order;
      return a.index - b.index;
    });
    const counters = new Map();
    const lastIn = new Map(); // surface → the stroke placed last in it
    const surfaces = new Map();
    for (const d of decorated) {
      const key0 = d.layer ? d.layer.id : '';
      let surface = surfaces.get(key0);
      if (surface === undefined) {
        surface = d.layer ? getDrawingSurface(d.layer.id) : drawingHost();
        surfaces.set(key0, surface);
      }
      if (surface) {
        // Strokes already in place are left alone: moving nodes is what makes a re-sort costly.
        const prev = lastIn.has(surface) ? lastIn.get(surface) : null;
        let expected = prev ? prev.nextElementSibling : surface.firstElementChild;
        while (expected && !(expected.classList && expected.classList.contains('drawn-line'))) expected = expected.nextElementSibling;
        if (d.el.parentNode !== surface || expected !== d.el) {
          if (prev) prev.after(d.el);
          else surface.insertBefore(d.el, surface.firstChild);
        }
        lastIn.set(surface, d.el);
      }
      const key = d.layer ? d.layer.id : '';
      const n = counters.get(key) || 0;
      counters.set(key, n + 1);
      if (d.el.getAttribute('data-layer-order') !== String(n)) d.el.setAttribute('data-layer-order', String(n));
    }
    refreshSurfaces();
    if (!hostIsSingleSurface(drawingHost())) markStrokeOrderSorted();
  }

  // ---- assignment -------------------------------------------------------------------------------

  function markDirty() {
    if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { console.warn(TAG + ' markProjectDirty failed:', e); }
    } else if (typeof state === 'object' && state) {
      state.isProjectDirty = true;
    }
  }

  function bulkNextOffset(layer, el) {
    if (!bulkOffsets) bulkOffsets = new Map();
    let next = bulkOffsets.get(layer.id);
    if (next === undefined) next = nextNoteOffset(layer.id, el);
    bulkOffsets.set(layer.id, Math.min(NOTE_MAX_OFFSET, next + 1));
    return Math.min(NOTE_MAX_OFFSET, next);
  }

  function bulkNextOrder(layer, el) {
    if (!bulkOrders) bulkOrders = new Map();
    let next = bulkOrders.get(layer.id);
    if (next === undefined) next = nextStrokeOrder(layer.id, el);
    bulkOrders.set(layer.id, next + 1);
    return next;
  }

  function assignToLayer(itemId, layerId, options) {
    const opts = options || {};
    const el = typeof itemId === 'string' ? document.getElementById(itemId) : itemId;
    if (!el || !(isNote(el) || isStroke(el))) return false;
    const target = layerById(layerId) || getActiveLayer();
    if (!target) return false;
    const sameLayer = el.getAttribute('data-layer') === target.id;
    el.setAttribute('data-layer', target.id);
    if (isStroke(el)) {
      const hasOrder = !Number.isNaN(tagNumber(el.getAttribute('data-layer-order')));
      if (!(opts.preservePathOrder && hasOrder && sameLayer)) {
        el.setAttribute('data-layer-order', String(bulkDepth > 0 ? bulkNextOrder(target, el) : nextStrokeOrder(target.id, el)));
      }
      const surface = getDrawingSurface(target.id);
      if (surface && el.parentNode !== surface) surface.appendChild(el);
    } else {
      const hasOffset = !Number.isNaN(tagNumber(el.getAttribute('data-layer-offset')));
      if (!(opts.preserveNoteOffset && hasOffset && sameLayer)) {
        el.setAttribute('data-layer-offset', String(bulkDepth > 0 ? bulkNextOffset(target, el) : nextNoteOffset(target.id, el)));
      }
      el.style.zIndex = String(noteStackValue(target, el));
    }
    if (bulkDepth > 0) {
      applyLook(el, target);
      if (isStroke(el)) bulkResortPending = true;
    } else if (isStroke(el) && isStrokeOrderSorted() && isPlacedLast(el)) {
      // Already where a full re-sort would put it; the rest of the layer has its look already.
      stats.appendsInPlace++;
      applyLook(el, target);
    } else {
      applyLayerLookToItems(target);
      resortStrokes();
    }
    if (opts.markDirty !== false) markDirty();
    return true;
  }

  function assignToActiveLayer(itemId, options) {
    const active = getActiveLayer();
    return assignToLayer(itemId, active ? active.id : null, options);
  }

  function beginBulkAssign() {
    bulkDepth++;
  }

  function endBulkAssign() {
    if (bulkDepth <= 0) return;
    bulkDepth--;
    if (bulkDepth > 0) return;
    bulkOffsets = null;
    bulkOrders = null;
    if (bulkResortPending) {
      bulkResortPending = false;
      resortStrokes();
    }
  }

  // The pass over every item, one step per item, so that it can also run in slices.
  // An item without a known layer joins the default one.
  function layerOfOrDefault(el, def) {
    const layer = layerById(el.getAttribute('data-layer'));
    if (layer) return layer;
    el.setAttribute('data-layer', def.id);
    return def;
  }

  // The strokes are sorted again unless nothing changed their order since the last sort (a
  // board just opened was sorted when its batch of assignments closed); the layers' surfaces
  // are stacked again either way.
  function* zIndexSteps() {
    const def = defaultLayer();
    if (!def) return;
    for (const note of allNotes()) {
      const layer = layerOfOrDefault(note, def);
      const z = String(noteStackValue(layer, note));
      if (note.style.zIndex !== z) note.style.zIndex = z;
      applyLook(note, layer);
      yield;
    }
    for (const s of allStrokes()) {
      applyLook(s, layerOfOrDefault(s, def));
      yield;
    }
    if (!isStrokeOrderSorted()) resortStrokes();
    else refreshSurfaces();
  }

  function recalculateAllZIndexes() {
    for (const step of zIndexSteps()) void step;
  }

  /**
   * The same pass in slices of about `sliceMs` of work, awaiting `nextFrame()` between them: on
   * a board of thousands of items being opened behind its cover, the pass alone would hold one
   * frame for over 100 ms. `isDue`, when given, tells when a slice is spent instead (the clock of
   * the work this pass is part of, which `nextFrame` then restarts).
   */
  async function recalculateAllZIndexesInSlices(nextFrame, sliceMs = 10, isDue) {
    let start = performance.now();
    const due = typeof isDue === 'function' ? isDue : () => performance.now() - start >= sliceMs;
    let n = 0;
    // A step takes a microsecond or two: the clock is read every eighth.
    for (const step of zIndexSteps()) {
      void step;
      if ((++n & 7) !== 0 || !due()) continue;
      await nextFrame();
      start = performance.now();
    }
  }

  // ---- selection rule ---------------------------------------------------------------------------

  /** Whether an item may be selected: never on a hidden layer, only on the active one unless all are shown. */
  function isItemSelectable(itemOrId) {
    const el = typeof itemOrId === 'string' ? document.getElementById(itemOrId) : itemOrId;
    if (!el || !el.dataset) return false;
    const layer = layerById(el.getAttribute('data-layer')) || defaultLayer();
    if (!layer) return true;
    if (!layer.visible) return false;
    if (!isAllLayerActive() && layerById(activeLayerId) && layer.id !== activeLayerId) return false;
    return true;
  }

  // ---- publishing -------------------------------------------------------------------------------

  function cloudProjectId() {
    try {
      const ch = window.CollabChannel;
      if (ch && typeof ch.getProjectId === 'function') {
        const id = ch.getProjectId();
        if (id) return id;
      }
      const cs = window.CloudState;
      const project = cs && cs.currentCloudProject;
      return project && project.id ? project.id : null;
    } catch (e) {
      return null;
    }
  }

  function collabLive() {
    try {
      return !!(window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  function copyLayers() {
    return layers.map((l) => ({ id: l.id, name: l.name, visible: l.visible, opacity: l.opacity, locked: l.locked, order: l.order }));
  }

  function publish(isLoad) {
    if (typeof state === 'object' && state) {
      state.layers = copyLayers();
      state.activeLayerId = activeLayerId;
    }
    if (applyingRemote) return;
    const record = { layers: copyLayers(), activeLayerId: activeLayerId };
    try {
      if (cloudProjectId() && window.CollabSync && typeof CollabSync.save === 'function') {
        CollabSync.save('project-layers', 'layers', record, 0);
      }
      if (!isLoad && collabLive() && window.CollabBroadcast && typeof CollabBroadcast.create === 'function') {
        CollabBroadcast.create('project-layers', 'layers', record);
      }
    } catch (e) {
      console.warn(TAG + ' Publishing layers failed:', e);
    }
  }

  function changed(options) {
    const opts = options || {};
    if (opts.recalc !== false) recalculateAllZIndexes();
    publish(false);
    renderPanel();
    if (opts.dirty !== false) markDirty();
  }

  // ---- operations -------------------------------------------------------------------------------

  function init() {
    try {
      layers = normalizeLayers(typeof state === 'object' && state ? state.layers : []);
      const stored = typeof state === 'object' && state ? state.activeLayerId : null;
      if (stored === null || stored === undefined || stored === '') activeLayerId = ALL_LAYER_ID;
      else if (stored === ALL_LAYER_ID || layerById(stored)) activeLayerId = stored;
      else activeLayerId = getDefaultLayerId();
      ensurePanel();
      renderPanel();
      publish(true);
      recalculateAllZIndexes();
      console.log(TAG + ' Initialized with', layers.length, 'layers');
    } catch (e) {
      console.error(TAG + ' Initialisation failed:', e);
    }
  }

  function selectLayer(id) {
    if (id !== ALL_LAYER_ID && !layerById(id)) return false;
    activeLayerId = id;
    publish(false);
    renderPanel();
    return true;
  }

  function addLayer(name) {
    const top = layers.reduce((m, l) => Math.max(m, l.order), -1);
    const rec = {
      id: freshLayerId(),
      name: name === undefined || name === null || name === '' ? 'Layer ' + (layers.length + 1) : sanitizeLayerName(name),
      visible: true,
      opacity: 100,
      locked: false,
      order: top + 1,
    };
    layers.push(rec);
    activeLayerId = rec.id;
    changed();
    return rec.id;
  }

  function deleteLayer(id) {
    const layer = layerById(id);
    if (!layer || layers.length <= 1) return false;
    layers.splice(layers.indexOf(layer), 1);
    renumber();
    const def = defaultLayer();
    const items = itemsOf(id);
    beginBulkAssign();
    try {
      for (const el of items.notes.concat(items.strokes)) assignToLayer(el, def.id, { markDirty: false });
    } finally {
      endBulkAssign();
    }
    if (activeLayerId === id) activeLayerId = def.id;
    changed();
    return true;
  }

  function deleteActiveLayer() {
    const active = getActiveLayer();
    return active ? deleteLayer(active.id) : false;
  }

  function swapWithNeighbour(id, direction) {
    const sorted = getLayersSorted(true);
    const at = sorted.findIndex((l) => l.id === id);
    const other = sorted[at + direction];
    if (at === -1 || !other) return false;
    const tmp = sorted[at].order;
    sorted[at].order = other.order;
    other.order = tmp;
    renumber();
    changed();
    return true;
  }

  function moveLayerUp(id) {
    return swapWithNeighbour(id, -1);
  }

  function moveLayerDown(id) {
    return swapWithNeighbour(id, 1);
  }

  /** Moves a layer to another layer's place in the top-first list (dropping one row onto another). */
  function moveLayerTo(sourceId, targetId) {
    if (sourceId === targetId) return false;
    const sorted = getLayersSorted(true);
    const from = sorted.findIndex((l) => l.id === sourceId);
    const to = sorted.findIndex((l) => l.id === targetId);
    if (from === -1 || to === -1) return false;
    const [moved] = sorted.splice(from, 1);
    sorted.splice(to, 0, moved);
    sorted.forEach((l, i) => { l.order = sorted.length - 1 - i; });
    renumber();
    changed();
    return true;
  }

  function toggleVisibility(id) {
    const layer = layerById(id);
    if (!layer) return false;
    layer.visible = !layer.visible;
    applyLayerLookToItems(layer);
    if (!layer.visible && typeof state === 'object' && state && Array.isArray(state.selectedIds)) {
      const hidden = state.selectedIds.filter((sid) => {
        const el = document.getElementById(sid);
        return el && el.getAttribute('data-layer') === id;
      });
      if (hidden.length && typeof window.deselectNote === 'function') {
        try { window.deselectNote(); } catch (e) { console.warn(TAG + ' Clearing the selection failed:', e); }
      }
    }
    changed({ recalc: false });
    return true;
  }

  function setOpacity(id, percent) {
    const layer = layerById(id);
    if (!layer) return false;
    layer.opacity = percentOf(percent);
    applyLayerLookToItems(layer);
    changed({ recalc: false });
    return true;
  }

  function stepOpacity(id, delta) {
    const layer = layerById(id);
    if (!layer) return false;
    return setOpacity(id, layer.opacity + (Number(delta) || 0));
  }

  function renameLayer(id, name) {
    const layer = layerById(id);
    if (!layer) return false;
    layer.name = sanitizeLayerName(name);
    changed({ recalc: false });
    return true;
  }

  function applyRemoteLayers(data) {
    if (!data || typeof data !== 'object') return false;
    applyingRemote = true;
    try {
      if (Array.isArray(data.layers) && typeof state === 'object' && state) state.layers = data.layers;
      if (typeof data.activeLayerId === 'string' && data.activeLayerId && typeof state === 'object' && state) state.activeLayerId = data.activeLayerId;
      init();
    } finally {
      applyingRemote = false;
    }
    return true;
  }

  // ---- panel ------------------------------------------------------------------------------------

  let panel = null;
  let listEl = null;
  let countEl = null;
  let renaming = null;

  const EYE_OPEN = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z"/><circle cx="12" cy="12" r="3"/></svg>';
  const EYE_SHUT = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 3l18 18"/><path d="M10.6 5.1A10.7 10.7 0 0 1 12 5c7 0 11 7 11 7a17 17 0 0 1-3.2 3.9M6.6 6.6C3 8.6 1 12 1 12s4 7 11 7a10 10 0 0 0 5.4-1.6"/></svg>';
  const CHEVRON = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 15l6-6 6 6"/></svg>';

  function button(cls, title, html, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.title = title;
    b.setAttribute('aria-label', title);
    b.innerHTML = html;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick(e);
    });
    return b;
  }

  function ensurePanel() {
    if (panel && panel.isConnected) return panel;
    panel = document.getElementById('layer-panel');
    if (!panel) {
      panel = document.createElement('div');
      panel.id = 'layer-panel';
      document.body.appendChild(panel);
    }
    panel.className = 'layer-panel board-chrome' + (panelExpanded ? ' expanded' : ' collapsed');
    panel.innerHTML = '';
    const header = document.createElement('div');
    header.className = 'layer-panel-header';
    const title = document.createElement('span');
    title.className = 'layer-panel-title';
    title.textContent = 'Layers';
    countEl = document.createElement('span');
    countEl.className = 'layer-panel-count';
    const actions = document.createElement('span');
    actions.className = 'layer-panel-actions';
    actions.appendChild(button('layer-add-btn', 'New Layer', '+', () => addLayer()));
    actions.appendChild(button('layer-delete-active-btn', 'Delete Layer', '&#x2212;', () => deleteActiveLayer()));
    const chevron = button('layer-panel-chevron', 'Collapse', CHEVRON, () => toggle());
    title.addEventListener('click', () => toggle());
    countEl.addEventListener('click', () => toggle());
    header.append(title, countEl, actions, chevron);
    listEl = document.createElement('div');
    listEl.className = 'layer-list';
    listEl.setAttribute('role', 'listbox');
    listEl.setAttribute('aria-label', 'Layers');
    panel.append(header, listEl);
    return panel;
  }

  function toggle(force) {
    panelExpanded = typeof force === 'boolean' ? force : !panelExpanded;
    if (!panel) ensurePanel();
    panel.classList.toggle('expanded', panelExpanded);
    panel.classList.toggle('collapsed', !panelExpanded);
    const chevron = panel.querySelector('.layer-panel-chevron');
    if (chevron) chevron.title = panelExpanded ? 'Collapse' : 'Expand';
    return panelExpanded;
  }

  function rowFor(layer, sorted) {
    const row = document.createElement('div');
    row.className = 'layer-row' + (activeLayerId === layer.id ? ' active' : '') + (layer.visible ? '' : ' is-hidden');
    row.setAttribute('data-layer-id', layer.id);
    row.draggable = true;
    row.setAttribute('role', 'option');
    row.setAttribute('aria-selected', String(activeLayerId === layer.id));
    const multi = layers.length > 1;
    row.appendChild(button('layer-vis-btn', layer.visible ? 'Hide' : 'Show', layer.visible ? EYE_OPEN : EYE_SHUT, () => toggleVisibility(layer.id)));
    const name = document.createElement('span');
    name.className = 'layer-name';
    name.textContent = layer.name;
    name.title = layer.name;
    name.addEventListener('dblclick', (e) => {
      e.stopPropagation();
      startRename(layer.id);
    });
    row.appendChild(name);
    if (multi) {
      const at = sorted.indexOf(layer);
      const up = button('layer-move-up', 'Move Up', '&#x25B2;', () => moveLayerUp(layer.id));
      const down = button('layer-move-down', 'Move Down', '&#x25BC;', () => moveLayerDown(layer.id));
      up.disabled = at === 0;
      down.disabled = at === sorted.length - 1;
      row.append(up, down);
    }
    const op = document.createElement('span');
    op.className = 'layer-opacity';
    const input = document.createElement('input');
    input.type = 'number';
    input.min = '0';
    input.max = '100';
    input.step = '1';
    input.className = 'layer-opacity-input';
    input.value = String(layer.opacity);
    input.title = 'Opacity';
    input.setAttribute('aria-label', 'Opacity of ' + layer.name);
    input.addEventListener('click', (e) => e.stopPropagation());
    input.addEventListener('change', () => setOpacity(layer.id, input.value));
    op.append(
      button('layer-opacity-down', 'Less opaque', '&#x2212;', () => stepOpacity(layer.id, -OPACITY_STEP)),
      input,
      button('layer-opacity-up', 'More opaque', '+', () => stepOpacity(layer.id, OPACITY_STEP)),
    );
    row.appendChild(op);
    if (multi) row.appendChild(button('layer-delete-btn', 'Delete Layer', '&#x2715;', () => deleteLayer(layer.id)));
    row.addEventListener('click', () => selectLayer(layer.id));
    row.addEventListener('dragstart', (e) => onDragStart(e, layer.id));
    row.addEventListener('dragover', onDragOver);
    row.addEventListener('dragleave', () => row.classList.remove('drag-over'));
    row.addEventListener('drop', (e) => onDrop(e, layer.id));
    row.addEventListener('dragend', onDragEnd);
    return row;
  }

  function renderPanel() {
    if (!panel || !panel.isConnected) {
      if (!document.body) return;
      ensurePanel();
    }
    countEl.textContent = '(' + layers.length + ')';
    const del = panel.querySelector('.layer-delete-active-btn');
    if (del) del.disabled = layers.length <= 1;
    listEl.innerHTML = '';
    const all = document.createElement('div');
    all.className = 'layer-row layer-row-all' + (isAllLayerActive() ? ' active' : '');
    all.setAttribute('data-layer-id', ALL_LAYER_ID);
    all.setAttribute('role', 'option');
    all.setAttribute('aria-selected', String(isAllLayerActive()));
    const allName = document.createElement('span');
    allName.className = 'layer-name';
    allName.textContent = 'All Layers';
    all.appendChild(allName);
    all.addEventListener('click', () => selectLayer(ALL_LAYER_ID));
    listEl.appendChild(all);
    const sorted = getLayersSorted(true);
    for (const layer of sorted) listEl.appendChild(rowFor(layer, sorted));
  }

  function startRename(id) {
    const layer = layerById(id);
    if (!layer || !listEl) return false;
    if (!panelExpanded) toggle(true);
    const row = listEl.querySelector('.layer-row[data-layer-id="' + CSS.escape(id) + '"]');
    const name = row && row.querySelector('.layer-name');
    if (!name) return false;
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'layer-rename-input';
    field.value = layer.name;
    field.maxLength = 400;
    renaming = { id, done: false };
    const session = renaming;
    const finish = (commit) => {
      if (session.done) return;
      session.done = true;
      renaming = null;
      if (commit) renameLayer(id, field.value);
      else renderPanel();
    };
    field.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      }
    });
    field.addEventListener('blur', () => finish(true));
    field.addEventListener('click', (e) => e.stopPropagation());
    row.draggable = false;
    name.replaceWith(field);
    field.focus();
    field.select();
    return true;
  }

  function onDragStart(e, id) {
    dragSourceId = id;
    try {
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', id);
    } catch (err) { /* some engines refuse data on synthetic drags; the id is kept here */ }
    e.currentTarget.classList.add('dragging');
  }

  function onDragOver(e) {
    if (!dragSourceId) return;
    e.preventDefault();
    try { e.dataTransfer.dropEffect = 'move'; } catch (err) { /* read-only in some phases */ }
    e.currentTarget.classList.add('drag-over');
  }

  function onDrop(e, targetId) {
    e.preventDefault();
    e.stopPropagation();
    const source = dragSourceId;
    dragSourceId = null;
    if (source && source !== targetId) moveLayerTo(source, targetId);
    else renderPanel();
  }

  function onDragEnd() {
    dragSourceId = null;
    if (listEl) listEl.querySelectorAll('.dragging, .drag-over').forEach((r) => r.classList.remove('dragging', 'drag-over'));
  }

  // ---- start ------------------------------------------------------------------------------------

  window.LayerPanel = {
    ALL_LAYER_ID,
    Z_INDEX_PER_LAYER,
    ANNOTATION_BAND_OFFSET,
    NOTE_MAX_OFFSET,
    init,
    normalizeLayers,
    getLayers,
    getLayersSorted,
    getActiveLayer,
    getDefaultLayerId,
    isAllLayerActive,
    selectLayer,
    addLayer,
    deleteLayer,
    deleteActiveLayer,
    moveLayerUp,
    moveLayerDown,
    moveLayerTo,
    toggleVisibility,
    setOpacity,
    stepOpacity,
    renameLayer,
    assignToLayer,
    assignToActiveLayer,
    beginBulkAssign,
    endBulkAssign,
    getPathOrder,
    getDrawingSurface,
    recalculateAllZIndexes,
    recalculateAllZIndexesInSlices,
    restackNote,
    isItemSelectable,
    applyRemoteLayers,
    toggle,
    startRename,
    handleDragStart: onDragStart,
    handleDragOver: onDragOver,
    handleDrop: onDrop,
    handleDragEnd: onDragEnd,
    getStats: () => ({ strokeResorts: stats.strokeResorts, appendsInPlace: stats.appendsInPlace, bulkDepth }),
    /** Whether assignments are being batched (they then need no other item of the board). */
    isBulkAssigning: () => bulkDepth > 0,
    isStrokeOrderSorted,
  };
  window.getDrawingSurface = getDrawingSurface;

  // Items may be created before the panel's own start (a restore in the address); records exist
  // from the first moment so that those assignments find their layer.
  layers = normalizeLayers(typeof state === 'object' && state ? state.layers : []);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init, { once: true });
  else init();
})();
