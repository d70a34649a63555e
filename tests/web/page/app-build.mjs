// SPDX-License-Identifier: GPL-2.0-or-later
// The app's build, without a browser: the icons are what the program's icon
// tool draws, the manifest names them at their real sizes, the offline list
// holds everything the page and the manifest refer to, and the server sends
// the types browsers insist on. VELORIN_WEB is the built web folder,
// VELORIN_ICON the icon tool (default build/window/velorin_icon).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { serve } from '../../../scripts/serve-web.mjs';
import { readPng, tempDir } from '../../pages/support.mjs';

const ROOT = path.resolve(import.meta.dirname, '../../..');
const WEB = process.env.VELORIN_WEB;
const ICON_TOOL = process.env.VELORIN_ICON ?? path.join(ROOT, 'build/window/velorin_icon');
const ICONS = path.join(ROOT, 'web/page/icons');

test('the page\'s icons are the icon tool\'s drawing, pixel for pixel', () => {
  assert.ok(fs.existsSync(ICON_TOOL), `${ICON_TOOL} is built (scripts/build.sh build -- velorin_icon)`);
  const drawn = tempDir('velorin-icons-');
  try {
    const env = { ...process.env, QT_QPA_PLATFORM: 'offscreen' };
    execFileSync(ICON_TOOL, [drawn, '32', '192', '512'], { env, stdio: 'pipe' });
    execFileSync(ICON_TOOL, [drawn, '--maskable', '192', '512'], { env, stdio: 'pipe' });
    const kept = fs.readdirSync(ICONS).sort();
    assert.deepEqual(kept, fs.readdirSync(drawn).sort());
    for (const name of kept) {
      const [a, b] = [path.join(ICONS, name), path.join(drawn, name)].map((file) => readPng(fs.readFileSync(file)));
      assert.deepEqual([a.width, a.height], [b.width, b.height], name);
      assert.ok(a.data.equals(b.data), `${name} differs from the tool's: run scripts/make-web-icons.sh`);
    }
    // The full-bleed icon leaves no corner transparent for a launcher's mask.
    const maskable = readPng(fs.readFileSync(path.join(ICONS, 'velorin-maskable-192.png')));
    for (const [x, y] of [[0, 0], [191, 0], [0, 191], [191, 191]])
      assert.equal(maskable.data[4 * (y * 192 + x) + 3], 255, `corner ${x},${y}`);
  } finally {
    fs.rmSync(drawn, { recursive: true, force: true });
  }
});

test('the manifest\'s icons exist at the sizes it gives, for both purposes', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(WEB, 'manifest.webmanifest'), 'utf8'));
  const purposes = new Set();
  for (const icon of manifest.icons) {
    const picture = readPng(fs.readFileSync(path.join(WEB, icon.src)));
    assert.equal(icon.sizes, `${picture.width}x${picture.height}`, icon.src);
    purposes.add(`${icon.purpose} ${icon.sizes}`);
  }
  for (const wanted of ['any 192x192', 'any 512x512', 'maskable 192x192', 'maskable 512x512'])
    assert.ok(purposes.has(wanted), wanted);
});

test('the offline list holds every file the page and the manifest refer to', () => {
  const { files } = JSON.parse(fs.readFileSync(path.join(WEB, 'page-files.json'), 'utf8'));
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const referred = [...html.matchAll(/\b(?:src|href)="([^"#:]+)"/g)].map((m) => m[1]);
  const manifest = JSON.parse(fs.readFileSync(path.join(WEB, 'manifest.webmanifest'), 'utf8'));
  referred.push(...manifest.icons.map((icon) => icon.src));
  // The files of the folder that the scripts name.
  for (const script of ['page.js', 'app.js', 'worker.js', 'velorin.js'])
    for (const m of fs.readFileSync(path.join(WEB, script), 'utf8').matchAll(/['"](?:\.?\/)?([\w/.-]+)['"]/g))
      if (fs.existsSync(path.join(WEB, m[1])) && fs.statSync(path.join(WEB, m[1])).isFile()) referred.push(m[1]);
  assert.ok(referred.length > 10, referred.join(' '));
  // sw.js itself is the browser's to keep.
  for (const file of new Set(referred.filter((name) => name !== 'sw.js'))) {
    assert.ok(files.includes(file), `${file} is not kept offline`);
    assert.ok(fs.existsSync(path.join(WEB, file)), `${file} is listed but not built`);
  }
  // The service worker and the one file were made from this list.
  assert.ok(fs.readFileSync(path.join(WEB, 'sw.js'), 'utf8').includes(JSON.stringify(files)));
});

function get(url, method = 'GET') {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method }, (response) => {
      response.resume();
      response.on('end', () => resolve(response));
    });
    request.on('error', reject);
    request.end();
  });
}

test('the server: the types browsers insist on, nothing outside the folder, shares before the service worker', async () => {
  const server = await serve(WEB);
  try {
    for (const [file, type] of [
      ['', 'text/html; charset=utf-8'], ['velorin-engine.wasm', 'application/wasm'],
      ['velorin-engine.mjs', 'text/javascript; charset=utf-8'], ['sw.js', 'text/javascript; charset=utf-8'],
      ['manifest.webmanifest', 'application/manifest+json'], ['icons/velorin-192.png', 'image/png'],
      ['fonts/LiberationSans-Regular.ttf', 'font/ttf'],
    ]) {
      const response = await get(server.url + file);
      assert.equal(response.statusCode, 200, file);
      assert.equal(response.headers['content-type'], type, file);
      assert.equal(response.headers['x-content-type-options'], 'nosniff');
    }
    assert.equal((await get(`${server.url}missing.js`)).statusCode, 404);
    assert.equal((await get(`${server.url}..%2f..%2f..%2fetc%2fpasswd`)).statusCode, 403);
    const share = await get(`${server.url}share`, 'POST');
    assert.deepEqual([share.statusCode, share.headers.location], [303, './']);
  } finally {
    await server.close();
  }
});
