// Items far outside the view cost nothing per frame: notes and strokes beyond a margin around
// the viewport carry the class `view-far` (display: none), which takes them out of style,
// layout, paint and hit testing. They stay in the document with every attribute and inline
// style, so selection, hit tests by geometry, snapshots and saving see them as before.
//
// A far note is also parked: it is moved, in its place in the document order, into a hidden
// wrapper (`view-park`, display: none). A hidden element still has a style of its own that
// every board-wide restyle (a zoom band switch) recomputes, at about 50 µs per note; the
// children of a hidden parent have none, so a band switch restyles only the notes near the
// view. The wrapper keeps the note inside the board element at the same position among its
// siblings, so queries, painting order and saving see the same board. Notes holding media that
// a move would restart (frames, video, audio, embedded objects) and notes that hold the text
// selection are hidden by the class alone.
//
// Neighbouring parked notes share wrappers, up to `PARK_GROUP` each (notes built far away one
// after another, a note parked beside a wrapper with room): every frame in which the board's
// own child list changed costs the browser a walk over all of its children, so 40,000 wrappers
// made each frame of an open pay about 2.5 ms. A note taken out of a shared wrapper splits it
// where it stood, moving the shorter side.
//
// The margin is 0.3 of the viewport on each side; the near set is worked out again only when the
// view has moved past half of that margin, so a pan re-evaluates a strip of items every few
// frames and nothing appears late at the edge. Notes are found through a grid over their inline
// boxes, strokes through the stroke geometry index. A note is never hidden while it is
// selected or holds the focus; a stroke is never hidden while it is selected. A note of
// automatic height (an image, a checklist, plain text) takes its height from layout: a size
// observer records it whenever the note is laid out; until a first height is known the note is
// hidden only beside the view's region or below it, where no height could bring it in. Notes
// with any other length that is not in pixels are never hidden.
//
// A shown stroke carries the class `view-near`, and the detail bands' stroke rule names that
// class first: the browser finds the elements a class change on the board touches by the first
// class of each rule's rightmost compound selector, so a band switch then restyles the few
// strokes near the view instead of every hidden one (about 4 µs each, thousands on a large board).
//
// `createViewportObserver` gives the visibility manager observers with the behaviour of an
// intersection observer rooted at the viewport (margin in screen pixels, threshold 0), answered
// from the same grid, so that thousands of far notes are not measured on every frame.
var ViewCulling = (function () {
  'use strict';

  const TAG = '[ViewCulling]';
  const FAR_CLASS = 'view-far';
  const NEAR_CLASS = 'view-near';
  const PARK_CLASS = 'view-park';
  // Classes of items that a gesture is moving, resizing or turning.
  const GESTURE_CLASSES = ['dragging', 'transforming'];
  const PARK_GROUP = 16; // notes per shared wrapper
  const RESTARTS_WHEN_MOVED = 'iframe, video, audio, object, embed';
  const CELL = 1000;
  const MARGIN = 0.3; // of the viewport's size, on each side
  const REJUDGE_ZOOM_IN = 1.12; // zoom factor since the last pass that hides what went far
  const UNSIZED = 600; // assumed side of a note whose size comes from layout
  const REVEAL_PER_FRAME = 48; // hidden notes of the margin shown per frame (those in view: all)

  const boxes = new Map(); // note element -> { x, y, w, h, sized, keys }
  const cells = new Map(); // cell number (see cellNumber) -> Set of note elements
  const hiddenNotes = new Set();
  const hiddenAwaitingHeight = new Set(); // hidden notes whose automatic height was never laid out
  const shownNotes = new Set();
  const hiddenStrokes = new Set();
  const draggedNotes = new Set(); // changed by a gesture, measured again when let go
  const parked = new Map(); // note element -> its wrapper
  let lastBuiltWrap = null; // the wrapper `insertNote` filled last
  const pendingStrokes = new Set(); // strokes added, moved or reshaped since the last pass
  const toReveal = new Set(); // hidden notes of the margin waiting for a frame with room
  let shownStrokes = new Set();
  let region = null; // canvas rectangle in which items are shown
  let covered = null; // the view may move inside this without a new pass
  let coveredScale = 0; // the zoom at which `covered` was measured
  let fullNotes = true; // every note judged again (resize, switch, refresh)
  let fullStrokes = true; // every stroke judged again (strokes added, removed or reshaped)
  let frame = 0;
  let enabled = true;
  const observers = new Set();
  let mutationWatch = null;
  let strokeWatch = null;

  const px = (text) => {
    const m = /^(-?\d+(?:\.\d+)?)px$/.exec(String(text || '').trim());
    return m ? Number(m[1]) : NaN;
  };

  // Laid-out heights of notes of automatic height, by element; kept while the note is
  // hidden (a hidden note has no layout to measure).
  const laidOut = new WeakMap();
  let sizeWatch = null;

  // Each length is read from the inline style once. `given`: the note's left, top, width and
  // height as its maker has just written them, read instead of the style.
  function noteBox(el, given) {
    const style = given || el.style;
    const x = parseFloat(style.left) || 0;
    const y = parseFloat(style.top) || 0;
    const w = px(style.width);
    const heightText = String(style.height).trim();
    const autoHeight = heightText === 'auto';
    let h = px(heightText);
    // Only an automatic height is taken from layout: what reads a hidden note's size (saving,
    // history) keeps "auto" as it is, while any other unset length would be read as 0.
    const seen = autoHeight ? laidOut.get(el) : null;
    if (seen && w > 0) h = seen.h;
    const sized = w > 0 && h > 0;
    const awaitingHeight = !sized && w > 0 && autoHeight;
    return { x, y, w: w > 0 ? w : UNSIZED, h: h > 0 ? h : UNSIZED, sized, awaitingHeight };
  }

  // Cells are numbered row by row (numbers cost less than text keys when an open files 10,000
  // notes); a cell beyond the numbered range shares the edge cell, whose notes are still tested
  // by their boxes. Notes spanning too many cells share one list that every query looks at.
  const ROW = 1 << 16;
  const OFFSET = 1 << 15;
  const BIG = -1;
  const cellIndex = (c) => Math.max(-OFFSET, Math.min(OFFSET - 1, c));
  const cellNumber = (cx, cy) => (cellIndex(cy) + OFFSET) * ROW + (cellIndex(cx) + OFFSET);

  function cellKeys(b) {
    const keys = [];
    const x0 = Math.floor(b.x / CELL);
    const x1 = Math.floor((b.x + b.w) / CELL);
    const y0 = Math.floor(b.y / CELL);
    const y1 = Math.floor((b.y + b.h) / CELL);
    if (!((x1 - x0 + 1) * (y1 - y0 + 1) <= 400)) return [BIG];
    for (let cy = y0; cy <= y1; cy++) for (let cx = x0; cx <= x1; cx++) keys.push(cellNumber(cx, cy));
    return keys;
  }

  function unplace(el) {
    const old = boxes.get(el);
    if (!old) return;
    for (const k of old.keys) {
      const set = cells.get(k);
      if (set) {
        set.delete(el);
        if (!set.size) cells.delete(k);
      }
    }
    boxes.delete(el);
  }

  function place(el, given) {
    const b = noteBox(el, given);
    const old = boxes.get(el);
    if (old && old.x === b.x && old.y === b.y && old.w === b.w && old.h === b.h) {
      old.sized = b.sized;
      old.awaitingHeight = b.awaitingHeight;
      return old;
    }
    unplace(el);
    b.keys = cellKeys(b);
    for (const k of b.keys) {
      let set = cells.get(k);
      if (!set) cells.set(k, (set = new Set()));
      set.add(el);
    }
    boxes.set(el, b);
    return b;
  }

  const overlaps = (b, r) => b.x < r.x + r.w && b.x + b.w > r.x && b.y < r.y + r.h && b.y + b.h > r.y;

  // Whether a note may show within the region. A note whose automatic height has not been laid
  // out yet may reach down any distance: it is far only beside the region or below it. A note
  // of any other unknown size always may.
  function mayReach(b, r) {
    if (b.sized) return overlaps(b, r);
    if (!b.awaitingHeight) return true;
    return b.x < r.x + r.w && b.x + b.w > r.x && b.y < r.y + r.h;
  }

  /** Notes whose inline box meets the canvas rectangle. */
  function notesInRect(r) {
    const out = new Set();
    const x0 = Math.floor(r.x / CELL);
    const x1 = Math.floor((r.x + r.w) / CELL);
    const y0 = Math.floor(r.y / CELL);
    const y1 = Math.floor((r.y + r.h) / CELL);
    const visit = (set) => {
      if (set) for (const el of set) if (!out.has(el) && overlaps(boxes.get(el), r)) out.add(el);
    };
    if (!((x1 - x0 + 1) * (y1 - y0 + 1) <= cells.size)) {
      const cx0 = cellIndex(x0);
      const cx1 = cellIndex(x1);
      const cy0 = cellIndex(y0);
      const cy1 = cellIndex(y1);
      for (const [k, set] of cells) {
        if (k === BIG) continue;
        const cx = (k % ROW) - OFFSET;
        const cy = Math.floor(k / ROW) - OFFSET;
        if (cx >= cx0 && cx <= cx1 && cy >= cy0 && cy <= cy1) visit(set);
      }
    } else {
      for (let cy = y0; cy <= y1; cy++) for (let cx = x0; cx <= x1; cx++) visit(cells.get(cellNumber(cx, cy)));
    }
    visit(cells.get(BIG));
    return out;
  }

  function viewportEl() {
    return typeof getBoardElement === 'function' ? getBoardElement('viewport') : document.getElementById('canvas-viewport');
  }

  function scaleNow() {
    const s = Number(state.scale);
    return Number.isFinite(s) && s > 0 ? s : 1;
  }

  /** The viewport in canvas units (scroll offsets and size read without forcing layout). */
  function viewRect() {
    const v = viewportEl();
    if (!v || !v.clientWidth) return null;
    const s = scaleNow();
    return { x: v.scrollLeft / s, y: v.scrollTop / s, w: v.clientWidth / s, h: v.clientHeight / s, scale: s };
  }

  function isKept(el) {
    if (el.classList.contains('selected') || el.classList.contains('selected-line')) return true;
    const active = document.activeElement;
    if (active && active !== document.body && el.contains(active)) return true;
    return false;
  }

  function contentEl() {
    return typeof getBoardElement === 'function' ? getBoardElement('content') : document.getElementById('canvas-content');
  }

  // Moving a node out of the document collapses a text selection inside it. Reading the
  // selection lays the document out first, which in the middle of a paste or an open of
  // thousands of notes costs more than building them: its ends are read again only after the
  // document has reported a change of selection.
  let selectionEnds = null;
  if (typeof document.addEventListener === 'function') document.addEventListener('selectionchange', () => { selectionEnds = null; });
  function holdsTextSelection(el) {
    if (!selectionEnds) {
      const sel = document.getSelection ? document.getSelection() : null;
      selectionEnds = sel && sel.rangeCount ? [sel.anchorNode, sel.focusNode] : [];
    }
    for (const node of selectionEnds) if (node && el.contains(node)) return true;
    return false;
  }

  function park(el) {
    const content = contentEl();
    if (!content || el.parentNode !== content || parked.has(el)) return;
    if (el.querySelector(RESTARTS_WHEN_MOVED) || holdsTextSelection(el)) return;
    // A wrapper right beside the note takes it while it has room: a pan parks whole rows.
    const prev = el.previousSibling;
    const next = el.nextSibling;
    let wrap = null;
    if (isRoomyWrapper(prev)) {
      wrap = prev;
      wrap.appendChild(el);
    } else if (isRoomyWrapper(next)) {
      wrap = next;
      wrap.insertBefore(el, wrap.firstChild);
    } else {
      wrap = document.createElement('div');
      wrap.className = PARK_CLASS;
      content.insertBefore(wrap, el);
      wrap.appendChild(el);
    }
    parked.set(el, wrap);
  }

  function isRoomyWrapper(node) {
    return !!node && node.nodeType === 1 && node.classList.contains(PARK_CLASS) && node.childNodes.length < PARK_GROUP;
  }

  /**
   * Puts a note that is not in the document yet at the end of the board content (`content`),
   * already parked when it lies far from the view: a note built far away (most of a large board
   * being opened) is then inserted once, instead of being inserted and at once moved into its
   * wrapper. Any other note is appended as it is; `track` judges it as usual. `box`: the
   * note's inline left, top, width and height when its maker knows them (saves reading them back).
   */
  function insertNote(content, el, box) {
    const far = enabled && regionNow() && !el.parentNode && el.classList.contains('note') && !isKept(el);
    const b = far ? place(el, box) : null;
    if (!b || mayReach(b, region) || el.querySelector(RESTARTS_WHEN_MOVED)) {
      content.appendChild(el);
      return;
    }
    el.classList.add(FAR_CLASS);
    // The last wrapper built here takes the note while nothing else came after it.
    let wrap = lastBuiltWrap;
    if (!wrap || wrap.parentNode !== content || content.lastChild !== wrap || wrap.childNodes.length >= PARK_GROUP) {
      wrap = document.createElement('div');
      wrap.className = PARK_CLASS;
      wrap.appendChild(el);
      content.appendChild(wrap);
      lastBuiltWrap = wrap;
    } else {
      wrap.appendChild(el);
    }
    parked.set(el, wrap);
    hiddenNotes.add(el);
    shownNotes.delete(el);
    if (b.awaitingHeight) hiddenAwaitingHeight.add(el);
  }

  /**
   * A stroke being built where nobody sees it yet (a large board opening behind its progress
   * cover) starts hidden, before it enters the document; the next pass shows it if it lies
   * near the view. Otherwise every stroke of such an open is styled once only to be hidden a
   * frame later (5,000 of the 11,600 elements an open of 15,000 items styled).
   */
  function holdNewStroke(el) {
    if (!enabled || !el || !regionNow() || hiddenStrokes.has(el) || isKept(el)) return;
    hiddenStrokes.add(el);
    el.classList.add(FAR_CLASS);
    pendingStrokes.add(el);
    schedule(false);
  }

  // Takes a note out of its wrapper into the wrapper's place, keeping the document order: a
  // wrapper it shares is split where the note stood, the shorter side moving to a new wrapper.
  function leaveWrapper(el, wrap) {
    const host = wrap.parentNode;
    if (!el.previousSibling) {
      host.insertBefore(el, wrap);
    } else if (!el.nextSibling) {
      host.insertBefore(el, wrap.nextSibling);
    } else {
      let before = 0;
      for (let n = el.previousSibling; n; n = n.previousSibling) before++;
      const after = wrap.childNodes.length - before - 1;
      const side = document.createElement('div');
      side.className = PARK_CLASS;
      if (before <= after) {
        while (wrap.firstChild !== el) moveInto(side, wrap.firstChild, wrap);
        host.insertBefore(side, wrap);
        host.insertBefore(el, wrap);
      } else {
        while (el.nextSibling) moveInto(side, el.nextSibling, wrap);
        host.insertBefore(side, wrap.nextSibling);
        host.insertBefore(el, side);
      }
    }
    if (!wrap.firstChild) wrap.remove();
  }

  function moveInto(side, node, from) {
    side.appendChild(node);
    if (parked.get(node) === from) parked.set(node, side);
  }

  function unpark(el) {
    const wrap = parked.get(el);
    if (!wrap) return;
    parked.delete(el);
    // Something else may have moved or removed the note meanwhile: then only an empty wrapper goes.
    if (el.parentNode === wrap && wrap.parentNode) leaveWrapper(el, wrap);
    else if (!wrap.firstChild) wrap.remove();
  }

  function hideNote(el) {
    if (hiddenNotes.has(el)) return;
    hiddenNotes.add(el);
    shownNotes.delete(el);
    el.classList.add(FAR_CLASS);
    park(el);
  }

  function showNote(el) {
    if (boxes.has(el)) shownNotes.add(el);
    if (!hiddenNotes.delete(el)) return;
    hiddenAwaitingHeight.delete(el);
    unpark(el);
    el.classList.remove(FAR_CLASS);
  }

  // Wrappers whose note was removed or moved elsewhere by other code.
  function sweepParked() {
    for (const [el, wrap] of parked) {
      if (el.parentNode === wrap && wrap.isConnected) continue;
      parked.delete(el);
      if (el.parentNode === wrap) {
        if (wrap.childNodes.length === 1) wrap.replaceWith(el);
      } else if (!wrap.firstChild) {
        wrap.remove();
      }
    }
  }

  function judgeNote(el) {
    const b = boxes.get(el);
    if (!b) return;
    if (!enabled || !region || isKept(el) || mayReach(b, region)) {
      showNote(el);
      return;
    }
    hideNote(el);
    if (b.awaitingHeight) hiddenAwaitingHeight.add(el);
    else hiddenAwaitingHeight.delete(el);
  }

  function drawingHost() {
    return typeof getBoardElement === 'function' ? getBoardElement('drawingLayer') : document.getElementById('drawing-layer');
  }

  function strokesNear(r) {
    const sg = window.StrokeGeometry;
    if (!sg || typeof sg.candidatesInRect !== 'function') return null;
    return new Set(sg.candidatesInRect(r.x, r.y, r.w, r.h));
  }

  // One class change each way (a replace is a single attribute write for the watchers).
  function showStroke(el) {
    if (!hiddenStrokes.has(el) && el.classList.contains(NEAR_CLASS)) return;
    hiddenStrokes.delete(el);
    if (!el.classList.replace(FAR_CLASS, NEAR_CLASS)) el.classList.add(NEAR_CLASS);
  }

  function hideStroke(el) {
    hiddenStrokes.add(el);
    if (!el.classList.replace(NEAR_CLASS, FAR_CLASS)) el.classList.add(FAR_CLASS);
  }

  // `r` null: culling is off and every stroke is shown.
  function passStrokes(r, full) {
    const host = drawingHost();
    const near = r ? strokesNear(r) : null;
    if (!host || (r && !near)) return;
    let all;
    if (full || !r) all = Array.from(host.getElementsByClassName('drawn-line'));
    else {
      all = Array.from(shownStrokes);
      for (const el of pendingStrokes) if (!shownStrokes.has(el)) all.push(el);
    }
    pendingStrokes.clear();
    const nextShown = new Set();
    for (const el of all) {
      if (!el.isConnected) {
        if (hiddenStrokes.delete(el)) el.classList.remove(FAR_CLASS);
        continue;
      }
      if (!near || near.has(el) || isKept(el)) {
        nextShown.add(el);
        showStroke(el);
        continue;
      }
      if (!hiddenStrokes.has(el)) hideStroke(el);
    }
    if (near) {
      for (const el of near) {
        nextShown.add(el);
        showStroke(el);
      }
    }
    shownStrokes = nextShown;
  }

  // Strokes that a gesture moves are selected, so they stay drawn wherever they go: judging them
  // again at every frame of the gesture would only index their new places (a few ms a frame for
  // hundreds of strokes). They stay pending, and are judged at the first pass after one of them
  // is no longer selected, or when the view moves.
  function pendingStayShown() {
    if (!enabled) return false;
    for (const el of pendingStrokes) {
      if (hiddenStrokes.has(el) || !shownStrokes.has(el) || !el.isConnected || !isKept(el)) return false;
    }
    return true;
  }

  function regionAround(v) {
    const mx = v.w * MARGIN;
    const my = v.h * MARGIN;
    return { x: v.x - mx, y: v.y - my, w: v.w + 2 * mx, h: v.h + 2 * my };
  }

  // The region for items being built before the first pass has run (a board opened right after
  // start-up, all of it built within one slice): taken from the view as that pass would, which
  // still judges everything itself, as nothing is covered yet. The items built now are placed
  // here without `track`, so the watchers that bring that pass start here.
  function regionNow() {
    if (!region && enabled) {
      const v = viewRect();
      if (v) {
        region = regionAround(v);
        watch();
        schedule(false);
      }
    }
    return region;
  }

  function pass(force) {
    const v = viewRect();
    if (!v) return;
    const mx = v.w * MARGIN;
    const my = v.h * MARGIN;
    // Zoomed well in since the last pass: the view still lies inside the cover made for the
    // wider view, but that cover keeps far too many items drawn.
    const zoomedIn = coveredScale > 0 && v.scale > coveredScale * REJUDGE_ZOOM_IN;
    const inside = !zoomedIn && covered && v.x >= covered.x && v.y >= covered.y && v.x + v.w <= covered.x + covered.w && v.y + v.h <= covered.y + covered.h;
    if (inside && !force && !fullNotes && !fullStrokes) {
      if (toReveal.size) revealMargin(REVEAL_PER_FRAME);
      if (pendingStrokes.size && region && !pendingStayShown()) passStrokes(enabled ? region : null, false);
      notifyObservers(v);
      return;
    }
    region = regionAround(v);
    covered = { x: v.x - mx / 2, y: v.y - my / 2, w: v.w + mx, h: v.h + my };
    coveredScale = v.scale;
    const near = notesInRect(region);
    toReveal.clear();
    if (fullNotes) {
      sweepParked();
      for (const el of boxes.keys()) judgeNote(el);
    } else {
      // Every note in view shows now; those of the margin, which only a further move can bring
      // in, a frame's share at a time.
      for (const el of near) {
        if (!hiddenNotes.has(el) || mayReach(boxes.get(el), v)) showNote(el);
        else toReveal.add(el);
      }
      revealMargin(REVEAL_PER_FRAME);
      // Only shown notes can need hiding; hidden ones outside stay as they are, except those
      // of unknown height, which the grid files by an assumed height and may reach further.
      for (const el of Array.from(shownNotes)) if (!near.has(el)) judgeNote(el);
      for (const el of Array.from(hiddenAwaitingHeight)) judgeNote(el);
    }
    passStrokes(enabled ? region : null, fullStrokes);
    fullNotes = false;
    fullStrokes = false;
    notifyObservers(v);
  }

  // A zoom out or a pan that widens the region by a ring of hundreds of notes would otherwise
  // style and lay all of them out in one frame (50 ms at a quarter zoom on a board of 10,000).
  function revealMargin(budget) {
    if (!enabled || !region) {
      toReveal.clear();
      return;
    }
    let left = budget;
    for (const el of toReveal) {
      if (left <= 0) break;
      toReveal.delete(el);
      const b = boxes.get(el);
      if (!b || !hiddenNotes.has(el) || !mayReach(b, region)) continue;
      showNote(el);
      left--;
    }
    if (toReveal.size) schedule(false);
  }

  // `full`: 'notes', 'strokes' or true for both.
  function schedule(full) {
    if (full === true || full === 'notes') fullNotes = true;
    if (full === true || full === 'strokes') fullStrokes = true;
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      try {
        pass(false);
      } catch (err) {
        console.error(TAG + ' Pass failed:', err);
      }
    });
  }

  // ---- watching the board ---------------------------------------------------------------------

  function inGesture(el) {
    for (const c of GESTURE_CLASSES) if (el.classList.contains(c)) return true;
    return false;
  }

  function noteStrokeNodes(list) {
    for (const n of list) {
      if (n.nodeType !== 1) continue;
      if (n.classList.contains('drawn-line')) pendingStrokes.add(n);
      else for (const el of n.getElementsByClassName('drawn-line')) pendingStrokes.add(el);
    }
  }

  function onNoteMutations(records) {
    let strokesChanged = false;
    // A moved note reports its left and its top separately: each note is looked at once.
    const restyled = new Set();
    for (const r of records) {
      const t = r.target;
      if (r.type === 'childList') {
        noteStrokeNodes(r.addedNodes);
        noteStrokeNodes(r.removedNodes);
        strokesChanged = true;
        continue;
      }
      if (t.nodeType !== 1) continue;
      if (boxes.has(t)) {
        if (r.attributeName === 'style') {
          // A note that a gesture moves or resizes is selected, so it stays shown wherever it
          // goes: measured once when it is let go rather than at every frame (2 ms a frame for
          // 500 dragged notes).
          if (inGesture(t)) draggedNotes.add(t);
          else restyled.add(t);
        } else if (r.attributeName === 'class') {
          if (draggedNotes.has(t) && !inGesture(t)) {
            draggedNotes.delete(t);
            restyled.add(t);
          }
          if (hiddenNotes.has(t) && isKept(t)) showNote(t);
        }
      } else if (t.classList && t.classList.contains('drawn-line')) {
        if (r.attributeName === 'class') {
          if (hiddenStrokes.has(t) && isKept(t)) {
            showStroke(t);
            shownStrokes.add(t);
          } else if (pendingStrokes.has(t)) {
            // Left pending while selected (see pendingStayShown): judged now it may be let go.
            strokesChanged = true;
          }
        } else {
          pendingStrokes.add(t);
          strokesChanged = true;
        }
      }
    }
    for (const t of restyled) {
      watchSize(t);
      place(t);
      if (region) judgeNote(t);
      for (const o of observers) if (o.targets.has(t)) o.stale = true;
    }
    // Items are judged one by one as they change: only those that changed are looked at again.
    if (strokesChanged || observers.size) schedule(false);
  }

  // Only the notes themselves matter: their children are filtered out by the box lookup.
  const NOTE_WATCH = { attributes: true, attributeFilter: ['style', 'class'], subtree: true };

  function watch() {
    const content = contentEl();
    if (content && !mutationWatch) {
      mutationWatch = new MutationObserver(onNoteMutations);
      mutationWatch.observe(content, NOTE_WATCH);
    }
    const host = drawingHost();
    if (host && !strokeWatch) {
      strokeWatch = new MutationObserver(onNoteMutations);
      // A stroke's class changes reach the board-wide watch above (the drawing layer lies inside
      // the board content); watching them here too would report each one twice.
      strokeWatch.observe(host, { childList: true, subtree: true, attributes: true, attributeFilter: ['d', 'transform'] });
    }
    const v = viewportEl();
    if (v && !v.__viewCullingWatch) {
      v.__viewCullingWatch = true;
      v.addEventListener('scroll', () => schedule(false), { passive: true });
      window.addEventListener('resize', () => schedule(true));
    }
  }

  // A press can start a drag of the selection, which measures every selected note: anything
  // still hidden is shown first.
  /**
   * Runs `fn`, which changes the class of each item (note or stroke) of `items` and nothing else
   * the board-wide watch reports, with that watch paused: the items are then looked at once each,
   * as their records would have been, in a microtask as those would have come. Marking a box
   * selection of 10,000 strokes spent about 3 ms on the records alone.
   */
  function changingClasses(items, fn) {
    const content = contentEl();
    if (!mutationWatch || !content) return fn();
    const records = mutationWatch.takeRecords();
    mutationWatch.disconnect();
    try {
      return fn();
    } finally {
      mutationWatch.observe(content, NOTE_WATCH);
      for (const el of items) records.push({ type: 'attributes', target: el, attributeName: 'class' });
      if (records.length) {
        queueMicrotask(() => {
          try {
            onNoteMutations(records);
          } catch (err) {
            console.error(TAG + ' Handling class changes failed:', err);
          }
        });
      }
    }
  }

  function revealKept() {
    if (!hiddenNotes.size && !hiddenStrokes.size) return;
    const ids = (state.selectedIds || []).concat(state.selectedNoteId ? [state.selectedNoteId] : []);
    for (const id of ids) {
      const el = document.getElementById(id);
      if (!el) continue;
      if (hiddenNotes.has(el)) showNote(el);
      else if (hiddenStrokes.has(el)) {
        showStroke(el);
        shownStrokes.add(el);
      }
    }
  }
  window.addEventListener('pointerdown', revealKept, true);
  window.addEventListener('keydown', revealKept, true);

  // The sizes come from the entries, never from the elements: hiding a note changes layout, and
  // a size read after that would lay the board out again for every note.
  function onSizes(entries) {
    const sized = [];
    for (const entry of entries) {
      const el = entry.target;
      // A hidden note reports no size; the last one it had stays.
      if (!boxes.has(el) || hiddenNotes.has(el)) continue;
      const box = entry.borderBoxSize && entry.borderBoxSize[0];
      const h = box ? box.blockSize : entry.contentRect.height;
      if (!(h > 0)) continue;
      laidOut.set(el, { h });
      sized.push(el);
    }
    for (const el of sized) {
      place(el);
      if (region) judgeNote(el);
    }
  }

  // Observing again would start the observation over (and report again), so each note is
  // observed once.
  const sizeWatched = new WeakSet();
  function watchSize(el) {
    if (sizeWatched.has(el) || typeof ResizeObserver !== 'function') return;
    if (!(px(el.style.width) > 0) || String(el.style.height).trim() !== 'auto') return;
    if (!sizeWatch) sizeWatch = new ResizeObserver(onSizes);
    sizeWatch.observe(el);
    sizeWatched.add(el);
  }

  function track(el) {
    if (!el || !el.classList || !el.classList.contains('note')) return;
    watch();
    watchSize(el);
    place(el);
    if (!hiddenNotes.has(el)) shownNotes.add(el);
    if (region) judgeNote(el);
    schedule(false);
  }

  function untrack(el) {
    if (!el) return;
    if (sizeWatch) sizeWatch.unobserve(el);
    sizeWatched.delete(el);
    laidOut.delete(el);
    unplace(el);
    hiddenNotes.delete(el);
    hiddenAwaitingHeight.delete(el);
    shownNotes.delete(el);
    toReveal.delete(el);
    draggedNotes.delete(el);
    const wrap = parked.get(el);
    if (wrap && el.parentNode === wrap && wrap.parentNode) {
      // The note is being destroyed: it leaves the document from its wrapper (with the wrapper
      // when it was the only note there), in one removal instead of a move back onto the board
      // and then a removal.
      parked.delete(el);
      if (wrap.childNodes.length === 1) wrap.remove();
      else el.remove();
    } else {
      unpark(el);
    }
    el.classList.remove(FAR_CLASS);
    for (const o of observers) o.unobserve(el);
  }

  // ---- viewport observers ---------------------------------------------------------------------

  function notifyObservers(v) {
    for (const o of observers) o.check(v);
  }

  /**
   * An observer of notes against the viewport grown by `rootMargin` screen pixels: `callback`
   * receives entries { target, isIntersecting } for each note that entered or left, the first
   * time for every newly observed note (as an intersection observer does).
   */
  function createViewportObserver(callback, options) {
    const opts = options || {};
    const margin = Number.isFinite(opts.rootMargin) ? opts.rootMargin : parseFloat(opts.rootMargin) || 0;
    const o = {
      root: opts.root || viewportEl(),
      rootMargin: margin + 'px',
      thresholds: [Number(opts.threshold) || 0],
      targets: new Set(),
      inside: new Set(),
      fresh: new Set(),
      stale: false,
      lastKey: '',
      observe(el) {
        if (!el || o.targets.has(el)) return;
        o.targets.add(el);
        o.fresh.add(el);
        if (!boxes.has(el)) track(el);
        schedule(false);
      },
      unobserve(el) {
        o.targets.delete(el);
        o.inside.delete(el);
        o.fresh.delete(el);
      },
      disconnect() {
        o.targets.clear();
        o.inside.clear();
        o.fresh.clear();
        observers.delete(o);
      },
      check(v) {
        const key = v.x + '|' + v.y + '|' + v.w + '|' + v.h;
        if (key === o.lastKey && !o.fresh.size && !o.stale) return;
        o.lastKey = key;
        o.stale = false;
        const m = margin / v.scale;
        const near = notesInRect({ x: v.x - m, y: v.y - m, w: v.w + 2 * m, h: v.h + 2 * m });
        const entries = [];
        for (const el of near) {
          if (!o.targets.has(el)) continue;
          if (!o.inside.has(el) || o.fresh.has(el)) {
            o.inside.add(el);
            entries.push({ target: el, isIntersecting: true });
          }
          o.fresh.delete(el);
        }
        for (const el of Array.from(o.inside)) {
          if (!near.has(el)) {
            o.inside.delete(el);
            entries.push({ target: el, isIntersecting: false });
          }
        }
        for (const el of o.fresh) entries.push({ target: el, isIntersecting: false });
        o.fresh.clear();
        if (entries.length) {
          try {
            callback(entries, o);
          } catch (err) {
            console.error(TAG + ' Observer callback failed:', err);
          }
        }
      },
    };
    observers.add(o);
    return o;
  }

  return {
    FAR_CLASS,
    track,
    untrack,
    insertNote,
    holdNewStroke,
    refresh: () => schedule(true),
    changingClasses,
    /** Runs the pending pass now (tests and callers that need the final state at once). */
    flush() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      watch();
      pass(false);
    },
    setEnabled(on) {
      enabled = !!on;
      schedule(true);
    },
    notesInRect: (x, y, w, h) => Array.from(notesInRect({ x, y, w, h })),
    isHidden: (el) => hiddenNotes.has(el) || hiddenStrokes.has(el),
    isParked: (el) => parked.has(el),
    createViewportObserver,
    stats: () => ({ notes: boxes.size, hiddenNotes: hiddenNotes.size, hiddenStrokes: hiddenStrokes.size, parkedNotes: parked.size, shownStrokes: shownStrokes.size, region }),
  };
})();
