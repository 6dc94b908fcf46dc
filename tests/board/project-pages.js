// Page-side helpers shared by the project tests: open a file through a real file input, and a
// summary of the board that the fixtures' expected boards are written against.
'use strict';

const PROJECT_PAGE_HELPERS = () => {
  window.__projectInput = () => {
    let input = document.getElementById('test-project-input');
    if (!input) {
      input = document.createElement('input');
      input.type = 'file';
      input.id = 'test-project-input';
      input.style.display = 'none';
      document.body.appendChild(input);
    }
    return input;
  };
  window.__boardSummary = () => {
    const vp = document.getElementById('canvas-viewport');
    const centreX = (state.canvasSize.width / 2) * state.scale - vp.clientWidth / 2;
    const centreY = (state.canvasSize.height / 2) * state.scale - vp.clientHeight / 2;
    const notes = Array.from(document.querySelectorAll('#canvas-content .note')).map((el) => {
      const snap = captureNoteData(el);
      const img = el.querySelector('img');
      const out = {
        id: el.id, type: el.dataset.type, title: snap.title, titleHtml: snap.titleHtml,
        x: parseFloat(el.style.left), y: parseFloat(el.style.top), content: snap.content,
      };
      if (el.dataset.lang) out.lang = el.dataset.lang;
      if (el.dataset.shape) out.shape = el.dataset.shape;
      if (snap.type === 'sticky' || el.dataset.type === 'sticky') { out.bg = snap.bg; out.bodyBg = snap.bodyBg; }
      if (snap.borderWidth) out.border = [snap.borderColor, snap.borderStyle, snap.borderWidth];
      if (img) out.imageShown = /^blob:/.test(img.getAttribute('src') || '');
      return out;
    });
    const paths = Array.from(document.querySelectorAll('path.drawn-line')).map((p) => {
      const rec = state.lines[p.id] || {};
      return { id: p.id, stroke: p.getAttribute('stroke'), fill: p.getAttribute('fill'), rotation: rec.rotation, translate: rec.translate, scale: rec.scale, layer: p.dataset.layer || '' };
    });
    return {
      repaired: restoreProjectState.__sanitizedMutationsDetected,
      scale: state.scale,
      centred: Math.abs(vp.scrollLeft - centreX) < 2 && Math.abs(vp.scrollTop - centreY) < 2,
      view: [Math.round(vp.scrollLeft), Math.round(vp.scrollTop)],
      theme: (Array.from(document.documentElement.classList).find((c) => /-mode$/.test(c) && c !== 'clean-mode') || 'light-mode').replace(/-mode$/, ''),
      layout: state.pageLayout,
      layers: (state.layers || []).map((l) => l.name),
      notes: notes,
      paths: paths,
      resources: Object.keys(state.resources || {}).sort(),
      fonts: window.ProjectFonts ? Object.keys(ProjectFonts.getManifest()) : [],
      connections: (state.connections || []).length,
      undo: HistoryManager.undoStack.length,
      projectName: typeof getLocalProjectSessionMeta === 'function' ? getLocalProjectSessionMeta().name : state.localProjectName,
    };
  };
};

module.exports = { PROJECT_PAGE_HELPERS };
