// SPDX-License-Identifier: GPL-2.0-or-later
// Every file the page needs, relative to index.html: what the build puts
// beside it and what anything that keeps or bundles the page must take.
export const PAGE_FILES = Object.freeze([
  'index.html',
  'page.css',
  'boot.js',
  'page.js',
  'bridge.js',
  'worker.js',
  'assets.js',
  'settings.js',
  'velorin.js',
  'velorin-engine.mjs',
  'velorin-engine.wasm',
  'fonts/LiberationSans-Regular.ttf',
]);
