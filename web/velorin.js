// SPDX-License-Identifier: GPL-2.0-or-later
// Velorin's engine for browsers and Node: the desktop program's C++ compiled
// to WebAssembly. Every call writes its pictures into the engine's in-memory
// file system, runs the command line's step on them, reads the written files
// back and removes every file again, so one call never sees another's. Read
// pictures stay in the engine, decoded, until they are released.
import createVelorinEngine from './velorin-engine.mjs';
import { LIMITS, PICTURE_FORMATS, pictureFormat } from './settings.js';

export { LIMITS, PICTURE_FORMATS, acceptList, formatOfBytes, formatOfName, pictureFormat, sizeFields } from './settings.js';

const FONT_FILE = 'fonts/LiberationSans-Regular.ttf';
const FONT_IN_ENGINE = '/fonts/LiberationSans-Regular.ttf'; // where the engine looks for it
const FORMATS = { png: 0, jpeg: 1, jpg: 1, mirage: 2 };
const REVEAL_MODES = { hidden: 0, selected: 1, white: 2, black: 3 };
const INT_MIN = -2147483648;
const INT_MAX = 2147483647;
const KEPT = Symbol('velorin.kept'); // a Picture's engine and handle

// A failure the desktop program reports: `message` is its first line ("Unknown
// error !", the loader's message), `cause` the second (what went wrong);
// `picture` says which picture of a generate could not be read.
export class VelorinError extends Error {
  constructor(message, cause, warnings = [], picture = undefined) {
    super(message, { cause });
    this.name = 'VelorinError';
    this.warnings = warnings;
    if (picture) this.picture = picture;
  }
}

let assets = {};
let compiled = null; // Promise<{module: WebAssembly.Module, font: Uint8Array}>
let engine = null; // Promise<engine instance>
let serial = 0;

const isNode = typeof globalThis.process === 'object' && !!globalThis.process.versions?.node;

function bytesOf(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

async function readFromDisk(url) {
  const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:fs/promises');
  return new Uint8Array(await readFile(url));
}

async function fetchBytes(url) {
  if (url.protocol === 'file:' && isNode) return readFromDisk(url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Cannot load ${url.href}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

async function load(given, name) {
  const bytes = bytesOf(given);
  if (bytes) return bytes;
  return fetchBytes(given ? new URL(given, import.meta.url) : new URL(name, import.meta.url));
}

// The WebAssembly is compiled once (or given compiled); a fresh instance of
// it is cheap.
function compile() {
  if (!compiled) {
    const wasm = assets.wasm instanceof WebAssembly.Module ? assets.wasm : load(assets.wasm, 'velorin-engine.wasm');
    compiled = Promise.all([wasm, load(assets.font, FONT_FILE)])
      .then(async ([code, font]) => ({
        module: code instanceof WebAssembly.Module ? code : await WebAssembly.compile(code),
        font,
      }))
      .catch((error) => {
        compiled = null;
        throw error;
      });
  }
  return compiled;
}

async function instantiate() {
  const { module, font } = await compile();
  const instance = await createVelorinEngine({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((inst) => receive(inst, module));
      return {};
    },
    print() {},
    printErr() {},
  });
  instance.FS.mkdirTree('/fonts');
  instance.FS.writeFile(FONT_IN_ENGINE, font);
  instance.kept = new Set(); // handles of the pictures it keeps
  fewerFileCopies(instance);
  return instance;
}

// The in-memory file system grows a file past 1 MB by an eighth at a time,
// each time into a fresh buffer: a 2 MB picture is copied seven times, and
// fresh memory is slow to touch the first time (in a browser more than in
// Node). Here a file grows at once to the size its name had when last read
// back (the next result's picture is as large as the last one's), and
// beyond that by doubling. The engine writes each file under a temporary
// name beside the final one (name.xxxxxxxx.tmp), which is what is looked up.
const TEMPORARY_SUFFIX = /\.[a-z0-9]{8}\.tmp$/;
function fewerFileCopies(instance) {
  const memfs = instance.FS.filesystems?.MEMFS;
  const grow = memfs?.expandFileStorage;
  instance.lastSizes = new Map();
  if (typeof grow !== 'function') return;
  memfs.expandFileStorage = (node, capacity) => {
    const had = node.contents ? node.contents.length : 0;
    if (had >= capacity) return;
    const expected = Math.max(2 * had, instance.lastSizes.get(node.name.replace(TEMPORARY_SUFFIX, '')) ?? 0);
    grow.call(memfs, node, Math.max(capacity, expected));
  };
}

// A picture file for the engine to read, without a copy: the file system
// keeps the caller's bytes (only read, and the file goes after the step).
function writeInput(FS, path, bytes) {
  const stream = FS.open(path, 'w');
  try {
    FS.write(stream, bytes, 0, bytes.length, 0, true);
  } finally {
    FS.close(stream);
  }
}

// A written file's bytes. The file system's own buffer when it can be had
// (the file is removed right after): no copy of a large picture.
function readBytes(instance, path) {
  const FS = instance.FS;
  const node = FS.lookupPath(path).node;
  if (node.contents instanceof Uint8Array && Number.isInteger(node.usedBytes)) {
    instance.lastSizes.set(node.name, node.usedBytes);
    return node.contents.subarray(0, node.usedBytes);
  }
  return FS.readFile(path);
}

function getEngine() {
  if (!engine) {
    engine = instantiate().catch((error) => {
      engine = null;
      throw error;
    });
  }
  return engine;
}

/**
 * Optional: where the engine's files come from, for pages that cannot fetch
 * them beside this module (a page opened from disk, a bundler). `wasm` is the
 * engine's bytes, their address or the compiled WebAssembly.Module; `font`
 * the caption font's bytes or address. Starts a fresh engine at once (the
 * old one's pictures are gone with it).
 */
export async function init(options = {}) {
  assets = { wasm: options.wasm, font: options.font };
  compiled = null;
  engine = null;
  await getEngine();
}

/** The compiled engine, to hand to init() elsewhere (a worker) without compiling it again. */
export async function engineModule() {
  return (await compile()).module;
}

// Runs one step on the engine in a folder of its own; the folder goes again
// whatever happens. An engine that failed outside our own error handling
// (a trap) is dropped, with the pictures it kept: the next call gets a
// fresh one.
async function withEngine(step) {
  const instance = await getEngine();
  const folder = `/run/${++serial}`;
  const FS = instance.FS;
  try {
    FS.mkdirTree(folder);
    FS.chdir(folder);
    return step(instance, folder);
  } catch (error) {
    if (!(error instanceof VelorinError) && !(error instanceof TypeError)) {
      drop(instance);
      throw new Error(`The engine failed: ${error && error.message ? error.message : error}`, { cause: error });
    }
    throw error;
  } finally {
    try {
      FS.chdir('/');
      removeTree(FS, folder);
    } catch {
      drop(instance);
    }
  }
}

function drop(instance) {
  instance.kept.clear();
  instance.dropped = true;
  engine = null;
}

function removeTree(FS, path) {
  if (!FS.analyzePath(path).exists) return;
  if (FS.isDir(FS.stat(path).mode)) {
    for (const entry of FS.readdir(path)) if (entry !== '.' && entry !== '..') removeTree(FS, `${path}/${entry}`);
    FS.rmdir(path);
  } else {
    FS.unlink(path);
  }
}

// The engine reads a renamed file under its own name: its texts say the
// name the caller gave.
function failure(instance, file = null, picture = undefined) {
  const text = (name) => givenName(instance.UTF8ToString(instance.ccall(name, 'number', [], [])), file);
  return new VelorinError(text('velorin_message'), text('velorin_cause'), warningsOf(instance, file), picture);
}

function givenName(text, file) {
  return file && file.readAs !== file.name ? text.split(file.readAs).join(file.name) : text;
}

function warningsOf(instance, file = null) {
  const text = givenName(instance.UTF8ToString(instance.ccall('velorin_warnings', 'number', [], [])), file);
  return text ? text.replace(/\n$/, '').split('\n') : [];
}

// A picture file as the engine sees it: the name's last part and its bytes;
// readAs is the name it is written under (its signature's extension added
// when the name says another format).
function pictureFile(value, what) {
  if (!value || typeof value !== 'object') throw new TypeError(`${what} must be {name, bytes}`);
  const bytes = bytesOf(value.bytes);
  if (!bytes) throw new TypeError(`${what}.bytes must be a Uint8Array`);
  if (typeof value.name !== 'string') throw new TypeError(`${what}.name must be a string`);
  let name = value.name.replace(/\0/g, '').split(/[\\/]/).pop();
  if (name === '' || name === '.' || name === '..') name = 'picture';
  const { format, readAs } = pictureFormat(name, bytes);
  return { name, bytes, readAs, format: format?.name ?? null };
}

function wholeNumber(value, what) {
  if (value === undefined || value === null) return null;
  if (!Number.isInteger(value) || value < INT_MIN || value > INT_MAX)
    throw new TypeError(`${what} must be a whole number, not ${String(value)}`);
  return value;
}

function readText(FS, path) {
  return new TextDecoder('utf-8').decode(FS.readFile(path));
}

function settingsOf(options) {
  const width = wholeNumber(options.width, 'width');
  const height = wholeNumber(options.height, 'height');
  const quality = wholeNumber(options.quality, 'quality') ?? LIMITS.quality.default;
  const formatName = options.format ?? 'png';
  if (!Object.hasOwn(FORMATS, formatName)) throw new TypeError(`format is 'png', 'jpeg' or 'mirage', not '${formatName}'`);
  return {
    width, height, quality, format: FORMATS[formatName],
    greyscale: !!options.greyscale,
    colored: options.colored === undefined ? true : !!options.colored,
    keepProportions: !!options.keepProportions,
    uncompressed: !!options.uncompressed,
  };
}

// --- pictures kept in the engine ---------------------------------------------

function makePicture(instance, handle, fields) {
  instance.kept.add(handle);
  const picture = { ...fields };
  Object.defineProperty(picture, KEPT, { value: { instance, handle } });
  return picture;
}

function keptOf(picture, what) {
  const kept = picture && typeof picture === 'object' ? picture[KEPT] : undefined;
  if (!kept) throw new TypeError(`${what} must be a picture from readPicture() or importPicture()`);
  return kept;
}

// The handle of a picture in the engine now running; a picture of an engine
// that was replaced (init(), a failure) or released is gone.
function handleIn(instance, picture, what) {
  const kept = keptOf(picture, what);
  if (kept.instance !== instance || !instance.kept.has(kept.handle))
    throw new VelorinError('Unknown error !', `the ${what} picture is no longer kept: read it again`, [], what);
  return kept.handle;
}

function previewOf(instance) {
  const width = instance.ccall('velorin_preview_width', 'number', [], []);
  const height = instance.ccall('velorin_preview_height', 'number', [], []);
  if (!width || !height) return null;
  const at = instance.ccall('velorin_preview', 'number', [], []);
  return { width, height, data: new Uint8ClampedArray(instance.HEAPU8.subarray(at, at + width * height * 4)) };
}

function readInto(instance, file, previewLongest, what, onPreview = null) {
  writeInput(instance.FS, file.readAs, file.bytes);
  // Called by the engine in the middle of the read (onPreview never throws).
  instance.onPreview = onPreview && (() => onPreview({
    name: file.name,
    format: file.format,
    width: instance.ccall('velorin_width', 'number', [], []),
    height: instance.ccall('velorin_height', 'number', [], []),
    preview: previewOf(instance),
  }));
  try {
    const handle = instance.ccall('velorin_read', 'number', ['string', 'number'], [file.readAs, previewLongest]);
    if (!handle) throw failure(instance, file, what);
    return makePicture(instance, handle, {
      name: file.name,
      format: file.format,
      width: instance.ccall('velorin_width', 'number', [], []),
      height: instance.ccall('velorin_height', 'number', [], []),
      preview: previewOf(instance),
      warnings: warningsOf(instance, file),
    });
  } finally {
    instance.onPreview = null;
    instance.FS.unlink(file.readAs);
  }
}

/**
 * Decodes a picture file once and keeps it in the engine for generateFrom(),
 * with its size, its format (by its signature, else its name) and, when
 * options.preview is a size in pixels, a preview that fits a square of that
 * size, made while decoding (a JPEG's from a reduced decode, before the
 * whole picture). options.onPreview(shown) hears {name, format, width,
 * height, preview} as soon as the preview is there, before the promise
 * resolves. Release it with releasePicture().
 */
export async function readPicture(picture, options = {}) {
  const file = pictureFile(picture, 'picture');
  const preview = wholeNumber(options?.preview, 'preview') ?? 0;
  if (preview < 0 || preview > 4096) throw new TypeError('preview is a size of 0 to 4096 pixels');
  const onPreview = options?.onPreview ?? null;
  if (onPreview !== null && typeof onPreview !== 'function') throw new TypeError('onPreview must be a function');
  // What the listener throws must not unwind the engine in the middle of
  // the read: it fails the read once the engine is done.
  let thrown = null;
  const listener = onPreview && ((shown) => {
    try {
      onPreview(shown);
    } catch (error) {
      thrown ??= { error };
    }
  });
  const read = await withEngine((instance) => readInto(instance, file, preview, undefined, listener));
  if (thrown) {
    await releasePicture(read);
    throw thrown.error;
  }
  return read;
}

/** Lets a kept picture go (its memory is the engine's again). */
export async function releasePicture(picture) {
  const { instance, handle } = keptOf(picture, 'picture');
  if (!instance.kept.delete(handle) || instance.dropped) return;
  instance.ccall('velorin_release', 'number', ['number'], [handle]);
}

/**
 * A kept picture's decoded pixels, to be kept by another engine (in another
 * worker, say) with importPicture(): {width, height, pixels}, the pixels in
 * the engine's own layout. Transfer pixels.buffer to move them without a copy.
 * With {release: true} the picture is released here.
 */
export async function exportPicture(picture, options = {}) {
  return withEngine((instance) => {
    const handle = handleIn(instance, picture, 'picture');
    const at = instance.ccall('velorin_pixels', 'number', ['number'], [handle]);
    const length = instance.ccall('velorin_pixel_bytes', 'number', ['number'], [handle]) >>> 0;
    // Copied with set(): slice() of the engine's memory is many times slower.
    const pixels = new Uint8Array(length);
    pixels.set(instance.HEAPU8.subarray(at, at + length));
    const exported = {
      width: instance.ccall('velorin_picture_width', 'number', ['number'], [handle]),
      height: instance.ccall('velorin_picture_height', 'number', ['number'], [handle]),
      pixels,
    };
    if (options?.release) {
      instance.kept.delete(handle);
      instance.ccall('velorin_release', 'number', ['number'], [handle]);
    }
    return exported;
  });
}

/**
 * Keeps a picture exported by exportPicture() (from this engine or another);
 * resolves to a picture for generateFrom(), with the fields given in
 * `fields` (name, format, ...) copied onto it.
 */
export async function importPicture(exported, fields = {}) {
  if (!exported || typeof exported !== 'object') throw new TypeError('importPicture needs {width, height, pixels}');
  const width = wholeNumber(exported.width, 'width');
  const height = wholeNumber(exported.height, 'height');
  const pixels = bytesOf(exported.pixels);
  if (!pixels || width === null || height === null || width < 1 || height < 1)
    throw new TypeError('importPicture needs {width, height, pixels}');
  return withEngine((instance) => {
    const handle = instance.ccall('velorin_adopt', 'number', ['number', 'number'], [width, height]);
    if (!handle) throw failure(instance);
    const length = instance.ccall('velorin_pixel_bytes', 'number', ['number'], [handle]) >>> 0;
    if (length !== pixels.length) {
      instance.ccall('velorin_release', 'number', ['number'], [handle]);
      throw new TypeError(`importPicture: ${pixels.length} bytes of pixels, not the ${length} of ${width} x ${height}`);
    }
    instance.HEAPU8.set(pixels, instance.ccall('velorin_pixels', 'number', ['number'], [handle]));
    return makePicture(instance, handle, { name: fields.name ?? '', format: fields.format ?? null, width, height,
      preview: null, warnings: [] });
  });
}

function filesWritten(instance, format) {
  const FS = instance.FS;
  const files = {};
  if (format === 2) {
    files['mirage.png'] = readBytes(instance, 'mirage.png');
    files['mirage.html'] = readText(FS, 'mirage.html');
  } else {
    const picture = format === 1 ? 'invisible.jpg' : 'invisible.png';
    files[picture] = readBytes(instance, picture);
    files['demo.html'] = readText(FS, 'demo.html');
    files['reveal.html'] = readText(FS, 'reveal.html');
  }
  return files;
}

function generateWith(instance, visible, invisible, s) {
  const status = instance.ccall(
    'velorin_generate_from',
    'number',
    ['number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number',
      'string'],
    [visible, invisible, s.width !== null, s.width ?? 0, s.height !== null, s.height ?? 0, s.keepProportions,
      s.quality, s.format, s.greyscale, s.colored, s.uncompressed, '.'],
  );
  if (status !== 0) throw failure(instance);
  return {
    files: filesWritten(instance, s.format),
    width: instance.ccall('velorin_width', 'number', [], []),
    height: instance.ccall('velorin_height', 'number', [], []),
  };
}

/**
 * What generate() makes, from two pictures already read (readPicture() or
 * importPicture()): the same files, byte for byte, without decoding again.
 * With {uncompressed: true}, a result to show at once: a PNG picture is
 * stored without compression (the same pixels and gamma, written many times
 * faster), everything else is the same.
 */
export async function generateFrom(options) {
  if (!options || typeof options !== 'object') throw new TypeError('generateFrom needs an options object');
  keptOf(options.visible, 'visible');
  keptOf(options.invisible, 'invisible');
  const settings = settingsOf(options);
  return withEngine((instance) => {
    const visible = handleIn(instance, options.visible, 'visible');
    const invisible = handleIn(instance, options.invisible, 'invisible');
    return { ...generateWith(instance, visible, invisible, settings), warnings: [] };
  });
}

/**
 * Hides `invisible` inside `visible`, as `velorin-cli generate` does, and
 * returns the files it writes. A picture that cannot be read rejects with
 * the run's message and error.picture 'visible' or 'invisible' (the
 * invisible one when neither can be read, as the command line reports it).
 */
export async function generate(options) {
  if (!options || typeof options !== 'object') throw new TypeError('generate needs an options object');
  const files = { visible: pictureFile(options.visible, 'visible'), invisible: pictureFile(options.invisible, 'invisible') };
  const settings = settingsOf(options);
  return withEngine((instance) => {
    const read = {};
    const failed = {};
    const warnings = [];
    try {
      for (const side of ['visible', 'invisible']) {
        try {
          read[side] = readInto(instance, files[side], 0, side);
          warnings.push(...read[side].warnings);
        } catch (error) {
          if (!(error instanceof VelorinError)) throw error;
          failed[side] = error;
          warnings.push(...error.warnings);
        }
      }
      const unread = failed.invisible ? 'invisible' : failed.visible ? 'visible' : null;
      if (unread) {
        // As the command line says it: which file, then the loader's words.
        const { name } = files[unread];
        const why = failed[unread].message;
        throw new VelorinError('Unknown error !', why.includes(name) ? why : `${name}: ${why}`, warnings, unread);
      }
      const made = generateWith(instance, read.visible[KEPT].handle, read.invisible[KEPT].handle, settings);
      return { ...made, warnings };
    } catch (error) {
      if (error instanceof VelorinError && !error.warnings.length) error.warnings = warnings;
      throw error;
    } finally {
      for (const picture of Object.values(read)) {
        const { handle } = picture[KEPT];
        instance.kept.delete(handle);
        instance.ccall('velorin_release', 'number', ['number'], [handle]);
      }
    }
  });
}

// Runs decode or reveal, which write the PNG file named last in `args`.
function writtenPicture(instance, step, args, file) {
  const status = instance.ccall(step, 'number', args.map((a) => (typeof a === 'string' ? 'string' : 'number')), args);
  if (status !== 0) throw failure(instance, file);
  return {
    width: instance.ccall('velorin_width', 'number', [], []),
    height: instance.ccall('velorin_height', 'number', [], []),
    png: instance.FS.readFile(args[1]),
  };
}

/**
 * The picture as the generator reads it (same decoders, 24 bits), as a PNG
 * file: what `velorin-cli decode` writes.
 */
export async function decode(picture) {
  const file = pictureFile(picture, 'picture');
  return withEngine((instance) => {
    writeInput(instance.FS, file.readAs, file.bytes);
    const decoded = writtenPicture(instance, 'velorin_decode', [file.readAs, 'decoded.png'], file);
    return { ...decoded, format: file.format };
  });
}

// A result picture's signature tells its kind when no name comes with it.
function namedResult(picture) {
  const bytes = bytesOf(picture);
  if (!bytes) return pictureFile(picture, 'picture');
  const file = pictureFile({ name: 'picture', bytes }, 'picture');
  if (!file.format || file.readAs === 'picture') throw new TypeError('reveal: pass {name, bytes} for a picture without a signature');
  return file;
}

function highlightOf(value) {
  if (value === undefined || value === null) return 0x000080;
  if (Number.isInteger(value) && value >= 0 && value <= 0xffffff) return value;
  const text = typeof value === 'string' ? value.replace(/^#/, '') : '';
  if (!/^[0-9a-fA-F]{6}$/.test(text)) throw new TypeError(`highlight is a colour RRGGBB, not '${String(value)}'`);
  return parseInt(text, 16);
}

/**
 * A view of a result picture as a PNG file, as `velorin-cli reveal` writes
 * it: 'hidden' (default), 'selected', or a mirage 'white' or 'black'.
 */
export async function reveal(picture, mode = 'hidden', options = {}) {
  const file = namedResult(picture);
  if (!Object.hasOwn(REVEAL_MODES, mode)) throw new TypeError(`mode is 'hidden', 'selected', 'white' or 'black', not '${mode}'`);
  const highlight = highlightOf(options?.highlight);
  return withEngine((instance) => {
    writeInput(instance.FS, file.readAs, file.bytes);
    return writtenPicture(instance, 'velorin_reveal', [file.readAs, 'view.png', REVEAL_MODES[mode], highlight], file).png;
  });
}

/**
 * A file as {name, bytes}: in Node read from disk (a path, relative to the
 * current folder, or a file: URL), in a browser fetched (an address relative
 * to the page).
 */
export async function loadFile(address) {
  let url;
  if (address instanceof URL) url = address;
  else if (isNode && !/^[a-z][a-z0-9+.-]*:/i.test(String(address))) {
    const { pathToFileURL } = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:url');
    url = pathToFileURL(String(address));
  } else {
    url = new URL(String(address), globalThis.document?.baseURI ?? globalThis.location?.href);
  }
  const name = decodeURIComponent(url.pathname.split('/').pop() || 'picture');
  return { name, bytes: await fetchBytes(url) };
}

/**
 * Grows the engine's memory to hold `bytes` more at once, ready for a
 * picture to come (an engine kept waiting for one, say): memory first used
 * in the middle of a read slows the read down. Resolves to whether it could.
 */
export async function reserveMemory(bytes) {
  if (!Number.isInteger(bytes) || bytes < 0 || bytes > 2 ** 31) throw new TypeError('reserveMemory takes a number of bytes');
  const instance = await getEngine();
  return instance.ccall('velorin_reserve', 'number', ['number'], [bytes]) === 1;
}

/**
 * The formats this build of the engine reads: PICTURE_FORMATS, less AVIF
 * where it was built without libavif (it refuses AVIF then, saying so).
 */
export async function readableFormats() {
  const instance = await getEngine();
  const avif = instance.ccall('velorin_reads_avif', 'number', [], []) === 1;
  return PICTURE_FORMATS.filter((f) => avif || f.name !== 'AVIF');
}

/**
 * For tests and diagnostics: the engine's allocated bytes, its whole memory
 * (which grows and never shrinks), the pictures it keeps and the files left
 * in its file system by the calls (none, unless something is wrong).
 */
export async function engineMemory() {
  const instance = await getEngine();
  const FS = instance.FS;
  const left = FS.analyzePath('/run').exists ? FS.readdir('/run').filter((e) => e !== '.' && e !== '..') : [];
  return {
    heapInUse: instance.ccall('velorin_heap_in_use', 'number', [], []) >>> 0,
    memoryBytes: instance.HEAPU8.length,
    keptPictures: instance.kept.size,
    leftoverFiles: left.length,
  };
}
