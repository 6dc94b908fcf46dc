// The autosave's media store: the data of the autosaved board's resources, kept in the web
// view's indexed database (too large for local storage), one record per resource id.
var AutosaveBlobCache = (function () {
  'use strict';

  const TAG = '[Autosave]';
  const DB_NAME = 'pinwhirl-autosave-blobs-v1';
  const DB_VERSION = 1;
  const STORE = 'blobs';

  let opening = null; // one shared open; resolves with the database or null

  function isAvailable() {
    try {
      return typeof indexedDB !== 'undefined' && indexedDB !== null;
    } catch (err) {
      return false;
    }
  }

  function openDatabase() {
    if (opening) return opening;
    opening = new Promise((resolve) => {
      if (!isAvailable()) { resolve(null); return; }
      let req;
      try {
        req = indexedDB.open(DB_NAME, DB_VERSION);
      } catch (err) {
        console.warn(TAG + ' Opening the media store failed:', err);
        resolve(null);
        return;
      }
      req.onupgradeneeded = () => {
        const db = req.result;
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'resourceId' });
      };
      req.onsuccess = () => {
        const db = req.result;
        // Another version wants the database: let it have it; the next use opens it again.
        db.onversionchange = () => {
          db.close();
          opening = null;
        };
        resolve(db);
      };
      req.onerror = () => {
        console.warn(TAG + ' Opening the media store failed:', req.error);
        opening = null;
        resolve(null);
      };
      req.onblocked = () => {
        console.warn(TAG + ' Opening the media store is blocked');
        opening = null;
        resolve(null);
      };
    });
    return opening;
  }

  function finished(tx) {
    return new Promise((resolve) => {
      tx.oncomplete = () => resolve(true);
      tx.onerror = () => { console.warn(TAG + ' Media store transaction failed:', tx.error); resolve(false); };
      tx.onabort = () => { console.warn(TAG + ' Media store transaction aborted:', tx.error); resolve(false); };
    });
  }

  /** Writes [{ resourceId, blob, mimeType }] in one transaction; resolves true on success. */
  async function writeBlobs(entries) {
    const list = Array.isArray(entries) ? entries.filter((e) => e && e.resourceId && e.blob) : [];
    if (!list.length) return true;
    const db = await openDatabase();
    if (!db) { console.warn(TAG + ' No media store: resource data not written'); return false; }
    try {
      const tx = db.transaction(STORE, 'readwrite');
      const store = tx.objectStore(STORE);
      const now = Date.now();
      for (const e of list) {
        store.put({ resourceId: String(e.resourceId), blob: e.blob, mimeType: e.mimeType || e.blob.type || '', savedAt: now });
      }
      return await finished(tx);
    } catch (err) {
      console.warn(TAG + ' Writing resource data failed:', err);
      return false;
    }
  }

  async function readAllBlobs() {
    const db = await openDatabase();
    if (!db) { console.warn(TAG + ' No media store: nothing to read'); return []; }
    try {
      const tx = db.transaction(STORE, 'readonly');
      const req = tx.objectStore(STORE).getAll();
      const rows = await new Promise((resolve) => {
        req.onsuccess = () => resolve(req.result || []);
        req.onerror = () => { console.warn(TAG + ' Reading resource data failed:', req.error); resolve([]); };
      });
      return rows.filter((r) => r && r.resourceId && r.blob);
    } catch (err) {
      console.warn(TAG + ' Reading resource data failed:', err);
      return [];
    }
  }

  async function clearAll() {
    const db = await openDatabase();
    if (!db) { console.warn(TAG + ' No media store to clear'); return false; }
    try {
      const tx = db.transaction(STORE, 'readwrite');
      tx.objectStore(STORE).clear();
      return await finished(tx);
    } catch (err) {
      console.warn(TAG + ' Clearing the media store failed:', err);
      return false;
    }
  }

  return { isAvailable, writeBlobs, readAllBlobs, clearAll };
})();
