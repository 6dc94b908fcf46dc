// The one application state record every module shares. Created first so that later modules
// can read and extend it at their top level.
/* exported state */
var state = {
  scale: 1,
  tool: 'move',
  strokeColor: '#333333',
  strokeWidth: 2,
  strokeOpacity: 1,
  extendedMaxSize: false,
  eraserWidth: 30,
  eraserMode: 'partial',
  isDashed: false,
  hasArrow: false,
  // isFilled stays absent until the shape options first set it.
  isPanning: false,
  isDrawing: false,
  isSelecting: false,
  isResizing: false,
  isRotating: false,
  isDragging: false,
  panStart: { x: 0, y: 0 },
  scrollStart: { x: 0, y: 0 },
  drawPoints: [],
  selectionStart: { x: 0, y: 0 },
  cursorPos: { x: 0, y: 0 },
  notes: {},
  lines: {},
  ctxTarget: null,
  currentPath: null,
  selectedNoteId: null,
  selectedIds: [],
  resizeData: {},
  vertexDragData: null,
  dockDrag: { active: false, offX: 0, offY: 0 },
  savedSelection: null,
  tempCreatePos: { x: 0, y: 0 },
  isVertexMode: false,
  isLasso: false,
  showStats: false,
  hotkeys: {},
  uiScale: 1,
  lassoPoints: [],
  lassoScreenPoints: [],
  lassoCanvasPoints: [],
  multiSelectMode: false,
  multiTransformData: null,
  clipboard: { notes: [], drawings: [] },
  canvasSize: { width: 1000000, height: 1000000 },
  layers: [],
  activeLayerId: null,
  animationsEnabled: true,
  resources: {},
  elements: {},
  sharedBackgroundColor: null,
  pageLayout: {
    useCustom: false,
    bgColor: null,
    bgColorSecondary: null,
    gridColor: null,
    gridSize: 40,
    gridVisible: true,
    patternStyle: 'classic-grid',
    patternOpacity: 85,
  },
  dockOrientation: 'vertical',
  isProjectDirty: false,
};
if (window.PINWHIRL_MOBILE_MODE === true) state.isMobile = true;

(function () {
  'use strict';

  // Ids of the elements that modules reach for most often.
  const DOM_CACHE_IDS = {
    viewport: 'canvas-viewport',
    content: 'canvas-content',
    drawingLayer: 'drawing-layer',
    gizmo: 'selection-gizmo',
    selectionBox: 'selection-box',
    interactionLayer: 'interaction-layer',
    eraserCursor: 'eraser-cursor',
    sizeIndicatorCursor: 'size-indicator-cursor',
    perfStats: 'perf-stats',
    zoomSlider: 'zoom-slider',
    zoomInput: 'zoom-input',
    contextMenu: 'context-menu',
    floatingDock: 'floating-dock',
  };

  function initDOMCache() {
    const cache = {};
    for (const key of Object.keys(DOM_CACHE_IDS)) cache[key] = document.getElementById(DOM_CACHE_IDS[key]);
    state.elements = cache;
    return cache;
  }

  // Cached element when the cache holds it, else a fresh look-up (the cache is empty until the
  // window has loaded, and modules may run before that).
  function getBoardElement(key) {
    const cached = state.elements && state.elements[key];
    if (cached && cached.isConnected) return cached;
    const id = DOM_CACHE_IDS[key];
    return id ? document.getElementById(id) : null;
  }

  window.initDOMCache = initDOMCache;
  window.getBoardElement = getBoardElement;
})();
