// SPDX-License-Identifier: GPL-2.0-or-later
// A classic script, which every browser runs even where it refuses the page's
// module (Chromium does for a page opened from a file): if the page did not
// start, say why instead of showing controls that do nothing.
window.addEventListener('load', () => {
  if (document.documentElement.dataset.page) return;
  const message = document.getElementById('error-generate');
  // In the reader's language: the catalogues and i18n.js are classic scripts too.
  message.textContent = window.velorinI18n?.t('start.fromFile') ?? 'This page could not start.';
  document.getElementById('generate').setAttribute('aria-disabled', 'true');
});
