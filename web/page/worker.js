// SPDX-License-Identifier: GPL-2.0-or-later
// One engine, off the page's thread. The page runs several of these: one
// reads each picker's picture (so a slow picture never holds up the other
// picker, and a new choice ends the read in flight with the worker), one
// keeps both decoded pictures and makes result after result from them.
// Requests are handled one at a time, in the order they come.
//
// Requests: {id, op, args}; replies {id, ok: true, result} or {id, ok:
// false, error: {message, cause, picture}}, after {id, partial} for what
// can be shown before the whole result (a read's preview). Every reply carries the engine's
// memory size (memoryBytes), so that the page can start a fresh engine after
// a large picture. Bulky results (pixels, files) are transferred.

let velorin = null;
const kept = { visible: null, invisible: null };

const OPS = {
  // The engine, compiled once by the page, and the caption's font; the
  // names of the formats this build reads.
  async init({ wasm, font }) {
    velorin = await import('./velorin.js');
    await velorin.init({ wasm, font });
    return { result: { formats: (await velorin.readableFormats()).map((f) => f.name) } };
  },

  // The browser compiles the engine's code for speed only once that code
  // has run a while, and shares the faster code with every worker of the
  // page: a small picture made and read once, while nothing else is asked
  // for, lets the first photo chosen be read at full speed. It stops at once
  // when a request comes.
  async warm() {
    const width = 640, height = 480;
    const pixels = new Uint8Array(width * height * 3);
    let state = 1;
    for (let i = 0; i < pixels.length; i++) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      pixels[i] = ((i % (width * 3)) / 8 + (state >>> 27)) & 255;
    }
    const picture = await velorin.importPicture({ width, height, pixels });
    try {
      const both = { visible: picture, invisible: picture, width, height };
      await velorin.generateFrom({ ...both, uncompressed: true });
      if (waiting) return { result: null };
      const made = await velorin.generateFrom({ ...both, format: 'jpeg', quality: 100 });
      for (let i = 0; i < 4 && !waiting; i++) {
        const read = await velorin.readPicture({ name: 'warm.jpg', bytes: made.files['invisible.jpg'] },
          { preview: 64, onPreview: () => {} });
        await velorin.releasePicture(read);
      }
    } finally {
      await velorin.releasePicture(picture);
    }
    return { result: null };
  },

  // Memory made ready for a picture to come, while nothing waits for it.
  async reserve({ bytes }) {
    return { result: await velorin.reserveMemory(bytes) };
  },

  // A picture file decoded, with a preview, and its pixels handed back for
  // the worker that makes the results; nothing stays here. The preview goes
  // out as soon as the engine has it (a JPEG's before the whole decode).
  async read({ file, name, preview }, id) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const onPreview = (shown) =>
      self.postMessage({ id, partial: shown }, shown.preview ? [shown.preview.data.buffer] : []);
    const picture = await velorin.readPicture({ name, bytes }, { preview, onPreview });
    const exported = await velorin.exportPicture(picture, { release: true });
    const { format, width, height, warnings } = picture;
    return { result: { name: picture.name, format, width, height, warnings, preview: null, exported },
      transfer: [exported.pixels.buffer] };
  },

  // The picture of one side, kept for the results (the side's last one goes).
  async keep({ side, exported, name, format }) {
    const picture = await velorin.importPicture(exported, { name, format });
    if (kept[side]) await velorin.releasePicture(kept[side]);
    kept[side] = picture;
    return { result: { width: picture.width, height: picture.height } };
  },

  // Both kept pictures handed back, to move to a fresh engine.
  async handOver() {
    const result = {};
    const transfer = [];
    for (const side of ['visible', 'invisible']) {
      if (!kept[side]) continue;
      const exported = await velorin.exportPicture(kept[side], { release: true });
      result[side] = { exported, name: kept[side].name, format: kept[side].format };
      transfer.push(exported.pixels.buffer);
      kept[side] = null;
    }
    return { result, transfer };
  },

  // With asBlobs, the files' bytes come as Blobs, made here: a picture only
  // to be shown then costs the page's thread nothing.
  async make({ asBlobs = false, ...settings }) {
    const made = await velorin.generateFrom({ ...settings, visible: kept.visible, invisible: kept.invisible });
    if (asBlobs) {
      const files = {};
      for (const [name, content] of Object.entries(made.files))
        files[name] = content instanceof Uint8Array ? new Blob([content]) : content;
      return { result: { width: made.width, height: made.height, files } };
    }
    // Each file's bytes have a buffer of their own (the engine's file,
    // perhaps larger than the bytes): moved to the page as it is, not copied.
    const transfer = Object.values(made.files).filter((c) => c instanceof Uint8Array).map((c) => c.buffer);
    return { result: { width: made.width, height: made.height, files: made.files }, transfer };
  },

  async memory() {
    return { result: await velorin.engineMemory() };
  },
};

let queue = Promise.resolve();
let waiting = 0; // requests come and not yet started

self.onmessage = ({ data }) => {
  const { id, op, args } = data;
  waiting++;
  queue = queue.then(async () => {
    waiting--;
    try {
      if (!Object.hasOwn(OPS, op)) throw new Error(`Unknown request "${op}"`);
      if (!velorin && op !== 'init') throw new Error('The engine is not started.');
      const { result, transfer = [] } = await OPS[op](args ?? {}, id);
      const memoryBytes = (await velorin.engineMemory()).memoryBytes;
      self.postMessage({ id, ok: true, result, memoryBytes }, transfer);
    } catch (error) {
      const message = error && error.message ? String(error.message) : String(error);
      const cause = error && error.cause != null ? String(error.cause.message ?? error.cause) : '';
      self.postMessage({ id, ok: false, error: { message, cause, picture: error?.picture } });
    }
  });
};
