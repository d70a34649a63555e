// SPDX-License-Identifier: GPL-2.0-or-later
// The page of the built web folder (VELORIN_WEB), served on 127.0.0.1 and
// driven in the installed Chromium and Firefox with real clicks, key presses
// and taps: what it makes is what velorin-cli makes, its result reveals the
// hidden picture, bad files are named next to their picker, and it keeps
// working without a network. Named so that `node --test tests/web/` (the
// module's tests) leaves it out: it needs the built web folder and the
// browsers; tests/web/page/run.sh runs it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import {
  BROWSERS, CLI, blockLuminance, boldShape, correlation, generate, launch, photoLike, readPng, selectAll, tempDir,
  writePng,
} from '../../pages/support.mjs';
import { serve } from './server.mjs';

const WEB = process.env.VELORIN_WEB;
const DATA = path.resolve(import.meta.dirname, '../../data');
const W = 400, H = 300;

const work = tempDir('velorin-page-');
const visibleFile = path.join(work, 'visible.png');
const hiddenFile = path.join(work, 'hidden.png');
const visible = photoLike(W, H);
const hidden = boldShape(W, H);
writePng(visibleFile, visible);
writePng(hiddenFile, hidden);
const visibleBlocks = blockLuminance(visible);
const hiddenBlocks = blockLuminance(hidden);

// --- driving the page ---------------------------------------------------------

async function openSite(browser, server, viewport = { width: 1100, height: 1000, deviceScaleFactor: 1 }) {
  const page = await browser.instance.newPage();
  await page.setViewport(viewport);
  const asked = [];
  page.on('request', (request) => asked.push(request.url()));
  await page.goto(server.url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.documentElement.dataset.engine, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.engine), 'ready',
    await page.$eval('#error-generate', (e) => e.textContent));
  return { page, asked };
}

// Chooses a file with the picker's file input; resolves with the picker's
// message ('' when the picture was read). The texts left by the last choice
// are cleared first, so that only this choice's outcome counts.
async function choose(page, side, file, timeout = 120000) {
  await page.evaluate((s) => {
    document.querySelector(`#${s}-size`).textContent = '';
    document.querySelector(`#error-${s}`).textContent = '';
  }, side);
  await (await page.$(`#${side}`)).uploadFile(file);
  await page.waitForFunction((s) => {
    const size = document.querySelector(`#${s}-size`).textContent;
    const error = document.querySelector(`#error-${s}`).textContent;
    return !document.querySelector(`#picker-${s}`).classList.contains('loading') &&
      (error !== '' || (size !== '' && !size.startsWith('Reading')));
  }, { timeout }, side);
  return page.$eval(`#error-${side}`, (e) => e.textContent);
}

async function typeInto(page, selector, text) {
  await page.click(selector);
  await selectAll(page);
  await page.keyboard.type(text);
  await page.keyboard.press('Tab');
}

// The slider by keyboard: Home is its low end, each right arrow one step.
async function setQuality(page, position) {
  await page.focus('#quality');
  await page.keyboard.press('Home');
  for (let i = 2; i < position; ++i) await page.keyboard.press('ArrowRight');
  assert.equal(await page.$eval('#quality', (e) => e.value), String(position));
}

async function setOptions(page, { width, height, quality, format = 'png', colored = true, greyscale = false }) {
  if (width !== undefined) await typeInto(page, '#width', String(width));
  if (height !== undefined) await typeInto(page, '#height', String(height));
  if (quality !== undefined) await setQuality(page, quality);
  await page.click(`#format-${format}`);
  if (await page.$eval('#colored', (e) => e.checked) !== colored) await page.click('#colored');
  if (await page.$eval('#greyscale', (e) => e.checked) !== greyscale) await page.click('#greyscale');
}

async function generateResult(page) {
  await page.evaluate(() => { document.querySelector('#status').textContent = ''; });
  await page.click('#generate');
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Done') ||
    document.querySelector('#error-generate').textContent, { timeout: 120000 });
  assert.equal(await page.$eval('#error-generate', (e) => e.textContent), '');
  const frame = await (await page.$('#result')).contentFrame();
  await frame.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  return frame;
}

// A real download: the link is clicked and the browser saves the file.
async function download(page, selector, dir) {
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

// The shown result's picture, one sample per picture pixel, and its
// correlations with the two pictures.
async function measure(page, frame, width, height) {
  const image = await frame.$('.stage img');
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
  return { hidden: correlation(blocks, hiddenBlocks), visible: correlation(blocks, visibleBlocks) };
}

// The desktop's message for a picture it cannot read: the line after the
// decoder's warnings (the next one names the file, as the desktop saw it).
function cliDecodeMessage(file) {
  const out = path.join(work, 'decoded.png');
  const run = spawnSync(CLI, ['decode', file, out], { encoding: 'utf8', timeout: 300000 });
  if (run.status === 0) return '';
  return run.stderr.split('\n').find((line) => line && !/^\w+ warning: /.test(line));
}

// The largest difference of one channel between two pictures (decoded by
// velorin-cli, so that JPEG results compare too).
function largestDifference(a, b) {
  const pictures = [a, b].map((bytes, i) => {
    const file = path.join(work, `compare-${i}${bytes[0] === 0xff ? '.jpg' : '.png'}`);
    fs.writeFileSync(file, bytes);
    execFileSync(CLI, ['decode', file, `${file}.png`]);
    return readPng(fs.readFileSync(`${file}.png`));
  });
  assert.deepEqual([pictures[0].width, pictures[0].height], [pictures[1].width, pictures[1].height]);
  let largest = 0;
  for (let i = 0; i < pictures[0].data.length; ++i)
    largest = Math.max(largest, Math.abs(pictures[0].data[i] - pictures[1].data[i]));
  return largest;
}

// --- bad files ---------------------------------------------------------------

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body));
  return Buffer.concat([length, body, crc]);
}

function greyPng(file, width, height, idat) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8);
  fs.writeFileSync(file, Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), pngChunk('IHDR', header),
    pngChunk('IDAT', idat), pngChunk('IEND', Buffer.alloc(0))]));
  return file;
}

// A valid grey picture of 16384 x 16384 in a few hundred kilobytes: a gigabyte
// on the desktop, more than a browser's WebAssembly memory may hold.
function bigGreyPng(file) {
  const side = 16384;
  const row = Buffer.alloc(side + 1);
  const deflate = new zlib.Deflate({ level: 9 });
  const parts = [];
  deflate.on('data', (part) => parts.push(part));
  return new Promise((resolve) => {
    deflate.on('end', () => resolve(greyPng(file, side, side, Buffer.concat(parts))));
    for (let y = 0; y < side; ++y) deflate.write(row);
    deflate.end();
  });
}

const CRASHERS = [
  'png/text-chunk-claims-687MB-allocates-it.png',
  'ico/png-text-chunk-claims-687MB-allocates-it.ico',
  'bmp/rle8-1x251658240-row-tables-5GB.bmp',
  'tiff/bits-per-sample-times-samples-int-overflow-1.tif',
  'wmf/header-max-record-claims-2.2GB-libwmf-allocates-it.wmf',
  'emf/header-description-past-end-heap-overflow-in-libemf2svg.emf',
].map((name) => path.join(DATA, 'crashers', name));

// --- the tests ---------------------------------------------------------------

const CASES = [
  { name: 'PNG, the size from the visible picture', options: {}, args: [] },
  { name: 'mirage, quality 25, not coloured, an odd width typed', options: { format: 'mirage', quality: 25,
    colored: false, width: 399 }, args: ['--format', 'mirage', '--quality', '25', '--no-colored', '--width', '399'] },
  { name: 'PNG, greyscale, quality 2, GIF and BMP pictures',
    visibleFile: path.join(DATA, 'gif/giflib/porsche.gif'), hiddenFile: path.join(DATA, 'bmp/g/rgb32.bmp'),
    options: { quality: 2, greyscale: true, width: 320, height: 200 },
    args: ['--quality', '2', '--greyscale', '--width', '320', '--height', '200'] },
  { name: 'JPEG, quality 12, a TIFF hidden picture', hiddenFile: path.join(DATA, 'tiff/libtiff/minisblack-1c-8b.tiff'),
    options: { format: 'jpeg', width: 240, height: 180 }, args: ['--format', 'jpeg', '--width', '240', '--height', '180'] },
  { name: 'PNG, a WebP photo with a phone\'s HEIC photo hidden (tiled, turned)',
    visibleFile: path.join(DATA, 'webp/lossy.webp'), hiddenFile: path.join(DATA, 'heif/phone-grid-irot-3.heic'),
    options: {}, args: [] },
];

test('the built web folder and velorin-cli are given', () => {
  assert.ok(WEB && fs.existsSync(path.join(WEB, 'index.html')), 'VELORIN_WEB names the built web folder');
  assert.ok(CLI && fs.existsSync(CLI), 'VELORIN_CLI names velorin-cli');
});

for (const browserName of BROWSERS) {
  describe(browserName, () => {
    let browser, server, downloads;
    before(async () => {
      downloads = tempDir(`velorin-downloads-${browserName}-`);
      browser = await launch(browserName, { downloadDir: downloads });
      server = await serve(WEB);
    });
    after(async () => {
      await browser?.close();
      await server?.close();
      fs.rmSync(downloads, { recursive: true, force: true });
    });

    for (const c of CASES) {
      test(`${c.name}: the same files as velorin-cli`, async (t) => {
        const expected = tempDir('velorin-expected-');
        const vFile = c.visibleFile ?? visibleFile, hFile = c.hiddenFile ?? hiddenFile;
        generate(expected, vFile, hFile, c.args);
        const { page } = await openSite(browser, server);
        try {
          assert.equal(await choose(page, 'visible', vFile), '');
          assert.equal(await choose(page, 'invisible', hFile), '');
          await setOptions(page, c.options);
          await generateResult(page);
          const picture = await download(page, '#download-picture', downloads);
          const own = await download(page, '#download-page', downloads);
          const wanted = fs.readFileSync(path.join(expected, picture.name));
          if (c.options.format === 'jpeg') {
            const largest = largestDifference(picture.bytes, wanted);
            t.diagnostic(`JPEG ${picture.bytes.equals(wanted) ? 'byte-identical' : 'differs'}; largest channel ` +
              `difference ${largest}`);
            assert.ok(largest <= 4, `largest difference ${largest}`);
          } else {
            assert.ok(picture.bytes.equals(wanted), `${picture.name} differs from velorin-cli's`);
          }
          // The page to send: the written page with only its picture inlined.
          const type = picture.name.endsWith('.jpg') ? 'image/jpeg' : 'image/png';
          const written = fs.readFileSync(path.join(expected, own.name), 'utf8');
          assert.equal(own.bytes.toString('utf8'), written.replace(`src="${picture.name}"`,
            `src="data:${type};base64,${picture.bytes.toString('base64')}"`));
          if (c.options.width === 399)
            assert.equal(await page.$eval('#width', (e) => e.value), '400');
        } finally {
          await page.close();
          fs.rmSync(expected, { recursive: true, force: true });
        }
      });
    }

    test('the shown result reveals the hidden picture after CTRL+A and after a click', async (t) => {
      const { page } = await openSite(browser, server);
      try {
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        const frame = await generateResult(page);
        const plain = await measure(page, frame, W, H);
        await frame.click('p');               // beside the picture: the focus goes into the result
        await selectAll(page);
        const selected = await measure(page, frame, W, H);
        await frame.click('p');               // the selection goes away
        const again = await measure(page, frame, W, H);
        await frame.click('.stage img');
        const clicked = await measure(page, frame, W, H);
        for (const [name, r] of Object.entries({ plain, selected, again, clicked }))
          t.diagnostic(`${name}: hidden ${r.hidden.toFixed(3)} visible ${r.visible.toFixed(3)}`);
        for (const r of [plain, again]) assert.ok(r.visible > 0.9 && Math.abs(r.hidden) < 0.5);
        for (const r of [selected, clicked]) assert.ok(r.hidden >= 0.9 && Math.abs(r.visible) <= 0.3);
      } finally {
        await page.close();
      }
    });

    test('a mirage shows the visible picture on white and the hidden one on black after a click', async (t) => {
      const { page } = await openSite(browser, server);
      try {
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await setOptions(page, { format: 'mirage', colored: false });
        const frame = await generateResult(page);
        const white = await measure(page, frame, W, H);
        await frame.click('.stage img');
        const black = await measure(page, frame, W, H);
        t.diagnostic(`white: visible ${white.visible.toFixed(3)}; black: hidden ${black.hidden.toFixed(3)}`);
        assert.ok(white.visible > 0.95 && Math.abs(white.hidden) < 0.2);
        assert.ok(black.hidden > 0.95);
      } finally {
        await page.close();
      }
    });

    test('bad files: the message next to the picker, then a normal picture works', async (t) => {
      const bomb = greyPng(path.join(work, 'bomb-100000x100000.png'), 100000, 100000, zlib.deflateSync(Buffer.alloc(64)));
      const big = await bigGreyPng(path.join(work, 'grey-16384x16384.png'));
      const { page } = await openSite(browser, server);
      try {
        for (const [i, file] of [...CRASHERS, bomb, big].entries()) {
          const side = i % 2 ? 'invisible' : 'visible';
          const message = (await choose(page, side, file, 300000)).split('\n')[0];
          t.diagnostic(`${path.basename(file)}: ${JSON.stringify(message)}`);
          const desktop = cliDecodeMessage(file);
          if (/\.(wmf|emf)$/.test(file)) assert.notEqual(message, '', 'a metafile is refused with a message');
          else if (file === big && message === '') assert.equal(desktop, '', 'read where the desktop reads it');
          else if (file !== big) assert.equal(message, desktop);
          else assert.notEqual(message, '');
          if (message !== '') assert.equal(await page.$(`#picker-${side}.chosen`), null, 'a bad picture is not kept');
        }
        assert.equal(await choose(page, 'visible', visibleFile), '');
        assert.equal(await choose(page, 'invisible', hiddenFile), '');
        const frame = await generateResult(page);
        assert.ok((await measure(page, frame, W, H)).visible > 0.9);
      } finally {
        await page.close();
      }
    });

    test('with the network gone after loading it still works, and nothing but its own origin was asked', async () => {
      const local = await serve(WEB);
      const { page, asked } = await openSite(browser, local);
      try {
        await local.close();
        await page.setOfflineMode(true);
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await setOptions(page, { format: 'png', quality: 20 });
        const frame = await generateResult(page);
        await frame.click('.stage img');
        assert.ok((await measure(page, frame, W, H)).hidden >= 0.9);
        const foreign = [...asked, ...local.requests.map((u) => local.url + u.slice(1))]
          .filter((u) => !u.startsWith(local.url) && !/^(data|blob|about):/.test(u));
        assert.deepEqual(foreign, []);
      } finally {
        await page.setOfflineMode(false);
        await page.close();
      }
    });

    // A drop as the browser's own drag events carry it; a paste as a real
    // CTRL+V of a picture on the clipboard (headless Firefox's clipboard holds
    // text only, so there the picture is chosen with the input).
    test('a dropped and a pasted picture are chosen like a clicked one', async (t) => {
      const { page } = await openSite(browser, server);
      try {
        await page.evaluate((base64) => {
          const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const transfer = new DataTransfer();
          transfer.items.add(new File([data], 'dropped.png', { type: 'image/png' }));
          const drop = document.querySelector('#picker-invisible .drop');
          for (const type of ['dragenter', 'dragover', 'drop'])
            drop.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
        }, fs.readFileSync(hiddenFile).toString('base64'));
        await page.waitForFunction(() => document.querySelector('#invisible-size').textContent.startsWith('dropped.png'));
        if (browserName === 'chromium') {
          await browser.instance.defaultBrowserContext().overridePermissions(server.url.slice(0, -1),
            ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
          await page.click('h1');
          await page.evaluate(async (base64) => {
            const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
            await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob([data], { type: 'image/png' }) })]);
          }, fs.readFileSync(visibleFile).toString('base64'));
          await page.keyboard.down('Control');
          await page.keyboard.press('v');                  // the empty picker takes it
          await page.keyboard.up('Control');
          await page.waitForFunction(() => document.querySelector('#visible-size').textContent.endsWith('pixels'));
          assert.match(await page.$eval('#visible-size', (e) => e.textContent), new RegExp(`: ${W} × ${H} pixels$`));
        } else {
          t.diagnostic('paste not tried: no pictures on headless Firefox\'s clipboard');
          await choose(page, 'visible', visibleFile);
        }
        const frame = await generateResult(page);
        await frame.click('.stage img');
        assert.ok((await measure(page, frame, W, H)).hidden >= 0.9);
      } finally {
        await page.close();
      }
    });

    // Chromium runs no module and no worker of a page opened from a file;
    // Firefox does, and the page works there.
    test('opened from disk: works in Firefox, says what to do in Chromium', async () => {
      const page = await browser.instance.newPage();
      try {
        await page.goto(`file://${path.resolve(WEB, 'index.html')}`, { waitUntil: 'load' });
        if (browserName === 'chromium') {
          await page.waitForFunction(() => document.querySelector('#error-generate').textContent);
          assert.match(await page.$eval('#error-generate', (e) => e.textContent), /python3 -m http\.server/);
        } else {
          await page.waitForFunction(() => document.documentElement.dataset.engine, { timeout: 60000 });
          assert.equal(await page.evaluate(() => document.documentElement.dataset.engine), 'ready');
          await choose(page, 'visible', visibleFile);
          await choose(page, 'invisible', hiddenFile);
          await generateResult(page);
          const picture = await download(page, '#download-picture', downloads);
          const expected = tempDir('velorin-expected-');
          generate(expected, visibleFile, hiddenFile, []);
          assert.ok(picture.bytes.equals(fs.readFileSync(path.join(expected, 'invisible.png'))));
          fs.rmSync(expected, { recursive: true, force: true });
        }
      } finally {
        await page.close();
      }
    });

    test('the keyboard alone reaches and works every control', async () => {
      const { page } = await openSite(browser, server);
      try {
        const order = [];
        for (let i = 0; i < 9; ++i) {
          await page.keyboard.press('Tab');
          order.push(await page.evaluate(() => document.activeElement.id));
        }
        assert.deepEqual(order, ['visible', 'invisible', 'width', 'height', 'quality', 'format-png', 'colored',
          'greyscale', 'generate']);

        // The focus shows: the focused picker's box looks different.
        const drop = await page.$('#picker-visible .drop');
        await page.evaluate(() => document.activeElement.blur());
        const unfocused = await drop.screenshot();
        await page.keyboard.down('Shift');
        for (let i = 0; i < 8; ++i) await page.keyboard.press('Tab');
        await page.keyboard.up('Shift');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'visible');
        assert.ok(!unfocused.equals(await drop.screenshot()), 'the focused picker is marked');

        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await page.focus('#invisible');
        await page.keyboard.press('Tab');
        await selectAll(page);
        await page.keyboard.type('1500');             // clamped to 1000 on leaving the field
        await page.keyboard.press('Tab');
        assert.equal(await page.$eval('#width', (e) => e.value), '1000');
        await page.keyboard.press('ArrowDown');       // a step of 2
        assert.equal(await page.$eval('#height', (e) => e.value), '298');
        await page.keyboard.press('Tab');
        await page.keyboard.press('End');
        assert.equal(await page.$eval('#quality', (e) => e.value), '25');
        await page.keyboard.press('Tab');
        await page.keyboard.press('ArrowRight');      // PNG -> JPEG
        assert.ok(await page.$eval('#format-jpeg', (e) => e.checked));
        await page.keyboard.press('Tab');
        await page.keyboard.press(' ');
        assert.equal(await page.$eval('#colored', (e) => e.checked), false);
        await page.keyboard.press('Tab');
        await page.keyboard.press(' ');
        assert.equal(await page.$eval('#greyscale', (e) => e.checked), true);
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Done') ||
          document.querySelector('#error-generate').textContent, { timeout: 120000 });
        assert.equal(await page.$eval('#status', (e) => e.textContent), 'Done: 1000 × 298 pixels.');
        assert.equal(await page.$eval('#download-picture', (e) => e.download), 'invisible.jpg');
      } finally {
        await page.close();
      }
    });

    test('on a phone: no sideways scrolling, and a tap reveals', async () => {
      const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
      const { page } = await openSite(browser, server, phone);
      const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      try {
        assert.ok(await sideways() <= 0, 'the empty page fits');
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await typeInto(page, '#width', '1000');
        await typeInto(page, '#height', '800');
        const frame = await generateResult(page);
        assert.ok(await sideways() <= 0, 'the page with a 1000-pixel result fits');
        const image = await frame.$('.stage img');
        await image.scrollIntoView();
        const box = await image.boundingBox();
        const scroll = await page.evaluate(() => ({ x: window.scrollX, y: window.scrollY }));
        const at = { x: Math.max(box.x, 0) + 10, y: Math.max(box.y, 0) + 10 };
        const clip = { x: at.x + scroll.x, y: at.y + scroll.y, width: 200, height: 150 };
        const before = readPng(await page.screenshot({ clip }));
        await page.touchscreen.tap(at.x + 100, at.y + 75);
        await frame.waitForFunction(() => document.querySelector('input[type=checkbox]').checked);
        const after = readPng(await page.screenshot({ clip }));
        let changed = 0;
        for (let i = 0; i < before.data.length; i += 4)
          if (Math.abs(before.data[i] - after.data[i]) + Math.abs(before.data[i + 1] - after.data[i + 1]) > 30) ++changed;
        assert.ok(changed > before.data.length / 4 / 4, `${changed} pixels changed by the tap`);
      } finally {
        await page.close();
      }
    });
  });
}

after(() => fs.rmSync(work, { recursive: true, force: true }));
