// The alignment toolbar (`align-toolbar`): over a multi-selection with at least two notes it
// offers nine commands that line up, distribute or tidy the selected notes (strokes stay where
// they are). Each command is one undo step. Switched on and off from the Settings dialog's
// General page; the choice is kept under "pinwhirl.aligntools" ("0" = off).

(function () {
  'use strict';

  const TAG = '[Align]';
  const STORAGE_KEY = 'pinwhirl.aligntools';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const GAP_ABOVE_GIZMO = 44;
  const MIN_TOP = 60;
  const ROT_HANDLE_GAP = 6;
  const SIDE_MARGIN = 8;
  const PUSH_GAP = 16;
  const GRID_GAP = 24;
  const TOLERANCE = 0.5;
  const FALLBACK_SIZE = { w: 200, h: 120 };

  // Title, then the icon: a few strokes in a 20 × 20 box.
  const COMMANDS = [
    ['align-left', 'Align left', 'M3 2v16M6 5h10M6 11h6', 'h'],
    ['align-hcenter', 'Align horizontal centers', 'M10 2v16M4 5h12M6 11h8', 'h'],
    ['align-right', 'Align right', 'M17 2v16M4 5h10M8 11h6', 'h'],
    ['align-top', 'Align top', 'M2 3h16M5 6v10M11 6v6', 'v'],
    ['align-vmiddle', 'Align vertical middles', 'M2 10h16M5 4v12M11 6v8', 'v'],
    ['align-bottom', 'Align bottom', 'M2 17h16M5 4v10M11 8v6', 'v'],
    ['distribute-h', 'Distribute horizontally', 'M2 3v14M18 3v14M7 6v8M13 6v8', ''],
    ['distribute-v', 'Distribute vertically', 'M3 2h14M3 18h14M6 7h8M6 13h8', ''],
    ['tidy-grid', 'Tidy into grid', 'M3 3h5v5H3zM12 3h5v5h-5zM3 12h5v5H3zM12 12h5v5h-5z', ''],
  ];

  let enabled = readEnabled();
  let toolbar = null;
  let refreshFrame = 0;

  function readEnabled() {
    try {
      return localStorage.getItem(STORAGE_KEY) !== '0';
    } catch (e) {
      return true;
    }
  }

  function attempt(what, fn) {
    try {
      return fn();
    } catch (e) {
      console.warn(TAG + ' ' + what + ' failed:', e);
      return undefined;
    }
  }

  // ---- geometry -----------------------------------------------------------------------------------

  function selectedNotes() {
    return (state.selectedIds || [])
      .map((id) => document.getElementById(id))
      .filter((el) => el && el.classList.contains('note'));
  }

  function inlineLength(text) {
    const m = /^(\d+(?:\.\d+)?)(px)?$/.exec(String(text || '').trim());
    return m ? Number(m[1]) : NaN;
  }

  function noteBox(el) {
    let w = inlineLength(el.style.width);
    let h = inlineLength(el.style.height);
    if (!(w > 0)) w = el.offsetWidth || FALLBACK_SIZE.w;
    if (!(h > 0)) h = el.offsetHeight || FALLBACK_SIZE.h;
    return { el: el, id: el.id, x: parseFloat(el.style.left) || 0, y: parseFloat(el.style.top) || 0, w: w, h: h };
  }

  function overlaps(a, b) {
    return a.x < b.x + b.w - TOLERANCE && b.x < a.x + a.w - TOLERANCE && a.y < b.y + b.h - TOLERANCE && b.y < a.y + a.h - TOLERANCE;
  }

  // Along one axis, in order, each note that overlaps a note already placed moves to 16 units
  // past it, until it overlaps none of them.
  function pushApart(boxes, axis) {
    const pos = axis === 'x' ? 'x' : 'y';
    const size = axis === 'x' ? 'w' : 'h';
    const order = boxes.slice().sort((a, b) => a[pos] - b[pos]);
    const placed = [];
    for (const box of order) {
      let guard = placed.length + 1;
      let hit = placed.find((p) => overlaps(p, box));
      while (hit && guard-- > 0) {
        box[pos] = hit[pos] + hit[size] + PUSH_GAP;
        hit = placed.find((p) => overlaps(p, box));
      }
      placed.push(box);
    }
  }

  function extent(boxes) {
    return {
      left: Math.min(...boxes.map((b) => b.x)),
      top: Math.min(...boxes.map((b) => b.y)),
      right: Math.max(...boxes.map((b) => b.x + b.w)),
      bottom: Math.max(...boxes.map((b) => b.y + b.h)),
    };
  }

  function distribute(boxes, pos, size) {
    if (boxes.length < 3) return false;
    const order = boxes.slice().sort((a, b) => a[pos] - b[pos]);
    const first = order[0][pos];
    const last = order[order.length - 1];
    const end = last[pos] + last[size];
    const total = order.reduce((s, b) => s + b[size], 0);
    const gap = (end - first - total) / (order.length - 1);
    let cursor = first;
    for (const b of order) {
      b[pos] = cursor;
      cursor += b[size] + gap;
    }
    return true;
  }

  function layout(command, boxes) {
    const e = extent(boxes);
    switch (command) {
      case 'align-left': boxes.forEach((b) => { b.x = e.left; }); break;
      case 'align-hcenter': boxes.forEach((b) => { b.x = (e.left + e.right) / 2 - b.w / 2; }); break;
      case 'align-right': boxes.forEach((b) => { b.x = e.right - b.w; }); break;
      case 'align-top': boxes.forEach((b) => { b.y = e.top; }); break;
      case 'align-vmiddle': boxes.forEach((b) => { b.y = (e.top + e.bottom) / 2 - b.h / 2; }); break;
      case 'align-bottom': boxes.forEach((b) => { b.y = e.bottom - b.h; }); break;
      case 'distribute-h': return distribute(boxes, 'x', 'w');
      case 'distribute-v': return distribute(boxes, 'y', 'h');
      case 'tidy-grid': {
        const order = boxes.slice().sort((a, b) => a.y - b.y || a.x - b.x);
        const cols = Math.ceil(Math.sqrt(order.length));
        const cellW = Math.max(...order.map((b) => b.w)) + GRID_GAP;
        const cellH = Math.max(...order.map((b) => b.h)) + GRID_GAP;
        order.forEach((b, i) => {
          b.x = e.left + (i % cols) * cellW;
          b.y = e.top + Math.floor(i / cols) * cellH;
        });
        return true;
      }
      default: return false;
    }
    return true;
  }

  // ---- commands -----------------------------------------------------------------------------------

  function transformItem(el, box) {
    const rec = state.notes[el.id] || {};
    return { id: el.id, isNote: true, x: box.x, y: box.y, w: el.style.width || '', h: el.style.height || '', rotation: Number(rec.rotation) || 0 };
  }

  function runCommand(command) {
    const def = COMMANDS.find((c) => c[0] === command);
    const notes = selectedNotes();
    if (!def || notes.length < 2) return false;
    const boxes = notes.map(noteBox);
    const before = boxes.map((b) => transformItem(b.el, { x: b.x, y: b.y }));
    if (!layout(command, boxes)) return false;
    if (def[3] === 'h') pushApart(boxes, 'y');
    else if (def[3] === 'v') pushApart(boxes, 'x');
    const after = boxes.map((b) => transformItem(b.el, b));
    if (after.every((a, i) => a.x === before[i].x && a.y === before[i].y)) return false;
    for (const b of boxes) {
      b.el.style.left = b.x + 'px';
      b.el.style.top = b.y + 'px';
      if (state.notes[b.id]) {
        state.notes[b.id].translateX = b.x;
        state.notes[b.id].translateY = b.y;
      }
    }
    if (typeof TransformCommand === 'function' && typeof historyPush === 'function') {
      historyPush(new TransformCommand({ before: { items: before }, after: { items: after } }, def[1], 'move'));
    }
    const hooks = window.CollabHooks;
    if (hooks && typeof hooks.noteUpdate === 'function') {
      boxes.forEach((b) => attempt('Publishing a note position', () => hooks.noteUpdate(b.id, { x: b.x, y: b.y })));
    }
    if (window.Connections && typeof Connections.updateAll === 'function') attempt('Re-routing connections', () => Connections.updateAll());
    if (typeof markProjectDirty === 'function') attempt('Marking the project dirty', () => markProjectDirty());
    if (typeof updateGizmo === 'function') attempt('Laying out the gizmo', () => updateGizmo());
    refresh();
    return true;
  }

  // ---- the toolbar --------------------------------------------------------------------------------

  function icon(d) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 20 20');
    svg.setAttribute('width', '18');
    svg.setAttribute('height', '18');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', 'currentColor');
    path.setAttribute('stroke-width', '1.8');
    path.setAttribute('stroke-linecap', 'round');
    svg.appendChild(path);
    return svg;
  }

  function ensureToolbar() {
    if (toolbar && toolbar.isConnected) return toolbar;
    toolbar = document.getElementById('align-toolbar');
    if (!toolbar) {
      toolbar = document.createElement('div');
      toolbar.id = 'align-toolbar';
      toolbar.className = 'align-toolbar board-chrome';
      toolbar.setAttribute('role', 'toolbar');
      toolbar.setAttribute('aria-label', 'Align selected notes');
      toolbar.hidden = true;
      COMMANDS.forEach(([command, title, d], i) => {
        if (i === 6 || i === 8) {
          const sep = document.createElement('span');
          sep.className = 'align-sep';
          sep.setAttribute('aria-hidden', 'true');
          toolbar.appendChild(sep);
        }
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'align-btn';
        b.dataset.align = command;
        b.title = title;
        b.setAttribute('aria-label', title);
        b.appendChild(icon(d));
        b.addEventListener('click', () => runCommand(command));
        toolbar.appendChild(b);
      });
      document.body.appendChild(toolbar);
    }
    return toolbar;
  }

  function shouldShow() {
    if (!enabled) return false;
    if (state.isDragging || state.isResizing || state.isRotating) return false;
    const ids = state.selectedIds || [];
    return ids.length >= 2 && selectedNotes().length >= 2;
  }

  function selectionRect() {
    const gizmo = document.getElementById('selection-gizmo');
    if (gizmo) {
      const r = gizmo.getBoundingClientRect();
      if (r.width > 0 || r.height > 0) return r;
    }
    let rect = null;
    for (const id of state.selectedIds || []) {
      const el = document.getElementById(id);
      if (!el) continue;
      const r = el.getBoundingClientRect();
      if (!r.width && !r.height) continue;
      rect = rect ? {
        left: Math.min(rect.left, r.left), top: Math.min(rect.top, r.top), right: Math.max(rect.right, r.right), bottom: Math.max(rect.bottom, r.bottom),
      } : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }
    return rect;
  }

  function refresh() {
    const bar = ensureToolbar();
    const rect = shouldShow() ? selectionRect() : null;
    if (!rect) {
      bar.hidden = true;
      return;
    }
    bar.hidden = false;
    const width = bar.offsetWidth;
    const centre = (rect.left + rect.right) / 2;
    const maxLeft = window.innerWidth - SIDE_MARGIN - width;
    bar.style.left = Math.max(SIDE_MARGIN, Math.min(maxLeft, centre - width / 2)) + 'px';
    // The group's rotation handle sits above the frame too: the bar goes above it, so that the
    // group can still be turned while the bar is shown.
    let top = rect.top - GAP_ABOVE_GIZMO;
    const rot = document.querySelector('#selection-gizmo [data-handle="rot"]');
    if (rot) {
      const r = rot.getBoundingClientRect();
      if (r.height > 0 && r.bottom > top && r.top < top + bar.offsetHeight) top = r.top - ROT_HANDLE_GAP - bar.offsetHeight;
    }
    bar.style.top = Math.max(MIN_TOP, top) + 'px';
  }

  function scheduleRefresh() {
    if (refreshFrame) return;
    refreshFrame = requestAnimationFrame(() => {
      refreshFrame = 0;
      refresh();
    });
  }

  function setEnabled(on) {
    enabled = !!on;
    try {
      localStorage.setItem(STORAGE_KEY, enabled ? '1' : '0');
    } catch (e) {
      console.warn(TAG + ' Saving the setting failed:', e);
    }
    const box = document.getElementById('aligntools-toggle');
    if (box) box.checked = enabled;
    refresh();
  }

  function isEnabled() {
    return enabled;
  }

  function toggleAlignTools(on) {
    setEnabled(on === undefined ? !enabled : on);
  }

  // ---- settings ---------------------------------------------------------------------------------

  function renderSetting() {
    const page = document.getElementById('settings-page-general');
    if (!page || document.getElementById('aligntools-toggle')) return;
    const row = document.createElement('div');
    row.className = 'settings-row';
    const label = document.createElement('label');
    label.htmlFor = 'aligntools-toggle';
    label.textContent = 'Alignment Toolbar (multi-select)';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'aligntools-toggle';
    box.checked = enabled;
    box.addEventListener('change', () => toggleAlignTools(box.checked));
    row.append(label, box);
    page.appendChild(row);
  }

  function install() {
    ensureToolbar();
    renderSetting();
    if (window.SettingsDialog && typeof SettingsDialog.onOpen === 'function') {
      SettingsDialog.onOpen(() => {
        renderSetting();
        const box = document.getElementById('aligntools-toggle');
        if (box) box.checked = enabled;
      });
    }
    // The selection changes under pointer and key input; the bar follows at the next frame.
    document.addEventListener('mouseup', scheduleRefresh, true);
    document.addEventListener('keyup', scheduleRefresh, true);
    window.addEventListener('resize', scheduleRefresh);
    const viewport = document.getElementById('canvas-viewport');
    if (viewport) viewport.addEventListener('scroll', scheduleRefresh, { passive: true });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', install, { once: true });
  else install();

  window.AlignTools = { setEnabled, isEnabled, refresh, run: runCommand, COMMANDS: COMMANDS.map((c) => ({ command: c[0], title: c[1] })) };
  window.toggleAlignTools = toggleAlignTools;
})();
