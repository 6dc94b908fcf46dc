// The fonts embedded in the open project: their manifest entries and bytes, registered with the
// document so notes can use them. Project files carry them under "assets/fonts".

(function () {
  'use strict';

  const TAG = '[Fonts]';
  const fonts = new Map(); // id → {entry, blob, face}

  function isRecord(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  async function registerFace(id, rec) {
    if (typeof FontFace !== 'function' || !document.fonts) return;
    try {
      const face = new FontFace(rec.entry.fontFamily, await rec.blob.arrayBuffer());
      await face.load();
      if (fonts.get(id) !== rec) return;
      document.fonts.add(face);
      rec.face = face;
    } catch (e) {
      console.warn(TAG + ' Font ' + id + ' could not be loaded:', e && e.message);
    }
  }

  /** Adds a checked font (manifest entry and its bytes); replaces one with the same id. */
  function addFont(entry, blob) {
    if (!isRecord(entry) || typeof entry.id !== 'string' || !(blob instanceof Blob)) return false;
    removeFont(entry.id);
    const rec = { entry: Object.assign({}, entry), blob: blob, face: null };
    fonts.set(entry.id, rec);
    registerFace(entry.id, rec);
    return true;
  }

  function removeFont(id) {
    const rec = fonts.get(id);
    if (!rec) return;
    if (rec.face && document.fonts) document.fonts.delete(rec.face);
    fonts.delete(id);
  }

  /** The manifest of a restored project: fonts whose data was loaded stay, the others go. */
  function registerManifest(manifest) {
    if (!isRecord(manifest)) return;
    for (const id of Array.from(fonts.keys())) {
      if (!Object.prototype.hasOwnProperty.call(manifest, id)) removeFont(id);
    }
  }

  function getManifest() {
    const out = {};
    for (const [id, rec] of fonts) {
      out[id] = { id: id, fontFamily: rec.entry.fontFamily, fileName: rec.entry.fileName || '', mimeType: rec.entry.mimeType || 'font/ttf' };
    }
    return out;
  }

  function getFontBlob(id) {
    const rec = fonts.get(id);
    return rec ? rec.blob : null;
  }

  function clear() {
    for (const id of Array.from(fonts.keys())) removeFont(id);
  }

  window.ProjectFonts = { addFont, removeFont, registerManifest, getManifest, getFontBlob, clear };
})();
