// The dock's preferences in the Settings dialog: the "Dock" card on the Design page (orientation
// and the tiles of the tools shown in the dock) and the interface visibility toggles on the
// Layout page. The controls are refreshed from the state every time the dialog opens.

(function () {
  'use strict';

  const LAST_TOOL_MESSAGE = 'At least one tool must stay on the dock.';
  const PARTS = [
    { feature: 'layer-panel', label: 'Layer panel' },
    { feature: 'zoom-controls', label: 'Zoom controls' },
    { feature: 'undo-redo', label: 'Undo and redo' },
  ];

  function dockTools() {
    return Array.prototype.map.call(document.querySelectorAll('#floating-dock .dock-tool[data-tool]'), (b) => ({
      tool: b.dataset.tool,
      label: b.getAttribute('aria-label') || b.dataset.tool,
    }));
  }

  function make(tag, props, children) {
    const el = buildElement(tag, props);
    (children || []).forEach((c) => el.appendChild(c));
    return el;
  }

  function refuse() {
    if (typeof showToast === 'function') showToast(LAST_TOOL_MESSAGE, 'error');
  }

  // ---- Design: the Dock card ----------------------------------------------------------------------

  function buildDockCard(page) {
    const card = make('section', { id: 'dock-settings-card', className: 'settings-section dock-settings-card', 'aria-labelledby': 'dock-settings-title' });
    card.appendChild(make('h3', { id: 'dock-settings-title', className: 'settings-section-title', text: 'Dock' }));

    const orientation = make('div', { className: 'dock-orientation-choice', role: 'radiogroup', 'aria-label': 'Dock orientation' });
    for (const [value, label] of [['vertical', 'Vertical'], ['horizontal', 'Horizontal']]) {
      const input = make('input', { type: 'radio', name: 'dock-orientation', value, id: 'dock-orientation-' + value });
      input.addEventListener('change', () => {
        if (input.checked && typeof selectDockOrientation === 'function') selectDockOrientation(value);
      });
      orientation.appendChild(make('label', { className: 'dock-orientation-option', for: input.id }, [input, document.createTextNode(' ' + label)]));
    }
    card.appendChild(orientation);

    card.appendChild(make('p', {
      id: 'dock-tools-hint',
      className: 'settings-hint',
      text: 'Tools shown in the dock. Toggle any off that you never use; at least one stays on.',
    }));
    const tiles = make('div', { className: 'dock-tool-tiles', role: 'group', 'aria-labelledby': 'dock-tools-hint' });
    for (const { tool, label } of dockTools()) {
      const tile = make('button', { type: 'button', className: 'dock-tool-tile', 'data-tool': tool, 'aria-pressed': 'true', title: label }, [
        make('span', { className: 'dock-icon', 'aria-hidden': 'true' }),
        make('span', { className: 'dock-tool-tile-label', text: label }),
      ]);
      tile.id = 'dock-tile-' + tool;
      tile.addEventListener('click', () => {
        const shown = tile.getAttribute('aria-pressed') === 'true';
        if (typeof setDockToolHidden !== 'function') return;
        if (!setDockToolHidden(tool, shown)) refuse();
        refresh();
      });
      tiles.appendChild(tile);
    }
    card.appendChild(tiles);
    page.appendChild(card);
  }

  // ---- Layout: interface visibility ------------------------------------------------------------------

  function buildVisibilitySection(page) {
    const section = make('section', { id: 'interface-visibility', className: 'settings-section', 'aria-labelledby': 'interface-visibility-title' });
    section.appendChild(make('h3', { id: 'interface-visibility-title', className: 'settings-section-title', text: 'Interface' }));
    const entries = PARTS.concat(dockTools().map((t) => ({ feature: 'tool-' + t.tool, label: t.label + ' tool' })));
    for (const { feature, label } of entries) {
      const input = make('input', { type: 'checkbox', id: 'feature-' + feature, 'data-feature': feature });
      input.addEventListener('change', () => {
        if (typeof toggleFeatureVisibility !== 'function') return;
        if (!toggleFeatureVisibility(feature, input.checked)) refuse();
        refresh();
      });
      section.appendChild(make('div', { className: 'settings-row' }, [
        make('label', { for: input.id, text: 'Show ' + label.charAt(0).toLowerCase() + label.slice(1) }),
        input,
      ]));
    }
    page.appendChild(section);
  }

  function refresh() {
    const orientation = state.dockOrientation === 'horizontal' ? 'horizontal' : 'vertical';
    document.querySelectorAll('input[name="dock-orientation"]').forEach((r) => { r.checked = r.value === orientation; });
    document.querySelectorAll('.dock-tool-tile[data-tool]').forEach((tile) => {
      const hidden = typeof isDockToolHidden === 'function' && isDockToolHidden(tile.dataset.tool);
      tile.setAttribute('aria-pressed', String(!hidden));
      tile.classList.toggle('active', !hidden);
    });
    document.querySelectorAll('input[data-feature]').forEach((box) => {
      box.checked = typeof isFeatureVisible === 'function' ? isFeatureVisible(box.dataset.feature) : true;
    });
  }

  const design = document.getElementById('settings-page-design');
  const layout = document.getElementById('settings-page-layout');
  if (design) buildDockCard(design);
  if (layout) buildVisibilitySection(layout);
  refresh();
  if (window.SettingsDialog && typeof SettingsDialog.onOpen === 'function') SettingsDialog.onOpen(refresh);
})();
