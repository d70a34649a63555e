// SPDX-License-Identifier: GPL-2.0-or-later
// The page: the window's choices, with the engine running in a worker.

const LIMITS = { width: [180, 1000], height: [20, 800] };
const PICTURE_TYPES = {
  'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/bmp': 'bmp', 'image/x-ms-bmp': 'bmp',
  'image/tiff': 'tif', 'image/x-icon': 'ico', 'image/vnd.microsoft.icon': 'ico', 'image/x-tga': 'tga',
  'image/x-pcx': 'pcx', 'image/wmf': 'wmf', 'image/emf': 'emf',
  'image/webp': 'webp', 'image/avif': 'avif', 'image/heic': 'heic', 'image/heif': 'heif',
};

const $ = (selector) => document.querySelector(selector);
document.documentElement.dataset.page = 'started';

// --- the engine's worker ------------------------------------------------------

// Runs requests in a worker. When the engine cannot be loaded or the worker
// dies (out of memory, say), a fresh worker takes the next request; a worker
// that died takes its requests with it.
class Engine {
  constructor() {
    this.worker = null;
    this.pending = new Map();
    this.nextId = 1;
  }

  start() {
    if (this.worker) return;
    const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }) => this.receive(worker, data);
    worker.onerror = (event) => {
      event.preventDefault();
      this.fail(worker, 'The picture engine stopped unexpectedly.',
        event.message || 'It may have run out of memory; it has been restarted.');
    };
    worker.onmessageerror = () => this.fail(worker, 'The picture engine sent a reply that could not be read.', '');
    this.worker = worker;
  }

  call(op, args, onProgress) {
    this.start();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress, worker: this.worker });
      this.worker.postMessage({ id, op, args });
    });
  }

  receive(worker, data) {
    const request = this.pending.get(data.id);
    if (!request || request.worker !== worker) return;
    if (data.progress) {
      request.onProgress?.(data.progress);
      return;
    }
    this.pending.delete(data.id);
    if (!data.ok && data.error.fatal) this.retire(worker);
    this.release(worker);
    if (data.ok) request.resolve(data.result);
    else request.reject(Object.assign(new Error(data.error.message), { cause: data.error.cause }));
  }

  fail(worker, message, cause) {
    this.retire(worker);
    for (const [id, request] of this.pending)
      if (request.worker === worker) {
        this.pending.delete(id);
        request.reject(Object.assign(new Error(message), { cause }));
      }
    this.release(worker);
  }

  // A retired worker takes no new requests; it still answers those it has,
  // and ends with its last answer.
  retire(worker) {
    worker.retired = true;
    if (this.worker === worker) this.worker = null;
  }

  release(worker) {
    if (worker.retired && ![...this.pending.values()].some((r) => r.worker === worker)) worker.terminate();
  }
}

const engine = new Engine();

// --- messages ---------------------------------------------------------------

function showError(element, error) {
  const lines = [error.message || String(error)];
  if (error.cause && String(error.cause) !== lines[0]) lines.push(String(error.cause));
  element.textContent = lines.join('\n');
}

function setStatus(text) {
  $('#status').textContent = text;
}

// --- the pickers --------------------------------------------------------------

const chosen = { visible: null, invisible: null };   // {name, bytes, width, height}
const loads = { visible: 0, invisible: 0 };          // the newest load of each side wins
const previews = { visible: null, invisible: null }; // blob addresses to release

function clampField(field, value) {
  const [low, high] = LIMITS[field.id];
  return Math.min(high, Math.max(low, value));
}

// A pasted or dropped picture may come without a usable name; the engine
// tells the format by the name, as the desktop does.
function pictureName(file) {
  if (file.name && /\.[a-z0-9]+$/i.test(file.name)) return file.name;
  const extension = PICTURE_TYPES[file.type] || 'png';
  return `${file.name || 'pasted'}.${extension}`;
}

async function choose(side, file) {
  if (!file) return;
  const picker = $(`#picker-${side}`);
  const error = $(`#error-${side}`);
  const size = $(`#${side}-size`);
  const preview = picker.querySelector('.preview');
  const load = ++loads[side];
  error.textContent = '';
  size.textContent = `Reading ${file.name || 'the picture'}...`;
  picker.classList.add('loading');
  picker.setAttribute('aria-busy', 'true');
  try {
    const name = pictureName(file);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const decoded = await engine.call('decode', { name, bytes: bytes.slice() });
    if (load !== loads[side]) return;
    if (previews[side]) URL.revokeObjectURL(previews[side]);
    previews[side] = URL.createObjectURL(new Blob([decoded.png], { type: 'image/png' }));
    preview.src = previews[side];
    preview.alt = `Preview of ${name}`;
    preview.hidden = false;
    picker.classList.add('chosen');
    size.textContent = `${name}: ${decoded.width} × ${decoded.height} pixels`;
    chosen[side] = { name, bytes, width: decoded.width, height: decoded.height };
    // As in the window: a visible picture larger than 20 pixels both ways
    // sets the size fields (within their limits).
    if (side === 'visible' && decoded.width > 20 && decoded.height > 20) {
      $('#width').value = clampField($('#width'), decoded.width);
      $('#height').value = clampField($('#height'), decoded.height);
    }
  } catch (failure) {
    if (load !== loads[side]) return;
    chosen[side] = null;
    if (previews[side]) URL.revokeObjectURL(previews[side]);
    previews[side] = null;
    preview.removeAttribute('src');
    preview.hidden = true;
    picker.classList.remove('chosen');
    size.textContent = '';
    showError(error, failure);
  } finally {
    if (load === loads[side]) {
      picker.classList.remove('loading');
      picker.removeAttribute('aria-busy');
    }
  }
}

for (const side of ['visible', 'invisible']) {
  const input = $(`#${side}`);
  const picker = $(`#picker-${side}`);
  input.addEventListener('change', () => choose(side, input.files[0]));
  const drop = picker.querySelector('.drop');
  drop.addEventListener('dragenter', (event) => { event.preventDefault(); picker.classList.add('dragging'); });
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  drop.addEventListener('dragleave', () => picker.classList.remove('dragging'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    picker.classList.remove('dragging');
    const file = [...event.dataTransfer.files][0];
    if (file) choose(side, file);
  });
}

// A file dropped beside the pickers must not make the browser leave the page.
for (const type of ['dragover', 'drop']) document.addEventListener(type, (event) => event.preventDefault());

// Paste goes to the picker that has the focus, else to the first one still
// empty, else to the visible picture.
document.addEventListener('paste', (event) => {
  const data = event.clipboardData;
  const file = [...(data?.files ?? [])][0] ??
    [...(data?.items ?? [])].find((item) => item.kind === 'file')?.getAsFile();
  if (!file) return;
  event.preventDefault();
  const focused = document.activeElement?.closest?.('.picker')?.dataset.side;
  const side = focused || (!chosen.visible ? 'visible' : !chosen.invisible ? 'invisible' : 'visible');
  choose(side, file);
});

// --- the size fields ------------------------------------------------------------

// Like the window's fields: out of range is clamped when the field is left,
// anything that is not a number reads as the smallest value.
function fieldValue(field) {
  const value = Number.parseInt(field.value, 10);
  return Number.isFinite(value) ? clampField(field, value) : LIMITS[field.id][0];
}

for (const id of ['width', 'height']) {
  const field = $(`#${id}`);
  field.addEventListener('change', () => { field.value = fieldValue(field); });
}

// --- generating -----------------------------------------------------------------

const outputs = { picture: null, page: null };   // blob addresses of the downloads

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// The page the engine wrote, with its picture inlined so that it is one file
// to send: only the picture's src attribute changes.
function selfContained(page, pictureName, pictureBytes, type) {
  const attribute = `src="${pictureName}"`;
  const at = page.indexOf(attribute);
  if (at < 0 || page.indexOf(attribute, at + 1) >= 0)
    throw new Error('The reveal page could not be made into one file.', { cause: `It does not show ${pictureName} exactly once.` });
  return page.slice(0, at) + `src="data:${type};base64,${toBase64(pictureBytes)}"` + page.slice(at + attribute.length);
}

function setDownload(link, key, blob, fileName) {
  if (outputs[key]) URL.revokeObjectURL(outputs[key]);
  outputs[key] = URL.createObjectURL(blob);
  link.href = outputs[key];
  link.download = fileName;
  link.removeAttribute('aria-disabled');
}

function showResult(result, format) {
  const pictureName = format === 'jpeg' ? 'invisible.jpg' : format === 'mirage' ? 'mirage.png' : 'invisible.png';
  const pageName = format === 'mirage' ? 'mirage.html' : 'reveal.html';
  const type = format === 'jpeg' ? 'image/jpeg' : 'image/png';
  const picture = result.files[pictureName];
  const page = result.files[pageName];
  if (!(picture instanceof Uint8Array) || typeof page !== 'string')
    throw new Error('The engine did not return the expected files.', { cause: `${pictureName}, ${pageName}` });
  const oneFile = selfContained(page, pictureName, picture, type);

  const frame = $('#result');
  frame.onload = () => fitFrame(frame);
  frame.srcdoc = oneFile;

  setDownload($('#download-picture'), 'picture', new Blob([picture], { type }), pictureName);
  setDownload($('#download-page'), 'page', new Blob([oneFile], { type: 'text/html' }), pageName);
  $('#download-page').textContent = format === 'mirage' ? 'Download the mirage page' : 'Download the reveal page';
  $('#result-hint').textContent = format === 'mirage'
    ? `${result.width} × ${result.height} pixels. Tap or click the picture to see it on black (a dark chat theme), ` +
      'or click beside it and press Ctrl+A (select all).'
    : `${result.width} × ${result.height} pixels. Tap or click the picture to see the hidden one, or click beside it ` +
      'and press Ctrl+A (select all).';
  $('#download-hint').textContent = `The ${format === 'mirage' ? 'mirage' : 'reveal'} page holds the picture itself: ` +
    'it is one file to send, and whoever opens it can tap the picture.';
  const section = $('#result-section');
  section.hidden = false;
}

// The result keeps its natural size (one picture pixel per CSS pixel); its box
// scrolls when the screen is narrower.
function fitFrame(frame) {
  const root = frame.contentDocument?.documentElement;
  if (!root) return;
  frame.style.width = `${Math.max(root.scrollWidth, frame.parentElement.clientWidth)}px`;
  frame.style.height = `${root.scrollHeight}px`;
}

function evenField(field) {
  let value = fieldValue(field);
  if (value % 2) value = clampField(field, value + 1);
  field.value = value;
  return value;
}

let busy = false;

async function generate() {
  if (busy) return;
  const button = $('#generate');
  const failure = $('#error-generate');
  failure.textContent = '';
  const missing = !chosen.visible ? 'visible' : !chosen.invisible ? 'invisible' : null;
  if (missing) {
    const element = $(`#error-${missing}`);
    if (!element.textContent)
      element.textContent = `Choose the ${missing === 'visible' ? 'visible' : 'hidden'} picture first.`;
    $(`#${missing}`).focus();
    return;
  }
  const format = document.querySelector('input[name=format]:checked').value;
  const request = {
    visible: { name: chosen.visible.name, bytes: chosen.visible.bytes.slice() },
    invisible: { name: chosen.invisible.name, bytes: chosen.invisible.bytes.slice() },
    width: evenField($('#width')),
    height: evenField($('#height')),
    quality: Number($('#quality').value),
    format,
    colored: $('#colored').checked,
    greyscale: $('#greyscale').checked,
  };
  busy = true;
  button.setAttribute('aria-disabled', 'true');
  document.body.setAttribute('aria-busy', 'true');
  $('#progress').hidden = false;
  setStatus('Working...');
  try {
    const result = await engine.call('generate', request, setStatus);
    setStatus('Showing the result...');
    showResult(result, format);
    setStatus(`Done: ${result.width} × ${result.height} pixels.`);
    $('#warnings').textContent = result.warnings.length ? `Warnings while reading:\n${result.warnings.join('\n')}` : '';
  } catch (error) {
    setStatus('');
    showError(failure, error);
  } finally {
    busy = false;
    button.removeAttribute('aria-disabled');
    document.body.removeAttribute('aria-busy');
    $('#progress').hidden = true;
  }
}

$('#generate').addEventListener('click', generate);

// The engine is loaded at once, so that the page keeps working when the
// network goes away afterwards.
engine.call('load').then(
  () => { document.documentElement.dataset.engine = 'ready'; },
  (error) => {
    document.documentElement.dataset.engine = 'failed';
    showError($('#error-generate'), error);
  });
for (const id of ['download-picture', 'download-page']) $(`#${id}`).setAttribute('aria-disabled', 'true');
