// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's work, off the page's thread: the page stays responsive while a
// picture is decoded or made. One request at a time, in the order they come.
//
// Requests: {id, op: 'load' | 'decode' | 'generate', args}. Replies: {id,
// progress} while working, then {id, ok: true, result} or {id, ok: false,
// error}; error.fatal says that the engine could not be loaded and the page
// starts a fresh worker for the next request.

let engine = null;

function loadEngine(id) {
  if (!engine) {
    self.postMessage({ id, progress: 'Starting the engine...' });
    engine = import('./velorin.js').catch((error) => {
      throw Object.assign(new Error('The picture engine could not be loaded.'),
        { cause: error?.message ?? String(error), fatal: true });
    });
  }
  return engine;
}

// A typed array that owns its buffer, so that it can be handed over without
// copying (or handing over) whatever larger buffer it may be a view of.
function owned(array) {
  if (array.byteOffset === 0 && array.byteLength === array.buffer.byteLength) return array;
  return array.slice();
}

async function run(id, op, args) {
  const velorin = await loadEngine(id);
  if (op === 'load') {
    // Everything the engine needs is fetched now, while the page is still
    // connected: nothing is fetched later.
    await velorin.init();
    return { result: true, transfer: [] };
  }
  if (op === 'decode') {
    self.postMessage({ id, progress: 'Reading the picture...' });
    const result = await velorin.decode(args);
    const png = owned(result.png);
    return { result: { width: result.width, height: result.height, png }, transfer: [png.buffer] };
  }
  if (op === 'generate') {
    self.postMessage({ id, progress: 'Reading both pictures, scaling and weaving them...' });
    const result = await velorin.generate(args);
    const files = {};
    const transfer = [];
    for (const [name, content] of Object.entries(result.files)) {
      files[name] = content instanceof Uint8Array ? owned(content) : content;
      if (files[name] instanceof Uint8Array) transfer.push(files[name].buffer);
    }
    const warnings = result.warnings ?? [];
    return { result: { width: result.width, height: result.height, files, warnings }, transfer };
  }
  throw new Error(`Unknown request "${op}"`);
}

let queue = Promise.resolve();

self.onmessage = ({ data }) => {
  const { id, op, args } = data;
  queue = queue.then(async () => {
    try {
      const { result, transfer } = await run(id, op, args);
      self.postMessage({ id, ok: true, result }, transfer);
    } catch (error) {
      const message = error && error.message ? String(error.message) : String(error);
      const cause = error && error.cause != null ? String(error.cause.message ?? error.cause) : '';
      // The module replaces an engine that trapped by itself, without
      // fetching anything again; only an engine that never loaded is worth a
      // fresh worker.
      const fatal = error?.fatal === true;
      self.postMessage({ id, ok: false, error: { message, cause, fatal } });
    }
  });
};
