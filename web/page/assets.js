// SPDX-License-Identifier: GPL-2.0-or-later
// Every file the page needs, relative to index.html: what the build puts
// beside it, what the service worker keeps for offline use and what the one
// file (velorin.html) carries inside.
export const PAGE_FILES = Object.freeze([
  'index.html',
  'page.css',
  'app.css',
  'boot.js',
  'page.js',
  'app.js',
  'bridge.js',
  'worker.js',
  'assets.js',
  'settings.js',
  'velorin.js',
  'velorin-engine.mjs',
  'velorin-engine.wasm',
  'fonts/LiberationSans-Regular.ttf',
  'manifest.webmanifest',
  'icons/velorin-32.png',
  'icons/velorin-192.png',
  'icons/velorin-512.png',
  'icons/velorin-maskable-192.png',
  'icons/velorin-maskable-512.png',
  'examples/landscape.png',
  'examples/smile.png',
]);
