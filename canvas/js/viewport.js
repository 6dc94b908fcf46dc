// The view onto the board: zoom factor, scroll offsets, centring, hand panning and the
// conversions between screen and canvas coordinates. The scale and the scroll offsets are the
// whole view state; nothing here is persisted.

(function () {
  'use strict';

  const MIN_CANVAS_SCALE = 0.25;
  const MAX_CANVAS_SCALE = 5;
  const DEFAULT_CANVAS_EXTENT = 1000000;

  function currentCanvasScale() {
    const s = Number(state.scale);
    return Number.isFinite(s) && s > 0 ? s : 1;
  }

  function clampCanvasScale(value) {
    return Math.min(MAX_CANVAS_SCALE, Math.max(MIN_CANVAS_SCALE, value));
  }

  function canvasExtent() {
    const size = state.canvasSize || {};
    const w = Number(size.width);
    const h = Number(size.height);
    return {
      width: Number.isFinite(w) && w > 0 ? w : DEFAULT_CANVAS_EXTENT,
      height: Number.isFinite(h) && h > 0 ? h : DEFAULT_CANVAS_EXTENT,
    };
  }

  // Overlays that hang off canvas positions (gizmo, connections, page underlay) measure layout
  // when they re-anchor, so however many zooms land in one frame they refresh once.
  let overlayRefreshFrame = 0;
  function scheduleOverlayRefresh() {
    if (overlayRefreshFrame) return;
    overlayRefreshFrame = requestAnimationFrame(() => {
      overlayRefreshFrame = 0;
      try {
        const hasSelection = (state.selectedIds && state.selectedIds.length > 0) || state.selectedNoteId;
        if (hasSelection && typeof updateGizmo === 'function') updateGizmo();
        if (window.Connections && typeof Connections.updateAll === 'function') Connections.updateAll();
        if (typeof repositionPageBgUnderlay === 'function') repositionPageBgUnderlay();
      } catch (err) {
        console.error('[Viewport] Overlay refresh failed:', err);
      }
    });
  }

  function updateScaleDisplay() {
    const el = document.getElementById('scale-display');
    if (el) el.textContent = Math.round(currentCanvasScale() * 100) + '%';
  }

  function syncZoomControls() {
    const percent = Math.round(currentCanvasScale() * 100);
    const slider = getBoardElement('zoomSlider');
    const field = getBoardElement('zoomInput');
    if (slider) {
      slider.value = String(percent);
      const min = Number(slider.min) || 25;
      const max = Number(slider.max) || 500;
      slider.style.setProperty('--fill', ((percent - min) / (max - min)) * 100 + '%');
    }
    if (field) field.value = String(percent);
    updateScaleDisplay();
  }

  function applyCanvasZoom(targetScale, options = {}) {
    const viewport = getBoardElement('viewport');
    const content = getBoardElement('content');
    if (!viewport || !content) return state.scale;

    const previous = currentCanvasScale();
    const numeric = typeof targetScale === 'number' || (typeof targetScale === 'string' && targetScale.trim() !== '');
    const target = numeric ? Number(targetScale) : NaN;
    const next = Number.isFinite(target) ? clampCanvasScale(target) : previous;

    const box = viewport.getBoundingClientRect();
    const opts = options || {};
    const anchorX = Number.isFinite(opts.anchorClientX) ? opts.anchorClientX : box.left + box.width / 2;
    const anchorY = Number.isFinite(opts.anchorClientY) ? opts.anchorClientY : box.top + box.height / 2;
    const ax = anchorX - box.left;
    const ay = anchorY - box.top;
    const canvasX = (viewport.scrollLeft + ax) / previous;
    const canvasY = (viewport.scrollTop + ay) / previous;

    state.scale = next;
    if (window.PerfMotion) PerfMotion.pulse(250);
    content.style.transform = 'scale(' + next + ')';

    viewport.scrollLeft = canvasX * next - ax;
    viewport.scrollTop = canvasY * next - ay;

    // Items entering or leaving the neighbourhood of the view are shown or parked now, while
    // layout is still clean from the scroll, so that a band switch below restyles only the
    // items of the new view, once.
    if (window.ViewCulling && typeof ViewCulling.flush === 'function') {
      try { ViewCulling.flush(); } catch (err) { console.error('[Viewport] View culling failed:', err); }
    }

    if (typeof updateLOD === 'function') {
      try { updateLOD(content, next); } catch (err) { console.error('[Viewport] updateLOD failed:', err); }
    }
    scheduleOverlayRefresh();
    syncZoomControls();

    if (state.isPanning) {
      // Re-baseline so the pan continues from here instead of jumping back to where it began.
      state.scrollStart = { x: viewport.scrollLeft, y: viewport.scrollTop };
      const last = state.lastPointerClient;
      state.panStart = last ? { x: last.x, y: last.y } : { x: anchorX, y: anchorY };
    }
    return next;
  }

  // Several controls can ask for a zoom in one frame; only the latest of the frame is applied.
  let pendingZoomRequest = null;
  function requestCanvasZoom(targetScale, options) {
    const first = pendingZoomRequest === null;
    pendingZoomRequest = { targetScale, options };
    if (!first) return;
    requestAnimationFrame(() => {
      const request = pendingZoomRequest;
      pendingZoomRequest = null;
      if (request) window.applyCanvasZoom(request.targetScale, request.options);
    });
  }

  // Zoom factor of one wheel event. A mouse notch (a line or page step, or a pixel step of at
  // least one notch's worth) zooms by 10 %; the small steps of touch pads and pinches zoom in
  // proportion, so that many small events add up to what the fingers did. No event zooms by
  // more than 10 %. An event without a vertical part (a sideways swipe) does not zoom.
  const WHEEL_NOTCH_PIXELS = 50;
  const WHEEL_STEP = 1.1;
  function wheelZoomFactor(e) {
    const dy = Number(e.deltaY);
    if (!Number.isFinite(dy) || dy === 0) return 1;
    const pixelMode = !e.deltaMode; // 0 = pixels, 1 = lines, 2 = pages
    if (!pixelMode || Math.abs(dy) >= WHEEL_NOTCH_PIXELS) return dy < 0 ? WHEEL_STEP : 0.9;
    const factor = Math.pow(WHEEL_STEP, -dy / WHEEL_NOTCH_PIXELS);
    return Math.min(WHEEL_STEP, Math.max(1 / WHEEL_STEP, factor));
  }

  // Wheel events arrive several per frame; their factors multiply into one zoom per frame.
  let pendingWheelZoom = null;
  function zoomCanvas(e) {
    if (typeof handleDrawingSizeScroll === 'function' && handleDrawingSizeScroll(e)) return;
    if (state.tool !== 'move' && !e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    const factor = wheelZoomFactor(e);
    if (factor === 1) return;
    if (pendingWheelZoom) {
      pendingWheelZoom.factor *= factor;
      pendingWheelZoom.x = e.clientX;
      pendingWheelZoom.y = e.clientY;
      return;
    }
    pendingWheelZoom = { factor, x: e.clientX, y: e.clientY };
    requestAnimationFrame(() => {
      const pending = pendingWheelZoom;
      pendingWheelZoom = null;
      window.applyCanvasZoom(currentCanvasScale() * pending.factor, { anchorClientX: pending.x, anchorClientY: pending.y });
    });
  }

  function centerCanvasViewNow() {
    const viewport = getBoardElement('viewport');
    if (!viewport) return false;
    if (!viewport.clientWidth || !viewport.clientHeight) return false;
    const { width, height } = canvasExtent();
    const scale = currentCanvasScale();
    const left = (width / 2) * scale - viewport.clientWidth / 2;
    const top = (height / 2) * scale - viewport.clientHeight / 2;
    viewport.scrollLeft = left;
    viewport.scrollTop = top;
    state.scrollStart = { x: left, y: top };
    return true;
  }

  // A viewport without a size (not laid out yet, hidden window) gets one retry on whichever of
  // the next frame or a 150 ms timer comes first; the timer covers windows that paint no frames.
  let centerRetryPending = false;
  function centerCanvasView() {
    if (!getBoardElement('viewport')) return;
    if (centerCanvasViewNow()) return;
    if (centerRetryPending) return;
    centerRetryPending = true;
    let timer = 0;
    let frame = 0;
    const retry = () => {
      if (!centerRetryPending) return;
      centerRetryPending = false;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      centerCanvasViewNow();
    };
    frame = requestAnimationFrame(retry);
    timer = setTimeout(retry, 150);
  }

  function resetCanvasView() {
    window.applyCanvasZoom(1);
    window.centerCanvasView();
  }

  function setCanvasSize(width, height) {
    const toExtent = (v) => {
      const n = Math.round(Number(v));
      return Number.isFinite(n) && n > 0 ? n : DEFAULT_CANVAS_EXTENT;
    };
    const w = toExtent(width);
    const h = toExtent(height);
    state.canvasSize = { width: w, height: h };
    const content = getBoardElement('content');
    if (content) {
      content.style.width = w + 'px';
      content.style.height = h + 'px';
    }
    const surfaces = [];
    const drawing = getBoardElement('drawingLayer');
    if (drawing) {
      surfaces.push(drawing);
      drawing.querySelectorAll('.drawing-sublayer').forEach((el) => surfaces.push(el));
    }
    ['hover-layer', 'connection-layer'].forEach((id) => {
      const el = document.getElementById(id);
      if (el) surfaces.push(el);
    });
    for (const el of surfaces) {
      el.setAttribute('width', String(w));
      el.setAttribute('height', String(h));
    }
    const wField = document.getElementById('canvas-width');
    const hField = document.getElementById('canvas-height');
    if (wField) wField.value = String(w);
    if (hField) hField.value = String(h);
  }

  // The pointer that pressed last, so that a pan started from its compatibility mouse event can
  // capture it: with the capture, a release outside the window still reaches the board, and
  // losing the capture tells the board the pan is over.
  let lastPressedPointerId = null;
  window.addEventListener('pointerdown', (e) => { lastPressedPointerId = e.pointerId; }, true);

  function capturePanPointer(viewport, e) {
    const id = e && typeof e.pointerId === 'number' ? e.pointerId : lastPressedPointerId;
    if (id === null || typeof viewport.setPointerCapture !== 'function') return;
    try { viewport.setPointerCapture(id); } catch (err) { /* the pointer is already gone */ }
  }

  function startPanning(e) {
    const viewport = getBoardElement('viewport');
    if (!viewport) return;
    const pos = getPointerPos(e);
    capturePanPointer(viewport, e);
    state.isPanning = true;
    state.panStart = { x: pos.x, y: pos.y };
    state.scrollStart = { x: viewport.scrollLeft, y: viewport.scrollTop };
    // The grabbing cursor comes from the pan's hit shield (`is-panning`): the viewport's own
    // cursor is inherited by every item on the board, and changing it would restyle them all.
    viewport.classList.add('is-panning');
    if (window.PerfMotion) PerfMotion.begin();
    if (typeof closeContextMenu === 'function') closeContextMenu();
    if (typeof deselectNote === 'function') deselectNote();
  }

  // Called once per frame during a pan; writes scroll offsets and reads nothing from layout.
  function updatePanning(e) {
    if (!state.isPanning) return;
    const viewport = getBoardElement('viewport');
    if (!viewport) return;
    const pos = getPointerPos(e);
    viewport.scrollLeft = state.scrollStart.x - (pos.x - state.panStart.x);
    viewport.scrollTop = state.scrollStart.y - (pos.y - state.panStart.y);
  }

  function stopPanning() {
    if (state.isPanning && window.PerfMotion) PerfMotion.end();
    state.isPanning = false;
    const viewport = getBoardElement('viewport');
    if (!viewport) return;
    viewport.style.cursor = state.tool === 'move' ? 'grab' : 'default';
    viewport.classList.remove('is-panning');
  }

  function updateZoomFromSlider(value) {
    window.requestCanvasZoom(Number(value) / 100);
  }

  function updateZoomFromInput(value) {
    let percent = parseInt(value, 10);
    if (Number.isNaN(percent)) percent = 100;
    percent = Math.min(500, Math.max(25, percent));
    const field = getBoardElement('zoomInput');
    const slider = getBoardElement('zoomSlider');
    if (field) field.value = String(percent);
    if (slider) slider.value = String(percent);
    window.updateZoomFromSlider(percent);
  }

  function stepZoom(delta) {
    window.updateZoomFromInput(Math.round(currentCanvasScale() * 100) + (Number(delta) || 0));
  }

  function calculateResolutionCanvasZoom() {
    const ratio = (window.innerHeight || 1080) / 1080;
    const clamped = Math.min(3, Math.max(0.4, ratio));
    return Math.round(clamped * 100) / 100;
  }

  // Screen-to-canvas conversion needs the on-screen box of the huge canvas element, and measuring
  // it forces layout; it is reused while scale, scroll and window size stay the same (≤ 500 ms).
  // While items are dragged, resized or rotated nothing else moves the board in the window, and
  // even reading the scroll offsets would lay out every moved item in the middle of a frame:
  // the box then stays until the gesture ends, the zoom or the window changes, or the viewport
  // reports a scroll.
  const EMPTY_RECT_CACHE = { rect: null, at: 0, scale: NaN, left: NaN, top: NaN, width: NaN, height: NaN, scrolls: -1 };
  let contentRectCache = EMPTY_RECT_CACHE;
  const CONTENT_RECT_MAX_AGE_MS = 500;
  let viewportScrolls = 0;
  let scrollWatched = null;
  const inItemGesture = () => !!(state.isDragging || state.isResizing || state.isRotating);
  function getCanvasContentRect() {
    const viewport = getBoardElement('viewport');
    const content = getBoardElement('content');
    if (!content) return null;
    if (viewport && scrollWatched !== viewport) {
      scrollWatched = viewport;
      viewport.addEventListener('scroll', () => { viewportScrolls++; }, { passive: true });
    }
    const cached = contentRectCache;
    const scale = currentCanvasScale();
    const sameWindow = cached.scale === scale && cached.width === window.innerWidth && cached.height === window.innerHeight;
    if (cached.rect && sameWindow && inItemGesture() && cached.scrolls === viewportScrolls) return cached.rect;
    const left = viewport ? viewport.scrollLeft : 0;
    const top = viewport ? viewport.scrollTop : 0;
    const now = performance.now();
    if (cached.rect && sameWindow && cached.left === left && cached.top === top && now - cached.at <= CONTENT_RECT_MAX_AGE_MS) {
      return cached.rect;
    }
    const r = content.getBoundingClientRect();
    contentRectCache = {
      rect: { left: r.left, top: r.top, width: r.width, height: r.height },
      at: now,
      scale,
      left,
      top,
      width: window.innerWidth,
      height: window.innerHeight,
      scrolls: viewportScrolls,
    };
    return contentRectCache.rect;
  }

  function invalidateCanvasContentRect() {
    contentRectCache = EMPTY_RECT_CACHE;
  }

  // Screen position to canvas coordinates: (screen − on-screen origin of the board) ÷ scale.
  function clientToCanvas(clientX, clientY, rect) {
    const box = rect || getCanvasContentRect();
    const scale = currentCanvasScale();
    if (!box) return { x: 0, y: 0 };
    return { x: (clientX - box.left) / scale, y: (clientY - box.top) / scale };
  }

  window.applyCanvasZoom = applyCanvasZoom;
  window.requestCanvasZoom = requestCanvasZoom;
  window.zoomCanvas = zoomCanvas;
  window.resetCanvasView = resetCanvasView;
  window.centerCanvasView = centerCanvasView;
  window.setCanvasSize = setCanvasSize;
  window.startPanning = startPanning;
  window.updatePanning = updatePanning;
  window.stopPanning = stopPanning;
  window.updateZoomFromSlider = updateZoomFromSlider;
  window.updateZoomFromInput = updateZoomFromInput;
  window.stepZoom = stepZoom;
  window.updateScaleDisplay = updateScaleDisplay;
  window.syncZoomControls = syncZoomControls;
  window.calculateResolutionCanvasZoom = calculateResolutionCanvasZoom;
  window.currentCanvasScale = currentCanvasScale;
  window.getCanvasContentRect = getCanvasContentRect;
  window.invalidateCanvasContentRect = invalidateCanvasContentRect;
  window.clientToCanvas = clientToCanvas;
})();
