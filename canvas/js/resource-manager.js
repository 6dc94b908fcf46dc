// Resource store: every large medium (image, animated image, video, PDF, recording, 3D model) is
// held here once and notes carry "ref:" + its id. The map `state.resources` is plain metadata
// that travels with the project; the bytes, their object addresses and the thumbnail tiers are
// runtime data of this run only.
var ResourceManager = (function () {
  'use strict';

  const TAG = '[ResourceManager]';
  const REF_PREFIX = 'ref:';
  const TYPES = ['image', 'gif', 'video', 'pdf', 'audio', 'model'];
  const TIER_WIDTHS = { tiny: 48, low: 100, medium: 500 };
  const EAGER_TIERS = ['tiny', 'low'];
  const QUEUE_PAUSE_MS = 10;
  const UNKNOWN_MEDIA_TYPE = 'application/octet-stream';

  const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

  const runtimeBlobs = new Map(); // id → Blob
  const objectURLs = new Map(); // id → object address of the runtime data
  const tierData = new Map(); // id → Map(tier → { blob, url })
  const tierURLs = new Set(); // every tier address made in this run and not yet revoked
  const failedTiers = new Map(); // id → Set(tier) that could not be made from the current data
  let lastIssuedTime = 0; // ids are issued with strictly increasing times: a released id never returns
  const queue = []; // { id, tiers }
  let queueBusy = false;
  let queueTimer = 0;
  let legacyMapScheduled = null;

  // ---------------------------------------------------------------- map and entries

  function currentMap() {
    if (typeof state !== 'object' || !state) return null;
    const map = state.resources;
    if (!map || typeof map !== 'object' || Array.isArray(map)) {
      state.resources = {};
    }
    return state.resources;
  }

  function stripRef(id) {
    if (typeof id !== 'string') return '';
    return id.startsWith(REF_PREFIX) ? id.slice(REF_PREFIX.length) : id;
  }

  // Ids arrive from files and from the cloud; one that names a property of every object would
  // reach the prototype instead of the map.
  function isUsableId(id) {
    return typeof id === 'string' && id.length > 0 && !(id in Object.prototype);
  }

  function entryOf(id) {
    const map = currentMap();
    if (!map || !isUsableId(id) || !hasOwn(map, id)) return null;
    const entry = map[id];
    return entry && typeof entry === 'object' ? entry : null;
  }

  function normaliseType(type) {
    if (type === undefined || type === null || type === '') return 'image';
    if (TYPES.includes(type)) return type;
    console.warn(TAG + ' Unknown resource type "' + String(type) + '"; treating it as "image"');
    return 'image';
  }

  // ---------------------------------------------------------------- data

  // Magic numbers of the formats the board imports; only used when the data carries no type.
  function sniffMediaType(bytes) {
    const b = bytes;
    const starts = (sig, at = 0) => sig.every((v, i) => b[at + i] === v);
    if (b.length >= 8 && starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
    if (b.length >= 3 && starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
    if (b.length >= 4 && starts([0x47, 0x49, 0x46, 0x38])) return 'image/gif';
    if (b.length >= 12 && starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp';
    if (b.length >= 4 && starts([0x25, 0x50, 0x44, 0x46])) return 'application/pdf';
    return '';
  }

  function bytesOf(data) {
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return null;
  }

  // Raw bytes, a file or any other Blob becomes a Blob; anything else is refused with null.
  function toBlob(data, mediaType) {
    if (data instanceof Blob) return data;
    const bytes = bytesOf(data);
    if (!bytes) return null;
    return new Blob([bytes], { type: mediaType || sniffMediaType(bytes) || UNKNOWN_MEDIA_TYPE });
  }

  function decodeBase64(text) {
    const clean = text.replace(/\s+/g, '');
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(clean);
    const binary = atob(clean);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  /** Decodes a data address into a Blob of its media type; null when it is not one. */
  function dataURLToBlob(address) {
    if (typeof address !== 'string' || !/^data:/i.test(address)) return null;
    const comma = address.indexOf(',');
    if (comma < 0) return null;
    const header = address.slice(5, comma);
    const semi = header.indexOf(';');
    const mediaType = (semi >= 0 ? header.slice(0, semi) : header).trim();
    const payload = address.slice(comma + 1);
    let bytes;
    try {
      // Base64 is what the board writes; percent-encoding is the other form a data address may take.
      bytes = /;base64\s*$/i.test(header)
        ? decodeBase64(payload)
        : new TextEncoder().encode(decodeURIComponent(payload));
    } catch (err) {
      return null;
    }
    return new Blob([bytes], { type: mediaType });
  }

  // An object address carries the data's own type; data read back from an archive often has
  // none, and an SVG only displays when its address says what it is.
  function displayableBlob(id, blob) {
    if (blob.type) return blob;
    const entry = entryOf(id);
    const mediaType = entry && typeof entry.mimeType === 'string' ? entry.mimeType : '';
    return mediaType ? blob.slice(0, blob.size, mediaType) : blob;
  }

  function revokeObjectURL(id) {
    const url = objectURLs.get(id);
    if (!url) return;
    URL.revokeObjectURL(url);
    objectURLs.delete(id);
  }

  function setRuntimeBlob(id, data) {
    id = stripRef(id);
    if (!isUsableId(id)) return false;
    const entry = entryOf(id);
    const blob = toBlob(data, entry && entry.mimeType);
    if (!blob) return false;
    const previous = runtimeBlobs.get(id);
    if (previous === blob) return true;
    runtimeBlobs.set(id, blob);
    failedTiers.delete(id);
    // The old address would keep the replaced data alive for the rest of the run.
    if (previous) revokeObjectURL(id);
    return true;
  }

  function getRuntimeBlob(id) {
    return runtimeBlobs.get(stripRef(id)) || null;
  }

  // Turns an entry's inline legacy text into runtime data and drops the text.
  function adoptInlineData(id, entry) {
    const blob = api.dataURLToBlob(entry.data);
    if (!blob || blob.size === 0) {
      console.warn(TAG + ' Inline data of ' + id + ' is not a usable data address; kept as it is');
      return null;
    }
    runtimeBlobs.set(id, blob);
    failedTiers.delete(id);
    delete entry.data;
    if (!entry.mimeType && blob.type) entry.mimeType = blob.type;
    return blob;
  }

  function getOrCreateObjectURL(id) {
    id = stripRef(id);
    if (!isUsableId(id)) return null;
    const cached = objectURLs.get(id);
    if (cached) return cached;
    let blob = runtimeBlobs.get(id);
    if (!blob) {
      const entry = entryOf(id);
      if (entry && typeof entry.data === 'string') blob = adoptInlineData(id, entry);
    }
    if (!blob) return null;
    const url = URL.createObjectURL(displayableBlob(id, blob));
    objectURLs.set(id, url);
    return url;
  }

  // ---------------------------------------------------------------- legacy inline data

  // Old projects carried every resource inline as a data address. Decoding them all at once
  // would stall the board on open, so one entry is converted per task.
  function scheduleLegacyConversion(map) {
    const pending = Object.keys(map).filter((id) => {
      const entry = map[id];
      return isUsableId(id) && entry && typeof entry === 'object' && typeof entry.data === 'string' && !runtimeBlobs.has(id);
    });
    if (pending.length === 0) return;
    let next = 0;
    const step = () => {
      if (next >= pending.length) return;
      const id = pending[next++];
      try {
        const entry = hasOwn(map, id) ? map[id] : null;
        // The on-demand path may have converted it meanwhile; its data is never overwritten.
        if (entry && typeof entry.data === 'string' && !runtimeBlobs.has(id)) adoptInlineData(id, entry);
      } catch (err) {
        console.warn(TAG + ' Legacy conversion failed for ' + id + ':', err);
      }
      setTimeout(step, 0);
    };
    setTimeout(step, 0);
  }

  function init() {
    const map = currentMap();
    if (!map) return;
    if (map !== legacyMapScheduled) {
      legacyMapScheduled = map;
      scheduleLegacyConversion(map);
    }
  }

  // ---------------------------------------------------------------- registration

  function makeId(size, mediaType) {
    const map = currentMap() || {};
    const stem = 'res_blob_' + size + '_' + String(mediaType).replace(/[^A-Za-z0-9_]/g, '') + '_';
    // Two registrations in the same millisecond must still differ, and an id released earlier in
    // this run must not come back for other data: each id takes the next free millisecond after
    // the last one issued, which keeps the id's shape. Ids loaded from projects are skipped too.
    let time = Math.max(Date.now(), lastIssuedTime + 1);
    while (hasOwn(map, stem + time) || runtimeBlobs.has(stem + time)) time++;
    lastIssuedTime = time;
    return stem + time;
  }

  function describe(content) {
    if (content === null) return 'null';
    if (typeof content !== 'object') return typeof content;
    return (content.constructor && content.constructor.name) || 'object';
  }

  function registerResource(content, type = 'image') {
    try {
      init();
      if (typeof content === 'string') {
        if (content.startsWith(REF_PREFIX)) {
          const id = stripRef(content);
          const entry = entryOf(id);
          if (!entry) {
            console.warn(TAG + ' Registering invalid ref: ' + id);
            return null;
          }
          entry.refs = (Number.isFinite(entry.refs) ? entry.refs : 0) + 1;
          return id;
        }
        // Ordinary addresses stay in the note as they are.
        if (!/^data:/i.test(content)) return null;
      }
      const resourceType = normaliseType(type);
      const blob = typeof content === 'string' ? api.dataURLToBlob(content) : toBlob(content);
      if (!blob) {
        console.warn(TAG + (typeof content === 'string'
          ? ' Not a decodable data address; nothing registered'
          : ' Cannot register content of type ' + describe(content)));
        return null;
      }
      if (blob.size === 0) {
        console.warn(TAG + ' Refusing to register an empty resource');
        return null;
      }
      const mediaType = blob.type || UNKNOWN_MEDIA_TYPE;
      const id = makeId(blob.size, mediaType);
      currentMap()[id] = { id, type: resourceType, refs: 1, created: Date.now(), mimeType: mediaType };
      runtimeBlobs.set(id, blob);
      getOrCreateObjectURL(id);
      if (resourceType === 'image') queueLODGeneration(id, { tiers: EAGER_TIERS });
      return id;
    } catch (err) {
      console.warn(TAG + ' Registration failed:', err);
      return null;
    }
  }

  function registerDownloadedResource(id, data, type = 'image') {
    try {
      init();
      id = stripRef(id);
      if (!isUsableId(id)) {
        console.warn(TAG + ' Refusing downloaded resource with an unusable id: ' + String(id));
        return false;
      }
      const entry = entryOf(id);
      const blob = toBlob(data, entry && entry.mimeType);
      if (!blob || blob.size === 0) {
        console.warn(TAG + ' Downloaded resource ' + id + ' has no data (' + describe(data) + ')');
        return false;
      }
      setRuntimeBlob(id, blob);
      getOrCreateObjectURL(id);
      let current = entry;
      if (!current) {
        current = {
          id, type: normaliseType(type), refs: 1, created: Date.now(),
          mimeType: blob.type || UNKNOWN_MEDIA_TYPE, fromCloud: true,
        };
        currentMap()[id] = current;
      }
      if (current.type === 'image' || current.type === undefined) queueLODGeneration(id, { tiers: EAGER_TIERS });
      console.log(TAG + ' Registered downloaded resource: ' + id);
      return true;
    } catch (err) {
      console.warn(TAG + ' Installing downloaded resource failed:', err);
      return false;
    }
  }

  function getResource(id) {
    return entryOf(stripRef(id));
  }

  function resolveContent(content) {
    if (typeof content !== 'string' || !content.startsWith(REF_PREFIX)) return content;
    const id = stripRef(content);
    if (!entryOf(id)) return '';
    return getOrCreateObjectURL(id) || '';
  }

  function incrementRef(id) {
    const entry = entryOf(stripRef(id));
    if (!entry) return null;
    entry.refs = (Number.isFinite(entry.refs) ? entry.refs : 0) + 1;
    return entry.refs;
  }

  // Only lowers the count: an undo may bring the note back, so nothing is freed here.
  function decrementRef(id) {
    const entry = entryOf(stripRef(id));
    if (!entry) return null;
    entry.refs = Math.max(0, (Number.isFinite(entry.refs) ? entry.refs : 1) - 1);
    return entry.refs;
  }

  // ---------------------------------------------------------------- thumbnail tiers

  function isImageEntry(entry) {
    return entry.type === undefined || entry.type === 'image';
  }

  function liveTier(id, tier) {
    const tiers = tierData.get(id);
    return tiers ? tiers.get(tier) || null : null;
  }

  // Tier addresses are saved with the project but die with the run that made them. Any "blob:"
  // tier this run did not make is dead; data addresses from old projects stay.
  function dropStaleTiers(entry) {
    if (!entry.lods || typeof entry.lods !== 'object') {
      if ('lods' in entry) delete entry.lods;
      if (entry.lodsVolatile) delete entry.lodsVolatile;
      return;
    }
    let anyLive = false;
    for (const tier of Object.keys(entry.lods)) {
      const url = entry.lods[tier];
      if (typeof url !== 'string' || url === '') {
        delete entry.lods[tier];
      } else if (url.startsWith('blob:')) {
        if (tierURLs.has(url)) anyLive = true;
        else delete entry.lods[tier];
      }
    }
    if (Object.keys(entry.lods).length === 0) delete entry.lods;
    if (entry.lodsVolatile && !anyLive) delete entry.lodsVolatile;
  }

  function hasTier(entry, tier) {
    return Boolean(entry.lods && typeof entry.lods[tier] === 'string' && entry.lods[tier]);
  }

  function hasFailed(id, tier) {
    const failed = failedTiers.get(id);
    return Boolean(failed && failed.has(tier));
  }

  function queueLODGeneration(id, options = {}) {
    id = stripRef(id);
    const entry = entryOf(id);
    if (!entry) return;
    dropStaleTiers(entry);
    const requested = Array.isArray(options.tiers) ? options.tiers : EAGER_TIERS;
    const wanted = requested.filter((tier, i) => hasOwn(TIER_WIDTHS, tier) && requested.indexOf(tier) === i &&
      !hasTier(entry, tier) && !hasFailed(id, tier));
    if (wanted.length === 0) return;
    const at = queue.findIndex((item) => item.id === id);
    if (at >= 0) {
      const item = queue[at];
      for (const tier of wanted) if (!item.tiers.includes(tier)) item.tiers.push(tier);
      if (options.priority && at > 0) {
        queue.splice(at, 1);
        queue.unshift(item);
      }
    } else if (options.priority) {
      queue.unshift({ id, tiers: wanted });
    } else {
      queue.push({ id, tiers: wanted });
    }
    processQueue();
  }

  async function keepsAlpha(mediaType, blob) {
    let type = String(mediaType || '').toLowerCase();
    if (!type || type === UNKNOWN_MEDIA_TYPE) {
      type = sniffMediaType(new Uint8Array(await blob.slice(0, 16).arrayBuffer()));
    }
    return /png|webp|gif/.test(type);
  }

  function installTier(id, entry, tier, blob) {
    let tiers = tierData.get(id);
    if (!tiers) {
      tiers = new Map();
      tierData.set(id, tiers);
    }
    const old = tiers.get(tier);
    if (old) {
      URL.revokeObjectURL(old.url);
      tierURLs.delete(old.url);
    }
    const url = URL.createObjectURL(blob);
    tiers.set(tier, { blob, url });
    tierURLs.add(url);
    if (!entry.lods || typeof entry.lods !== 'object') entry.lods = {};
    entry.lods[tier] = url;
    entry.lodsVolatile = true;
  }

  async function makeTiers(id, entry, blob, tiers) {
    const alpha = await keepsAlpha(entry.mimeType || blob.type, blob);
    const results = await Promise.allSettled(
      tiers.map((tier) => ImageScaler.scaleToWidth(blob, TIER_WIDTHS[tier], { keepAlpha: alpha })));
    // Released or replaced while the tiers were being made: nothing to attach them to.
    const current = entryOf(id);
    if (!current || runtimeBlobs.get(id) !== blob) return;
    let made = 0;
    let failure = null;
    results.forEach((result, i) => {
      if (result.status === 'fulfilled') {
        installTier(id, current, tiers[i], result.value);
        made++;
      } else {
        failure = result.reason;
        if (!failedTiers.has(id)) failedTiers.set(id, new Set());
        failedTiers.get(id).add(tiers[i]);
      }
    });
    // Not one tier could be made: the data itself does not decode, and larger tiers would fail
    // the same way on every later lookup.
    if (made === 0) for (const tier of Object.keys(TIER_WIDTHS)) failedTiers.get(id).add(tier);
    if (failure) console.warn(TAG + ' LOD Gen failed for ' + id + ':', failure && failure.message ? failure.message : failure);
    if (made > 0 && typeof VisibilityManager === 'object' && VisibilityManager &&
        typeof VisibilityManager.onResourceLODReady === 'function') {
      try {
        VisibilityManager.onResourceLODReady(id);
      } catch (err) {
        console.warn(TAG + ' Visibility refresh after new tiers failed:', err);
      }
    }
  }

  function processQueue() {
    if (queueBusy || queueTimer || queue.length === 0) return;
    queueBusy = true;
    const item = queue.shift();
    const finish = () => {
      queueBusy = false;
      if (queue.length > 0) {
        queueTimer = setTimeout(() => {
          queueTimer = 0;
          processQueue();
        }, QUEUE_PAUSE_MS);
      }
    };
    const entry = entryOf(item.id);
    const blob = runtimeBlobs.get(item.id);
    // Data still downloading: the download queues the tiers again when it lands.
    if (!entry || !blob || !isImageEntry(entry) || typeof ImageScaler !== 'object' || !ImageScaler) {
      finish();
      return;
    }
    dropStaleTiers(entry);
    const tiers = item.tiers.filter((tier) => !hasTier(entry, tier) && !hasFailed(item.id, tier));
    if (tiers.length === 0) {
      finish();
      return;
    }
    makeTiers(item.id, entry, blob, tiers)
      .catch((err) => console.warn(TAG + ' LOD Gen failed for ' + item.id + ':', err))
      .finally(finish);
  }

  function getLOD(id, quality) {
    id = stripRef(id);
    const entry = entryOf(id);
    if (!entry) return null;
    if (quality === 'full') return getOrCreateObjectURL(id);
    dropStaleTiers(entry);
    if (hasOwn(TIER_WIDTHS, quality) && hasTier(entry, quality)) return entry.lods[quality];
    if (isImageEntry(entry)) {
      // A freshly opened board has no tiers yet: the far-zoom ones first, then what is asked.
      if (!entry.lods) queueLODGeneration(id, { tiers: EAGER_TIERS, priority: true });
      if (quality === 'medium') queueLODGeneration(id, { tiers: ['medium'], priority: true });
    }
    if (quality === 'tiny' && hasTier(entry, 'low')) return entry.lods.low;
    return getOrCreateObjectURL(id);
  }

  // ---------------------------------------------------------------- release

  /**
   * Frees one resource: revokes its object address and tier addresses, drops its data and
   * removes its entry. For resources no note, undo step or saved board needs any more.
   */
  function releaseResource(id) {
    id = stripRef(id);
    if (!isUsableId(id)) return false;
    let freed = false;
    if (objectURLs.has(id)) {
      revokeObjectURL(id);
      freed = true;
    }
    const tiers = tierData.get(id);
    if (tiers) {
      for (const { url } of tiers.values()) {
        URL.revokeObjectURL(url);
        tierURLs.delete(url);
      }
      tierData.delete(id);
      freed = true;
    }
    if (runtimeBlobs.delete(id)) freed = true;
    failedTiers.delete(id);
    const at = queue.findIndex((item) => item.id === id);
    if (at >= 0) queue.splice(at, 1);
    const map = currentMap();
    if (map && hasOwn(map, id)) {
      delete map[id];
      freed = true;
    }
    return freed;
  }

  /**
   * Frees every resource whose reference count has fallen to 0 and all runtime data whose id
   * the current map no longer holds (left from a board that was closed). Returns the freed ids.
   */
  function releaseUnreferenced() {
    const map = currentMap() || {};
    const ids = new Set();
    for (const id of Object.keys(map)) {
      const entry = map[id];
      if (entry && typeof entry === 'object' && typeof entry.refs === 'number' && entry.refs <= 0) ids.add(id);
    }
    for (const id of [...runtimeBlobs.keys(), ...objectURLs.keys(), ...tierData.keys()]) {
      if (!hasOwn(map, id)) ids.add(id);
    }
    const freed = [];
    for (const id of ids) if (releaseResource(id)) freed.push(id);
    return freed;
  }

  /** Counts of what the store holds in memory, for diagnostics and benchmarks. */
  function getStats() {
    let runtimeBytes = 0;
    for (const blob of runtimeBlobs.values()) runtimeBytes += blob.size;
    let tierBytes = 0;
    for (const tiers of tierData.values()) for (const { blob } of tiers.values()) tierBytes += blob.size;
    const map = currentMap() || {};
    return {
      resources: Object.keys(map).length,
      runtimeBlobs: runtimeBlobs.size,
      runtimeBytes,
      objectURLs: objectURLs.size,
      tierURLs: tierURLs.size,
      tierBytes,
      queued: queue.length + (queueBusy ? 1 : 0),
    };
  }

  const api = {
    init,
    registerResource,
    registerDownloadedResource,
    getResource,
    resolveContent,
    getLOD,
    getOrCreateObjectURL,
    setRuntimeBlob,
    getRuntimeBlob,
    runtimeBlobs,
    dataURLToBlob,
    queueLODGeneration,
    incrementRef,
    decrementRef,
    releaseResource,
    releaseUnreferenced,
    getStats,
  };
  return api;
})();
