// The options bar's own controls: the "−" and "+" steppers beside its number fields, the opacity
// slider and field of each drawing group kept in step, and the style toggles (dashed, arrow,
// filled). The values themselves are read by the owning modules: the drawing settings from the
// group's `data-setting` controls (`updatePenState`), the eraser width and the zoom from their
// fields' change events.

(function () {
  'use strict';

  const TAG = '[Options]';
  const OPACITY_MIN = 10;
  const OPACITY_MAX = 100;

  function numberAttr(el, name, fallback) {
    const v = Number(el.getAttribute(name));
    return el.hasAttribute(name) && Number.isFinite(v) ? v : fallback;
  }

  /**
   * Steps a number field: its value as an integer (0 when not a number) plus `step`, clamped to
   * the field's range, written back; then `callback(value, field)` runs the group's update.
   */
  function stepInput(inputId, step, callback) {
    const field = document.getElementById(inputId);
    if (!field) return null;
    let n = parseInt(field.value, 10);
    if (!Number.isFinite(n)) n = 0;
    n += Number(step) || 0;
    n = Math.min(numberAttr(field, 'max', Infinity), Math.max(numberAttr(field, 'min', -Infinity), n));
    field.value = String(n);
    if (typeof callback === 'function') {
      try {
        callback(n, field);
      } catch (err) {
        console.warn(TAG + ' Updating after a step failed:', err);
      }
    }
    return n;
  }

  // The group's update of a stepped field is the field's own change handling.
  function announceChange(value, field) {
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function refreshDrawingSettings() {
    if (typeof updatePenState === 'function') updatePenState();
  }

  function onOpacitySlider(slider) {
    const field = document.getElementById(slider.dataset.opacityField);
    if (field) field.value = slider.value;
    refreshDrawingSettings();
  }

  function onOpacityField(field) {
    let n = parseInt(field.value, 10);
    n = Number.isFinite(n) ? Math.min(OPACITY_MAX, Math.max(OPACITY_MIN, n)) : OPACITY_MAX;
    field.value = String(n);
    const slider = document.getElementById(field.dataset.opacitySlider);
    if (slider) slider.value = String(n);
    refreshDrawingSettings();
  }

  function wireOptionsBar() {
    const bar = document.getElementById('options-bar');
    if (!bar) return;
    bar.querySelectorAll('[data-step-for]').forEach((button) => {
      button.addEventListener('click', () => stepInput(button.dataset.stepFor, Number(button.dataset.step), announceChange));
    });
    bar.querySelectorAll('input[data-opacity-field]').forEach((slider) => {
      slider.addEventListener('input', () => onOpacitySlider(slider));
    });
    bar.querySelectorAll('input[data-opacity-slider]').forEach((field) => {
      field.addEventListener('change', () => onOpacityField(field));
    });
    bar.querySelectorAll('[data-pen-style]').forEach((button) => {
      button.addEventListener('click', () => {
        if (typeof togglePenStyle === 'function') togglePenStyle(button.dataset.penStyle);
      });
    });
  }

  // The controls precede this script in the document, so they exist already.
  wireOptionsBar();

  window.stepInput = stepInput;
})();
