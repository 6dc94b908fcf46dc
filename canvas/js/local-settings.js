// The local settings: one JSON record in local storage with the user's working settings (theme,
// tool, drawing settings, dock, interface scale, feature visibility, hot keys, animations),
// read and applied at start, written back whenever a setting changes and when the page goes.
// Also the local-storage quota watch and the purge that frees space after a quota failure.

(function () {
  'use strict';

  const TAG = '[Settings]';
  const SETTINGS_KEY = 'pinwhirl.settings.v1';
  const LEGACY_KEY = 'quibbNotesConfigV4_0';
  // Keys the purge never removes: the settings, the autosave slots (the only copy of unsaved
  // work) and queued collaboration changes.
  const KEPT_KEYS = [SETTINGS_KEY, LEGACY_KEY,
    'pinwhirl-nonlive-autosave-v1', 'pinwhirl-nonlive-autosave-prev-v1', 'pinwhirl-nonlive-autosave-earlier-v1'];
  const KEPT_PREFIXES = ['pinwhirl-collab-sync-queue'];
  const LEGACY_CACHE_KEY = 'pinwhirl-autosave-cache';
  const LEGACY_CACHE_FILE = 'overflow-autosave.json';
  const BOARD_EXTENT = 1000000;
  const THEMES = ['light', 'dark', 'midnight', 'amoled', 'high-contrast', 'sepia', 'neon', 'blush', 'mint'];

  const QUOTA_WARN_BYTES = 4 * 1024 * 1024;
  const QUOTA_REARM_RATIO = 0.9;
  const QUOTA_FIRST_CHECK_MS = 3000;
  const QUOTA_CHECK_EVERY_MS = 120000;
  const PURGE_MIN_LENGTH = 10000;
  const PURGE_MAX_ITEMS = 5;

  let applying = false; // set while the stored record is applied: saves wait for the end
  let quotaWarned = false;

  // ---- normalisation ------------------------------------------------------------------------

  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  // Text is parsed, empty text and null give 0; anything not finite gives the default.
  function num(value, fallback) {
    let n;
    if (value === null) n = 0;
    else if (typeof value === 'string') n = value.trim() === '' ? 0 : Number(value);
    else if (typeof value === 'number') n = value;
    else n = NaN;
    return Number.isFinite(n) ? n : fallback;
  }

  function bool(value, fallback) {
    if (value === true || value === 'true') return true;
    if (value === false || value === 'false') return false;
    return fallback;
  }

  const text = (value, fallback) => (typeof value === 'string' ? value : fallback);

  function ratio(value) {
    const n = num(value, 0.5);
    return Math.min(1, Math.max(0, n));
  }

  /** A placement record from storage, or null. `configOrientation` is the record's orientation. */
  function normalizeStoredDockPlacement(p, configOrientation) {
    if (!isObject(p)) return null;
    const orientation = p.orientation === 'horizontal' ? 'horizontal'
      : configOrientation === 'horizontal' ? 'horizontal' : 'vertical';
    const anchors = orientation === 'horizontal' ? ['top', 'bottom'] : ['left', 'right'];
    const anchor = anchors.indexOf(p.anchor) !== -1 ? p.anchor : anchors[1];
    return { version: 1, orientation, anchor, xRatio: ratio(p.xRatio), yRatio: ratio(p.yRatio) };
  }

  function normalizeDockPos(pos) {
    if (!isObject(pos)) return null;
    const out = {};
    for (const side of ['left', 'top', 'right', 'bottom']) {
      const v = pos[side];
      out[side] = typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? v + 'px' : '';
    }
    return out;
  }

  function normalizeLocalConfig(raw) {
    const c = isObject(raw) ? raw : {};
    const placement = normalizeStoredDockPlacement(c.dockPlacement, c.dockOrientation);
    const size = isObject(c.canvasSize) ? c.canvasSize : {};
    return {
      version: 1,
      theme: text(c.theme, 'light'),
      tool: text(c.tool, 'move'),
      strokeColor: text(c.strokeColor, '#333333'),
      penColor: text(c.penColor, '#333333'),
      lineColor: text(c.lineColor, '#FFFFFF'),
      strokeWidth: num(c.strokeWidth, 2),
      isDashed: bool(c.isDashed, false),
      isFilled: bool(c.isFilled, false),
      hasArrow: bool(c.hasArrow, false),
      isVertexMode: bool(c.isVertexMode, false),
      isLasso: bool(c.isLasso, false),
      eraserMode: c.eraserMode === 'whole' ? 'whole' : 'partial',
      strokeOpacity: num(c.strokeOpacity, 1),
      extendedMaxSize: bool(c.extendedMaxSize, false),
      showStats: bool(c.showStats, false),
      scale: num(c.scale, 1),
      dockPos: normalizeDockPos(c.dockPos),
      dockPlacement: placement,
      eraserWidth: num(c.eraserWidth, 30),
      historyMaxSize: num(c.historyMaxSize, 50),
      shapeColor: text(c.shapeColor, ''),
      shapeWidth: num(c.shapeWidth, 2),
      canvasSize: { width: num(size.width, BOARD_EXTENT), height: num(size.height, BOARD_EXTENT) },
      uiScale: num(c.uiScale, 1),
      dockOrientation: c.dockOrientation === 'horizontal' || (placement && placement.orientation === 'horizontal') ? 'horizontal' : 'vertical',
      featureVisibility: isObject(c.featureVisibility) ? Object.assign({}, c.featureVisibility) : {},
      hotkeys: isObject(c.hotkeys) ? Object.assign({}, c.hotkeys) : {},
      animationsEnabled: bool(c.animationsEnabled, true),
    };
  }

  // ---- reading and writing ------------------------------------------------------------------

  function parseStored(key) {
    let raw = null;
    try {
      raw = localStorage.getItem(key);
    } catch (err) {
      console.warn(TAG + ' Local storage cannot be read:', err);
      return null;
    }
    if (raw === null || raw === '') return null;
    try {
      const parsed = JSON.parse(raw);
      if (isObject(parsed)) return parsed;
    } catch (err) { /* reported below */ }
    console.warn(TAG + ' The stored settings under "' + key + '" are unreadable and are not used');
    return null;
  }

  /** The stored settings, normalised, migrated from the older key when only that exists; or null. */
  function readStoredLocalConfig() {
    const current = parseStored(SETTINGS_KEY);
    if (current) return normalizeLocalConfig(current);
    const legacy = parseStored(LEGACY_KEY);
    if (!legacy) return null;
    const cfg = normalizeLocalConfig(legacy);
    try {
      localStorage.setItem(SETTINGS_KEY, JSON.stringify(cfg));
    } catch (err) { /* the next save writes it */ }
    return cfg;
  }

  function isQuotaError(err) {
    if (!err) return false;
    return err.name === 'QuotaExceededError' || err.name === 'NS_ERROR_DOM_QUOTA_REACHED' || err.code === 22 || err.code === 1014;
  }

  function field(id) {
    return document.getElementById(id);
  }

  function fieldValue(id) {
    const el = field(id);
    return el && typeof el.value === 'string' ? el.value : undefined;
  }

  function currentTheme() {
    const selector = field('theme-select');
    if (selector && selector.value) return selector.value;
    return typeof state.theme === 'string' && state.theme ? state.theme : 'light';
  }

  function historyLimit() {
    const input = fieldValue('history-max-size');
    if (input !== undefined) return input;
    const hm = window.HistoryManager;
    return hm && Number.isFinite(hm.maxSize) ? hm.maxSize : 50;
  }

  function captureLocalConfig() {
    const dock = typeof collectDockSettings === 'function' ? collectDockSettings() : {
      dockOrientation: state.dockOrientation, dockPlacement: state.dockPlacement || null, dockPos: null,
      tool: state.tool, featureVisibility: state.featureVisibility,
    };
    return normalizeLocalConfig({
      theme: currentTheme(),
      tool: dock.tool,
      strokeColor: state.strokeColor,
      penColor: fieldValue('pen-color'),
      lineColor: fieldValue('line-color'),
      strokeWidth: state.strokeWidth,
      isDashed: state.isDashed,
      isFilled: state.isFilled,
      hasArrow: state.hasArrow,
      isVertexMode: state.isVertexMode,
      isLasso: state.isLasso,
      eraserMode: state.eraserMode,
      strokeOpacity: state.strokeOpacity,
      extendedMaxSize: state.extendedMaxSize,
      showStats: state.showStats,
      scale: state.scale,
      dockPos: dock.dockPos,
      dockPlacement: dock.dockPlacement,
      eraserWidth: state.eraserWidth,
      historyMaxSize: historyLimit(),
      shapeColor: fieldValue('shape-color'),
      shapeWidth: fieldValue('shape-width-num'),
      canvasSize: state.canvasSize,
      uiScale: state.uiScale,
      dockOrientation: dock.dockOrientation,
      featureVisibility: dock.featureVisibility,
      hotkeys: state.hotkeys,
      animationsEnabled: state.animationsEnabled,
    });
  }

  function saveLocalState() {
    if (applying) return;
    let json;
    try {
      json = JSON.stringify(captureLocalConfig());
    } catch (err) {
      console.warn(TAG + ' Collecting the settings failed:', err);
      return;
    }
    try {
      localStorage.setItem(SETTINGS_KEY, json);
    } catch (err) {
      if (!isQuotaError(err)) return;
      handleStorageOverflow();
      try {
        localStorage.setItem(SETTINGS_KEY, json);
      } catch (again) { /* given up: the settings stay as last written */ }
    }
  }

  // ---- applying -----------------------------------------------------------------------------

  const call = (name, ...args) => callIfPresent(TAG, name, ...args);

  function step(what, fn) {
    try {
      fn();
    } catch (err) {
      console.warn(TAG + ' ' + what + ' failed:', err);
    }
  }

  function setField(id, value) {
    const el = field(id);
    if (el && value !== undefined && value !== null) el.value = String(value);
  }

  function showPressed(el, on) {
    if (!el) return;
    if (el.type === 'checkbox') el.checked = on;
    else {
      el.classList.toggle('active', on);
      el.setAttribute('aria-pressed', String(on));
    }
  }

  function applyThemeName(name) {
    const theme = typeof name === 'string' && name.trim() ? name.trim() : 'light';
    if (typeof window.applyTheme === 'function') {
      call('applyTheme', theme);
    } else {
      state.theme = theme;
      for (const el of [document.documentElement, document.body]) {
        if (!el) continue;
        for (const t of THEMES) el.classList.remove(t + '-mode');
        if (theme !== 'light') el.classList.add(theme + '-mode');
      }
    }
    const selector = field('theme-select');
    if (selector) selector.value = theme;
  }

  function applyUiScale(scale) {
    if (typeof window.applyUIScale === 'function') call('applyUIScale', scale, true);
    else state.uiScale = scale;
  }

  function screenUiScale() {
    const s = Number(call('calculateResolutionUIScale'));
    return Number.isFinite(s) && s > 0 ? s : 1;
  }

  function applyAnimations(on) {
    if (typeof window.applyAnimationPreference === 'function') call('applyAnimationPreference', on);
    else state.animationsEnabled = on;
  }

  function applyStats(show) {
    if (typeof window.togglePerfStats === 'function') {
      call('togglePerfStats', show);
      return;
    }
    state.showStats = show;
    const panel = field('perf-stats');
    if (panel) panel.hidden = !show;
    for (const id of ['stats-toggle', 'settings-stats-toggle']) {
      const toggle = field(id);
      if (toggle) toggle.checked = show;
    }
  }

  function resetZoom() {
    if (typeof window.applyCanvasZoom === 'function') call('applyCanvasZoom', 1);
    else state.scale = 1;
    call('syncZoomControls');
    call('updateScaleDisplay');
  }

  function applyDrawingSettings(cfg) {
    state.strokeColor = cfg.strokeColor;
    state.strokeWidth = cfg.strokeWidth;
    setField('pen-color', cfg.penColor || cfg.strokeColor || '#333333');
    setField('line-color', cfg.lineColor || '#FFFFFF');
    setField('pen-width-num', cfg.strokeWidth || 2);
    setField('line-width-num', cfg.strokeWidth || 2);
    state.isDashed = cfg.isDashed;
    state.hasArrow = cfg.hasArrow;
    state.isFilled = cfg.isFilled;
    state.isVertexMode = cfg.isVertexMode;
    for (const family of ['pen', 'line', 'shape']) showPressed(field(family + '-dashed-toggle'), cfg.isDashed);
    for (const family of ['pen', 'line']) showPressed(field(family + '-arrow-toggle'), cfg.hasArrow);
    showPressed(field('shape-filled-toggle'), cfg.isFilled);
    showPressed(field('opt-vertex-mode'), cfg.isVertexMode);
    if (typeof window.setSelectionMode === 'function') call('setSelectionMode', cfg.isLasso ? 'lasso' : 'box');
    else state.isLasso = cfg.isLasso;
    if (typeof window.setEraserMode === 'function') call('setEraserMode', cfg.eraserMode);
    else state.eraserMode = cfg.eraserMode;
  }

  function applyOpacity(opacity) {
    state.strokeOpacity = opacity;
    const pct = Math.min(100, Math.max(10, Math.round((opacity * 100) / 10) * 10));
    for (const family of ['pen', 'line', 'shape']) {
      setField(family + '-opacity-num', pct);
      setField(family + '-opacity-slider', pct);
    }
  }

  function applySizes(cfg) {
    if (cfg.eraserWidth) {
      state.eraserWidth = cfg.eraserWidth;
      setField('eraser-width-num', cfg.eraserWidth);
    }
    if (cfg.historyMaxSize) {
      call('historySetMaxSize', cfg.historyMaxSize);
      setField('history-max-size', cfg.historyMaxSize);
    }
    if (cfg.shapeColor) setField('shape-color', cfg.shapeColor);
    if (cfg.shapeWidth) setField('shape-width-num', cfg.shapeWidth);
  }

  function applyConfig(cfg) {
    step('Theme', () => applyThemeName(cfg.theme));
    step('Drawing settings', () => applyDrawingSettings(cfg));
    step('Statistics panel', () => applyStats(cfg.showStats));
    step('Sizes', () => {
      if (cfg.extendedMaxSize) state.extendedMaxSize = true;
      applyOpacity(cfg.strokeOpacity);
    });
    // The zoom always starts at 100 % and the board is always full size, whatever was saved.
    step('Zoom', resetZoom);
    step('Board size', () => {
      if (typeof window.setCanvasSize === 'function') call('setCanvasSize', BOARD_EXTENT, BOARD_EXTENT);
      else state.canvasSize = { width: BOARD_EXTENT, height: BOARD_EXTENT };
    });
    step('Eraser, history and shape settings', () => applySizes(cfg));
    step('Interface scale', () => { if (cfg.uiScale) applyUiScale(cfg.uiScale); });
    step('Hot keys', () => { state.hotkeys = Object.assign({}, cfg.hotkeys); });
    step('Animations', () => applyAnimations(cfg.animationsEnabled));
    step('Interface scale from the screen', () => { if (!cfg.uiScale) applyUiScale(screenUiScale()); });
    // Orientation, tool (which reads its settings from the fields written above), feature
    // visibility and the dock's place.
    step('Dock and tool', () => {
      if (typeof window.restoreDockFromSettings === 'function') window.restoreDockFromSettings(cfg);
      else call('setTool', cfg.tool || 'move');
    });
    step('Pen state', () => call('updatePenState'));
  }

  function prefersContrast() {
    if (!window.matchMedia) return false;
    try {
      return window.matchMedia('(prefers-contrast: more)').matches || window.matchMedia('(forced-colors: active)').matches;
    } catch (err) {
      return false;
    }
  }

  function applyFirstRun() {
    step('Theme', () => applyThemeName(prefersContrast() ? 'high-contrast' : 'light'));
    step('Animations', () => applyAnimations(true));
    step('Interface scale from the screen', () => applyUiScale(screenUiScale()));
    step('Dock and tool', () => {
      if (typeof window.restoreDockFromSettings === 'function') window.restoreDockFromSettings({ dockOrientation: 'vertical', tool: 'move' });
      else call('setTool', 'move');
    });
  }

  function loadLocalState() {
    let cfg = null;
    try {
      cfg = readStoredLocalConfig();
    } catch (err) {
      console.warn(TAG + ' Reading the settings failed; the defaults are used:', err);
    }
    applying = true;
    try {
      if (cfg) applyConfig(cfg);
      else applyFirstRun();
    } finally {
      applying = false;
    }
    // Once, so that migrated and repaired values are stored in the current form.
    saveLocalState();
    return cfg;
  }

  // ---- quota watch and purge ----------------------------------------------------------------

  function estimateStorageBytes() {
    let chars = 0;
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      const value = localStorage.getItem(key);
      chars += (key ? key.length : 0) + (value ? value.length : 0);
    }
    return chars * 2;
  }

  function notify(message, kind) {
    if (typeof window.showToast === 'function') call('showToast', message, kind);
  }

  function checkStorageQuota() {
    let bytes;
    try {
      bytes = estimateStorageBytes();
    } catch (err) {
      console.warn(TAG + ' Estimating the storage use failed:', err);
      return null;
    }
    if (bytes >= QUOTA_WARN_BYTES) {
      if (!quotaWarned) {
        quotaWarned = true;
        const mb = (bytes / (1024 * 1024)).toFixed(1);
        console.warn('[Storage] localStorage usage high:', mb);
        notify('Storage is almost full (' + mb + ' MB used). Consider saving your project to a file.', 'error');
      }
    } else if (bytes < QUOTA_WARN_BYTES * QUOTA_REARM_RATIO) {
      quotaWarned = false;
    }
    return bytes;
  }

  function isKeptKey(key) {
    if (KEPT_KEYS.indexOf(key) !== -1) return true;
    return KEPT_PREFIXES.some((prefix) => key.indexOf(prefix) === 0);
  }

  function isDesktopHost() {
    if (typeof window.isDesktopApp === 'function') {
      try { return !!window.isDesktopApp(); } catch (err) { return false; }
    }
    return !!window.PinwhirlHost;
  }

  // Desktop only: the legacy cache key's value goes to a file rather than being lost.
  async function moveLegacyCacheToFile() {
    const host = window.PinwhirlHost;
    let value = null;
    try { value = localStorage.getItem(LEGACY_CACHE_KEY); } catch (err) { value = null; }
    if (value === null || !host || !host.fs || !host.path) return;
    try {
      const dir = await host.path.appDataDir();
      await host.fs.writeTextFile(dir + '/' + LEGACY_CACHE_FILE, value);
      localStorage.removeItem(LEGACY_CACHE_KEY);
    } catch (err) {
      console.warn('[Storage] Moving the old autosave cache to a file failed:', err);
    }
  }

  function handleStorageOverflow() {
    console.warn('[Storage] Quota exceeded - purging large media entries');
    const candidates = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (key === null || isKeptKey(key)) continue;
        const value = localStorage.getItem(key);
        if (value && value.length > PURGE_MIN_LENGTH) candidates.push({ key, size: value.length });
      }
    } catch (err) {
      console.warn('[Storage] Listing local storage failed:', err);
    }
    candidates.sort((a, b) => b.size - a.size);
    let removed = 0;
    for (const c of candidates) {
      if (removed >= PURGE_MAX_ITEMS) break;
      try {
        localStorage.removeItem(c.key);
        removed++;
        console.log('[Storage] Purged:', c.key, (c.size / 1024).toFixed(1) + ' KB');
      } catch (err) {
        console.warn('[Storage] Removing ' + c.key + ' failed:', err);
      }
    }
    if (removed > 0) notify('Freed storage space by clearing ' + removed + ' cached items.', 'info');
    quotaWarned = false;
    if (isDesktopHost()) {
      moveLegacyCacheToFile();
      // The autosave slots are never simply dropped; in the host they can move to files.
      if (window.AutosaveSlots && typeof AutosaveSlots.spillToFiles === 'function') {
        AutosaveSlots.spillToFiles().catch((err) => console.warn('[Storage] Moving the autosave slots to files failed:', err));
      }
    }
    return removed;
  }

  function startQuotaWatch() {
    setTimeout(() => {
      checkStorageQuota();
      setInterval(checkStorageQuota, QUOTA_CHECK_EVERY_MS);
    }, QUOTA_FIRST_CHECK_MS);
  }
  if (document.readyState === 'complete') startQuotaWatch();
  else window.addEventListener('load', startQuotaWatch);

  Object.assign(window, {
    normalizeLocalConfig,
    readStoredLocalConfig,
    saveLocalState,
    loadLocalState,
    checkStorageQuota,
    handleStorageOverflow,
  });
  window.LocalSettings = { SETTINGS_KEY, LEGACY_KEY, captureLocalConfig, isKeptKey };
})();
