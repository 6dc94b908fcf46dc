// Selection, dragging, inline renaming and the press handling of note elements.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  const NOTE_DRAG_THRESHOLD_PX = 3;
  const STICKY_GRAB_BAND = 40;
  const NO_DRAG_TOOLS = ['pen', 'line', 'eraser'];
  const NOTE_PRESS_IGNORE_SELECTOR = 'input, button, textarea, select, .chk-item';
  const BODY_SELECTS_NOTE_KINDS = ['image', 'gif', 'video', 'pdf', 'voice', 'plaintext'];

  function itemLayerHidden(el) {
    const layerId = el && el.dataset ? el.dataset.layer : '';
    if (!layerId || !Array.isArray(state.layers)) return false;
    const layer = state.layers.find((l) => l && l.id === layerId);
    return !!(layer && layer.visible === false);
  }

  // Items on a locked layer stay where they are: no selection, so no drag or transform either.
  // The layer rule (hidden, locked, outside the active layer) lives with the geometry module.
  function itemLayerLocked(el) {
    return typeof window.isItemOnSelectableLayer === 'function' && !window.isItemOnSelectableLayer(el);
  }

  function itemOutsideActiveLayer(el) {
    const layers = window.LayerPanel;
    if (!layers || typeof layers.isAllLayerActive !== 'function' || typeof layers.getActiveLayer !== 'function') return false;
    try {
      if (layers.isAllLayerActive()) return false;
      const active = layers.getActiveLayer();
      const layerId = el.dataset.layer;
      return !!(active && layerId && active.id !== layerId);
    } catch (e) {
      return false;
    }
  }

  function markItemSelected(el, on) {
    if (!el) return;
    const cls = el.classList.contains('note') ? 'selected' : 'selected-line';
    el.classList.toggle(cls, on);
  }

  function selectNote(id, multi) {
    const el = document.getElementById(id);
    if (!el) return false;
    if (itemLayerHidden(el) || itemOutsideActiveLayer(el) || itemLayerLocked(el)) return false;
    if (!multi) {
      for (const prev of state.selectedIds) {
        if (prev !== id) markItemSelected(document.getElementById(prev), false);
      }
      state.selectedIds = [id];
    } else if (state.selectedIds.indexOf(id) === -1) {
      state.selectedIds.push(id);
    }
    state.selectedNoteId = id;
    markItemSelected(el, true);
    if (typeof updateGizmo === 'function') {
      try { updateGizmo(); } catch (e) { console.warn('[Notes] Gizmo refresh failed:', e); }
    }
    return true;
  }

  function deselectNote() {
    for (const id of state.selectedIds) {
      const el = document.getElementById(id);
      if (el) el.classList.remove('selected', 'selected-line');
    }
    state.selectedIds = [];
    state.selectedNoteId = null;
    const gizmo = getBoardElement('gizmo');
    if (gizmo) gizmo.style.display = 'none';
    if (typeof clearVertexHandles === 'function') {
      try { clearVertexHandles(); } catch (e) { /* no handles to clear */ }
    }
  }

  // ---- dragging ---------------------------------------------------------------------------------

  function snapshotDragItem(id) {
    const el = document.getElementById(id);
    if (!el) return null;
    if (el.classList.contains('note')) {
      const rec = state.notes[id] || {};
      return {
        id: id,
        isNote: true,
        x: parseFloat(el.style.left) || 0,
        y: parseFloat(el.style.top) || 0,
        w: el.style.width || '',
        h: el.style.height || '',
        rotation: Number(rec.rotation) || 0,
      };
    }
    const line = state.lines[id];
    if (!line) return null;
    const t = line.translate || { x: 0, y: 0 };
    const s = line.scale || { x: 1, y: 1 };
    return {
      id: id,
      isNote: false,
      translate: { x: Number(t.x) || 0, y: Number(t.y) || 0 },
      scale: { x: Number(s.x), y: Number(s.y) },
      rotation: Number(line.rotation) || 0,
      transform: line.transform || '',
    };
  }

  function startDragItem(event, id) {
    if (!event || (event.button !== undefined && event.button !== 0)) return;
    if (state.selectedIds.indexOf(id) === -1 && !window.selectNote(id, false)) return;
    const pointer = getPointerPos(event);
    const before = state.selectedIds.map(snapshotDragItem).filter(Boolean);
    if (!before.length) return;
    const scale = state.scale || 1;
    let dragging = false;
    let frame = 0;
    let latest = null;
    let groupFrame = null; // the group's frame when the drag began
    const moved = new Set();
    const notes = new Map(); // id → element of the dragged notes, found once when the drag begins

    const apply = () => {
      frame = 0;
      if (!latest) return;
      const dx = (latest.x - pointer.x) / scale;
      const dy = (latest.y - pointer.y) / scale;
      const noteIds = [];
      for (const item of before) {
        if (item.isNote) {
          const el = notes.get(item.id);
          if (!el) continue;
          const nx = item.x + dx;
          const ny = item.y + dy;
          el.style.left = nx + 'px';
          el.style.top = ny + 'px';
          if (state.notes[item.id]) {
            state.notes[item.id].translateX = nx;
            state.notes[item.id].translateY = ny;
          }
          noteIds.push(item.id);
        } else if (state.lines[item.id]) {
          state.lines[item.id].translate = { x: item.translate.x + dx, y: item.translate.y + dy };
          if (typeof applyLineTransform === 'function') applyLineTransform(item.id, true);
        }
        moved.add(item.id);
      }
      const shifted = !!groupFrame && typeof shiftGroupGizmo === 'function' && shiftGroupGizmo(groupFrame, dx, dy);
      if (!shifted && typeof updateGizmo === 'function') updateGizmo();
      if (noteIds.length && window.Connections && typeof Connections.updateFor === 'function') Connections.updateFor(noteIds);
    };

    const begin = () => {
      dragging = true;
      state.isDragging = true;
      if (window.PerfMotion) PerfMotion.begin();
      if (window.PathHoverPreview && typeof PathHoverPreview.clear === 'function') PathHoverPreview.clear();
      if (typeof prepareGlowFade === 'function') prepareGlowFade(before.filter((item) => !item.isNote).length);
      if (before.length > 1 && typeof getMultiSelectBounds === 'function') {
        try { groupFrame = getMultiSelectBounds(); } catch (e) { groupFrame = null; }
      }
      for (const item of before) {
        const el = document.getElementById(item.id);
        if (!el) continue;
        el.classList.add('dragging');
        if (item.isNote) notes.set(item.id, el);
        else el.classList.add('transforming');
      }
    };

    const onMove = (e) => {
      const p = getPointerPos(e);
      if (!dragging) {
        if (Math.hypot(p.x - pointer.x, p.y - pointer.y) <= NOTE_DRAG_THRESHOLD_PX) return;
        begin();
      }
      if (e.cancelable) e.preventDefault();
      latest = p;
      if (!frame) frame = requestAnimationFrame(apply);
    };

    const finish = () => {
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('touchmove', onMove, true);
      window.removeEventListener('mouseup', finish, true);
      window.removeEventListener('touchend', finish, true);
      window.removeEventListener('blur', finish);
      if (!dragging) return;
      if (frame) {
        cancelAnimationFrame(frame);
        apply();
      }
      dragging = false;
      state.isDragging = false;
      if (window.PerfMotion) PerfMotion.end();
      for (const item of before) {
        const el = document.getElementById(item.id);
        if (el) el.classList.remove('dragging', 'transforming');
        if (el && !item.isNote && typeof applyLineTransform === 'function') applyLineTransform(item.id);
      }
      // The frame moved with the items during the drag; measured once more where they ended.
      if (groupFrame && typeof updateGizmo === 'function') updateGizmo();
      const after = before.map((item) => snapshotDragItem(item.id)).filter(Boolean);
      const changed = after.some((a) => {
        const b = before.find((x) => x.id === a.id);
        if (!b) return false;
        return a.isNote ? a.x !== b.x || a.y !== b.y : a.translate.x !== b.translate.x || a.translate.y !== b.translate.y;
      });
      if (!changed) return;
      P.recordNoteCommand('TRANSFORM', { before: { items: before }, after: { items: after } });
      if (P.noteCollabLive()) {
        const strokes = [];
        for (const item of after) {
          if (item.isNote) P.publishNoteUpdate(item.id, { x: item.x, y: item.y });
          else strokes.push({ id: item.id, changes: { translate: item.translate, scale: item.scale, rotation: item.rotation } });
        }
        if (strokes.length) {
          try {
            if (typeof CollabHooks.pathUpdateBatch === 'function') CollabHooks.pathUpdateBatch(strokes, { flushNow: true, timeoutMs: 1500 });
            else if (typeof CollabHooks.pathUpdate === 'function') strokes.forEach((s) => CollabHooks.pathUpdate(s.id, s.changes));
          } catch (e) {
            console.warn('[Notes] Publishing moved strokes failed:', e);
          }
        }
      }
    };

    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('touchmove', onMove, { capture: true, passive: false });
    window.addEventListener('mouseup', finish, true);
    window.addEventListener('touchend', finish, true);
    window.addEventListener('blur', finish);
  }

  // ---- inline rename ----------------------------------------------------------------------------

  const renameStarts = new WeakMap();

  function setTitleRenameStart(title, html) {
    const set = renameStarts.get(title);
    if (set) set(html);
  }

  function enableInlineRename(id) {
    const el = document.getElementById(id);
    const title = el && el.querySelector('.note-title');
    if (!title || title.isContentEditable) return false;
    const sec = window.NoteSecurity;
    const rec = state.notes[id] || {};
    let startHtml = sec ? sec.sanitizeTitleHtml(rec.titleHtml !== undefined ? rec.titleHtml : title.innerHTML, { allowBlank: true }) : title.textContent;
    // A change recorded while renaming (the formatting toolbar) moves the start of this edit.
    renameStarts.set(title, (html) => { startHtml = html; });
    title.innerHTML = startHtml;
    title.setAttribute('contenteditable', 'true');
    title.classList.add('renaming');
    title.focus();
    const sel = window.getSelection();
    if (sel) {
      const range = document.createRange();
      range.selectNodeContents(title);
      sel.removeAllRanges();
      sel.addRange(range);
    }

    const onKey = (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') {
        e.preventDefault();
        end();
      }
    };
    const onPaste = (e) => P.handleSafePaste(e, title, 'title');
    const onBlur = (e) => {
      const next = e.relatedTarget;
      if (next && typeof next.closest === 'function' && next.closest('#text-format-toolbar, #font-picker, #size-picker')) return;
      end();
    };
    function end() {
      renameStarts.delete(title);
      title.removeEventListener('keydown', onKey);
      title.removeEventListener('paste', onPaste);
      title.removeEventListener('blur', onBlur);
      title.removeAttribute('contenteditable');
      title.classList.remove('renaming');
      const html = sec ? sec.sanitizeTitleHtml(title.innerHTML, { allowBlank: true }) : title.textContent;
      const plain = sec ? sec.sanitizeTitleText(html, { allowBlank: true }) : html;
      if (html) title.innerHTML = html;
      else title.textContent = plain;
      if (state.notes[id]) {
        state.notes[id].titleHtml = html;
        state.notes[id].title = plain;
      }
      if (typeof saveLocalState === 'function') {
        try { saveLocalState(); } catch (err) { console.warn('[Notes] Saving local settings failed:', err); }
      }
      if (html !== startHtml) {
        P.recordNotePropertyChange(id, 'title-html', startHtml, html);
        P.publishNoteUpdate(id, { title: plain, titleHtml: html });
      }
      if (document.activeElement === title) title.blur();
    }
    title.addEventListener('keydown', onKey);
    title.addEventListener('paste', onPaste);
    title.addEventListener('blur', onBlur);
    return true;
  }

  // ---- press handling -------------------------------------------------------------------------

  function notePressAllowed(e) {
    if (e.type === 'mousedown' && e.button !== 0) return false;
    if (state.isPanning || NO_DRAG_TOOLS.indexOf(state.tool) !== -1) return false;
    const target = e.target;
    return !(target && target.closest && target.closest(NOTE_PRESS_IGNORE_SELECTOR));
  }

  function handleNoteHeaderPress(e, el) {
    const title = el.querySelector('.note-title');
    if (title && title.isContentEditable) return;
    e.stopPropagation();
    const modifier = e.shiftKey || e.ctrlKey || e.metaKey;
    // A press on a note that is already part of the selection drags the whole selection.
    if (modifier || state.selectedIds.indexOf(el.id) === -1) selectNote(el.id, modifier);
    if (!modifier) window.startDragItem(e, el.id);
  }

  function handleNotePress(e) {
    const el = e.currentTarget;
    if (!notePressAllowed(e)) return;
    const target = e.target;
    const kind = el.dataset.type;
    const modifier = e.shiftKey || e.ctrlKey || e.metaKey;

    if (target.closest('.note-header')) {
      handleNoteHeaderPress(e, el);
      return;
    }
    // A press that selects and drags the note is the note's alone: the board's own press
    // handling (an area selection, a pan, a drawing) must not start under it as well.
    if (kind === 'sticky') {
      if (target.closest('.sticky-drag-strip')) {
        e.stopPropagation();
        if (state.selectedIds.indexOf(el.id) === -1) selectNote(el.id, modifier);
        window.startDragItem(e, el.id);
        return;
      }
      const rect = el.getBoundingClientRect();
      const fromTop = (getPointerPos(e).y - rect.top) / (state.scale || 1);
      if (fromTop <= STICKY_GRAB_BAND) {
        if (e.cancelable) e.preventDefault();
        e.stopPropagation();
        selectNote(el.id, modifier);
        if (!modifier) window.startDragItem(e, el.id);
      } else {
        selectNote(el.id, modifier);
        if (modifier) e.stopPropagation();
      }
      return;
    }
    if (target.isContentEditable) {
      if (kind === 'plaintext' && state.selectedIds.indexOf(el.id) === -1) selectNote(el.id, modifier);
      return;
    }
    if (BODY_SELECTS_NOTE_KINDS.indexOf(kind) !== -1 && target.closest('.note-body')) {
      e.stopPropagation();
      selectNote(el.id, modifier);
      if (!modifier && kind !== 'plaintext') window.startDragItem(e, el.id);
    }
  }

  function bindHeaderRename(el) {
    const header = el.querySelector('.note-header');
    if (header) {
      header.addEventListener('dblclick', (e) => {
        if (e.target.closest('.code-lang-label')) return;
        e.stopPropagation();
        enableInlineRename(el.id);
      });
    }
  }

  function bindNotePointerHandlers(el) {
    el.addEventListener('mousedown', handleNotePress);
    el.addEventListener('touchstart', handleNotePress, { passive: false });
    bindHeaderRename(el);
  }

  // Notes copied by the thousand (a board being opened, a large paste) get their handlers when
  // they are first used, not when they are made. Every event that one of those handlers listens
  // for passes the window first on its way down to the note, and handlers added to the note
  // there still receive that same event. A touch press bound this late can still be cancelled:
  // the pointer routing's blocking touch listener on the window makes every touch cancellable.
  const FIRST_USE_EVENTS = ['mousedown', 'touchstart', 'dblclick', 'focus', 'focusin', 'input', 'beforeinput', 'paste', 'blur'];
  const unboundNotes = new WeakMap(); // note element -> what binds the rest of its handlers
  let firstUseWatched = false;

  function bindOnFirstUse(e) {
    const target = e.target;
    const note = target && target.nodeType === 1 && typeof target.closest === 'function' ? target.closest('.note') : null;
    const bindRest = note ? unboundNotes.get(note) : null;
    if (!bindRest) return;
    unboundNotes.delete(note);
    bindRest();
  }

  /** The pointer handlers of `el` and `bindText()`'s handlers, bound at the note's first use. */
  function bindNoteWhenUsed(el, bindText) {
    unboundNotes.set(el, () => {
      bindNotePointerHandlers(el);
      bindText();
    });
    if (firstUseWatched) return;
    firstUseWatched = true;
    for (const type of FIRST_USE_EVENTS) window.addEventListener(type, bindOnFirstUse, { capture: true, passive: true });
  }

  Object.assign(P, { bindNotePointerHandlers, bindNoteWhenUsed, setTitleRenameStart });
  window.selectNote = selectNote;
  window.deselectNote = deselectNote;
  window.startDragItem = startDragItem;
  window.enableInlineRename = enableInlineRename;
})();
