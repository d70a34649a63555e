// SPDX-License-Identifier: GPL-2.0-or-later
// Driving the page in a browser, for the app's tests: opening it, choosing
// pictures with the pickers, Generate, real downloads, and how well the shown
// result matches a picture.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { blockLuminance, boldShape, correlation, photoLike, readPng, tempDir, writePng } from '../../pages/support.mjs';

// The tests' two pictures, 400 x 300, written to a folder of their own
// (`work`, for the caller to remove): a photo-like visible picture and a
// bold shape to hide.
export function testPictures(prefix) {
  const work = tempDir(prefix);
  const visible = photoLike(400, 300);
  const hidden = boldShape(400, 300);
  const visibleFile = path.join(work, 'visible.png');
  const hiddenFile = path.join(work, 'hidden.png');
  writePng(visibleFile, visible);
  writePng(hiddenFile, hidden);
  return { work, visible, hidden, visibleFile, hiddenFile };
}

// Waits until the engine has loaded (or failed: then with its message).
export async function waitForEngine(page) {
  await page.waitForFunction(() => document.documentElement.dataset.engine, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.engine), 'ready',
    await page.$eval('#error-generate', (e) => e.textContent));
}

// Resolves once the picker shows a read picture (its "name: W × H pixels").
export async function waitForPicture(page, side, name) {
  await page.waitForFunction((s, n) => {
    const size = document.querySelector(`#${s}-size`).textContent;
    return document.querySelector(`#error-${s}`).textContent || (size.startsWith(`${n}:`) && size.endsWith('pixels'));
  }, { timeout: 120000 }, side, name);
  assert.equal(await page.$eval(`#error-${side}`, (e) => e.textContent), '');
}

export async function choose(page, side, file) {
  await (await page.$(`#${side}`)).uploadFile(file);
  await waitForPicture(page, side, path.basename(file));
}

// Waits for a shown result whose page has loaded its picture; returns its frame.
export async function waitForResult(page) {
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Done') ||
    document.querySelector('#error-generate').textContent, { timeout: 120000 });
  assert.equal(await page.$eval('#error-generate', (e) => e.textContent), '');
  const frame = await (await page.$('#result')).contentFrame();
  await frame.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  return frame;
}

export async function generate(page) {
  await page.evaluate(() => { document.querySelector('#status').textContent = ''; });
  await page.click('#generate');
  return waitForResult(page);
}

// A real download: the link is clicked and the browser saves the file.
export async function download(page, selector, dir) {
  for (const name of fs.readdirSync(dir)) fs.rmSync(path.join(dir, name), { force: true });
  const name = await page.$eval(selector, (e) => e.download);
  await page.click(selector);
  const file = path.join(dir, name);
  for (let i = 0; i < 300; ++i) {
    const names = fs.readdirSync(dir);
    if (names.includes(name) && !names.some((n) => /\.(crdownload|part)$/.test(n))) {
      const size = fs.statSync(file).size;
      await new Promise((resolve) => setTimeout(resolve, 200));
      if (size > 0 && fs.statSync(file).size === size) return { name, bytes: fs.readFileSync(file) };
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${name} was not downloaded (${fs.readdirSync(dir).join(', ')})`);
}

// The reveal page velorin-cli wrote, with only its picture inlined: what the
// page's download of it must be.
// What velorin-cli calls the files the page names after the visible picture.
export function cliName(download) {
  return download.replace(/^.*-hidden\.(png|jpg)$/, 'invisible.$1').replace(/^.*-reveal\.html$/, 'reveal.html')
    .replace(/^.*-mirage\.(png|html)$/, 'mirage.$1');
}

export function withPictureInside(page, pictureName, pictureBytes) {
  const type = pictureName.endsWith('.jpg') ? 'image/jpeg' : 'image/png';
  return page.replace(`src="${pictureName}"`, `src="data:${type};base64,${pictureBytes.toString('base64')}"`);
}

// The shown result's picture as a screenshot, one sample per picture pixel,
// correlated block by block with each of the given pictures.
export async function correlations(page, frame, pictures) {
  const { width, height } = Object.values(pictures)[0];
  const image = await frame.$('.stage img');
  await image.scrollIntoView();
  const box = await image.boundingBox();
  const scroll = await page.evaluate(() => ({ x: window.scrollX, y: window.scrollY }));
  const shot = readPng(await page.screenshot({ clip: { x: box.x + scroll.x, y: box.y + scroll.y, width, height } }));
  const scale = shot.width / width;
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const at = 4 * (Math.floor((y + 0.5) * scale) * shot.width + Math.floor((x + 0.5) * scale));
      shot.data.copy(data, 4 * (y * width + x), at, at + 4);
    }
  const blocks = blockLuminance({ width, height, data });
  return Object.fromEntries(Object.entries(pictures).map(([name, picture]) =>
    [name, correlation(blocks, blockLuminance(picture))]));
}
