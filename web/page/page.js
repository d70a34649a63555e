// SPDX-License-Identifier: GPL-2.0-or-later
// The page: the window's choices, and a result that follows them. Each
// chosen picture is decoded once, in a worker of its own; the worker that
// makes the results keeps both decoded pictures and makes a new result
// whenever a setting changes.
import { Cancelled, Engines, loadEngineAssets, watchRunning } from './bridge.js';
import { LIMITS, PICTURE_FORMATS, acceptList, sizeFields } from './settings.js';

// The page's own words, in the reader's language (i18n.js, lang/*.js).
const { say, sayAttribute, t } = globalThis.velorinI18n;

const $ = (selector) => document.querySelector(selector);
document.documentElement.dataset.page = 'started';

// Touch screens are told to tap; the rest to click and press keys.
const touch = matchMedia('(hover: none) and (pointer: coarse)').matches;
document.documentElement.dataset.input = touch ? 'touch' : 'pointer';

// A number field being typed into updates the result once the typing pauses.
const TYPING_PAUSE_MS = 400;
// The longest the files to keep wait for the shown picture to be painted.
const PAINT_WAIT_MS = 1000;
// The result marked out of date and the progress bar show only once the new
// result takes this long: a quick update (a slider step) neither flickers
// nor moves the page, and the paint it would cost goes to the result.
const SLOW_MS = 300;
// ... and the files to keep, once the result is shown, this long.
const FILES_SLOW_MS = 1000;
// An engine whose memory grew past this (a large picture) is replaced by a
// fresh one once the pictures it keeps no longer need it.
const FRESH_ENGINE_BYTES = 256 * 2 ** 20;

// --- messages -----------------------------------------------------------------

function showError(element, error) {
  const lines = [error.message || String(error)];
  if (error.cause && String(error.cause) !== lines[0]) lines.push(String(error.cause));
  element.textContent = lines.join('\n');
}

function setStatus(key, values) {
  if (key) say($('#status'), key, values);
  else $('#status').textContent = '';
}

// --- the engines ----------------------------------------------------------------

let engines = null;
let maker = null;
// Requests to the maker go one after the other, so that a picture moved to
// a fresh maker is there before the next result is asked for.
let makerQueue = Promise.resolve();

function withMaker(task) {
  const run = makerQueue.then(() => task(maker));
  makerQueue = run.catch(() => {});
  return run;
}

const startup = loadEngineAssets()
  .then((assets) => {
    engines = new Engines(assets);
    maker = engines.take();
    return maker.ready;
  })
  .then(
    ({ formats }) => {
      showFormats(PICTURE_FORMATS.filter((f) => formats.includes(f.name)));
      document.documentElement.dataset.engine = 'ready';
    },
    (error) => {
      document.documentElement.dataset.engine = 'failed';
      showError($('#error-generate'), error);
      throw error;
    });

// For diagnostics (and the tests): the memory of the engine that makes the
// results, and how many engines run.
function reportMemory() {
  document.documentElement.dataset.engineMemory = String(maker?.memoryBytes ?? 0);
}
watchRunning((count) => { document.documentElement.dataset.engines = String(count); });

// After a large picture the maker's memory stays large: once the pictures it
// keeps are small enough, they move to a fresh engine and the old one goes.
function keptBytes() {
  let bytes = 0;
  for (const side of Object.values(sides))
    if (side.kept) bytes += Math.ceil((side.kept.width * 3) / 4) * 4 * side.kept.height;
  return bytes;
}

function freshMakerIfLarge() {
  return withMaker(async (old) => {
    if (old.memoryBytes <= FRESH_ENGINE_BYTES || 2 * keptBytes() + 64 * 2 ** 20 > old.memoryBytes) return;
    // Not the reserve, whose memory is grown on purpose; and only once it
    // runs (without a network there may be none to be had).
    const next = engines.start();
    try {
      await next.ready;
    } catch {
      next.end();
      return;
    }
    const handed = await old.handOver();
    old.end();
    maker = next;
    for (const [side, picture] of Object.entries(handed)) await next.keep(side, picture);
    reportMemory();
  }).catch(() => {});
}

// A maker that stopped (out of memory, say) took the pictures with it: a
// fresh one reads them again from their files.
function replaceStoppedMaker(error) {
  if (!maker?.ended || error instanceof Cancelled) return false;
  maker = engines.take();
  say($('#error-generate'), 'engine.stopped');
  for (const side of Object.values(sides)) if (side.file && side.status === 'ready') choose(side.side, side.file);
  return true;
}

// --- the pickers --------------------------------------------------------------

/**
 * The state of a picker. status: 'empty' | 'reading' | 'ready' | 'failed';
 * choice counts the choices (the newest one wins); kept is what the maker
 * holds ({choice, width, height}).
 */
const sides = {
  visible: { side: 'visible', status: 'empty', choice: 0, file: null, name: '', reader: null, kept: null },
  invisible: { side: 'invisible', status: 'empty', choice: 0, file: null, name: '', reader: null, kept: null },
};

function previewSize(canvas) {
  const box = canvas.parentElement.getBoundingClientRect();
  return Math.min(1024, Math.max(64, Math.round(Math.max(box.width, box.height) * (window.devicePixelRatio || 1))));
}

function showPreview(canvas, preview, name) {
  canvas.width = preview.width;
  canvas.height = preview.height;
  canvas.getContext('2d').putImageData(new ImageData(preview.data, preview.width, preview.height), 0, 0);
  sayAttribute(canvas, 'aria-label', 'picture.preview', { name });
  canvas.setAttribute('role', 'img');
  canvas.hidden = false;
}

function clearPreview(canvas) {
  canvas.hidden = true;
  canvas.width = canvas.height = 0;
}

function setBusy(picker, busy) {
  picker.classList.toggle('loading', busy);
  if (busy) picker.setAttribute('aria-busy', 'true');
  else picker.removeAttribute('aria-busy');
}

async function choose(sideName, file) {
  if (!file) return;
  const side = sides[sideName];
  const picker = $(`#picker-${sideName}`);
  const error = $(`#error-${sideName}`);
  const size = $(`#${sideName}-size`);
  const canvas = picker.querySelector('.preview');
  const choice = ++side.choice;
  const name = file.name || 'pasted';
  // A read in flight is of no use any more: its worker goes with it.
  side.reader?.end();
  side.reader = null;
  side.status = 'reading';
  side.file = file;
  side.name = name;
  bringIntoView = true;
  error.textContent = '';
  say(size, 'reading', { name });
  setBusy(picker, true);
  settingsChanged();
  try {
    await startup;
    // The preview, size and format as soon as the engine has them; the
    // pixels follow, for the worker that makes the results.
    const shown = (read) => {
      if (choice !== side.choice) return;
      showPreview(canvas, read.preview, name);
      picker.classList.add('chosen');
      say(size, read.format ? 'picture.size' : 'picture.sizeNoFormat',
        { name, format: read.format, width: read.width, height: read.height });
      if (sideName === 'visible') {
        side.width = read.width;
        side.height = read.height;
        fieldsFromPicture();
      }
    };
    let picture = null;
    const reader = engines.take();
    side.reader = reader;
    try {
      try {
        await reader.ready;
      } catch (failure) {
        if (failure instanceof Cancelled || choice !== side.choice) throw failure;
        // No worker could be started (the network is gone, say): the maker reads it.
        picture = await withMaker((m) => m.read(file, name, previewSize(canvas), shown));
      }
      picture ??= await reader.read(file, name, previewSize(canvas), shown);
    } finally {
      reader.end();
      if (side.reader === reader) side.reader = null;
    }
    if (choice !== side.choice) return;
    const { width, height } = picture;
    await withMaker((m) => m.keep(sideName, picture));
    reportMemory();
    if (choice !== side.choice) return;
    side.kept = { choice, width, height };
    side.status = 'ready';
    setBusy(picker, false);
    settingsChanged({ now: true });
    freshMakerIfLarge();
  } catch (failure) {
    if (choice !== side.choice || failure instanceof Cancelled) return;
    if (replaceStoppedMaker(failure)) return;
    side.status = 'failed';
    side.kept = null;
    clearPreview(canvas);
    picker.classList.remove('chosen');
    size.textContent = '';
    setBusy(picker, false);
    showError(error, failure);
    settingsChanged();
  }
}

for (const sideName of Object.keys(sides)) {
  const input = $(`#${sideName}`);
  const picker = $(`#picker-${sideName}`);
  input.addEventListener('change', () => choose(sideName, input.files[0]));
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
    if (file) choose(sideName, file);
  });
}

// What the pickers take and the page says it reads: every format until the
// engine has said which this build reads (AVIF may be missing).
function showFormats(formats) {
  for (const side of Object.keys(sides)) $(`#${side}`).accept = acceptList(formats);
  say($('#formats'), 'formats', { formats: formats.map((f) => f.name) });
}
showFormats(PICTURE_FORMATS);

// A picture chosen by another part of the page (or a script): as if chosen
// in that picker.
document.addEventListener('velorin:choose', (event) => {
  const { side, file } = event.detail ?? {};
  if ((side === 'visible' || side === 'invisible') && file instanceof Blob) choose(side, file);
});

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
  const empty = (s) => sides[s].status === 'empty' || sides[s].status === 'failed';
  choose(focused || (empty('visible') ? 'visible' : empty('invisible') ? 'invisible' : 'visible'), file);
});

// --- the settings -----------------------------------------------------------------

function clampField(field, value) {
  const { min, max } = LIMITS[field.id];
  return Math.min(max, Math.max(min, value));
}

// Like the window's fields: out of range is clamped when the field is left,
// anything that is not a number reads as the smallest value.
function fieldValue(field) {
  const value = Number.parseInt(field.value, 10);
  return Number.isFinite(value) ? clampField(field, value) : LIMITS[field.id].min;
}

function evenValue(field) {
  const value = fieldValue(field);
  return value % 2 ? clampField(field, value + 1) : value;
}

const keepProportions = $('#keep-proportions');

// The size fields as the visible picture sets them.
function fieldsFromPicture() {
  const visible = sides.visible;
  if (!visible.width) return;
  const size = sizeFields(visible.width, visible.height, { keepProportions: keepProportions.checked });
  $('#width').value = size.width;
  $('#height').value = size.height;
}

// With the proportions kept, the other field follows the one typed into.
function followProportions(changed) {
  const visible = sides.visible;
  if (!keepProportions.checked || !visible.width || visible.status === 'empty') return;
  const given = changed.id === 'width' ? { width: fieldValue(changed) } : { height: fieldValue(changed) };
  const size = sizeFields(visible.width, visible.height, { ...given, keepProportions: true });
  const other = changed.id === 'width' ? $('#height') : $('#width');
  other.value = size[other.id];
}

let typing = null;
for (const id of ['width', 'height']) {
  const field = $(`#${id}`);
  field.addEventListener('input', () => {
    followProportions(field);
    settingsChanged({ pause: true });
  });
  field.addEventListener('change', () => {
    field.value = fieldValue(field);
    followProportions(field);
    settingsChanged({ now: true });
  });
}
keepProportions.addEventListener('change', () => {
  if (keepProportions.checked) fieldsFromPicture();
  settingsChanged({ now: true });
});

const quality = $('#quality');
function showQuality() {
  $('#quality-value').value = quality.value;
  $('#quality-value').textContent = quality.value;
}
quality.addEventListener('input', () => {
  showQuality();
  settingsChanged({ now: true });
});
showQuality();
for (const input of document.querySelectorAll('input[name=format], #colored, #greyscale'))
  input.addEventListener('change', () => settingsChanged({ now: true }));

/** @returns {import('./bridge.js').Settings} */
function currentSettings() {
  return {
    width: evenValue($('#width')),
    height: evenValue($('#height')),
    quality: Number(quality.value),
    format: document.querySelector('input[name=format]:checked').value,
    colored: $('#colored').checked,
    greyscale: $('#greyscale').checked,
  };
}

// What a result is made of: the two pictures (by choice) and the settings.
function keyOf(settings) {
  return JSON.stringify([sides.visible.choice, sides.invisible.choice, settings]);
}

// --- the result -----------------------------------------------------------------

// A result comes in two steps: first the picture to show (a PNG stored
// without compression: the same pixels, made several times sooner), then
// the files to keep, which the downloads hold. Each step knows what it was
// made of (the choices and settings, as keyOf gives them).
const result = {
  shownKey: null,  // what the shown picture was made of
  filesKey: null,  // what the downloads were made of
  shownFresh: false,
  filesFresh: false,
  view: null,      // blob address of the shown picture
  painted: null,   // settles once it is on the screen
  page: null,      // the page the engine wrote for it, which the frame shows
  files: [],       // the downloads: [{name, type, blob}]
  downloads: [],   // their blob addresses
  format: null,
  width: 0,
  height: 0,
};
let making = false;
let again = false;
let lastTried = null;
let typingTimer = null;
let slowTimer = 0;
let bringIntoView = true; // the next fresh result is scrolled to
let generateWanted = false;

function bothReady() {
  return sides.visible.status === 'ready' && sides.invisible.status === 'ready';
}

function bothChosen() {
  return ['visible', 'invisible'].every((s) => sides[s].status === 'ready' || sides[s].status === 'reading');
}

// Something that decides the result changed: a shown result that no longer
// matches goes out of date at once, and a new one is made (at once, or once
// the typing pauses).
function settingsChanged({ now = false, pause = false } = {}) {
  showFreshness();
  clearTimeout(typingTimer);
  if (!bothChosen()) return;
  if (pause) typingTimer = setTimeout(makeResult, TYPING_PAUSE_MS);
  else if (now) makeResult();
}

// An out-of-date result is marked so and its downloads wait for the new
// one; a fresh one is announced, with its files, and brought into view.
function showFreshness() {
  const current = keyOf(currentSettings());
  const shownFresh = result.shownKey !== null && result.shownKey === current;
  const filesFresh = shownFresh && result.filesKey === current;
  const section = $('#result-section');
  section.classList.toggle('stale', !shownFresh);
  if (shownFresh) {
    clearTimeout(slowTimer);
    slowTimer = 0;
    section.classList.remove('slow');
  } else if (!slowTimer && !section.classList.contains('slow')) {
    slowTimer = setTimeout(() => {
      slowTimer = 0;
      section.classList.toggle('slow', section.classList.contains('stale'));
    }, SLOW_MS);
  }
  if (filesFresh) section.removeAttribute('aria-busy');
  else section.setAttribute('aria-busy', 'true');
  for (const [i, id] of ['download-picture', 'download-page'].entries()) {
    const link = $(`#${id}`);
    if (filesFresh) {
      link.href = result.downloads[i];
      link.removeAttribute('aria-disabled');
    } else {
      link.setAttribute('aria-disabled', 'true');
      link.removeAttribute('href');
    }
  }
  if (result.filesFresh && !filesFresh) setStatus('');
  if (result.shownFresh && !shownFresh) document.dispatchEvent(new CustomEvent('velorin:stale'));
  if (shownFresh && !result.shownFresh) {
    if (bringIntoView || generateWanted) showInView(section);
    else $('#result-title').scrollIntoView({ block: 'nearest' });
    bringIntoView = false;
  }
  if (filesFresh && (!result.filesFresh || generateWanted)) {
    generateWanted = false;
    setStatus('done', { width: result.width, height: result.height });
    document.dispatchEvent(new CustomEvent('velorin:result', {
      detail: { files: result.files.map((f) => ({ ...f })), format: result.format },
    }));
  }
  result.shownFresh = shownFresh;
  result.filesFresh = filesFresh;
}

async function makeResult() {
  if (making) {
    again = true;
    return;
  }
  if (!bothReady()) {
    if (bothChosen()) setStatus('waiting');
    return;
  }
  const settings = currentSettings();
  const key = keyOf(settings);
  if (key === result.filesKey) {
    if (generateWanted) showInView($('#result-section'));
    showFreshness();
    return;
  }
  if (key === lastTried) return;
  making = true;
  lastTried = key;
  const failure = $('#error-generate');
  document.body.setAttribute('aria-busy', 'true');
  $('#generate').setAttribute('aria-disabled', 'true');
  showProgressAfter(SLOW_MS);
  setStatus('making');
  try {
    // A JPEG is quick to write as it is; a PNG is shown first uncompressed.
    const quick = settings.format !== 'jpeg';
    let files = null;
    if (key !== result.shownKey) {
      const shown = await withMaker((m) => m.make({ ...settings, uncompressed: quick, asBlobs: quick }));
      showResult(shown, settings, key);
      // The downloads follow, usually within a moment of their own.
      showProgressAfter(FILES_SLOW_MS);
      if (!quick) files = shown;
      // The files to keep are made once the shown picture is on the screen:
      // on two cores their compression would hold up its decoding.
      else await result.painted;
    }
    if (!files && !again && key === keyOf(currentSettings())) files = await withMaker((m) => m.make(settings));
    if (files && result.shownKey === key) keepFiles(files, settings, key);
    reportMemory();
    failure.textContent = '';
    freshMakerIfLarge();
  } catch (error) {
    if (!replaceStoppedMaker(error)) {
      setStatus('');
      showError(failure, error);
    }
  } finally {
    making = false;
    document.body.removeAttribute('aria-busy');
    $('#generate').removeAttribute('aria-disabled');
    showProgressAfter(null);
    if (again || keyOf(currentSettings()) !== key) {
      again = false;
      makeResult();
    }
  }
}

// The progress bar, shown once `ms` have passed (hidden for null).
let progressTimer = 0;
function showProgressAfter(ms) {
  clearTimeout(progressTimer);
  $('#progress').hidden = true;
  if (ms !== null) progressTimer = setTimeout(() => { $('#progress').hidden = false; }, ms);
}

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// The page the engine wrote, showing its picture from `address` instead of
// the file beside it: only the picture's src attribute changes.
function withPicture(page, pictureName, address) {
  const attribute = `src="${pictureName}"`;
  const at = page.indexOf(attribute);
  if (at < 0 || page.indexOf(attribute, at + 1) >= 0)
    throw new Error(t('error.notOneFile'), { cause: `It does not show ${pictureName} exactly once.` });
  return page.slice(0, at) + `src="${address}"` + page.slice(at + attribute.length);
}

// Downloads are named after the visible picture: photo.jpg gives
// photo-hidden.png and photo-reveal.html, or photo-mirage.png and .html.
function downloadNames(format) {
  const base = sides.visible.name.replace(/\.[^.]*$/, '').replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '_').trim() || 'picture';
  if (format === 'mirage') return { picture: `${base}-mirage.png`, page: `${base}-mirage.html` };
  return { picture: `${base}-hidden.${format === 'jpeg' ? 'jpg' : 'png'}`, page: `${base}-reveal.html` };
}

function writtenFiles(made, format) {
  const picture = format === 'jpeg' ? 'invisible.jpg' : format === 'mirage' ? 'mirage.png' : 'invisible.png';
  const page = format === 'mirage' ? 'mirage.html' : 'reveal.html';
  const bytes = made.files[picture];
  if (!(bytes instanceof Uint8Array || bytes instanceof Blob) || typeof made.files[page] !== 'string')
    throw new Error(t('error.notAResult'), { cause: `${picture}, ${page}` });
  return { pictureName: picture, picture: made.files[picture], page: made.files[page],
    type: format === 'jpeg' ? 'image/jpeg' : 'image/png' };
}

// Settles once the picture is decoded and painted, or after a while
// whatever happens (a picture that never loads holds nothing up).
function painted(image) {
  const decoded = image ? image.decode().catch(() => {}) : Promise.resolve();
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  return Promise.race([decoded.then(frame),
    new Promise((resolve) => setTimeout(resolve, PAINT_WAIT_MS))]);
}

// A page's style sheets, and the page without their text.
const STYLE = /(<style\b[^>]*>)([\s\S]*?)(<\/style>)/gi;
const styleTexts = (page) => [...page.matchAll(STYLE)].map((m) => m[2]);
const sameButStyles = (a, b) => a !== null && a.replace(STYLE, '$1$3') === b.replace(STYLE, '$1$3');

// The result shown, its picture from a blob address.
function showResult(made, settings, key) {
  const format = settings.format;
  const written = writtenFiles(made, format);
  // A Blob from the worker is wrapped, not copied.
  const view = URL.createObjectURL(new Blob([written.picture], { type: written.type }));
  const frame = $('#result');
  const previous = result.view;
  // A page like the one shown but for its picture and its style sheets'
  // colours (a change of quality or colours) keeps its document: only those
  // change, which is shown many times sooner than a new document, and a
  // reveal in progress stays.
  const shownPage = frame.contentDocument;
  const image = shownPage && sameButStyles(result.page, written.page) && shownPage.querySelector('.stage img');
  const sheets = image ? [...shownPage.querySelectorAll('style')] : [];
  const texts = styleTexts(written.page);
  if (image && image.getAttribute('src') === previous && sheets.length === texts.length) {
    sheets.forEach((sheet, i) => { if (sheet.textContent !== texts[i]) sheet.textContent = texts[i]; });
    const done = () => {
      fitFrame(frame);
      if (previous) URL.revokeObjectURL(previous);
    };
    image.addEventListener('load', done, { once: true });
    image.addEventListener('error', done, { once: true });
    image.src = view;
    result.painted = painted(image);
  } else {
    result.painted = Promise.race([new Promise((resolve) => {
      frame.onload = () => {
        fitFrame(frame);
        if (previous) URL.revokeObjectURL(previous);
        resolve(painted(frame.contentDocument?.querySelector('.stage img')));
      };
    }), new Promise((resolve) => setTimeout(resolve, PAINT_WAIT_MS))]);
    frame.srcdoc = withPicture(written.page, written.pictureName, view);
  }
  result.page = written.page;
  result.view = view;
  result.shownKey = key;
  result.format = format;
  result.width = made.width;
  result.height = made.height;
  const kind = format === 'mirage' ? 'mirage' : 'weave';
  say($('#download-page'), `download.${kind}`);
  say($('#result-hint'), `result.${kind}.${touch ? 'touch' : 'pointer'}`, { width: made.width, height: made.height });
  say($('#download-hint'), `download.${kind}.hint`);
  $('#result-section').hidden = false;
  showFreshness();
}

// The files to keep: the picture, and the page with the picture inside it
// (one file to send).
function keepFiles(made, settings, key) {
  const written = writtenFiles(made, settings.format);
  const oneFile = withPicture(written.page, written.pictureName,
    `data:${written.type};base64,${toBase64(written.picture)}`);
  for (const address of result.downloads) URL.revokeObjectURL(address);
  const names = downloadNames(settings.format);
  result.files = [
    { name: names.picture, type: written.type, blob: new Blob([written.picture], { type: written.type }) },
    { name: names.page, type: 'text/html', blob: new Blob([oneFile], { type: 'text/html' }) },
  ];
  result.downloads = result.files.map((file) => URL.createObjectURL(file.blob));
  $('#download-picture').download = names.picture;
  $('#download-page').download = names.page;
  result.filesKey = key;
  result.filesFresh = false;
  showFreshness();
}

// Scrolled to, unless its top is in sight already (beside the settings on a
// wide screen).
function showInView(element) {
  const top = element.getBoundingClientRect().top;
  if (top < 0 || top > window.innerHeight * 0.6) element.scrollIntoView({ block: 'start' });
}

// The result keeps its natural size (one picture pixel per CSS pixel); its box
// scrolls when the screen is narrower.
function fitFrame(frame) {
  const root = frame.contentDocument?.documentElement;
  if (!root) return;
  frame.style.width = `${Math.max(root.scrollWidth, frame.parentElement.clientWidth)}px`;
  frame.style.height = `${root.scrollHeight}px`;
}

// Generate: for the keyboard and for those who expect a button. It makes the
// result now (the settings' result is usually there already), waits for a
// picture still being read, and brings the result into view.
function generate() {
  $('#error-generate').textContent = '';
  for (const id of ['width', 'height']) $(`#${id}`).value = evenValue($(`#${id}`));
  const missing = ['visible', 'invisible'].find((s) => sides[s].status === 'empty' || sides[s].status === 'failed');
  if (missing) {
    const element = $(`#error-${missing}`);
    if (!element.textContent) say(element, `choose.${missing}`);
    $(`#${missing}`).focus();
    return;
  }
  generateWanted = true;
  lastTried = null;
  clearTimeout(typingTimer);
  makeResult();
}

$('#generate').addEventListener('click', generate);
for (const id of ['download-picture', 'download-page']) $(`#${id}`).setAttribute('aria-disabled', 'true');
