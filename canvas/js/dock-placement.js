// Where the floating dock sits: its orientation, the placement record that keeps its position
// independent of the window size (`state.dockPlacement`), dragging with a snap to the nearer
// side, window resizes, restoring from the local settings, and the canvas viewport's layout
// under the top chrome in the desktop host.
//
// Placement record: { version: 1, orientation: 'vertical' | 'horizontal',
//   anchor: 'left' | 'right' (vertical) or 'top' | 'bottom' (horizontal),
//   xRatio, yRatio: 0 … 1, the dock's top-left corner within its drag bounds }.
// Positions are measured in screen pixels; style values written to the dock are divided by the
// interface scale (`state.uiScale`).

(function () {
  'use strict';

  const TAG = '[Dock]';
  const TOP_CLEARANCE = 60;
  const EDGE_PADDING = 10;
  const SNAP_TOP_MIN = 70;
  const TRANSITION_BACK_MS = 50;
  const SANE_EDGE_RATIO = 0.85;
  const DEFAULT_PLACEMENT = Object.freeze({ version: 1, orientation: 'vertical', anchor: 'right', xRatio: 1, yRatio: 0.5 });

  if (!('dockPlacement' in state)) state.dockPlacement = null;
  if (!state.dockDrag) state.dockDrag = { active: false, offX: 0, offY: 0 };

  let restoredAtStart = false;
  let resizeFrame = 0;
  let transitionTimer = 0;

  function dockElement() {
    return (typeof getBoardElement === 'function' && getBoardElement('floatingDock')) || document.getElementById('floating-dock');
  }

  function interfaceScale() {
    const s = Number(state.uiScale);
    return Number.isFinite(s) && s > 0 ? s : 1;
  }

  function styleValue(screenPx) {
    return screenPx / interfaceScale() + 'px';
  }

  function windowSize() {
    return { W: window.innerWidth, H: window.innerHeight };
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function ratioOf(value) {
    const n = typeof value === 'number' ? value : NaN;
    return Number.isFinite(n) ? clamp(n, 0, 1) : 0.5;
  }

  function saveSettings() {
    if (typeof saveLocalState !== 'function') return;
    try {
      saveLocalState();
    } catch (err) {
      console.warn(TAG + ' Saving the settings failed:', err);
    }
  }

  function afterTwoFrames(fn) {
    requestAnimationFrame(() => requestAnimationFrame(fn));
  }

  function currentOrientation() {
    return state.dockOrientation === 'horizontal' ? 'horizontal' : 'vertical';
  }

  /** Drag bounds of a w × h dock in the current window. */
  function dragBounds(orientation, w, h) {
    const { W, H } = windowSize();
    const minTop = TOP_CLEARANCE;
    const maxTop = Math.max(TOP_CLEARANCE, H - h - EDGE_PADDING);
    const minLeft = orientation === 'horizontal' ? EDGE_PADDING : 0;
    const maxLeft = orientation === 'horizontal' ? Math.max(EDGE_PADDING, W - w - EDGE_PADDING) : Math.max(0, W - w);
    return { minLeft, maxLeft, minTop, maxTop };
  }

  function measure(dock) {
    const r = dock.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? r : null;
  }

  // Orientation in the state and in the dock's layout.
  function setOrientationLayout(orientation) {
    const o = orientation === 'horizontal' ? 'horizontal' : 'vertical';
    state.dockOrientation = o;
    const dock = dockElement();
    if (!dock) return;
    dock.classList.toggle('dock-horizontal', o === 'horizontal');
    dock.classList.toggle('dock-vertical', o === 'vertical');
    dock.setAttribute('aria-orientation', o);
  }

  // A vertical dock attached to the right opens its labels to the left of the icons, so the icons
  // stay where they are under the pointer.
  function markSide(dock) {
    dock.classList.toggle('dock-at-right', currentOrientation() === 'vertical' && inlinePosition(dock, 'right'));
  }

  function validAnchor(orientation, anchor) {
    if (orientation === 'horizontal') return anchor === 'top' || anchor === 'bottom' ? anchor : 'bottom';
    return anchor === 'left' || anchor === 'right' ? anchor : 'right';
  }

  // A record's own orientation wins; one without a valid orientation takes the dock's current one.
  function normalizePlacement(p) {
    if (!p || typeof p !== 'object') return null;
    const orientation = p.orientation === 'horizontal' || p.orientation === 'vertical' ? p.orientation : currentOrientation();
    return {
      version: 1,
      orientation,
      anchor: validAnchor(orientation, p.anchor),
      xRatio: ratioOf(p.xRatio),
      yRatio: ratioOf(p.yRatio),
    };
  }

  function inlinePosition(dock, side) {
    const v = dock.style[side];
    return !!v && v !== 'auto';
  }

  /** The placement of the dock as it is on screen now; null when it has no size. */
  function captureDockPlacement() {
    const dock = dockElement();
    if (!dock) return null;
    const r = measure(dock);
    if (!r) return null;
    const orientation = currentOrientation();
    const b = dragBounds(orientation, r.width, r.height);
    const left = clamp(r.left, b.minLeft, b.maxLeft);
    const top = clamp(r.top, b.minTop, b.maxTop);
    const spanX = b.maxLeft - b.minLeft;
    const spanY = b.maxTop - b.minTop;
    const { W, H } = windowSize();
    let anchor;
    if (orientation === 'horizontal') {
      if (inlinePosition(dock, 'bottom')) anchor = 'bottom';
      else if (inlinePosition(dock, 'top')) anchor = 'top';
      else anchor = r.top + r.height / 2 > H / 2 ? 'bottom' : 'top';
    } else if (inlinePosition(dock, 'right')) anchor = 'right';
    else if (inlinePosition(dock, 'left')) anchor = 'left';
    else anchor = r.left + r.width / 2 > W / 2 ? 'right' : 'left';
    return {
      version: 1,
      orientation,
      anchor,
      xRatio: spanX > 0 ? (left - b.minLeft) / spanX : 0.5,
      yRatio: spanY > 0 ? (top - b.minTop) / spanY : 0.5,
    };
  }

  /** Puts the dock where the record says. False when there is no record or the dock has no size. */
  function applyDockPlacement(placement, options) {
    const persist = !!(options && options.persist);
    const p = normalizePlacement(placement);
    if (!p) return false;
    setOrientationLayout(p.orientation);
    const dock = dockElement();
    if (!dock) return false;
    const r = measure(dock);
    if (!r) return false;
    const w = r.width;
    const h = r.height;
    const { W, H } = windowSize();
    const b = dragBounds(p.orientation, w, h);
    const left = b.minLeft + p.xRatio * (b.maxLeft - b.minLeft);
    const top = b.minTop + p.yRatio * (b.maxTop - b.minTop);
    const s = dock.style;
    s.transform = 'none';
    if (p.orientation === 'horizontal') {
      s.left = styleValue(left);
      s.right = 'auto';
      if (p.anchor === 'bottom') {
        s.bottom = styleValue(Math.max(EDGE_PADDING, H - (top + h)));
        s.top = 'auto';
      } else {
        s.top = styleValue(top);
        s.bottom = 'auto';
      }
    } else {
      s.top = styleValue(top);
      s.bottom = 'auto';
      if (p.anchor === 'right') {
        s.right = styleValue(Math.max(EDGE_PADDING, W - (left + w)));
        s.left = 'auto';
      } else {
        s.left = styleValue(left);
        s.right = 'auto';
      }
    }
    markSide(dock);
    state.dockPlacement = p;
    if (persist) saveSettings();
    return true;
  }

  /** Captures the dock's placement from the screen into the state (and saves when asked). */
  function syncDockPlacementFromDOM(persist) {
    const p = captureDockPlacement();
    if (!p) return null;
    state.dockPlacement = p;
    if (persist) saveSettings();
    return p;
  }

  /** Whether a record is usable: ratios within 0 … 1 and the dock near the edge it is anchored to. */
  function isDockPlacementSane(placement) {
    if (!placement || typeof placement !== 'object') return false;
    const x = placement.xRatio;
    const y = placement.yRatio;
    if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return false;
    if (x < 0 || x > 1 || y < 0 || y > 1) return false;
    const orientation = placement.orientation === 'horizontal' ? 'horizontal' : 'vertical';
    const anchor = validAnchor(orientation, placement.anchor);
    if (anchor === 'right') return x >= SANE_EDGE_RATIO;
    if (anchor === 'left') return x <= 1 - SANE_EDGE_RATIO;
    if (anchor === 'bottom') return y >= SANE_EDGE_RATIO;
    return y <= 1 - SANE_EDGE_RATIO;
  }

  // Applies a record now and once more two frames later, after the interface scale has reflowed.
  function applyNowAndSettled(p, persist) {
    const ok = applyDockPlacement(p, { persist });
    afterTwoFrames(() => applyDockPlacement(p, { persist: false }));
    return ok;
  }

  /** Applies the state's placement when it is sane, else makes the default placement the state's. */
  function ensureDefaultDockPlacement(persist) {
    let p = isDockPlacementSane(state.dockPlacement) ? normalizePlacement(state.dockPlacement) : null;
    if (!p) p = Object.assign({}, DEFAULT_PLACEMENT);
    state.dockPlacement = p;
    return applyNowAndSettled(p, !!persist);
  }

  /** Changes the dock's orientation; by default the dock keeps its ratios, anchored bottom or right. */
  function setDockOrientation(orientation, options) {
    const o = orientation === 'horizontal' ? 'horizontal' : 'vertical';
    const preserve = !(options && options.preservePosition === false);
    if (!preserve) {
      setOrientationLayout(o);
      return true;
    }
    // The state's record describes the dock exactly when it is sane and of the current layout;
    // measuring it again would only round its ratios away from clean values.
    const held = isDockPlacementSane(state.dockPlacement) && normalizePlacement(state.dockPlacement).orientation === currentOrientation()
      ? normalizePlacement(state.dockPlacement) : null;
    const captured = held || captureDockPlacement() || Object.assign({}, DEFAULT_PLACEMENT);
    setOrientationLayout(o);
    return applyDockPlacement(Object.assign({}, captured, { orientation: o, anchor: o === 'horizontal' ? 'bottom' : 'right' }), { persist: false });
  }

  function markOrientationChoice(orientation) {
    const options = document.querySelectorAll('input[name="dock-orientation"]');
    for (let i = 0; i < options.length; i++) options[i].checked = options[i].value === orientation;
  }

  /** The Settings control: sets the orientation, marks the chosen option and saves the settings. */
  function selectDockOrientation(orientation) {
    const o = orientation === 'horizontal' ? 'horizontal' : 'vertical';
    setDockOrientation(o);
    markOrientationChoice(o);
    saveSettings();
    return o;
  }

  // ---- dragging ---------------------------------------------------------------------------------

  function pointerOf(e) {
    const t = e && e.touches && e.touches[0] ? e.touches[0] : e && e.changedTouches && e.changedTouches[0] ? e.changedTouches[0] : e;
    return { x: Number(t && t.clientX) || 0, y: Number(t && t.clientY) || 0 };
  }

  function startDockDrag(e) {
    const dock = dockElement();
    if (!dock) return;
    if (e && e.type === 'mousedown' && e.button !== 0) return;
    if (e && e.cancelable) e.preventDefault();
    clearTimeout(transitionTimer);
    state.dockDrag.active = true;
    dock.classList.add('dock-dragging', 'dock-no-transition');
    dock.style.transition = 'none';
    dock.style.transform = 'none';
    const r = dock.getBoundingClientRect();
    const at = pointerOf(e);
    state.dockDrag.offX = at.x - r.left;
    state.dockDrag.offY = at.y - r.top;
    const s = dock.style;
    s.left = styleValue(r.left);
    s.top = styleValue(r.top);
    s.right = 'auto';
    s.bottom = 'auto';
    // The board's routing leaves touches of the touch interface alone: a finger's drag ends here.
    if (e && e.type === 'touchstart') {
      window.addEventListener('touchend', handleDockDragEnd, { once: true });
      window.addEventListener('touchcancel', handleDockDragEnd, { once: true });
    }
  }

  function handleDockDragMove(e) {
    if (!state.dockDrag || !state.dockDrag.active) return;
    if (e && e.cancelable) e.preventDefault();
    const dock = dockElement();
    if (!dock) return;
    const r = dock.getBoundingClientRect();
    const b = dragBounds(currentOrientation(), r.width, r.height);
    const at = pointerOf(e);
    dock.style.left = styleValue(clamp(at.x - state.dockDrag.offX, b.minLeft, b.maxLeft));
    dock.style.top = styleValue(clamp(at.y - state.dockDrag.offY, b.minTop, b.maxTop));
  }

  // Release: snap to the nearer side, then keep the result as the placement.
  function handleDockDragEnd() {
    if (!state.dockDrag || !state.dockDrag.active) return;
    state.dockDrag.active = false;
    const dock = dockElement();
    if (!dock) return;
    // The dock as it was let go (with its dragging look) decides the side and the distance; a
    // vertical dock then narrows towards that side.
    const r = dock.getBoundingClientRect();
    dock.classList.remove('dock-dragging');
    const { W, H } = windowSize();
    const s = dock.style;
    if (currentOrientation() === 'horizontal') {
      if (r.top + r.height / 2 > H / 2) {
        s.bottom = styleValue(Math.max(EDGE_PADDING, H - r.bottom));
        s.top = 'auto';
      } else {
        s.top = styleValue(Math.max(SNAP_TOP_MIN, r.top));
        s.bottom = 'auto';
      }
    } else {
      if (r.left + r.width / 2 > W / 2) {
        s.right = styleValue(Math.max(EDGE_PADDING, W - r.right));
        s.left = 'auto';
      } else {
        s.left = styleValue(Math.max(EDGE_PADDING, r.left));
        s.right = 'auto';
      }
      const lowest = H - r.height - EDGE_PADDING;
      if (r.top > lowest) s.top = styleValue(lowest);
    }
    markSide(dock);
    syncDockPlacementFromDOM(true);
    transitionTimer = setTimeout(() => {
      dock.classList.remove('dock-no-transition');
      dock.style.transition = '';
    }, TRANSITION_BACK_MS);
  }

  // ---- window and viewport layout ----------------------------------------------------------------

  function visibleBottom(el) {
    if (!el || el.hidden) return 0;
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden') return 0;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? r.bottom : 0;
  }

  /** Bottom edges (screen pixels) of the title bar, header and options bar, and the lowest of them. */
  function getTopChromeMetrics() {
    const titlebar = visibleBottom(document.getElementById('desktop-titlebar'));
    const header = visibleBottom(document.getElementById('app-header'));
    const optionsBar = visibleBottom(document.getElementById('options-bar'));
    return { titlebar, header, optionsBar, bottom: Math.max(0, titlebar, header, optionsBar) };
  }

  /** In the desktop host the viewport starts under the top chrome; elsewhere the style sheet decides. */
  function reflowCanvasViewportLayout() {
    const viewport = (typeof getBoardElement === 'function' && getBoardElement('viewport')) || document.getElementById('canvas-viewport');
    if (!viewport) return;
    if (!(typeof isDesktopApp === 'function' && isDesktopApp())) {
      viewport.style.top = '';
      viewport.style.height = '';
      viewport.style.bottom = '';
      return;
    }
    const top = getTopChromeMetrics().bottom;
    viewport.style.top = styleValue(top);
    viewport.style.bottom = 'auto';
    viewport.style.height = styleValue(Math.max(0, window.innerHeight - top));
  }

  function runViewportResize() {
    resizeFrame = 0;
    try {
      const p = state.dockPlacement || captureDockPlacement();
      if (p) applyDockPlacement(p, { persist: false });
      reflowCanvasViewportLayout();
      if (typeof positionPerfStats === 'function') positionPerfStats();
    } catch (err) {
      console.warn(TAG + ' Window resize handling failed:', err);
    }
  }

  /** Window resize: one run per animation frame. */
  function handleDockViewportResize() {
    if (resizeFrame) return;
    resizeFrame = requestAnimationFrame(runViewportResize);
  }

  // ---- local settings ------------------------------------------------------------------------------

  const POS_SIDES = ['left', 'top', 'right', 'bottom'];

  /**
   * The start-up restore of the dock from a local settings record ({ dockOrientation,
   * dockPlacement, dockPos, tool, featureVisibility }), saving once at the end.
   */
  function restoreDockFromSettings(cfg) {
    const c = cfg && typeof cfg === 'object' ? cfg : {};
    restoredAtStart = true;
    setDockOrientation(c.dockOrientation === 'horizontal' ? 'horizontal' : 'vertical', { preservePosition: false });
    if (typeof setTool === 'function') window.setTool(typeof c.tool === 'string' && c.tool ? c.tool : 'move');
    // After the tool: a tool that is hidden now gives way to the first shown one.
    if (c.featureVisibility && typeof c.featureVisibility === 'object' && !Array.isArray(c.featureVisibility)) {
      state.featureVisibility = Object.assign({}, c.featureVisibility);
    }
    if (typeof applyFeatureVisibility === 'function') applyFeatureVisibility();
    if (isDockPlacementSane(c.dockPlacement)) {
      const p = normalizePlacement(c.dockPlacement);
      state.dockPlacement = p;
      applyNowAndSettled(p, false);
    } else if (c.dockPos && typeof c.dockPos === 'object') {
      const dock = dockElement();
      if (dock) {
        dock.style.transform = 'none';
        for (const side of POS_SIDES) {
          const v = c.dockPos[side];
          if (typeof v === 'string' && v !== '') dock.style[side] = v;
        }
        markSide(dock);
      }
      state.dockPlacement = null;
    } else {
      state.dockPlacement = Object.assign({}, DEFAULT_PLACEMENT);
      applyNowAndSettled(state.dockPlacement, false);
    }
    saveSettings();
  }

  /** The dock's fields of the local settings record, as they are to be saved. */
  function collectDockSettings() {
    const placement = isDockPlacementSane(state.dockPlacement) ? normalizePlacement(state.dockPlacement) : captureDockPlacement();
    const dock = dockElement();
    let dockPos = null;
    if (dock) {
      dockPos = {};
      for (const side of POS_SIDES) dockPos[side] = dock.style[side] || '';
    }
    return {
      dockOrientation: placement ? placement.orientation : currentOrientation(),
      dockPlacement: placement,
      dockPos,
      tool: typeof state.tool === 'string' ? state.tool : 'move',
      featureVisibility: Object.assign({}, state.featureVisibility || {}),
    };
  }

  // Nothing restored the dock by the time the start-up has run: the first-run default.
  function defaultAtStart() {
    setTimeout(() => {
      try {
        if (!restoredAtStart) ensureDefaultDockPlacement(false);
        reflowCanvasViewportLayout();
        // The desktop title bar is merged in during start-up: lay the viewport out once more after it.
        afterTwoFrames(reflowCanvasViewportLayout);
      } catch (err) {
        console.warn(TAG + ' Placing the dock failed:', err);
      }
    }, 0);
  }
  if (document.readyState === 'complete') defaultAtStart();
  else window.addEventListener('load', defaultAtStart);

  Object.assign(window, {
    captureDockPlacement,
    applyDockPlacement,
    syncDockPlacementFromDOM,
    isDockPlacementSane,
    ensureDefaultDockPlacement,
    handleDockViewportResize,
    setDockOrientation,
    selectDockOrientation,
    startDockDrag,
    handleDockDragMove,
    handleDockDragEnd,
    getTopChromeMetrics,
    reflowCanvasViewportLayout,
    restoreDockFromSettings,
    collectDockSettings,
    normalizeDockPlacement: normalizePlacement,
  });
})();
