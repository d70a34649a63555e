// SPDX-License-Identifier: GPL-2.0-or-later
// The offline copy of the page: on the first visit every file the page needs
// is kept in a cache named after the build's content hash, and from then on
// served from there, with or without a network. A new build is a new sw.js
// (its hash changes): it fills a cache of its own beside the old one, and once
// it takes over, the old cache goes.
//
// Also the share target (manifest.webmanifest): pictures shared to the
// installed app arrive here as a form, are kept in a cache of their own and
// the page opens with ?shared=<id> to take them (app.js).

// The build (scripts/build-web-app.mjs) writes the real list here.
const BUILD = { version: 'unbuilt', files: [] };

const CACHE = `velorin-${BUILD.version}`;
const SHARED_CACHE = 'velorin-shared';
const SCOPE = new URL('./', self.location.href).href;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // Past the browser's own cache: a new version must not keep an old file.
    await cache.addAll(BUILD.files.map((file) => new Request(new URL(file, SCOPE), { cache: 'reload' })));
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const key of await caches.keys())
      if (key.startsWith('velorin-') && key !== CACHE && key !== SHARED_CACHE) await caches.delete(key);
    await self.clients.claim();
  })());
});

// The page asks a waiting new version to take over when the user chooses to.
self.addEventListener('message', (event) => {
  if (event.data === 'activate') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const url = new URL(request.url);
  if (request.method === 'POST' && url.origin + url.pathname === `${SCOPE}share`) {
    event.respondWith(receiveShare(request));
    return;
  }
  if (request.method !== 'GET' || !url.href.startsWith(SCOPE)) return;
  event.respondWith(fromCache(request, url));
});

async function fromCache(request, url) {
  const cache = await caches.open(CACHE);
  // The folder's address is its index.html, whatever the query says.
  const key = url.origin + url.pathname === SCOPE ? `${SCOPE}index.html` : request;
  const kept = await cache.match(key, { ignoreSearch: true });
  return kept ?? fetch(request);
}

let shares = 0;

async function receiveShare(request) {
  const id = `${Date.now().toString(36)}-${++shares}`;
  try {
    const form = await request.formData();
    const pictures = form.getAll('pictures').filter((value) => typeof value !== 'string').slice(0, 2);
    const cache = await caches.open(SHARED_CACHE);
    // A share the page never took is dropped.
    for (const key of await cache.keys()) await cache.delete(key);
    for (const [index, picture] of pictures.entries()) {
      const name = encodeURIComponent(picture.name || `shared-${index + 1}`);
      await cache.put(`${SCOPE}shared/${id}/${index}/${name}`,
        new Response(picture, { headers: { 'Content-Type': picture.type || 'application/octet-stream' } }));
    }
  } catch {
    // The page opens anyway and says that nothing arrived.
  }
  return Response.redirect(`${SCOPE}?shared=${id}`, 303);
}
