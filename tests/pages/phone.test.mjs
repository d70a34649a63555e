// SPDX-License-Identifier: GPL-2.0-or-later
// reveal.html and mirage.html on a phone: a 390-pixel-wide screen at
// densities 1, 2 and 3, tapped with a finger. The page keeps to the screen's
// width before and after the tap; reveal.html shows the picture one picture
// pixel per device pixel where that fits and still reveals the hidden picture
// as on a desktop; the mirage is scaled to the screen and shows the hidden
// picture on black.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BROWSERS, blockLuminance, correlation, launch, prepareRuns, readPng } from './support.mjs';

const PHONE = { width: 390, height: 844 };
const MARGINS = 32;  // the pages' body margins, left and right together
const DENSITIES = [1, 2, 3];

// The 1000 x 750 result (one picture pixel per device pixel fits at
// density 3 only) and a smaller one that fits at 2 and 3.
const REVEALS = [
  { name: 'PNG 1000 x 750', W: 1000, H: 750, args: [] },
  { name: 'PNG 400 x 300', W: 400, H: 300, args: [] },
  { name: 'JPEG 1000 x 750', W: 1000, H: 750, args: ['--format', 'jpeg'] },
];
const MIRAGES = [
  { name: 'colour mirage', W: 1000, H: 750, args: ['--format', 'mirage'], onBlack: 0.9 },
  { name: 'grey mirage', W: 1000, H: 750, args: ['--format', 'mirage', '--greyscale'], onBlack: 0.98 },
];

const runs = [];
function prepare(prefix, sets) {
  for (const size of new Set(sets.map((s) => `${s.W}x${s.H}`))) {
    const [W, H] = size.split('x').map(Number);
    const mine = sets.filter((s) => s.W === W && s.H === H);
    const run = prepareRuns(prefix, W, H, mine);
    for (const set of mine) set.run = run;
    runs.push(run);
  }
}
prepare('velorin-phone-reveal-', REVEALS);
prepare('velorin-phone-mirage-', MIRAGES);

const crop = (picture, columns) => {
  const data = Buffer.alloc(columns * picture.height * 4);
  for (let y = 0; y < picture.height; ++y)
    picture.data.copy(data, 4 * y * columns, 4 * y * picture.width, 4 * (y * picture.width + columns));
  return { width: columns, height: picture.height, data };
};

// A phone: the screen's width, the density, a touch screen (emulated by
// Chromium for the page, set up by Firefox's pointer settings at launch).
async function openPhone(browser, file, density) {
  const page = await browser.instance.newPage();
  await page.setViewport({ ...PHONE, deviceScaleFactor: density, ...browser.touchViewport });
  await page.goto('file://' + file, { waitUntil: 'load' });
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  return page;
}

async function layout(page) {
  return page.$eval('.stage img', (img) => {
    const r = img.getBoundingClientRect();
    const frame = img.closest('.frame') ?? img.closest('.stage');
    const f = frame.getBoundingClientRect();
    return {
      x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height,
      seen: Math.min(r.right, f.right, document.documentElement.clientWidth) - r.left,
      frameLeft: f.left, dpr: window.devicePixelRatio,
      pageWidth: document.scrollingElement.scrollWidth, innerWidth: window.innerWidth,
      frameScrolls: frame.scrollWidth > frame.clientWidth,
    };
  });
}

// A real tap near the picture's top-left corner, inside what the screen
// shows of it.
async function tap(page, l) {
  const x = l.frameLeft + 10, y = l.y - (await page.evaluate(() => window.scrollY)) + Math.min(40, l.height / 2);
  await page.touchscreen.tap(x, y);
}

// The columns of the picture in sight, one sample per picture pixel, taken at
// the centre of the device pixels it covers.
async function shownPixels(page, W, H, l) {
  const perPixel = l.width / W;  // CSS pixels per picture pixel
  const columns = Math.min(W, Math.floor(l.seen / perPixel + 1e-6)) & ~1;
  const shot = readPng(await page.screenshot({ clip: { x: l.x, y: l.y, width: columns * perPixel, height: l.height } }));
  const device = perPixel * l.dpr;
  const data = Buffer.alloc(columns * H * 4);
  for (let y = 0; y < H; ++y)
    for (let x = 0; x < columns; ++x) {
      const sx = Math.min(shot.width - 1, Math.floor((x + 0.5) * device));
      const sy = Math.min(shot.height - 1, Math.floor((y + 0.5) * device));
      shot.data.copy(data, 4 * (y * columns + x), 4 * (sy * shot.width + sx), 4 * (sy * shot.width + sx) + 4);
    }
  return { width: columns, height: H, data };
}

// Brightness averaged over cells of `cell` x `cell` picture pixels, for a
// picture shown scaled: the same cells of the screenshot and of a picture.
function cellBrightness(picture, cell) {
  const out = [];
  for (let y0 = 0; y0 + cell <= picture.height; y0 += cell)
    for (let x0 = 0; x0 + cell <= picture.width; x0 += cell) {
      let sum = 0;
      for (let y = y0; y < y0 + cell; ++y)
        for (let x = x0; x < x0 + cell; ++x) {
          const i = 4 * (y * picture.width + x);
          sum += 0.3 * picture.data[i] + 0.59 * picture.data[i + 1] + 0.11 * picture.data[i + 2];
        }
      out.push(sum / (cell * cell));
    }
  return out;
}

async function shownScaled(page, W, H, l) {
  const shot = readPng(await page.screenshot({ clip: { x: l.x, y: l.y, width: l.width, height: l.height } }));
  // Back to the picture's own size, nearest sample; the cells then average.
  const data = Buffer.alloc(W * H * 4);
  for (let y = 0; y < H; ++y)
    for (let x = 0; x < W; ++x) {
      const sx = Math.min(shot.width - 1, Math.floor(((x + 0.5) * shot.width) / W));
      const sy = Math.min(shot.height - 1, Math.floor(((y + 0.5) * shot.height) / H));
      shot.data.copy(data, 4 * (y * W + x), 4 * (sy * shot.width + sx), 4 * (sy * shot.width + sx) + 4);
    }
  return { width: W, height: H, data };
}

function assertFits(l, when) {
  assert.ok(l.pageWidth <= l.innerWidth, `${when}: the page is ${l.pageWidth} CSS pixels wide, the screen ${l.innerWidth}`);
}

for (const browserName of BROWSERS) {
  describe(browserName, () => {
    let browser;
    before(async () => { browser = await launch(browserName, { touch: true }); });
    after(async () => { await browser?.close(); });

    for (const set of REVEALS) {
      for (const density of DENSITIES) {
        test(`reveal.html, ${set.name}, density ${density}: fits the screen, a tap reveals`, async (t) => {
          const { W, H } = set;
          const page = await openPhone(browser, path.join(set.dir, 'reveal.html'), density);
          try {
            const l = await layout(page);
            assertFits(l, 'before the tap');
            // A picture too wide for the screen is shown one picture pixel per
            // device pixel at a whole density above 1; what still does not
            // fit scrolls in its frame.
            const shownWidth = density > 1 && W + MARGINS > PHONE.width ? W / density : W;
            assert.ok(Math.abs(l.width - shownWidth) < 0.02, `shown ${l.width} CSS pixels wide, expected ${shownWidth}`);
            assert.equal(l.frameScrolls, shownWidth + MARGINS > PHONE.width);

            const before = blockLuminance(await shownPixels(page, W, H, l));
            await tap(page, l);
            const after = await layout(page);
            assertFits(after, 'after the tap');
            const checked = await page.$eval('#reveal', (e) => e.checked);
            assert.ok(checked, 'the tap did not switch the reveal on');
            const shot = await shownPixels(page, W, H, after);
            const blocks = blockLuminance(shot);
            const hidden = blockLuminance(crop(set.run.hidden, shot.width));
            const visible = blockLuminance(crop(set.run.visible, shot.width));
            const r = { before: correlation(before, visible), hidden: correlation(blocks, hidden),
              visible: correlation(blocks, visible), pictures: correlation(hidden, visible) };
            t.diagnostic(`${shot.width} of ${W} columns in sight (the two pictures there: ${r.pictures.toFixed(3)}); ` +
                         `before the tap visible ${r.before.toFixed(3)}; ` +
                         `after it hidden ${r.hidden.toFixed(3)} visible ${r.visible.toFixed(3)}`);
            // The plain result is the visible picture, lightened on every
            // other pixel by the hidden one.
            assert.ok(r.before >= 0.8, `before the tap, correlation with the visible picture ${r.before}`);
            assert.ok(r.hidden >= 0.99, `correlation with the hidden picture ${r.hidden}`);
            // No more like the visible picture than the hidden picture itself is.
            assert.ok(Math.abs(r.visible) <= Math.abs(r.pictures) + 0.15, `correlation with the visible picture ${r.visible}`);
          } finally {
            await page.close();
          }
        });
      }
    }

    for (const set of MIRAGES) {
      for (const density of DENSITIES) {
        test(`mirage.html, ${set.name}, density ${density}: scaled to the screen, a tap shows it on black`, async (t) => {
          const { W, H } = set;
          const page = await openPhone(browser, path.join(set.dir, 'mirage.html'), density);
          try {
            const l = await layout(page);
            assertFits(l, 'before the tap');
            assert.ok(Math.abs(l.width - (PHONE.width - MARGINS)) < 0.5, `shown ${l.width} CSS pixels wide`);
            assert.ok(Math.abs(l.height / l.width - H / W) < 0.01, `shown ${l.width} x ${l.height}`);
            const cell = 10;
            const before = cellBrightness(await shownScaled(page, W, H, l), cell);
            await tap(page, l);
            assertFits(await layout(page), 'after the tap');
            assert.ok(await page.$eval('#flip', (e) => e.checked), 'the tap did not switch to black');
            const onBlack = cellBrightness(await shownScaled(page, W, H, l), cell);
            const r = { visible: correlation(before, cellBrightness(set.run.visible, cell)),
              hidden: correlation(onBlack, cellBrightness(set.run.hidden, cell)) };
            t.diagnostic(`on white visible ${r.visible.toFixed(3)}; on black hidden ${r.hidden.toFixed(3)}`);
            assert.ok(r.visible >= 0.95, `on white, correlation with the visible picture ${r.visible}`);
            assert.ok(r.hidden >= set.onBlack, `on black, correlation with the hidden picture ${r.hidden}`);
          } finally {
            await page.close();
          }
        });
      }
    }
  });
}

after(() => { for (const run of runs) fs.rmSync(run.work, { recursive: true, force: true }); });
