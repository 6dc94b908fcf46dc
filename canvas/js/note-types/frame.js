// Frames: named rectangles that group what lies inside them. A frame is an ordinary note of type
// "frame" (title, position and size are the note's own; its content is always "{}"), drawn behind
// the other notes of its layer. Dragging a frame by its header carries along every note and
// stroke whose centre lies inside it; its body lets pointer input through to what is beneath.

(function () {
  'use strict';
  const TAG = '[Frame]';
  const TYPE = 'frame';
  const DEFAULT_W = 640;
  const DEFAULT_H = 420;
  const NOTE_FALLBACK_W = 200;
  const NOTE_FALLBACK_H = 120;
  // Room around the enclosed notes, and above them for the frame's header.
  const FRAME_PADDING = 48;
  const FRAME_HEADER_ROOM = 24;
  const FRAME_STACK_VALUE = 2;
  const INSTALL_RETRY_MS = 500;

  const reg = window.NoteTypeRegistry;
  if (!reg || typeof reg.register !== 'function') {
    console.warn(TAG + ' NoteTypeRegistry missing — frame type not registered');
    return;
  }

  function isFrame(el) {
    return !!el && el.classList && el.classList.contains('note') && el.dataset.type === TYPE;
  }

  // Frames stay behind the notes they hold; the layer system keeps them there when it restacks.
  function markFrame(noteEl) {
    if (!noteEl || !noteEl.classList) return;
    noteEl.classList.add('frame-note');
    const layers = window.LayerPanel;
    let placed = false;
    if (noteEl.isConnected && layers && typeof layers.restackNote === 'function') {
      try {
        placed = layers.restackNote(noteEl);
      } catch (e) {
        console.warn(TAG + ' Restacking failed:', e);
      }
    }
    if (!placed) noteEl.style.zIndex = String(FRAME_STACK_VALUE);
  }

  // ---- geometry ---------------------------------------------------------------------------------

  function styleNumber(value, fallback) {
    const n = parseFloat(value);
    return Number.isFinite(n) ? n : fallback;
  }

  function frameRect(frameEl) {
    return {
      x: styleNumber(frameEl.style.left, 0),
      y: styleNumber(frameEl.style.top, 0),
      w: styleNumber(frameEl.style.width, DEFAULT_W),
      h: styleNumber(frameEl.style.height, DEFAULT_H),
    };
  }

  // A note's size: its style value, else its laid-out size, else the fallback.
  function noteSize(el) {
    return {
      w: styleNumber(el.style.width, NaN) || el.offsetWidth || NOTE_FALLBACK_W,
      h: styleNumber(el.style.height, NaN) || el.offsetHeight || NOTE_FALLBACK_H,
    };
  }

  function inside(rect, x, y) {
    return x >= rect.x && x <= rect.x + rect.w && y >= rect.y && y <= rect.y + rect.h;
  }

  function strokeBounds(el, rec) {
    if (typeof getCachedLineLocalBounds === 'function') return getCachedLineLocalBounds(el);
    if (typeof getLineLocalBounds === 'function') return getLineLocalBounds(el, rec);
    return null;
  }

  /** Ids of the notes (document order) and strokes (record order) whose centre lies in the frame. */
  function getFrameContainedItemIds(frameEl) {
    const frame = typeof frameEl === 'string' ? document.getElementById(frameEl) : frameEl;
    if (!frame) return [];
    const rect = frameRect(frame);
    const ids = [];
    const content = (typeof getBoardElement === 'function' && getBoardElement('content')) || document.getElementById('canvas-content');
    if (content) {
      for (const el of content.querySelectorAll('.note')) {
        if (el === frame || !el.id) continue;
        const x = parseFloat(el.style.left);
        const y = parseFloat(el.style.top);
        if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
        const size = noteSize(el);
        if (inside(rect, x + size.w / 2, y + size.h / 2)) ids.push(el.id);
      }
    }
    const lines = (typeof state === 'object' && state && state.lines) || {};
    for (const id of Object.keys(lines)) {
      const el = document.getElementById(id);
      if (!el) continue;
      let box = null;
      try {
        box = strokeBounds(el, lines[id]);
      } catch (e) {
        box = null;
      }
      if (!box || !Number.isFinite(box.x) || !Number.isFinite(box.y)) continue;
      const t = lines[id].translate || {};
      const cx = box.x + box.width / 2 + (Number(t.x) || 0);
      const cy = box.y + box.height / 2 + (Number(t.y) || 0);
      if (inside(rect, cx, cy)) ids.push(id);
    }
    return ids;
  }

  // ---- creation ---------------------------------------------------------------------------------

  function selectCreated(id) {
    if (id && typeof window.selectNote === 'function') window.selectNote(id, false);
  }

  function createFrameAroundSelection() {
    const notes = (state.selectedIds || []).map((id) => document.getElementById(id)).filter((el) => el && el.classList.contains('note'));
    if (!notes.length) {
      if (typeof showToast === 'function') showToast('Select some notes first', 'info');
      return null;
    }
    let left = Infinity;
    let top = Infinity;
    let right = -Infinity;
    let bottom = -Infinity;
    for (const el of notes) {
      const x = styleNumber(el.style.left, 0);
      const y = styleNumber(el.style.top, 0);
      const size = noteSize(el);
      left = Math.min(left, x);
      top = Math.min(top, y);
      right = Math.max(right, x + size.w);
      bottom = Math.max(bottom, y + size.h);
    }
    left -= FRAME_PADDING;
    top -= FRAME_PADDING + FRAME_HEADER_ROOM;
    right += FRAME_PADDING;
    bottom += FRAME_PADDING;
    const id = createNote(left, top, 'Frame', TYPE, { w: (right - left) + 'px', h: (bottom - top) + 'px', allowBlankTitle: false });
    selectCreated(id);
    return id;
  }

  function createFrameAtCenter() {
    const v = (typeof getBoardElement === 'function' && getBoardElement('viewport')) || document.getElementById('canvas-viewport');
    const zoom = state.scale || 1;
    const cx = v ? (v.scrollLeft + v.clientWidth / 2) / zoom : 0;
    const cy = v ? (v.scrollTop + v.clientHeight / 2) / zoom : 0;
    const id = createNote(cx - DEFAULT_W / 2, cy - DEFAULT_H / 2, 'Frame', TYPE, { allowBlankTitle: false });
    selectCreated(id);
    return id;
  }

  // ---- dragging ---------------------------------------------------------------------------------

  function markSelected(id, on) {
    const el = document.getElementById(id);
    if (el) el.classList.toggle(el.classList.contains('note') ? 'selected' : 'selected-line', on);
  }

  function refreshGizmo() {
    if (typeof updateGizmo !== 'function') return;
    try { updateGizmo(); } catch (e) { console.warn(TAG + ' Gizmo refresh failed:', e); }
  }

  // The frame and what it holds are selected for the drag only; one tick after the release (when
  // the drag has finished and recorded its step) the frame is selected alone again.
  function expandSelection(frameId, contained) {
    for (const id of state.selectedIds) markSelected(id, false);
    state.selectedIds = [frameId].concat(contained);
    state.selectedNoteId = frameId;
    for (const id of state.selectedIds) markSelected(id, true);
    refreshGizmo();
    const onRelease = () => {
      window.removeEventListener('mouseup', onRelease, true);
      window.removeEventListener('touchend', onRelease, true);
      // Input outruns timers: a press that comes before the tick collapses first, so that a
      // quick Shift+click after the drag adds to the frame alone.
      let pending = true;
      const collapse = () => {
        if (!pending) return;
        pending = false;
        window.removeEventListener('mousedown', collapse, true);
        window.removeEventListener('touchstart', collapse, true);
        collapseSelection(frameId);
      };
      window.addEventListener('mousedown', collapse, true);
      window.addEventListener('touchstart', collapse, true);
      setTimeout(collapse, 0);
    };
    window.addEventListener('mouseup', onRelease, true);
    window.addEventListener('touchend', onRelease, true);
  }

  function collapseSelection(frameId) {
    if (!document.getElementById(frameId)) return;
    if (typeof window.selectNote === 'function') {
      window.selectNote(frameId, false);
      return;
    }
    for (const id of state.selectedIds) if (id !== frameId) markSelected(id, false);
    state.selectedIds = [frameId];
    state.selectedNoteId = frameId;
    refreshGizmo();
  }

  function prepareFrameDrag(event, id) {
    if (!event || (event.button !== undefined && event.button !== 0)) return;
    const frame = document.getElementById(id);
    if (!isFrame(frame) || state.selectedIds.length > 1) return;
    if (state.selectedIds.indexOf(id) === -1) {
      if (typeof window.selectNote !== 'function' || !window.selectNote(id, false)) return;
    }
    const contained = getFrameContainedItemIds(frame);
    if (contained.length) expandSelection(id, contained);
  }

  function installDragWrapper() {
    const wrapped = window.startDragItem;
    if (typeof wrapped !== 'function') return false;
    window.startDragItem = function startFrameAwareDrag(event, id) {
      try {
        prepareFrameDrag(event, id);
      } catch (e) {
        console.warn(TAG + ' Preparing a frame drag failed:', e);
      }
      return wrapped.apply(this, arguments);
    };
    return true;
  }

  // ---- the type -----------------------------------------------------------------------------------

  reg.register({
    name: TYPE,
    label: 'Frame',
    borderCapable: true,
    defaultWidth: DEFAULT_W + 'px',
    defaultHeight: DEFAULT_H + 'px',
    createBody() {
      return '<div class="frame-body" aria-hidden="true"></div>';
    },
    initAfterMount(noteEl) {
      markFrame(noteEl);
    },
    serializeContent() {
      return '{}';
    },
    sanitizeContent() {
      return '{}';
    },
    applyContent(noteEl) {
      markFrame(noteEl);
    },
  });
  console.log(TAG + ' Note type registered');

  if (!installDragWrapper()) {
    const timer = setInterval(() => {
      if (installDragWrapper()) clearInterval(timer);
    }, INSTALL_RETRY_MS);
  }

  window.getFrameContainedItemIds = getFrameContainedItemIds;
  window.createFrameAroundSelection = createFrameAroundSelection;
  window.createFrameAtCenter = createFrameAtCenter;
})();
