// Image scaling for thumbnails: turns image data into a smaller encoded image of a given width,
// height in proportion. Used by the resource store for its thumbnail tiers.
//
// The preferred way keeps the interface thread free: the engine decodes straight to the target
// size (createImageBitmap with a resize) and encodes from an off-screen canvas asynchronously.
// Engines without those, and sources the decoder refuses (an SVG without intrinsic size), are
// drawn on an ordinary canvas instead.
var ImageScaler = (function () {
  'use strict';

  const JPEG_QUALITY = 0.7;
  // Used when an image reports no intrinsic size at all, so that it still gets a square tier.
  const FALLBACK_ASPECT = 1;

  function canScaleOffThread() {
    return typeof createImageBitmap === 'function' &&
      typeof OffscreenCanvas === 'function' &&
      typeof OffscreenCanvas.prototype.convertToBlob === 'function';
  }

  async function isVectorImage(blob) {
    if (/svg/i.test(blob.type)) return true;
    if (blob.type && blob.type !== 'application/octet-stream') return false;
    const head = await blob.slice(0, 512).text();
    return /<svg[\s>]/i.test(head);
  }

  function outputType(keepAlpha) {
    return keepAlpha ? 'image/png' : 'image/jpeg';
  }

  function paint(ctx, source, width, height, keepAlpha) {
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'medium';
    if (!keepAlpha) {
      // JPEG has no alpha; transparent pixels would otherwise turn black.
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, width, height);
    }
    ctx.drawImage(source, 0, 0, width, height);
  }

  async function scaleOffThread(blob, width, keepAlpha) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, { resizeWidth: width, resizeQuality: 'medium' });
    } catch (err) {
      return null; // refused source: the drawing fallback may still manage it
    }
    try {
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      paint(canvas.getContext('2d'), bitmap, bitmap.width, bitmap.height, keepAlpha);
      const type = outputType(keepAlpha);
      return await canvas.convertToBlob(keepAlpha ? { type } : { type, quality: JPEG_QUALITY });
    } finally {
      bitmap.close();
    }
  }

  async function scaleOnPage(blob, width, keepAlpha) {
    const url = URL.createObjectURL(blob);
    try {
      const img = new Image();
      img.decoding = 'async';
      img.src = url;
      try {
        await img.decode();
      } catch (err) {
        throw new Error('image could not be decoded');
      }
      const aspect = img.naturalWidth > 0 && img.naturalHeight > 0
        ? img.naturalHeight / img.naturalWidth
        : FALLBACK_ASPECT;
      const height = Math.max(1, Math.round(width * aspect));
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      paint(canvas.getContext('2d'), img, width, height, keepAlpha);
      const type = outputType(keepAlpha);
      return await new Promise((resolve, reject) => {
        canvas.toBlob((out) => (out ? resolve(out) : reject(new Error('canvas could not be encoded'))),
          type, keepAlpha ? undefined : JPEG_QUALITY);
      });
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  /**
   * Resolves with the image in `blob` scaled to `width` pixels wide, as PNG when `keepAlpha`,
   * else as JPEG; rejects when the data is not a decodable image.
   */
  async function scaleToWidth(blob, width, options = {}) {
    if (!(blob instanceof Blob) || blob.size === 0) throw new Error('no image data');
    const target = Math.round(Number(width));
    if (!(target >= 1)) throw new Error('invalid width ' + width);
    const keepAlpha = Boolean(options.keepAlpha);
    if (canScaleOffThread()) {
      const out = await scaleOffThread(blob, target, keepAlpha);
      if (out) return out;
      // Only vector images are refused for want of an intrinsic size. A refused raster image is
      // damaged: the page's decoder would still accept it and paint a blank or partial tier.
      if (!(await isVectorImage(blob))) throw new Error('image could not be decoded');
    }
    return scaleOnPage(blob, target, keepAlpha);
  }

  return { scaleToWidth, canScaleOffThread };
})();
