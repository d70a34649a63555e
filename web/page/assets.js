// SPDX-License-Identifier: GPL-2.0-or-later
// Every file the page needs, relative to index.html: what the build puts
// beside it, what the service worker keeps for offline use and what the one
// file (velorin.html) carries inside.

// The page's languages, by tag, each with its catalogue lang/<tag>.js (the
// build has index.html load them all); the first is the fallback. A new
// language is its catalogue and its tag here.
export const LANGUAGES = Object.freeze(['en', 'zh-Hans']);

export const PAGE_FILES = Object.freeze([
  'index.html',
  'page.css',
  'app.css',
  'i18n.js',
  ...LANGUAGES.map((tag) => `lang/${tag}.js`),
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
