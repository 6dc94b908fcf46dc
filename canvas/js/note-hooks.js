// Hand-off points from the note modules to their neighbours: history, live collaboration, the
// layer system, the gizmo. Each neighbour may be missing (it loads later or not at all), so every
// call is looked up at the moment of use and a missing one simply switches that effect off.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  function noteCollabLive() {
    try {
      return !!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  function publishNoteUpdate(id, update) {
    if (!noteCollabLive() || typeof CollabHooks.noteUpdate !== 'function') return;
    try {
      CollabHooks.noteUpdate(id, update);
    } catch (e) {
      console.warn('[Notes] Publishing a note change failed:', e);
    }
  }

  function publishNoteCreate(noteEl) {
    if (!noteEl || !noteCollabLive() || typeof CollabHooks.noteCreate !== 'function') return;
    try {
      let record = null;
      if (typeof CollabHooks.serializeNote === 'function') record = CollabHooks.serializeNote(noteEl);
      else if (typeof captureNoteData === 'function') record = captureNoteData(noteEl);
      if (record) CollabHooks.noteCreate(noteEl.id, record);
    } catch (e) {
      console.warn('[Notes] Publishing a new note failed:', e);
    }
  }

  // History commands are classes of the history module; a top-level class is a global binding
  // but not a window property, hence the typeof tests on the bare names.
  // Without history the edit still counts as unsaved work.
  function recordNoteCommand(kind, data, meta) {
    if (typeof historyPush !== 'function') {
      markNotesDirty();
      return false;
    }
    let Command = null;
    if (kind === 'CREATE_NOTE' && typeof CreateNoteCommand === 'function') Command = CreateNoteCommand;
    else if (kind === 'MODIFY_PROPERTY' && typeof ModifyPropertyCommand === 'function') Command = ModifyPropertyCommand;
    else if (kind === 'TRANSFORM' && typeof TransformCommand === 'function') Command = TransformCommand;
    if (!Command) {
      markNotesDirty();
      return false;
    }
    try {
      historyPush(new Command(data, meta && meta.label, meta && meta.icon));
      return true;
    } catch (e) {
      console.warn('[History] Could not record ' + kind + ':', e);
      return false;
    }
  }

  function recordNotePropertyChange(id, property, before, after) {
    if (before === after) return false;
    return recordNoteCommand('MODIFY_PROPERTY', { id: id, property: property, before: before, after: after });
  }

  function refreshGizmoFor(noteEl) {
    if (!noteEl || typeof updateGizmo !== 'function') return;
    if (state.selectedIds.indexOf(noteEl.id) === -1) return;
    try {
      updateGizmo();
    } catch (e) {
      console.warn('[Notes] Gizmo refresh failed:', e);
    }
  }

  function markNotesDirty() {
    if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { /* the dirty flag is advisory */ }
    } else {
      state.isProjectDirty = true;
    }
  }

  function noteTypeDefinition(type) {
    const reg = window.NoteTypeRegistry;
    if (!reg || typeof reg.isCustomType !== 'function' || typeof reg.get !== 'function') return null;
    try {
      return reg.isCustomType(type) ? reg.get(type) : null;
    } catch (e) {
      return null;
    }
  }

  function getNoteElement(target) {
    if (!target) return null;
    if (typeof target === 'string') return document.getElementById(target);
    return typeof target.closest === 'function' ? target.closest('.note') : null;
  }

  function afterFrames(count, fn) {
    const step = (left) => (left <= 0 ? fn() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  }

  Object.assign(P, { noteCollabLive, publishNoteUpdate, publishNoteCreate, recordNoteCommand, recordNotePropertyChange, refreshGizmoFor, markNotesDirty, noteTypeDefinition, getNoteElement, afterFrames });
})();
