// Wires the fixed controls of the document (zoom slider and field, zoom buttons, Reset View,
// the tool options' mode buttons, the dock's tool buttons) to their operations. The document carries no handler attributes:
// the content policy refuses them, so every control is bound here by script. Operations are
// looked up at the moment of use, so a control whose module is missing does nothing.

(function () {
  'use strict';

  function callGlobal(name, args) {
    const fn = window[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn.apply(window, args);
    } catch (err) {
      console.error('[Chrome] ' + name + ' failed:', err);
      return undefined;
    }
  }

  function bind(id, type, name, argsOf) {
    const el = document.getElementById(id);
    if (!el) return;
    el.addEventListener(type, (e) => callGlobal(name, argsOf(e, el)));
  }

  function wireChromeControls() {
    bind('zoom-slider', 'input', 'updateZoomFromSlider', (e, el) => [el.value]);
    bind('zoom-input', 'change', 'updateZoomFromInput', (e, el) => [el.value]);
    bind('reset-view-btn', 'click', 'resetCanvasView', () => []);
    bind('settings-btn', 'click', 'openSettings', () => []);
    bind('zoom-out-btn', 'click', 'stepZoom', () => [-10]);
    bind('zoom-in-btn', 'click', 'stepZoom', () => [10]);
    bind('opt-vertex-mode', 'click', 'toggleLineVertexMode', () => []);
    bind('opt-box-select', 'click', 'setSelectionMode', () => ['box']);
    bind('opt-lasso-select', 'click', 'setSelectionMode', () => ['lasso']);
    bind('opt-eraser-partial', 'click', 'setEraserMode', () => ['partial']);
    bind('opt-eraser-whole', 'click', 'setEraserMode', () => ['whole']);
    const tools = document.querySelectorAll('#floating-dock .dock-tool[data-tool]');
    for (let i = 0; i < tools.length; i++) {
      const button = tools[i];
      button.addEventListener('click', () => callGlobal('setTool', [button.dataset.tool]));
    }
  }

  // The controls precede this script in the document, so they exist already.
  wireChromeControls();
})();
