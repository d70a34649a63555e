// SPDX-License-Identifier: GPL-2.0-or-later
// What a page needs to know before the engine is loaded: the picture formats
// the engine reads, how a file's first bytes tell its format, and how the
// size fields follow the visible picture. Plain data and functions, no
// engine: a page imports this on its own thread.

/** Ranges of the size fields and the quality slider. */
export const LIMITS = Object.freeze({
  width: Object.freeze({ min: 180, max: 1000 }),
  height: Object.freeze({ min: 20, max: 800 }),
  quality: Object.freeze({ min: 2, max: 25, default: 12 }),
});

const startsWith = (bytes, at, ...values) => values.every((v, i) => bytes[at + i] === v);
const text = (bytes, at, string) => [...string].every((c, i) => bytes[at + i] === c.charCodeAt(0));

// The formats the engine reads, in the order a page names them. `extensions`
// (lower case, no dot; the first is the one a file is given when its bytes
// say it is of this format) pick the decoder, as on the desktop; `sniff`
// tells the format from the first bytes, where it has a signature (TGA has
// none: its name decides).
export const PICTURE_FORMATS = Object.freeze([
  {
    name: 'JPEG', extensions: ['jpg', 'jpeg'], mimeTypes: ['image/jpeg'],
    sniff: (b) => startsWith(b, 0, 0xff, 0xd8, 0xff),
  },
  {
    name: 'PNG', extensions: ['png'], mimeTypes: ['image/png'],
    sniff: (b) => startsWith(b, 0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a),
  },
  {
    name: 'GIF', extensions: ['gif'], mimeTypes: ['image/gif'],
    sniff: (b) => text(b, 0, 'GIF87a') || text(b, 0, 'GIF89a'),
  },
  {
    name: 'TIFF', extensions: ['tif', 'tiff'], mimeTypes: ['image/tiff'],
    sniff: (b) => startsWith(b, 0, 0x49, 0x49, 0x2a, 0x00) || startsWith(b, 0, 0x4d, 0x4d, 0x00, 0x2a),
  },
  {
    name: 'BMP', extensions: ['bmp'], mimeTypes: ['image/bmp', 'image/x-ms-bmp'],
    sniff: (b) => text(b, 0, 'BM') && b.length >= 26,
  },
  {
    name: 'ICO', extensions: ['ico'], mimeTypes: ['image/x-icon', 'image/vnd.microsoft.icon'],
    sniff: (b) => startsWith(b, 0, 0, 0, 1, 0) && b[4] + b[5] > 0,
  },
  {
    name: 'PCX', extensions: ['pcx', 'pcc'], mimeTypes: ['image/x-pcx', 'image/vnd.zbrush.pcx'],
    sniff: (b) => b[0] === 0x0a && [0, 2, 3, 4, 5].includes(b[1]) && b[2] <= 1 && [1, 2, 4, 8].includes(b[3]),
  },
  {
    name: 'TGA', extensions: ['tga', 'vst', 'afi'], mimeTypes: ['image/x-tga', 'image/x-targa'],
    sniff: null,
  },
  {
    name: 'WebP', extensions: ['webp'], mimeTypes: ['image/webp'],
    sniff: (b) => text(b, 0, 'RIFF') && text(b, 8, 'WEBP'),
  },
  {
    name: 'AVIF', extensions: ['avif'], mimeTypes: ['image/avif'],
    sniff: (b) => text(b, 4, 'ftyp') && (text(b, 8, 'avif') || text(b, 8, 'avis')),
  },
  {
    // mif1 and msf1 files may hold either coding: their name decides.
    name: 'HEIF', extensions: ['heic', 'heif'], mimeTypes: ['image/heic', 'image/heif'],
    sniff: (b) => text(b, 4, 'ftyp') && ['heic', 'heix', 'heim', 'heis', 'hevc', 'hevx'].some((brand) => text(b, 8, brand)),
  },
].map((format) => Object.freeze({ ...format, extensions: Object.freeze(format.extensions),
  mimeTypes: Object.freeze(format.mimeTypes) })));

function extensionOf(name) {
  const match = /\.([^./\\]+)$/.exec(name ?? '');
  return match ? match[1].toLowerCase() : '';
}

/** The format a file name's extension names, or null. */
export function formatOfName(name) {
  const extension = extensionOf(name);
  return PICTURE_FORMATS.find((f) => f.extensions.includes(extension)) ?? null;
}

/** The format the first bytes of a file show, or null (no signature known). */
export function formatOfBytes(bytes) {
  return PICTURE_FORMATS.find((f) => f.sniff && f.sniff(bytes)) ?? null;
}

/**
 * The format a picture file is read as: its signature's where it has one,
 * else its name's (or null), and the name under which the engine reads it:
 * the given one, or with the signature's extension added when the name says
 * another format (a JPEG named photo.png is read as photo.png.jpg).
 */
export function pictureFormat(name, bytes) {
  const byBytes = formatOfBytes(bytes);
  const byName = formatOfName(name);
  if (!byBytes || byBytes === byName) return { format: byName, readAs: name };
  return { format: byBytes, readAs: `${name}.${byBytes.extensions[0]}` };
}

/** For a file picker's accept attribute: every extension and MIME type of the formats. */
export function acceptList(formats = PICTURE_FORMATS) {
  return formats.flatMap((f) => [...f.extensions.map((e) => `.${e}`), ...f.mimeTypes]).join(',');
}

const clamp = (value, { min, max }) => Math.min(max, Math.max(min, value));
// a * b / c to the nearest whole number, halves up (the values stay exact in a double).
const scaled = (a, b, c) => Math.floor((2 * a * b + c) / (2 * c));

/**
 * The size fields for a visible picture of pictureWidth x pictureHeight, as
 * the engine takes them: a given width or height clamped to its range, one
 * not given from the picture (its size within the ranges; with
 * keepProportions, in its proportions), else 640 x 480. Odd values are made
 * even only when a result is made.
 */
export function sizeFields(pictureWidth, pictureHeight, { width, height, keepProportions = false } = {}) {
  const W = LIMITS.width, H = LIMITS.height;
  const given = (v) => v !== undefined && v !== null;
  const usable = pictureWidth > 20 && pictureHeight > 20;
  if (keepProportions && usable) {
    const w = pictureWidth, h = pictureHeight;
    if (given(width) && given(height)) return { width: clamp(width, W), height: clamp(height, H) };
    if (given(width)) {
      const fw = clamp(width, W);
      return { width: fw, height: clamp(scaled(h, fw, w), H) };
    }
    if (given(height)) {
      const fh = clamp(height, H);
      return { width: clamp(scaled(w, fh, h), W), height: fh };
    }
    let fw = w, fh = h;
    if (fw > W.max || fh > H.max) {
      if (w * H.max >= h * W.max) [fw, fh] = [W.max, scaled(h, W.max, w)];
      else [fw, fh] = [scaled(w, H.max, h), H.max];
    }
    if (fw < W.min) [fw, fh] = [W.min, scaled(h, W.min, w)];
    else if (fh < H.min) [fw, fh] = [scaled(w, H.min, h), H.min];
    return { width: clamp(fw, W), height: clamp(fh, H) };
  }
  const fields = usable ? { width: clamp(pictureWidth, W), height: clamp(pictureHeight, H) } : { width: 640, height: 480 };
  return { width: given(width) ? clamp(width, W) : fields.width, height: given(height) ? clamp(height, H) : fields.height };
}
