// SPDX-License-Identifier: GPL-2.0-or-later
// The page as an app: the example for a first visit, sharing the result out
// and pictures in, and the offline copy kept by the service worker (sw.js).
// It talks to the page's own code only through events on `document`:
//   velorin:choose  {side: 'visible' | 'invisible', file}   (sent: a picture chosen)
//   velorin:result  {files: [{name, type, blob}], format}    (received: a fresh result shown)
//   velorin:stale                                           (received: the result went out of date)

// The page's own words, in the reader's language (i18n.js, lang/*.js).
const { say, t } = globalThis.velorinI18n;

// The bundled sample pictures (drawn by tools/make_samples.py).
const EXAMPLES = [
  { side: 'visible', path: 'examples/landscape.png', name: 'landscape.png' },
  { side: 'invisible', path: 'examples/smile.png', name: 'smile.png' },
];

const SHARED_CACHE = 'velorin-shared';
const $ = (selector) => document.querySelector(selector);

function choose(side, file) {
  document.dispatchEvent(new CustomEvent('velorin:choose', { detail: { side, file } }));
}

// --- the shown result -----------------------------------------------------------

let result = null; // the detail of the last velorin:result, until it goes stale
const resultWaiters = [];

document.addEventListener('velorin:result', (event) => {
  result = event.detail;
  updateShare();
  for (const resolve of resultWaiters.splice(0)) resolve(result);
});
document.addEventListener('velorin:stale', () => {
  result = null;
  $('#share-error').textContent = '';
  updateShare();
});

function nextResult() {
  return new Promise((resolve) => resultWaiters.push(resolve));
}

// --- Share: the result to the system's share sheet ------------------------------

// The picture, and for a weave the reveal page that goes with it, where the
// browser can share both; else the picture alone; else nothing.
function filesToShare() {
  if (!result || typeof navigator.canShare !== 'function') return null;
  const files = result.files.map(({ name, type, blob }) => new File([blob], name, { type }));
  const picture = files.find((file) => file.type.startsWith('image/'));
  if (!picture) return null;
  const others = files.filter((file) => file !== picture);
  const choices = result.format === 'mirage' ? [[picture]] : [[picture, ...others], [picture]];
  for (const choice of choices) {
    try {
      if (navigator.canShare({ files: choice })) return choice;
    } catch {
      // A browser that cannot tell says no.
    }
  }
  return null;
}

function updateShare() {
  $('#share').hidden = !filesToShare();
}

$('#share').addEventListener('click', async () => {
  const files = filesToShare();
  if (!files) return;
  $('#share-error').textContent = '';
  try {
    const withPage = files.some((file) => file.type === 'text/html');
    await navigator.share({ files, title: t('share.title'), ...(withPage ? { text: t('share.text') } : {}) });
  } catch (error) {
    // Closing the share sheet is no failure.
    if (error?.name !== 'AbortError')
      $('#share-error').textContent = `${t('share.failed')}\n${error?.message ?? error}`;
  }
});

// --- Try an example ----------------------------------------------------------------

// The result's own page shows the hidden picture when its one switch is on
// (the same as a tap on the picture).
async function revealShownResult(before) {
  const frame = $('#result');
  for (let i = 0; i < 600; ++i) {
    const page = frame?.contentDocument;
    const toggle = page && page !== before && page.readyState === 'complete' &&
      page.querySelector('input[type=checkbox]');
    if (toggle) {
      if (!toggle.checked) toggle.click();
      return;
    }
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
}

// Each click waits for the next result; the page's own messages say when a
// picture or the engine fails.
$('#example').addEventListener('click', async () => {
  const note = $('#example-note');
  say(note, 'example.busy');
  try {
    const files = await Promise.all(EXAMPLES.map(async ({ path, name }) => {
      const response = await fetch(path);
      if (!response.ok) throw new Error(`${path}: ${response.status} ${response.statusText}`);
      return new File([await response.blob()], name, { type: 'image/png' });
    }));
    const before = $('#result')?.contentDocument;
    const shown = nextResult();
    EXAMPLES.forEach(({ side }, i) => choose(side, files[i]));
    $('#generate').click();
    await shown;
    await revealShownResult(before);
    say(note, 'example.shown');
    $('#result-section')?.scrollIntoView({ block: 'start' });
  } catch (error) {
    note.textContent = `${t('example.failed')}\n${error?.message ?? error}`;
  }
});

// --- pictures shared to the installed app ----------------------------------------

// The service worker keeps what a share brought (sw.js) and opens the page
// with ?shared=<id>: the first picture is the visible one, a second the hidden.
async function receiveShared() {
  const params = new URLSearchParams(location.search);
  const id = params.get('shared');
  if (id === null) return;
  history.replaceState(null, '', location.pathname);
  let found = 0;
  try {
    const cache = await caches.open(SHARED_CACHE);
    const prefix = new URL(`shared/${encodeURIComponent(id)}/`, location.href).href;
    const entries = (await cache.keys()).filter((request) => request.url.startsWith(prefix))
      .map((request) => {
        const [index, name] = request.url.slice(prefix.length).split('/');
        return { request, index: Number(index), name: decodeURIComponent(name ?? '') };
      })
      .sort((a, b) => a.index - b.index);
    for (const [i, entry] of entries.slice(0, 2).entries()) {
      const response = await cache.match(entry.request);
      const blob = await response.blob();
      choose(i === 0 ? 'visible' : 'invisible', new File([blob], entry.name || 'shared', { type: blob.type }));
      ++found;
    }
    for (const entry of entries) await cache.delete(entry.request);
  } catch {
    // Reported below: nothing was chosen.
  }
  if (!found) say($('#example-note'), 'share.missing');
}

// --- the offline copy -----------------------------------------------------------------

// A new build is installed beside the running one and waits: the open page
// keeps the files it started with until the user takes the new version.
function offerUpdate(worker) {
  const notice = $('#update');
  say(notice.querySelector('span'), 'update.ready');
  notice.hidden = false;
  $('#update-reload').onclick = () => worker.postMessage('activate');
}

async function keepOffline() {
  if (!('serviceWorker' in navigator) || document.documentElement.hasAttribute('data-single-file')) return;
  let reloading = false;
  const hadController = !!navigator.serviceWorker.controller;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (!hadController || reloading) return;
    reloading = true;
    location.reload();
  });
  try {
    const registration = await navigator.serviceWorker.register('sw.js', { updateViaCache: 'none' });
    if (registration.waiting && navigator.serviceWorker.controller) offerUpdate(registration.waiting);
    registration.addEventListener('updatefound', () => {
      const worker = registration.installing;
      worker?.addEventListener('statechange', () => {
        if (worker.state === 'installed' && navigator.serviceWorker.controller) offerUpdate(worker);
      });
    });
    await navigator.serviceWorker.ready;
    document.documentElement.dataset.offline = 'ready';
  } catch (error) {
    // The page works without it; only the offline copy is missing.
    document.documentElement.dataset.offline = 'failed';
    console.warn('Velorin: no offline copy:', error);
  }
}

updateShare();
receiveShared();
keepOffline();
