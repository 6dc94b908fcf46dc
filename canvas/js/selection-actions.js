// Whole-selection operations: `deleteSelectedItems` (the Delete key, cut) removes every selected
// note and stroke as one undo step; `selectAllItems` selects every note and stroke the user may
// select (hidden, locked and inactive layers are left out).

(function () {
  'use strict';

  const TAG = '[Selection]';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  function attempt(what, fn) {
    try {
      return fn();
    } catch (e) {
      console.warn(TAG + ' ' + what + ' failed:', e);
      return undefined;
    }
  }

  function collabLive() {
    try {
      return !!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  function publish(name, ...args) {
    if (!collabLive() || typeof CollabHooks[name] !== 'function') return;
    attempt('Publishing ' + name, () => CollabHooks[name](...args));
  }

  function isStroke(el) {
    return !!el && el.namespaceURI === SVG_NS && el.classList.contains('drawn-line');
  }

  function refreshAlignTools() {
    if (window.AlignTools && typeof AlignTools.refresh === 'function') attempt('Refreshing the alignment toolbar', () => AlignTools.refresh());
  }

  /** Deletes the selected notes and strokes as one history step; false when nothing is selected. */
  function deleteSelectedItems() {
    const ids = (state.selectedIds || []).slice();
    const items = ids.map((id) => document.getElementById(id)).filter((el) => el && (el.classList.contains('note') || isStroke(el)));
    if (!items.length) return false;
    const run = () => {
      for (const el of items) {
        const id = el.id;
        if (el.classList.contains('note')) {
          const snap = typeof captureNoteData === 'function' ? attempt('Capturing a note', () => captureNoteData(el)) : null;
          if (window.Connections && typeof Connections.removeForNote === 'function') attempt('Removing connections', () => Connections.removeForNote(id));
          if (snap && typeof DeleteNoteCommand === 'function') {
            const cmd = new DeleteNoteCommand(snap);
            cmd.execute();
            if (typeof historyPush === 'function') historyPush(cmd);
          } else if (typeof destroyNote === 'function') destroyNote(el);
          else el.remove();
          publish('noteDelete', id);
        } else {
          const snap = typeof captureDrawingData === 'function' ? attempt('Capturing a stroke', () => captureDrawingData(el)) : null;
          if (window.Connections && typeof Connections.removeForNote === 'function') attempt('Removing connections', () => Connections.removeForNote(id));
          if (snap && typeof DeleteDrawingCommand === 'function') {
            const cmd = new DeleteDrawingCommand(snap);
            cmd.execute();
            if (typeof historyPush === 'function') historyPush(cmd);
          } else {
            el.remove();
            if (state.lines) delete state.lines[id];
          }
          publish('pathDelete', id);
        }
      }
    };
    const meta = { label: 'Delete ' + items.length + ' items', icon: 'delete' };
    if (items.length > 1 && typeof historyRunBatch === 'function') historyRunBatch(meta, run);
    else run();
    if (typeof deselectNote === 'function') attempt('Clearing the selection', () => deselectNote());
    else {
      state.selectedIds = [];
      state.selectedNoteId = null;
    }
    refreshAlignTools();
    return true;
  }

  /** Selects every selectable note and stroke; the last one is the single selected item. */
  function selectAllItems() {
    if (typeof deselectNote === 'function') attempt('Clearing the selection', () => deselectNote());
    const selectable = (el) => typeof isItemOnSelectableLayer !== 'function' || isItemOnSelectableLayer(el);
    const notes = Array.from(document.querySelectorAll('#canvas-content .note[id]')).filter(selectable);
    const strokes = Array.from(document.querySelectorAll('#drawing-layer path.drawn-line[id]')).filter(selectable);
    const ids = [];
    for (const el of notes) {
      el.classList.add('selected');
      ids.push(el.id);
    }
    for (const el of strokes) {
      el.classList.add('selected-line');
      ids.push(el.id);
    }
    state.selectedIds = ids;
    state.selectedNoteId = ids.length ? ids[ids.length - 1] : null;
    if (ids.length && typeof updateGizmo === 'function') attempt('Laying out the gizmo', () => updateGizmo());
    refreshAlignTools();
    return ids.length;
  }

  window.deleteSelectedItems = deleteSelectedItems;
  window.selectAllItems = selectAllItems;
})();
