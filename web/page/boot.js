// SPDX-License-Identifier: GPL-2.0-or-later
// A classic script, which every browser runs even where it refuses the page's
// module (Chromium does for a page opened from a file): if the page did not
// start, say why instead of showing controls that do nothing.
window.addEventListener('load', () => {
  if (document.documentElement.dataset.page) return;
  const message = document.getElementById('error-generate');
  message.textContent = 'This page could not start. Opened from a file, some browsers (Chromium, Chrome, Edge) ' +
    'refuse to run it.\nOpen velorin.html beside it instead: the same page in one file, which works from disk. ' +
    'Or serve this folder, for example with "python3 -m http.server --bind 127.0.0.1" in it, and open ' +
    'http://127.0.0.1:8000/ , or open this file in Firefox.';
  document.getElementById('generate').setAttribute('aria-disabled', 'true');
});
