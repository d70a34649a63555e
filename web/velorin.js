// SPDX-License-Identifier: GPL-2.0-or-later
// Velorin's engine for browsers and Node: the desktop program's C++ compiled
// to WebAssembly. Every call writes its pictures into the engine's in-memory
// file system, runs the command line's step on them, reads the written files
// back and removes every file again, so one call never sees another's.
import createVelorinEngine from './velorin-engine.mjs';

const FONT_FILE = 'fonts/LiberationSans-Regular.ttf';
const FONT_IN_ENGINE = '/fonts/LiberationSans-Regular.ttf'; // where the engine looks for it
const FORMATS = { png: 0, jpeg: 1, jpg: 1, mirage: 2 };
const REVEAL_MODES = { hidden: 0, selected: 1, white: 2, black: 3 };
const INT_MIN = -2147483648;
const INT_MAX = 2147483647;

// A failure the desktop program reports: `message` is its first line ("Unknown
// error !", the loader's message), `cause` the second (what went wrong).
export class VelorinError extends Error {
  constructor(message, cause, warnings = []) {
    super(message, { cause });
    this.name = 'VelorinError';
    this.warnings = warnings;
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

async function load(given, name) {
  const bytes = bytesOf(given);
  if (bytes) return bytes;
  const url = given ? new URL(given, import.meta.url) : new URL(name, import.meta.url);
  if (url.protocol === 'file:' && isNode) {
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:fs/promises');
    return new Uint8Array(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Cannot load ${url.href}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

// The WebAssembly is compiled once; a fresh instance of it is cheap.
function compile() {
  if (!compiled) {
    compiled = Promise.all([load(assets.wasm, 'velorin-engine.wasm'), load(assets.font, FONT_FILE)])
      .then(async ([wasm, font]) => ({ module: await WebAssembly.compile(wasm), font }))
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
  return instance;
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
 * them beside this module (a page opened from disk, a bundler). Each of `wasm`
 * and `font` is the file's bytes or its address. Loads the engine at once.
 */
export async function init(options = {}) {
  assets = { wasm: options.wasm, font: options.font };
  compiled = null;
  engine = null;
  await getEngine();
}

// Runs one step on the engine in a folder of its own; the folder goes again
// whatever happens. An engine that failed outside our own error handling
// (a trap) is dropped: the next call gets a fresh one.
async function withEngine(step) {
  const instance = await getEngine();
  const folder = `/run/${++serial}`;
  const FS = instance.FS;
  try {
    FS.mkdirTree(folder);
    FS.chdir(folder);
    return step(instance, folder);
  } catch (error) {
    if (!(error instanceof VelorinError)) {
      engine = null;
      throw new Error(`The engine failed: ${error && error.message ? error.message : error}`, { cause: error });
    }
    throw error;
  } finally {
    try {
      FS.chdir('/');
      removeTree(FS, folder);
    } catch {
      engine = null;
    }
  }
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

function failure(instance) {
  const text = (name) => instance.UTF8ToString(instance.ccall(name, 'number', [], []));
  return new VelorinError(text('velorin_message'), text('velorin_cause'), warningsOf(instance));
}

function warningsOf(instance) {
  const text = instance.UTF8ToString(instance.ccall('velorin_warnings', 'number', [], []));
  return text ? text.replace(/\n$/, '').split('\n') : [];
}

// A picture file as the engine sees it: the name's last part (its extension
// picks the decoder, as on the desktop) and its bytes.
function pictureFile(value, what) {
  if (!value || typeof value !== 'object') throw new TypeError(`${what} must be {name, bytes}`);
  const bytes = bytesOf(value.bytes);
  if (!bytes) throw new TypeError(`${what}.bytes must be a Uint8Array`);
  if (typeof value.name !== 'string') throw new TypeError(`${what}.name must be a string`);
  let name = value.name.replace(/\0/g, '').split(/[\\/]/).pop();
  if (name === '' || name === '.' || name === '..') name = 'picture';
  return { name, bytes };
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

/**
 * Hides `invisible` inside `visible`, as `velorin-cli generate` does, and
 * returns the files it writes.
 */
export async function generate(options) {
  if (!options || typeof options !== 'object') throw new TypeError('generate needs an options object');
  const visible = pictureFile(options.visible, 'visible');
  const invisible = pictureFile(options.invisible, 'invisible');
  const width = wholeNumber(options.width, 'width');
  const height = wholeNumber(options.height, 'height');
  const quality = wholeNumber(options.quality, 'quality') ?? 12;
  const formatName = options.format ?? 'png';
  if (!Object.hasOwn(FORMATS, formatName)) throw new TypeError(`format is 'png', 'jpeg' or 'mirage', not '${formatName}'`);
  const format = FORMATS[formatName];
  const greyscale = !!options.greyscale;
  const colored = options.colored === undefined ? true : !!options.colored;

  return withEngine((instance) => {
    const FS = instance.FS;
    // Two pictures of one name cannot share the folder.
    const invisiblePath = invisible.name === visible.name ? `invisible/${invisible.name}` : invisible.name;
    if (invisiblePath !== invisible.name) FS.mkdir('invisible');
    FS.writeFile(visible.name, visible.bytes);
    FS.writeFile(invisiblePath, invisible.bytes);
    const status = instance.ccall(
      'velorin_generate',
      'number',
      ['string', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'string'],
      [visible.name, invisiblePath, width !== null, width ?? 0, height !== null, height ?? 0, quality, format,
        greyscale, colored, '.'],
    );
    if (status !== 0) throw failure(instance);
    const files = {};
    if (format === 2) {
      files['mirage.png'] = FS.readFile('mirage.png');
      files['mirage.html'] = readText(FS, 'mirage.html');
    } else {
      const picture = format === 1 ? 'invisible.jpg' : 'invisible.png';
      files[picture] = FS.readFile(picture);
      files['demo.html'] = readText(FS, 'demo.html');
      files['reveal.html'] = readText(FS, 'reveal.html');
    }
    return {
      files,
      width: instance.ccall('velorin_width', 'number', [], []),
      height: instance.ccall('velorin_height', 'number', [], []),
      warnings: warningsOf(instance),
    };
  });
}

// Runs decode or reveal, which write the PNG file named last in `args`.
function writtenPicture(instance, step, args) {
  const status = instance.ccall(step, 'number', args.map((a) => (typeof a === 'string' ? 'string' : 'number')), args);
  if (status !== 0) throw failure(instance);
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
    instance.FS.writeFile(file.name, file.bytes);
    return writtenPicture(instance, 'velorin_decode', [file.name, 'decoded.png']);
  });
}

// A result picture's signature tells its kind when no name comes with it.
function namedResult(picture) {
  const bytes = bytesOf(picture);
  if (!bytes) return pictureFile(picture, 'picture');
  const starts = (...sig) => sig.every((b, i) => bytes[i] === b);
  if (starts(0x89, 0x50, 0x4e, 0x47)) return { name: 'picture.png', bytes };
  if (starts(0xff, 0xd8, 0xff)) return { name: 'picture.jpg', bytes };
  if (starts(0x47, 0x49, 0x46, 0x38)) return { name: 'picture.gif', bytes };
  if (starts(0x42, 0x4d)) return { name: 'picture.bmp', bytes };
  throw new TypeError('reveal: pass {name, bytes} for a picture that is not PNG, JPEG, GIF or BMP');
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
    instance.FS.writeFile(file.name, file.bytes);
    return writtenPicture(instance, 'velorin_reveal', [file.name, 'view.png', REVEAL_MODES[mode], highlight]).png;
  });
}

/**
 * For tests and diagnostics: the engine's allocated bytes, its whole memory
 * (which grows and never shrinks) and the files left in its file system by
 * the calls (none, unless something is wrong).
 */
export async function engineMemory() {
  const instance = await getEngine();
  const FS = instance.FS;
  const left = FS.analyzePath('/run').exists ? FS.readdir('/run').filter((e) => e !== '.' && e !== '..') : [];
  return {
    heapInUse: instance.ccall('velorin_heap_in_use', 'number', [], []) >>> 0,
    memoryBytes: instance.HEAPU8.length,
    leftoverFiles: left.length,
  };
}
