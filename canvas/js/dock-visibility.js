// Which dock tools and interface parts are shown.
//
// Two settings can hide a dock tool: the dock's own list of hidden tools (local storage
// "pinwhirl.dockHiddenTools", a JSON array of tool names, Settings → Design) and the per-tool
// interface toggles (`state.featureVisibility['tool-<name>'] === false`, Settings → Layout).
// They combine into one rule: a tool's button is shown only when neither hides it. Either
// setting refuses a change that would leave the dock without a single visible tool.
//
// The other interface parts (`layer-panel`, `zoom-controls`, `undo-redo`) are hidden by a body
// class `feature-off-<name>`, so parts built later (the layer panel) are covered as well.

(function () {
  'use strict';

  const TAG = '[Dock]';
  const HIDDEN_TOOLS_KEY = 'pinwhirl.dockHiddenTools';
  const TOOLS = ['move', 'pen', 'line', 'square', 'circle', 'triangle', 'note', 'eraser', 'select'];
  const PARTS = ['layer-panel', 'zoom-controls', 'undo-redo'];
  const FEATURES = PARTS.concat(TOOLS.map((t) => 'tool-' + t));

  if (!state.featureVisibility || typeof state.featureVisibility !== 'object') state.featureVisibility = {};

  /** The stored hidden-tool list; an unreadable one counts as empty. */
  function readHiddenTools() {
    try {
      const list = JSON.parse(localStorage.getItem(HIDDEN_TOOLS_KEY) || '[]');
      if (!Array.isArray(list)) return [];
      return TOOLS.filter((t) => list.indexOf(t) !== -1);
    } catch (e) {
      return [];
    }
  }

  function writeHiddenTools(list) {
    try {
      localStorage.setItem(HIDDEN_TOOLS_KEY, JSON.stringify(list));
    } catch (e) {
      /* storage that cannot be written is ignored */
    }
  }

  function featureShown(feature, visibility) {
    const v = visibility || state.featureVisibility || {};
    return v[feature] !== false;
  }

  function toolShown(tool, hiddenList, visibility) {
    return hiddenList.indexOf(tool) === -1 && featureShown('tool-' + tool, visibility);
  }

  function visibleTools(hiddenList, visibility) {
    return TOOLS.filter((t) => toolShown(t, hiddenList, visibility));
  }

  function saveSettings() {
    if (typeof saveLocalState !== 'function') return;
    try {
      saveLocalState();
    } catch (err) {
      console.warn(TAG + ' Saving the settings failed:', err);
    }
  }

  /** Shows and hides the dock's tool buttons; a hidden current tool gives way to the first shown. */
  function applyDockToolVisibility() {
    const hidden = readHiddenTools();
    for (const tool of TOOLS) {
      const button = document.getElementById('tool-' + tool);
      if (button) button.hidden = !toolShown(tool, hidden);
    }
    if (TOOLS.indexOf(state.tool) !== -1 && !toolShown(state.tool, hidden)) {
      const first = visibleTools(hidden)[0];
      if (first && typeof window.setTool === 'function') window.setTool(first);
    }
    // The dock changed size: keep it where its placement says.
    if (state.dockPlacement && typeof applyDockPlacement === 'function') applyDockPlacement(state.dockPlacement, { persist: false });
  }

  /** Hides or shows a tool on the dock. Refuses (false, nothing saved) to hide the last shown tool. */
  function setDockToolHidden(tool, hidden) {
    if (TOOLS.indexOf(tool) === -1) return false;
    const list = readHiddenTools();
    const at = list.indexOf(tool);
    if (hidden) {
      if (at !== -1) return true;
      list.push(tool);
      if (!visibleTools(list).length) return false;
    } else {
      if (at === -1) return true;
      list.splice(at, 1);
    }
    writeHiddenTools(TOOLS.filter((t) => list.indexOf(t) !== -1));
    applyDockToolVisibility();
    return true;
  }

  function isDockToolHidden(tool) {
    return readHiddenTools().indexOf(tool) !== -1;
  }

  function applyPart(feature) {
    if (PARTS.indexOf(feature) === -1 || !document.body) return;
    document.body.classList.toggle('feature-off-' + feature, !featureShown(feature));
  }

  /** Shows or hides an interface part at once, records the flag and saves the settings. */
  function toggleFeatureVisibility(feature, visible) {
    if (FEATURES.indexOf(feature) === -1) return false;
    const show = !!visible;
    if (!show && feature.indexOf('tool-') === 0) {
      const next = Object.assign({}, state.featureVisibility, { [feature]: false });
      if (!visibleTools(readHiddenTools(), next).length) return false;
    }
    state.featureVisibility = Object.assign({}, state.featureVisibility, { [feature]: show });
    if (feature.indexOf('tool-') === 0) applyDockToolVisibility();
    else applyPart(feature);
    saveSettings();
    return true;
  }

  /** Replays every recorded interface visibility flag (start-up). */
  function applyFeatureVisibility() {
    if (!state.featureVisibility || typeof state.featureVisibility !== 'object') state.featureVisibility = {};
    PARTS.forEach(applyPart);
    applyDockToolVisibility();
  }

  function atStart() {
    try {
      applyFeatureVisibility();
    } catch (err) {
      console.warn(TAG + ' Applying the tool visibility failed:', err);
    }
  }
  if (document.readyState === 'complete') atStart();
  else window.addEventListener('load', atStart);

  Object.assign(window, {
    applyDockToolVisibility,
    setDockToolHidden,
    isDockToolHidden,
    toggleFeatureVisibility,
    applyFeatureVisibility,
    isFeatureVisible: (feature) => featureShown(feature),
  });
})();
