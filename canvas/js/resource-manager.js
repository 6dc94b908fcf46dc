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

  // Object addresses are made only for these types, and the type is always the one the store
  // read from the data itself: an address is same-origin, so a picture that said "text/html"
  // (or an unchecked SVG) would run its script with the board's rights once opened in a tab.
  const ADDRESS_TYPES = new Set([
    'image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif', 'image/bmp',
    'audio/webm', 'audio/ogg', 'audio/mpeg', 'audio/wav', 'audio/mp4', 'audio/flac',
    'video/webm', 'video/ogg', 'video/mp4',
    'application/pdf',
  ]);
  const SVG_TYPE = 'image/svg+xml';
  const MARKUP_TYPE = 'text/html';
  const SNIFF_BYTES = 1024;

  const bytesToText = (b, n) => new TextDecoder('utf-8', { fatal: false }).decode(b.subarray(0, n));

  // The media type of data, read from its first bytes; "" when it is none the board shows.
  // Markup other than an SVG picture comes back as text/html (never given an address).
  function sniffMediaType(bytes, kind) {
    const b = bytes;
    const starts = (sig, at = 0) => b.length >= at + sig.length && sig.every((v, i) => b[at + i] === v);
    const ascii = (text, at = 0) => starts(Array.from(text, (c) => c.charCodeAt(0)), at);
    const audio = kind === 'audio';
    if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
    if (starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
    if (ascii('GIF8')) return 'image/gif';
    if (ascii('RIFF') && ascii('WEBP', 8)) return 'image/webp';
    if (ascii('RIFF') && ascii('WAVE', 8)) return 'audio/wav';
    if (ascii('BM') && b.length >= 26) return 'image/bmp';
    if (ascii('%PDF')) return 'application/pdf';
    if (ascii('ftyp', 4)) {
      if (ascii('avif', 8) || ascii('avis', 8)) return 'image/avif';
      return audio || ascii('M4A ', 8) ? 'audio/mp4' : 'video/mp4';
    }
    if (starts([0x1a, 0x45, 0xdf, 0xa3])) return audio ? 'audio/webm' : 'video/webm';
    if (ascii('OggS')) return audio ? 'audio/ogg' : 'video/ogg';
    if (ascii('fLaC')) return 'audio/flac';
    if (ascii('ID3') || (b.length >= 2 && b[0] === 0xff && (b[1] & 0xe0) === 0xe0 && b[1] !== 0xff)) return 'audio/mpeg';
    if (ascii('glTF')) return 'model/gltf-binary';
    const head = bytesToText(b, SNIFF_BYTES).replace(/^\ufeff/, '').trimStart();
    if (head.startsWith('<')) {
      // Past the prolog: declarations, comments and the document type.
      const body = head.replace(/^(\s*(<\?[\s\S]*?\?>|<!--[\s\S]*?-->|<!DOCTYPE[^>]*>))*\s*/i, '');
      return /^<svg[\s>/]/i.test(body) ? SVG_TYPE : MARKUP_TYPE;
    }
    return '';
  }

  // Types declared for data from files that are documents, never media: refused outright.
  function isMarkupType(type) {
    const t = String(type || '').toLowerCase();
    return t !== SVG_TYPE && /html|xml/.test(t);
  }

  // An SVG picture is kept only as a cleaned copy: no script, no event handlers, no embedded
  // documents, and no reference to anything outside the picture itself.
  function cleanSvgText(text) {
    const purify = window.DOMPurify;
    if (!purify || typeof purify.sanitize !== 'function') return '';
    const source = String(text).replace(/^\ufeff/, '').replace(/^(\s*(<\?[\s\S]*?\?>|<!--[\s\S]*?-->|<!DOCTYPE[^>]*>))*\s*/i, '');
    let root;
    try {
      root = purify.sanitize(source, {
        USE_PROFILES: { svg: true, svgFilters: true },
        FORBID_TAGS: ['script', 'style', 'foreignObject', 'iframe', 'a'],
        PARSER_MEDIA_TYPE: 'application/xhtml+xml',
        RETURN_DOM: true,
      });
    } catch (err) {
      return '';
    }
    const svg = root && root.querySelector ? root.querySelector('svg') : null;
    if (!svg) return '';
    for (const el of [svg, ...svg.querySelectorAll('*')]) {
      for (const attr of Array.from(el.attributes)) {
        const value = attr.value.trim();
        const external = /(^|:)href$/i.test(attr.name) && !value.startsWith('#') && !/^data:image\/(png|jpeg|gif|webp);/i.test(value);
        if (external || /url\s*\(\s*['"]?\s*(?!#)/i.test(value) || /^on/i.test(attr.name)) el.removeAttribute(attr.name);
      }
    }
    if (!svg.getAttribute('xmlns')) svg.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
    return new XMLSerializer().serializeToString(svg);
  }

  function bytesOf(data) {
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return null;
  }

  const blobTypes = new WeakMap(); // Blob → the type read from its bytes ("" when none)
  const cleanSvgBlobs = new WeakSet(); // cleaned SVG copies made here: the only SVG ever shown
  const inspections = new WeakMap(); // Blob → promise of its reading

  // Turns content into the data the store keeps, or null when it is refused. Bytes are read at
  // once; a Blob (a file, a download) is read in the background (inspect). A declared type only
  // stands until then, and only among the address types.
  function installableData(data, declared, kind) {
    const bytes = bytesOf(data);
    if (!bytes && !(data instanceof Blob)) return null;
    if (!bytes) return isMarkupType(data.type || declared) ? null : data;
    const sniffed = sniffMediaType(bytes, kind);
    if (sniffed === MARKUP_TYPE) return null;
    if (sniffed === SVG_TYPE) {
      const clean = cleanSvgText(new TextDecoder().decode(bytes));
      if (!clean) return null;
      const blob = new Blob([clean], { type: SVG_TYPE });
      blobTypes.set(blob, SVG_TYPE);
      cleanSvgBlobs.add(blob);
      return blob;
    }
    const fallback = declared && !isMarkupType(declared) ? declared : UNKNOWN_MEDIA_TYPE;
    const blob = new Blob([bytes], { type: sniffed || fallback });
    blobTypes.set(blob, sniffed);
    return blob;
  }

  // Raw bytes, a file or any other Blob becomes a Blob; anything else is refused with null.
  function toBlob(data, mediaType, kind) {
    return installableData(data, mediaType, kind);
  }

  // Media of a format the store does not recognise still play or show (the engine reads the
  // format itself); their address gets a media type of their kind.
  const KIND_ADDRESS_TYPES = { image: 'image/png', gif: 'image/gif', pdf: 'application/pdf', video: 'video/mp4', audio: 'audio/webm' };

  // The type an address of this data gets, or null for none. Until the data has been read, a
  // declared media type stands in (any address type is safe to open); a declared document type
  // gets nothing.
  function addressTypeOf(id, blob) {
    const entry = entryOf(id);
    const kindType = KIND_ADDRESS_TYPES[(entry && entry.type) || 'image'] || null;
    if (blobTypes.has(blob)) {
      const type = blobTypes.get(blob);
      if (ADDRESS_TYPES.has(type)) return type;
      if (type === SVG_TYPE) return cleanSvgBlobs.has(blob) ? SVG_TYPE : null;
      return type === '' ? addressTypes.get(id) || kindType : null;
    }
    const declared = String(blob.type || (entry && entry.mimeType) || '').toLowerCase();
    if (ADDRESS_TYPES.has(declared)) return declared;
    return isMarkupType(declared) || declared === SVG_TYPE ? null : kindType;
  }

  // Media elements of notes that show this resource take its new address.
  function showNewAddress(id, url) {
    if (!url || typeof document === 'undefined') return;
    document.querySelectorAll('img[data-res-id], video[data-res-id], audio[data-res-id]').forEach((el) => {
      if (el.dataset.resId === id && el.getAttribute('src') !== url) el.src = url;
    });
  }

  // Reads a Blob's first bytes (all of it for an SVG) and settles what the store does with it.
  function inspect(id, blob) {
    if (blobTypes.has(blob)) return Promise.resolve();
    if (inspections.has(blob)) return inspections.get(blob);
    const entry = entryOf(id);
    const kind = entry ? entry.type : undefined;
    const done = blob.slice(0, SNIFF_BYTES).arrayBuffer()
      .then((head) => {
        const sniffed = sniffMediaType(new Uint8Array(head), kind);
        if (sniffed !== SVG_TYPE) return { sniffed, replacement: null };
        return blob.text().then((text) => {
          const clean = cleanSvgText(text);
          if (!clean) return { sniffed: '', replacement: null };
          const copy = new Blob([clean], { type: SVG_TYPE });
          blobTypes.set(copy, SVG_TYPE);
          cleanSvgBlobs.add(copy);
          return { sniffed, replacement: copy };
        });
      })
      .catch(() => ({ sniffed: '', replacement: null }))
      .then(({ sniffed, replacement }) => {
        blobTypes.set(blob, sniffed);
        inspections.delete(blob);
        if (runtimeBlobs.get(id) !== blob) return;
        const current = entryOf(id);
        if (sniffed === MARKUP_TYPE) {
          console.warn(TAG + ' Refusing ' + id + ': its data is a document, not a medium');
          revokeObjectURL(id);
          runtimeBlobs.delete(id);
          return;
        }
        if (replacement) runtimeBlobs.set(id, replacement);
        if (current && (ADDRESS_TYPES.has(sniffed) || sniffed === SVG_TYPE)) current.mimeType = sniffed;
        const had = objectURLs.get(id);
        const type = addressTypeOf(id, runtimeBlobs.get(id));
        if (had && (replacement || addressTypes.get(id) !== type)) revokeObjectURL(id);
        if (!objectURLs.has(id) && type) showNewAddress(id, getOrCreateObjectURL(id));
      });
    inspections.set(blob, done);
    return done;
  }

  function decodeBase64(text) {
    const clean = text.replace(/\s+/g, '');
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(clean);
    const binary = atob(clean);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  /** Decodes a data address into a Blob of its declared media type; null when it is not one. */
  function dataURLToBlob(address) {
    const decoded = decodeDataURL(address);
    if (!decoded) return null;
    const blob = new Blob([decoded.bytes], { type: decoded.mediaType });
    decodedBytes.set(blob, decoded.bytes);
    return blob;
  }
  const decodedBytes = new WeakMap(); // Blob from a data address → its bytes, read without waiting

  function decodeDataURL(address) {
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
    return { bytes, mediaType };
  }

  const addressTypes = new Map(); // id → the type its current address was made with

  function revokeObjectURL(id) {
    const url = objectURLs.get(id);
    if (!url) return;
    URL.revokeObjectURL(url);
    objectURLs.delete(id);
    addressTypes.delete(id);
  }

  function setRuntimeBlob(id, data) {
    id = stripRef(id);
    if (!isUsableId(id)) return false;
    const entry = entryOf(id);
    const blob = toBlob(data, entry && entry.mimeType, entry && entry.type);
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
    const decoded = api.dataURLToBlob(entry.data);
    const bytes = decoded && decodedBytes.get(decoded);
    const blob = decoded ? installableData(bytes || decoded, decoded.type, entry.type) : null;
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
    const type = addressTypeOf(id, blob);
    inspect(id, blob);
    if (!type) return null;
    const url = URL.createObjectURL(blob.type === type ? blob : blob.slice(0, blob.size, type));
    objectURLs.set(id, url);
    addressTypes.set(id, type);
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
      let blob;
      if (typeof content === 'string') {
        const decoded = decodeDataURL(content);
        if (!decoded) {
          console.warn(TAG + ' Not a decodable data address; nothing registered');
          return null;
        }
        blob = installableData(decoded.bytes, decoded.mediaType, resourceType);
      } else {
        if (!bytesOf(content) && !(content instanceof Blob)) {
          console.warn(TAG + ' Cannot register content of type ' + describe(content));
          return null;
        }
        blob = installableData(content, '', resourceType);
      }
      if (!blob) {
        console.warn(TAG + ' Refusing to register a document or an unreadable picture as media');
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
      const blob = toBlob(data, entry && entry.mimeType, entry ? entry.type : normaliseType(type));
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
    // Nothing is drawn before the store has read what the data is (an SVG is drawn only from
    // its cleaned copy, a document never).
    if (!blobTypes.has(blob)) {
      inspect(item.id, blob).then(() => queueLODGeneration(item.id, { tiers: item.tiers }));
      finish();
      return;
    }
    if (blobTypes.get(blob) === MARKUP_TYPE) {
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
