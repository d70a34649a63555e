// SPDX-License-Identifier: GPL-2.0-or-later
// The page of the built web folder (VELORIN_WEB), served on 127.0.0.1 and
// driven in the installed Chromium and Firefox with real clicks, key presses
// and taps: what it makes is what velorin-cli makes, its result follows the
// settings and reveals the hidden picture, bad files are named next to their
// picker, and it keeps working without a network. Named so that `node --test
// tests/web/` (the module's tests) leaves it out: it needs the built web
// folder and the browsers; tests/web/page/run.sh runs it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import {
  BROWSERS, CLI, generate, launch, photoLike, readPng, selectAll, tempDir,
  writePng,
} from '../../pages/support.mjs';
import { serve } from './server.mjs';
import { cliName, correlations, download, generate as generateResult, testPictures } from './drive.mjs';

const WEB = process.env.VELORIN_WEB;
const DATA = path.resolve(import.meta.dirname, '../../data');
const { work, visible, hidden, visibleFile, hiddenFile } = testPictures('velorin-page-');
const W = visible.width, H = visible.height;

// --- driving the page ---------------------------------------------------------

async function openSite(browser, server, viewport = { width: 1280, height: 1000, deviceScaleFactor: 1 }) {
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

// Two sizes typed must both stay: the proportions are not kept then.
async function setOptions(page, { width, height, quality, format = 'png', colored = true, greyscale = false }) {
  if (width !== undefined && height !== undefined && await page.$eval('#keep-proportions', (e) => e.checked))
    await page.click('#keep-proportions');
  if (width !== undefined) await typeInto(page, '#width', String(width));
  if (height !== undefined) await typeInto(page, '#height', String(height));
  if (quality !== undefined) await setQuality(page, quality);
  await page.click(`#format-${format}`);
  if (await page.$eval('#colored', (e) => e.checked) !== colored) await page.click('#colored');
  if (await page.$eval('#greyscale', (e) => e.checked) !== greyscale) await page.click('#greyscale');
}

// The shown result's correlations with the two pictures.
const measure = (page, frame) => correlations(page, frame, { hidden, visible });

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

// The result is there for the current settings, its downloads ready.
async function waitDone(page) {
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Done') ||
    document.querySelector('#error-generate').textContent, { timeout: 120000 });
  assert.equal(await page.$eval('#error-generate', (e) => e.textContent), '');
}

// The downloads against velorin-cli's files for the same pictures and arguments.
async function assertDownloadsAreCli(page, downloads, vFile, hFile, args) {
  const expected = tempDir('velorin-expected-');
  try {
    generate(expected, vFile, hFile, args);
    const picture = await download(page, '#download-picture', downloads);
    const own = await download(page, '#download-page', downloads);
    const wanted = fs.readFileSync(path.join(expected, cliName(picture.name)));
    assert.ok(picture.bytes.equals(wanted), `${picture.name} differs from velorin-cli's ${cliName(picture.name)}`);
    const written = fs.readFileSync(path.join(expected, cliName(own.name)), 'utf8');
    assert.equal(own.bytes.toString('utf8'), written.replace(`src="${cliName(picture.name)}"`,
      `src="data:image/png;base64,${picture.bytes.toString('base64')}"`));
    return picture;
  } finally {
    fs.rmSync(expected, { recursive: true, force: true });
  }
}

// Luminance spread of a screenshot region: what dimming a picture lowers.
async function spread(page, selector) {
  const box = await (await page.$(selector)).boundingBox();
  const shot = readPng(await page.screenshot({ clip: { x: box.x, y: box.y, width: Math.min(box.width, 300), height: Math.min(box.height, 200) } }));
  const values = [];
  for (let i = 0; i < shot.data.length; i += 4) values.push(0.3 * shot.data[i] + 0.59 * shot.data[i + 1] + 0.11 * shot.data[i + 2]);
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return Math.sqrt(values.reduce((a, b) => a + (b - mean) ** 2, 0) / values.length);
}

// WCAG contrast of two CSS colours rgb(...) as the browser resolves them.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, b2] = css.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b2;
  };
  const [l1, l2] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (l1 + 0.05) / (l2 + 0.05);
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

// A valid grey picture of side x side in a few hundred kilobytes: at 16384 a
// gigabyte on the desktop, more than a browser's WebAssembly memory may hold.
function bigGreyPng(file, side = 16384) {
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
    options: {}, args: ['--keep-proportions'] },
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
          const base = path.basename(vFile).replace(/\.[^.]*$/, '');
          const kind = c.options.format === 'mirage' ? 'mirage' : 'hidden';
          assert.equal(picture.name, `${base}-${kind}.${c.options.format === 'jpeg' ? 'jpg' : 'png'}`);
          assert.equal(own.name, `${base}-${c.options.format === 'mirage' ? 'mirage' : 'reveal'}.html`);
          const wanted = fs.readFileSync(path.join(expected, cliName(picture.name)));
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
          const written = fs.readFileSync(path.join(expected, cliName(own.name)), 'utf8');
          assert.equal(own.bytes.toString('utf8'), written.replace(`src="${cliName(picture.name)}"`,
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
        const plain = await measure(page, frame);
        await frame.click('p');               // beside the picture: the focus goes into the result
        await selectAll(page);
        const selected = await measure(page, frame);
        await frame.click('p');               // the selection goes away
        const again = await measure(page, frame);
        await frame.click('.stage img');
        const clicked = await measure(page, frame);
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
        const white = await measure(page, frame);
        await frame.click('.stage img');
        const black = await measure(page, frame);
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
        assert.ok((await measure(page, frame)).visible > 0.9);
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
        assert.ok((await measure(page, frame)).hidden >= 0.9);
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
          assert.match(await page.$eval('#visible-size', (e) => e.textContent), new RegExp(`: PNG, ${W} × ${H} pixels$`));
        } else {
          t.diagnostic('paste not tried: no pictures on headless Firefox\'s clipboard');
          await choose(page, 'visible', visibleFile);
        }
        const frame = await generateResult(page);
        await frame.click('.stage img');
        assert.ok((await measure(page, frame)).hidden >= 0.9);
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
          assert.equal(picture.name, 'visible-hidden.png');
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
        for (let i = 0; i < 12; ++i) {
          await page.keyboard.press('Tab');
          order.push(await page.evaluate(() => document.activeElement.id));
        }
        assert.deepEqual(order, ['language', 'example', 'visible', 'invisible', 'width', 'height', 'keep-proportions', 'quality', 'format-png',
          'colored', 'greyscale', 'generate']);

        // The focus shows: the focused picker's box looks different.
        const drop = await page.$('#picker-visible .drop');
        await page.evaluate(() => document.activeElement.blur());
        const unfocused = await drop.screenshot();
        await page.keyboard.down('Shift');
        for (let i = 0; i < 9; ++i) await page.keyboard.press('Tab');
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
        assert.equal(await page.$eval('#height', (e) => e.value), '750'); // in the picture's proportions
        await page.keyboard.press('Tab');
        await page.keyboard.press(' ');               // the proportions no longer kept
        assert.equal(await page.$eval('#keep-proportions', (e) => e.checked), false);
        await page.keyboard.down('Shift');
        await page.keyboard.press('Tab');
        await page.keyboard.up('Shift');
        await selectAll(page);
        await page.keyboard.type('300');
        await page.keyboard.press('ArrowDown');       // a step of 2
        assert.equal(await page.$eval('#height', (e) => e.value), '298');
        assert.equal(await page.$eval('#width', (e) => e.value), '1000');
        await page.keyboard.press('Tab');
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
        assert.equal(await page.$eval('#download-picture', (e) => e.download), 'visible-hidden.jpg');
      } finally {
        await page.close();
      }
    });

    test('the result follows the settings: proportions kept, a slider step without Generate, velorin-cli\'s files', async (t) => {
      const wide = path.join(work, 'wide.png');
      writePng(wide, photoLike(1200, 643));
      const { page } = await openSite(browser, server);
      try {
        await page.evaluate(() => {
          window.seen = { clicks: 0, stale: 0, results: [] };
          document.querySelector('#generate').addEventListener('click', () => ++window.seen.clicks);
          document.addEventListener('velorin:stale', () => ++window.seen.stale);
          document.addEventListener('velorin:result', (e) => {
            window.seen.results.push(e.detail.files.map((f) => f.name));
            window.lastFiles = e.detail.files;
          });
        });
        assert.equal(await choose(page, 'visible', wide), '');
        assert.deepEqual(await page.$$eval('#width, #height', (e) => e.map((f) => f.value)), ['1000', '536']);
        assert.equal(await choose(page, 'invisible', hiddenFile), '');
        await waitDone(page);
        await assertDownloadsAreCli(page, downloads, wide, hiddenFile, ['--keep-proportions']);

        await page.evaluate(() => { document.querySelector('#result').contentDocument.body.dataset.before = 'step'; });
        await page.focus('#quality');
        await page.keyboard.press('ArrowRight');
        assert.equal(await page.$eval('#quality-value', (e) => e.textContent), '13');
        await page.waitForFunction(() => document.querySelector('#status').textContent === 'Done: 1000 × 536 pixels.' &&
          !document.querySelector('#result-section').classList.contains('stale'), { timeout: 120000 });
        await assertDownloadsAreCli(page, downloads, wide, hiddenFile, ['--keep-proportions', '--quality', '13']);
        // The step kept the shown page (a reveal in progress stays) and
        // changed it into the downloaded one: its colours, and its picture's
        // pixels.
        const shown = await page.evaluate(async () => {
          const frame = document.querySelector('#result').contentDocument;
          const image = frame.querySelector('.stage img');
          await image.decode();
          const [picture, page] = window.lastFiles;
          const styles = [...(await page.blob.text()).matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)].map((m) => m[1]);
          const pixels = (source) => {
            const canvas = new OffscreenCanvas(image.naturalWidth, image.naturalHeight);
            const context = canvas.getContext('2d');
            context.drawImage(source, 0, 0);
            return context.getImageData(0, 0, canvas.width, canvas.height).data;
          };
          const [a, b] = [pixels(image), pixels(await createImageBitmap(picture.blob))];
          let differ = a.length !== b.length;
          for (let i = 0; !differ && i < a.length; i++) differ = a[i] !== b[i];
          return { kept: frame.body.dataset.before === 'step', sameStyles: JSON.stringify(styles) ===
            JSON.stringify([...frame.querySelectorAll('style')].map((e) => e.textContent)), samePixels: !differ };
        });
        assert.deepEqual(shown, { kept: true, sameStyles: true, samePixels: true });
        const seen = await page.evaluate(() => window.seen);
        t.diagnostic(JSON.stringify(seen));
        assert.equal(seen.clicks, 0, 'Generate was not pressed');
        assert.ok(seen.stale >= 1);
        assert.deepEqual(seen.results.at(-1), ['wide-hidden.png', 'wide-reveal.html']);

        // A width typed: the height follows the picture's proportions.
        await typeInto(page, '#width', '500');
        assert.equal(await page.$eval('#height', (e) => e.value), '268');
        await waitDone(page);
        await page.waitForFunction(() => document.querySelector('#status').textContent === 'Done: 500 × 268 pixels.',
          { timeout: 120000 });
      } finally {
        await page.close();
      }
    });

    test('a large picture: the result out of date while it is read, Generate waits, then a fresh engine', async (t) => {
      const big = await bigGreyPng(path.join(work, 'big.png'), 9000);
      const { page } = await openSite(browser, server);
      try {
        await page.evaluate(() => {
          window.stale = 0;
          document.addEventListener('velorin:stale', () => ++window.stale);
        });
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await waitDone(page);
        const fresh = await spread(page, '.frame-box');

        await (await page.$('#visible')).uploadFile(big);
        await page.waitForFunction(() => document.querySelector('#visible-size').textContent.startsWith('Reading'));
        const state = () => page.evaluate(() => ({
          stale: document.querySelector('#result-section').classList.contains('stale'),
          links: [...document.querySelectorAll('.downloads a')].map((a) => [a.getAttribute('aria-disabled'), a.hasAttribute('href')]),
        }));
        assert.deepEqual(await state(), { stale: true, links: [['true', false], ['true', false]] });
        // Dimmed once the new result is slow to come (a quick one never flickers).
        await page.waitForFunction(() => document.querySelector('#result-section').classList.contains('slow'));
        const dimmed = await spread(page, '.frame-box');
        t.diagnostic(`luminance spread ${fresh.toFixed(1)} fresh, ${dimmed.toFixed(1)} out of date`);
        assert.ok(dimmed < 0.7 * fresh, 'the out-of-date result is dimmed');
        assert.equal(await page.evaluate(() => window.stale), 1);

        await page.click('#generate');
        const words = await page.$$eval('.error, #status', (e) => e.map((x) => x.textContent).join('\n'));
        assert.doesNotMatch(words, /Choose the/);
        assert.match(await page.$eval('#status', (e) => e.textContent), /^Waiting for the pictures/);

        await waitDone(page);
        assert.equal(await page.$eval('#status', (e) => e.textContent), 'Done: 800 × 800 pixels.');
        assert.deepEqual(await state(), { stale: false, links: [[null, true], [null, true]] });
        assert.equal(await page.$eval('#download-picture', (e) => e.download), 'big-hidden.png');
        const large = Number(await page.evaluate(() => document.documentElement.dataset.engineMemory));
        assert.ok(large > 256 * 2 ** 20, `engine memory ${large}`);

        await choose(page, 'visible', visibleFile);
        await page.waitForFunction(() => Number(document.documentElement.dataset.engineMemory) < 100 * 2 ** 20,
          { timeout: 120000 });
        const small = Number(await page.evaluate(() => document.documentElement.dataset.engineMemory));
        t.diagnostic(`engine memory ${(large / 2 ** 20).toFixed(0)} MiB after the large picture, ${(small / 2 ** 20).toFixed(0)} MiB after`);
        await waitDone(page);
        await assertDownloadsAreCli(page, downloads, visibleFile, hiddenFile, []);
      } finally {
        await page.close();
      }
    });

    test('a second choice in a picker ends the read in flight', async (t) => {
      const big = await bigGreyPng(path.join(work, 'slow.png'), 9000);
      const again = path.join(work, 'slow-again.png'); // a file chosen twice in a row changes nothing
      fs.copyFileSync(big, again);
      const { page } = await openSite(browser, server);
      try {
        const started = Date.now();
        assert.equal(await choose(page, 'visible', big), '');
        const alone = Date.now() - started;
        await page.waitForFunction(() => document.documentElement.dataset.engines === '2');

        await page.evaluate(() => {
          window.log = { engines: [], sizes: [] };
          new MutationObserver(() => window.log.engines.push(Number(document.documentElement.dataset.engines)))
            .observe(document.documentElement, { attributeFilter: ['data-engines'] });
          new MutationObserver(() => window.log.sizes.push(document.querySelector('#visible-size').textContent))
            .observe(document.querySelector('#visible-size'), { childList: true, characterData: true, subtree: true });
        });
        await (await page.$('#visible')).uploadFile(again);
        await page.waitForFunction(() => document.querySelector('#visible-size').textContent.startsWith('Reading'));
        const second = Date.now();
        await (await page.$('#visible')).uploadFile(visibleFile);
        await page.waitForFunction(() => document.querySelector('#visible-size').textContent.endsWith('pixels') &&
          document.documentElement.dataset.engines === '2', { timeout: 120000 });
        const done = Date.now() - second;
        const log = await page.evaluate(() => window.log);
        t.diagnostic(`alone ${alone} ms; the second choice done ${done} ms after it; engines ${log.engines.join(' ')}`);
        assert.equal(log.sizes.at(-1), `visible.png: PNG, ${W} × ${H} pixels`);
        assert.ok(!log.sizes.some((s) => s.startsWith('slow-again.png:')), 'the first choice never shows');
        // Never the first read's engine beside the second's, and no reserve
        // starting while a picture is read (it would take the read's CPU).
        assert.ok(Math.max(...log.engines) <= 2, `engines ${log.engines.join(' ')}`);
        assert.ok(done < alone, 'the first read did not hold up the second');
      } finally {
        await page.close();
      }
    });

    test('pictures by signature, what the pickers take, and pictures handed over by events', async () => {
      const disguised = path.join(work, 'peacock.png');
      fs.copyFileSync(path.join(DATA, 'jpeg/wuffs/peacock.s2x2-420.jpeg'), disguised);
      const asJpeg = path.join(work, 'peacock.jpg');
      fs.copyFileSync(disguised, asJpeg);
      const { page } = await openSite(browser, server);
      try {
        const accept = (await page.$eval('#visible', (e) => e.accept)).split(',');
        for (const wanted of ['.jpg', '.png', '.gif', '.tif', '.bmp', '.ico', '.pcx', '.tga', '.webp', '.heic', 'image/jpeg'])
          assert.ok(accept.includes(wanted), wanted);
        assert.ok(!accept.some((a) => /wmf|emf|\*/.test(a)), accept.join(','));
        // AVIF only where the engine was built with libavif.
        const avif = (await import(path.join(WEB, 'velorin.js'))).readableFormats;
        const readsAvif = (await avif()).some((f) => f.name === 'AVIF');
        assert.equal(accept.includes('.avif'), readsAvif);
        assert.equal(await page.$eval('#formats', (e) => e.textContent),
          `Velorin reads JPEG, PNG, GIF, TIFF, BMP, ICO, PCX, TGA, WebP, ${readsAvif ? 'AVIF, ' : ''}and HEIF.`);

        assert.equal(await choose(page, 'visible', disguised), '');
        assert.equal(await page.$eval('#visible-size', (e) => e.textContent), 'peacock.png: JPEG, 100 × 75 pixels');
        // The hidden picture from another part of the page.
        await page.evaluate(async (base64) => {
          window.results = [];
          document.addEventListener('velorin:result', (e) => window.results.push(e.detail));
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          document.dispatchEvent(new CustomEvent('velorin:choose',
            { detail: { side: 'invisible', file: new File([bytes], 'handed.png', { type: 'image/png' }) } }));
        }, fs.readFileSync(hiddenFile).toString('base64'));
        await waitDone(page);
        assert.match(await page.$eval('#invisible-size', (e) => e.textContent), /^handed\.png: PNG/);
        const picture = await assertDownloadsAreCli(page, downloads, asJpeg, hiddenFile, ['--keep-proportions']);
        const handed = await page.evaluate(async () => {
          const { files, format } = window.results.at(-1);
          const first = new Uint8Array(await files[0].blob.arrayBuffer());
          return { format, names: files.map((f) => f.name), types: files.map((f) => f.type), first: btoa(String.fromCharCode(...first)) };
        });
        assert.deepEqual([handed.format, handed.names, handed.types],
          ['png', ['peacock-hidden.png', 'peacock-reveal.html'], ['image/png', 'text/html']]);
        assert.ok(Buffer.from(handed.first, 'base64').equals(picture.bytes), 'the event hands over the downloaded picture');
      } finally {
        await page.close();
      }
    });

    test('on a laptop: Generate in sight, borders and the busy button at 3:1 or more, the keys named', async (t) => {
      const { page } = await openSite(browser, server, { width: 1280, height: 800, deviceScaleFactor: 1 });
      try {
        const bottom = await page.$eval('#generate', (e) => e.getBoundingClientRect().bottom);
        t.diagnostic(`Generate ends ${bottom.toFixed(0)} pixels from the top`);
        assert.ok(bottom <= 800, 'Generate in sight');
        assert.match(await page.$eval('#picker-visible .placeholder', (e) => e.textContent), /^Click to choose/);
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await waitDone(page);
        assert.match(await page.$eval('#result-hint', (e) => e.textContent), /press CTRL\+A/);
        await page.evaluate(() => {
          document.querySelector('#generate').setAttribute('aria-disabled', 'true'); // as while busy
          document.querySelector('#download-page').setAttribute('aria-disabled', 'true');
        });
        const colours = await page.evaluate(() => {
          const style = (selector) => getComputedStyle(document.querySelector(selector));
          const page = getComputedStyle(document.body).backgroundColor;
          return {
            page,
            panel: style('.drop').backgroundColor,
            borders: Object.fromEntries(['.drop', 'fieldset', '#width', '.frame-box', '#download-page']
              .map((s) => [s, style(s).borderTopColor])),
            busy: style('#generate').backgroundColor,
            busyText: style('#generate').color,
          };
        });
        const measured = [];
        for (const [selector, colour] of Object.entries(colours.borders)) {
          const against = selector === '.drop' ? [colours.page, colours.panel] : [colours.page];
          for (const background of against) measured.push([selector, contrast(colour, background)]);
        }
        measured.push(['busy button', contrast(colours.busy, colours.page)], ['busy text', contrast(colours.busy, colours.busyText)]);
        t.diagnostic(measured.map(([what, ratio]) => `${what} ${ratio.toFixed(2)}:1`).join(', '));
        for (const [what, ratio] of measured) assert.ok(ratio >= 3, `${what}: ${ratio.toFixed(2)}:1`);
      } finally {
        await page.close();
      }
    });

    test('on a phone: no sideways scrolling, the page says tap, and a tap reveals', async (t) => {
      const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
      const { page } = await openSite(browser, server, phone);
      const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      try {
        assert.ok(await sideways() <= 0, 'the empty page fits');
        const touch = await page.evaluate(() => matchMedia('(hover: none) and (pointer: coarse)').matches);
        t.diagnostic(`a touch screen to the page: ${touch}`);
        if (browserName === 'chromium') assert.ok(touch, 'Chromium emulates a touch screen');
        if (touch) assert.equal(await page.$eval('#picker-visible .placeholder', (e) => e.textContent), 'Tap to choose a picture');
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await typeInto(page, '#width', '1000');
        await typeInto(page, '#height', '800');
        const frame = await generateResult(page);
        assert.ok(await sideways() <= 0, 'the page with a 1000-pixel result fits');
        if (touch) assert.match(await page.$eval('#result-hint', (e) => e.textContent), /Tap the picture/);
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
