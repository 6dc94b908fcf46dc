// Turns project data back into a live board: view, page layout, resources, layers, notes,
// strokes, history, fonts and connections. Every record is repaired or skipped on the way in
// (project-records.js); `restoreProjectState.__sanitizedMutationsDetected` tells the caller
// whether any repair changed something, so that the repaired form gets saved.
//
// Large boards are built in slices of about 10 ms per frame behind a progress cover, so the
// window keeps painting while a big project opens.

(function () {
  'use strict';

  const TAG = '[IO]';
  const CHUNK_THRESHOLD = 120;
  const THEMES = ['light', 'dark', 'midnight', 'amoled', 'high-contrast', 'sepia', 'neon', 'blush', 'mint'];
  const MIN_SCALE = 0.25;
  const MAX_SCALE = 5;

  function R() {
    return window.ProjectRecords;
  }

  function sec() {
    return window.NoteSecurity || null;
  }

  function board(name) {
    return typeof getBoardElement === 'function' ? getBoardElement(name) : null;
  }

  function isRecord(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  const call = (name, ...args) => callIfPresent(TAG, name, ...args);

  // ---- view ---------------------------------------------------------------------------------

  /** The zoom a stored scale asks for, or null to keep the current one; `bad` when it was damaged. */
  function storedScale(value) {
    if (value === undefined || value === null || value === 0) return { scale: null, bad: false };
    if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return { scale: null, bad: true };
    const clamped = Math.min(MAX_SCALE, Math.max(MIN_SCALE, value));
    return { scale: clamped, bad: clamped !== value };
  }

  function applyZoom(scale) {
    if (typeof window.applyCanvasZoom === 'function') {
      try {
        window.applyCanvasZoom(scale);
        return;
      } catch (e) {
        console.warn(TAG + ' applyCanvasZoom failed:', e);
      }
    }
    state.scale = scale;
    const content = board('content');
    if (content) content.style.transform = 'scale(' + scale + ')';
  }

  function whenLaidOut(fn) {
    const viewport = board('viewport');
    if (viewport && viewport.clientWidth && viewport.clientHeight) fn();
    else requestAnimationFrame(fn);
  }

  function applyView(x, y) {
    whenLaidOut(() => {
      const viewport = board('viewport');
      if (!viewport) return;
      viewport.scrollLeft = x;
      viewport.scrollTop = y;
      state.scrollStart = { x: viewport.scrollLeft, y: viewport.scrollTop };
    });
  }

  function restoreView(settings, repairs) {
    if (Object.prototype.hasOwnProperty.call(settings, 'scale')) {
      const s = storedScale(settings.scale);
      if (s.bad) {
        console.warn(TAG + ' Ignoring stored zoom', settings.scale);
        repairs.count++;
      }
      if (s.scale !== null) applyZoom(s.scale);
    }
    const x = R().finiteNumber(settings.viewX);
    const y = R().finiteNumber(settings.viewY);
    // Absent offsets, or the legacy (0, 0) that parks the user at the board's corner, centre.
    if (x !== null && y !== null && !(x === 0 && y === 0)) applyView(x, y);
    else whenLaidOut(() => call('centerCanvasView'));
    if (settings.backgroundColor !== undefined && settings.backgroundColor !== null) {
      state.sharedBackgroundColor = R().toLayoutColor(settings.backgroundColor, '#f4f4f5');
    }
  }

  function restoreLegacySettings(settings, repairs) {
    if (settings.bgPattern !== undefined) state.bgPattern = typeof settings.bgPattern === 'string' ? settings.bgPattern.slice(0, 200) : settings.bgPattern;
    const theme = typeof settings.theme === 'string' && settings.theme.trim() ? settings.theme.trim() : (state.theme || 'light');
    if (THEMES.indexOf(theme) !== -1) {
      state.theme = theme;
      if (typeof window.applyTheme === 'function') call('applyTheme', theme);
      else {
        const root = document.documentElement;
        for (const t of THEMES) root.classList.remove(t + '-mode');
        if (theme !== 'light') root.classList.add(theme + '-mode');
      }
    }
    const s = storedScale(settings.scale === undefined ? 1 : settings.scale);
    if (s.bad) repairs.count++;
    applyZoom(s.scale === null ? 1 : s.scale);
    const pan = isRecord(settings.panOffset) ? settings.panOffset : {};
    const px = R().finiteNumber(pan.x);
    const py = R().finiteNumber(pan.y);
    state.panOffset = { x: px === null ? 0 : px, y: py === null ? 0 : py };
    applyView(state.panOffset.x, state.panOffset.y);
    state.showStats = settings.showStats === true;
    if (state.showStats) call('togglePerfStats', true);
    if (settings.extendedMaxSize === true) state.extendedMaxSize = true;
  }

  // ---- resources ----------------------------------------------------------------------------

  function installResources(project, repairs) {
    const map = project.resources;
    if (!isRecord(map) || map === state.resources) return;
    repairs.count += R().prepareResources(project);
    state.resources = project.resources;
    if (window.ResourceManager && typeof ResourceManager.init === 'function') {
      try {
        ResourceManager.init();
      } catch (e) {
        console.warn(TAG + ' Resource store initialisation failed:', e);
      }
    }
  }

  // ---- layers and connections ---------------------------------------------------------------

  function restoreLayers(data) {
    if (Array.isArray(data.layers) && data.layers.length) {
      state.layers = data.layers.filter(isRecord).slice(0, 1000);
      if (typeof data.activeLayerId === 'string' && data.activeLayerId.trim()) state.activeLayerId = data.activeLayerId.trim();
      if (window.LayerPanel && typeof LayerPanel.init === 'function') LayerPanel.init();
    }
  }

  function restoreConnections(list) {
    if (!Array.isArray(list)) return;
    const s = sec();
    state.connections = list
      .filter((c) => isRecord(c) && Array.isArray(c.noteIds) && c.noteIds.length === 2 && c.noteIds.every((id) => typeof id === 'string'))
      .slice(0, 100000)
      .map((c) => ({
        id: s ? s.sanitizeDomId(c.id, 'conn') : String(c.id),
        noteIds: c.noteIds.map((id) => (s ? s.sanitizeDomId(id, 'note') : id)),
      }));
    requestAnimationFrame(() => {
      if (window.Connections && typeof Connections.restore === 'function') {
        try {
          Connections.restore();
        } catch (e) {
          console.warn(TAG + ' Rebuilding connections failed:', e);
        }
      }
    });
  }

  // ---- notes --------------------------------------------------------------------------------

  function freshNoteId() {
    if (typeof window.generateNoteId === 'function') return window.generateNoteId();
    let id;
    do id = 'note-' + Date.now() + '-' + Math.floor(Math.random() * 1000000);
    while (document.getElementById(id));
    return id;
  }

  function restoreNote(input, used, repairs) {
    const norm = R().normalizeNoteRecord(input);
    if (!norm) {
      repairs.count++;
      return;
    }
    const rec = norm.record;
    if (norm.repaired) repairs.count++;
    const x = R().finiteNumber(rec.x);
    const y = R().finiteNumber(rec.y);
    if (x === null && y === null) {
      console.warn(TAG + ' Skipping ghost note without coordinates:', rec.id);
      repairs.count++;
      return;
    }
    // A note off the board could never be reached again: it is brought to the nearest edge.
    const extent = state.canvasSize || {};
    const maxX = Number.isFinite(extent.width) ? extent.width : 1000000;
    const maxY = Number.isFinite(extent.height) ? extent.height : 1000000;
    const px = Math.min(maxX, Math.max(0, x === null ? 0 : x));
    const py = Math.min(maxY, Math.max(0, y === null ? 0 : y));
    if (px !== x || py !== y) repairs.count++;
    let id = rec.id;
    if (!id || used.has(id) || document.getElementById(id)) {
      id = freshNoteId();
      repairs.count++;
    }
    used.add(id);
    const extra = {
      content: rec.content,
      transcript: rec.transcript,
      w: rec.w,
      h: rec.h,
      lang: rec.lang,
      bg: rec.bg,
      layer: typeof rec.layer === 'string' ? rec.layer : '',
      allowBlankTitle: typeof rec.title === 'string',
      allowEmptyChecklist: true,
      // Without markup the note builds its title markup from the plain title.
      titleHtml: rec.titleHtml ? rec.titleHtml : undefined,
      bodyBg: rec.bodyBg,
      // The saved inline style already holds a family the user chose; the separate field also
      // carries the family the style sheet gave, which must not become an inline choice.
      fontFamily: rec.textStyle ? undefined : rec.fontFamily,
      fontSize: rec.fontSize,
      textStyle: rec.textStyle,
      textColor: rec.textColor,
      titleColor: rec.titleColor,
      shape: rec.shape,
      align: rec.align,
      borderColor: rec.borderColor,
      borderStyle: rec.borderStyle,
      borderWidth: rec.borderWidth,
      secondaryColor: rec.secondaryColor,
    };
    const made = window.createNote(px, py, rec.title, rec.type, extra, id);
    const el = made ? document.getElementById(made) : null;
    if (!el) return;
    let rotation = R().finiteNumber(rec.rotation);
    if (rotation !== null && Math.abs(rotation) > 360) rotation %= 360;
    if (rotation) {
      el.style.transform = 'rotate(' + rotation + 'deg)';
      if (state.notes[el.id]) state.notes[el.id].rotation = rotation;
    }
    const z = R().finiteNumber(rec.z);
    if (z !== null) el.style.zIndex = String(Math.round(Math.max(-1e6, Math.min(1e6, z))));
    const offset = R().finiteNumber(rec.layerOffset);
    if (offset !== null) el.setAttribute('data-layer-offset', String(Math.min(99, Math.max(0, Math.round(offset)))));
    if (rec.clean === true) el.classList.add('clean-mode');
    if (rec.minimized === true) el.classList.add('minimized');
    if (rec.pinned === true) el.classList.add('pinned');
  }

  // ---- strokes ------------------------------------------------------------------------------

  function strokeColour(rec) {
    const raw = rec.stroke;
    const fill = typeof rec.fill === 'string' && rec.fill.trim() && rec.fill !== 'null' ? rec.fill : 'none';
    const missing = raw === undefined || raw === null || raw === '' || raw === 'null' || raw === 'none';
    if (!missing) return typeof raw === 'string' ? raw : null;
    // A stroke without colour is drawn in the default ink unless it is a filled shape.
    return fill === 'none' ? '#333333' : null;
  }

  // A stroke moved or scaled beyond any reach of the board (1e308 in a damaged file) would give
  // a transform the browser cannot draw; such values are brought within bounds.
  const MAX_TRANSLATE = 2000000;
  const MAX_SCALE_FACTOR = 1000;
  const MIN_SCALE_FACTOR = 0.001;

  function boundStrokeTransform(rec) {
    let changed = false;
    const bound = (value, fn) => {
      const n = R().finiteNumber(value);
      if (n === null) return value;
      const out = fn(n);
      if (out !== n) changed = true;
      return out;
    };
    const clampTranslate = (n) => Math.max(-MAX_TRANSLATE, Math.min(MAX_TRANSLATE, n));
    const clampScale = (n) => {
      const size = Math.min(MAX_SCALE_FACTOR, Math.max(MIN_SCALE_FACTOR, Math.abs(n)));
      return n < 0 ? -size : size;
    };
    if (isRecord(rec.translate)) rec.translate = { x: bound(rec.translate.x, clampTranslate), y: bound(rec.translate.y, clampTranslate) };
    if (isRecord(rec.scale)) rec.scale = { x: bound(rec.scale.x, clampScale), y: bound(rec.scale.y, clampScale) };
    rec.rotation = bound(rec.rotation, (n) => (Math.abs(n) > 360 ? n % 360 : n));
    return changed;
  }

  function restoreStroke(input, index, used, repairs, behindCover) {
    if (!isRecord(input)) {
      repairs.count++;
      return;
    }
    const s = sec();
    const rec = Object.assign({}, input);
    const rawId = typeof rec.id === 'string' && rec.id ? rec.id : 'path-' + Date.now() + '-' + index;
    let id = s ? s.sanitizeDomId(rawId, 'path') : rawId;
    if (id !== rec.id && rec.id !== undefined) repairs.count++;
    if (!id || used.has(id) || document.getElementById(id)) {
      let n = 0;
      do id = 'path-' + Date.now() + '-' + index + '-' + (n++).toString(36);
      while (used.has(id) || document.getElementById(id));
      repairs.count++;
    }
    used.add(id);
    rec.id = id;
    rec.stroke = strokeColour(rec);
    if (typeof rec.fill !== 'string' || !rec.fill.trim() || rec.fill === 'null') rec.fill = 'none';
    if (rec.width === undefined || rec.width === null || rec.width === '') rec.width = '2';
    rec.arrow = rec.arrow === true || rec.arrow === 'true';
    rec.dash = rec.dash === true || rec.dash === 'true';
    if (typeof rec.transform === 'string' && rec.transform && rec.scale === undefined && rec.translate === undefined) {
      const t = R().parseLegacyTransform(rec.transform);
      rec.rotation = t.rotation;
      rec.scale = t.scale;
      rec.translate = t.translate;
    }
    if (boundStrokeTransform(rec)) repairs.count++;
    rec.layer = typeof rec.layer === 'string' ? rec.layer.trim() : '';
    const order = R().finiteNumber(rec.layerOrder);
    rec.layerOrder = order !== null && order >= 0 ? order : null;
    if (typeof window.historyBuildStroke !== 'function') return;
    if (!window.historyBuildStroke(rec, { held: behindCover })) repairs.count++;
  }

  // ---- the restore --------------------------------------------------------------------------

  // `finish(clock)` runs once every item is built and the layer bracket is closed, before the
  // board is shown: on a large board the work it does on every item (stacking, history) then
  // costs no style or layout. It goes on in the build's slices (`clock`, a slice clock of the
  // paced work; one that never waits when the board is built in one pass).
  async function buildItems(notes, paths, repairs, finish) {
    const total = notes.length + paths.length;
    const usedNotes = new Set();
    const usedStrokes = new Set();
    const lp = window.LayerPanel;
    let bulk = total > 1 && lp && typeof lp.beginBulkAssign === 'function';
    const endBulk = () => {
      if (!bulk) return;
      bulk = false;
      lp.endBulkAssign();
    };
    const buildOne = (i) => {
      try {
        if (i < notes.length) restoreNote(notes[i], usedNotes, repairs);
        else restoreStroke(paths[i - notes.length], i - notes.length, usedStrokes, repairs, total > CHUNK_THRESHOLD);
      } catch (e) {
        console.warn(TAG + ' Skipping an item that could not be restored:', e);
        repairs.count++;
      }
    };
    const inBulkStrokes = (fn) => (typeof window.historyBuildStrokesInBulk === 'function' ? window.historyBuildStrokesInBulk(fn) : fn());
    if (bulk) lp.beginBulkAssign();
    try {
      if (total <= CHUNK_THRESHOLD) {
        inBulkStrokes(() => {
          for (let i = 0; i < total; i++) buildOne(i);
        });
        endBulk();
        await finish({ due: () => false, next: async () => {}, pause: async () => {} });
        return;
      }
      // The board stays in rendering behind the cover: items far from the view are taken out of
      // it as they are built, so each frame styles only the slice just built. Skipping the whole
      // board's rendering until the end left every item to be styled in the one frame that
      // revealed it.
      const paced = window.PacedWork;
      const cover = paced.openCover();
      const clock = paced.sliceClock();
      try {
        await paced.inSlices(total, buildOne, {
          clock,
          eachSlice: inBulkStrokes,
          progress: (done) => cover.update(Math.min(100, Math.round((done / total) * 100))),
        });
        endBulk();
        await clock.pause();
        await finish(clock);
      } finally {
        paced.liftCover(cover);
      }
    } finally {
      endBulk();
    }
  }

  async function restoreProjectState(data) {
    restoreProjectState.__sanitizedMutationsDetected = false;
    const repairs = { count: 0 };
    const project = isRecord(data) ? data : {};
    if (!isRecord(data)) repairs.count++;
    call('historyClear');

    const settings = isRecord(project.projectSettings) ? project.projectSettings : null;
    const legacy = isRecord(project.settings) ? project.settings : null;
    const layoutSource = (settings && settings.pageLayout) || (legacy && legacy.pageLayout) || project.pageLayout;
    state.pageLayout = R().normalizePageLayout(layoutSource);
    state.sharedBackgroundColor = null;

    if (settings) restoreView(settings, repairs);
    installResources(project, repairs);
    if (legacy) restoreLegacySettings(legacy, repairs);
    if (typeof window.applyPageLayout === 'function') call('applyPageLayout');
    else call('applyPageBackground');
    restoreLayers(project);

    const notes = Array.isArray(project.notes) ? project.notes : [];
    const paths = Array.isArray(project.paths) ? project.paths : [];
    if ((project.notes !== undefined && !Array.isArray(project.notes)) || (project.paths !== undefined && !Array.isArray(project.paths))) repairs.count++;
    await buildItems(notes, paths, repairs, async (clock) => {
      if (project.history !== undefined) call('historyDeserialize', project.history);
      if (isRecord(project.fonts) && window.ProjectFonts && typeof ProjectFonts.registerManifest === 'function') {
        try {
          ProjectFonts.registerManifest(project.fonts);
        } catch (e) {
          console.warn(TAG + ' Registering fonts failed:', e);
        }
      }
      await clock.pause();
      const lp = window.LayerPanel;
      if (lp && typeof lp.recalculateAllZIndexesInSlices === 'function') await lp.recalculateAllZIndexesInSlices(clock.next, PacedWork.SLICE_MS, clock.due);
      else if (lp && typeof lp.recalculateAllZIndexes === 'function') lp.recalculateAllZIndexes();
      await clock.pause();
    });
    restoreConnections(project.connections);
    const content = board('content');
    if (typeof window.updateLOD === 'function' && content) call('updateLOD', content, state.scale);
    if (window.ResourceManager && typeof ResourceManager.queueLODGeneration === 'function') {
      for (const id of Object.keys(state.resources || {})) {
        if (state.resources[id] && state.resources[id].type === 'image') {
          try {
            ResourceManager.queueLODGeneration(id, { tiers: ['tiny', 'low'] });
          } catch (e) { /* thumbnails are an optimisation */ }
        }
      }
    }
    const repaired = repairs.count > 0;
    restoreProjectState.__sanitizedMutationsDetected = repaired;
    if (repaired) {
      if (typeof window.markProjectDirty === 'function') call('markProjectDirty');
      else state.isProjectDirty = true;
    }
    return repaired;
  }
  restoreProjectState.__sanitizedMutationsDetected = false;

  window.restoreProjectState = restoreProjectState;
})();
