// SPDX-License-Identifier: GPL-2.0-or-later
// The page's side of the engine's workers (worker.js): typed requests, the
// engine compiled once and handed to every worker, and a started worker kept
// in reserve (started while the engines are idle), so that the next picture
// chosen is read at once, and a worker ended in the middle of a read (a new
// choice) or after a large picture (its memory) is replaced without the
// network.

/**
 * @typedef {{message: string, cause: string, picture?: 'visible' | 'invisible'}} EngineFailure
 * @typedef {{width: number, height: number, data: Uint8ClampedArray}} Preview
 * @typedef {{width: number, height: number, pixels: Uint8Array}} Exported
 * @typedef {{name: string, format: string | null, width: number, height: number, warnings: string[],
 *            preview: Preview | null, exported: Exported}} ReadPicture
 * @typedef {{width: number, height: number, quality: number, format: 'png' | 'jpeg' | 'mirage',
 *            colored: boolean, greyscale: boolean}} Settings
 * @typedef {{width: number, height: number, files: Record<string, Uint8Array | Blob | string>}} Made
 */

/** A request that ended because its worker was ended (a newer choice). */
export class Cancelled extends Error {
  constructor() {
    super('cancelled');
    this.name = 'Cancelled';
  }
}

/** The engine's files, compiled once: everything a worker needs besides its scripts. */
export async function loadEngineAssets() {
  const wasmUrl = new URL('velorin-engine.wasm', import.meta.url);
  const fontUrl = new URL('fonts/LiberationSans-Regular.ttf', import.meta.url);
  const bytes = async (url) => new Uint8Array(await (await fetchOk(url)).arrayBuffer());
  const compile = async () => {
    // Streaming compilation needs the server's application/wasm type; a
    // file or another server gets the bytes compiled instead.
    try {
      return await WebAssembly.compileStreaming(fetchOk(wasmUrl));
    } catch {
      return WebAssembly.compile(await bytes(wasmUrl));
    }
  };
  const [wasm, font] = await Promise.all([compile(), bytes(fontUrl)]);
  return { wasm, font };
}

async function fetchOk(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url.pathname}: ${response.status} ${response.statusText}`);
  return response;
}

let running = 0;
let onRunningChange = () => {};

/** Tells `listener` the number of engine workers running, whenever it changes. */
export function watchRunning(listener) {
  onRunningChange = listener;
  listener(running);
}

/** One worker with one engine. */
export class EngineWorker {
  constructor(assets) {
    onRunningChange(++running);
    this.pending = new Map();
    this.nextId = 1;
    this.ended = false;
    this.memoryBytes = 0;
    /** Called whenever the worker has no request left (or has ended). */
    this.onIdle = () => {};
    this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    this.worker.onmessage = ({ data }) => this.receive(data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.fail(Object.assign(new Error('The picture engine stopped unexpectedly.'),
        { cause: event.message || 'It may have run out of memory; it has been restarted.' }));
    };
    this.worker.onmessageerror = () => this.fail(new Error('The picture engine sent a reply that could not be read.'));
    this.ready = this.call('init', assets);
    this.ready.catch(() => {});
  }

  /** Whether a request is on its way. */
  get busy() {
    return this.pending.size > 0;
  }

  /** @returns {Promise<any>} the request's result; rejects with the engine's failure. */
  call(op, args, transfer = [], onPartial = null) {
    if (this.ended) return Promise.reject(new Cancelled());
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onPartial });
      this.worker.postMessage({ id, op, args }, transfer);
    });
  }

  /**
   * A picture file read: `onShown` hears its size, format and preview as
   * soon as they are there; the promise gives its pixels too.
   * @returns {Promise<ReadPicture>}
   */
  read(file, name, preview, onShown = null) {
    return this.call('read', { file, name, preview }, [], onShown);
  }

  keep(side, picture) {
    return this.call('keep', { side, exported: picture.exported, name: picture.name, format: picture.format },
      [picture.exported.pixels.buffer]);
  }

  /** @returns {Promise<Record<string, {exported: Exported, name: string, format: string | null}>>} */
  handOver() {
    return this.call('handOver');
  }

  /**
   * A result; with asBlobs its files' bytes come as Blobs (to show, not to read).
   * @param {Settings & {uncompressed?: boolean, asBlobs?: boolean}} settings @returns {Promise<Made>}
   */
  make(settings) {
    return this.call('make', settings);
  }

  receive(data) {
    const request = this.pending.get(data.id);
    if (!request) return;
    if (data.partial) {
      request.onPartial?.(data.partial);
      return;
    }
    this.pending.delete(data.id);
    if (data.memoryBytes) this.memoryBytes = data.memoryBytes;
    if (data.ok) request.resolve(data.result);
    else request.reject(Object.assign(new Error(data.error.message), data.error));
    if (!this.pending.size) this.onIdle();
  }

  fail(error) {
    this.end(error);
  }

  /** Ends the worker (and whatever it was doing): its requests reject. */
  end(error = new Cancelled()) {
    if (this.ended) return;
    this.ended = true;
    this.worker.terminate();
    onRunningChange(--running);
    for (const request of this.pending.values()) request.reject(error);
    this.pending.clear();
    this.onIdle();
  }
}

// What a worker in reserve makes ready: a phone photo of 12 megapixels
// decodes to 36 MB.
const RESERVE_BYTES = 64 * 2 ** 20;
// How long every engine must have been idle before a reserve starts.
const QUIET_MS = 250;

/**
 * Hands out started workers, keeping one in reserve. A new reserve starts
 * only once no engine has had work for a moment: starting a worker takes as
 * much of a two-core phone as the read it would compete with.
 */
export class Engines {
  constructor(assets) {
    this.assets = assets;
    this.reserve = null;
    this.workers = new Set();
    this.wanted = false;
    this.warmed = false;
    this.quietTimer = 0;
  }

  /** A worker whose engine is starting or started; another one starts in reserve. */
  take() {
    const worker = this.reserve && !this.reserve.ended ? this.reserve : this.start();
    this.reserve = null;
    this.wanted = true;
    this.whenQuiet();
    return worker;
  }

  start() {
    const worker = new EngineWorker(this.assets);
    this.workers.add(worker);
    worker.onIdle = () => {
      if (worker.ended) this.workers.delete(worker);
      this.whenQuiet();
    };
    worker.ready.catch(() => { if (this.reserve === worker) this.reserve = null; });
    return worker;
  }

  whenQuiet() {
    if (!this.wanted) return;
    clearTimeout(this.quietTimer);
    this.quietTimer = setTimeout(() => {
      if (!this.wanted || [...this.workers].some((worker) => worker.busy)) return;
      this.wanted = false;
      this.reserve = this.start();
      this.reserve.call('reserve', { bytes: RESERVE_BYTES }).catch(() => {});
      // Once a page: the faster code it brings is shared by every worker.
      if (!this.warmed) this.reserve.call('warm').catch(() => {});
      this.warmed = true;
    }, QUIET_MS);
  }
}
