// SPDX-License-Identifier: GPL-2.0-or-later
// Shared pieces of the page tests: test pictures, running velorin-cli, the
// installed browsers (never downloaded ones) and measuring screenshots.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PNG } from 'pngjs';
import puppeteer from 'puppeteer-core';

export const CLI = process.env.VELORIN_CLI;
// Both browsers unless the run names one.
export const BROWSERS = process.env.VELORIN_BROWSER ? [process.env.VELORIN_BROWSER] : ['chromium', 'firefox'];

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Pictures as {width, height, data: RGBA bytes, top row first}.
export function makePicture(width, height, pixel) {
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const [r, g, b] = pixel(x, y);
      data.set([r, g, b, 255], 4 * (y * width + x));
    }
  return { width, height, data };
}

export function writePng(file, picture) {
  const png = new PNG({ width: picture.width, height: picture.height });
  picture.data.copy(png.data);
  fs.writeFileSync(file, PNG.sync.write(png));
}

export function readPng(bytes) {
  const png = PNG.sync.read(bytes);
  return { width: png.width, height: png.height, data: png.data };
}

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));

// Photo-like: a sky and ground with soft shapes, texture and colour.
export function photoLike(width, height) {
  return makePicture(width, height, (x, y) => {
    const u = x / width, v = y / height;
    const hill = v > 0.55 + 0.1 * Math.sin(6 * u);
    const sun = Math.hypot(u - 0.75, v - 0.25) < 0.12;
    const texture = 18 * Math.sin(x * 0.37) * Math.cos(y * 0.29);
    if (sun) return [clamp(240 + texture / 3), clamp(210 + texture / 3), 80];
    if (hill) return [clamp(60 + 80 * u + texture), clamp(120 + 60 * (1 - v) + texture), clamp(40 + texture)];
    return [clamp(90 + 60 * v + texture / 2), clamp(140 + 50 * v + texture / 2), clamp(220 - 40 * v)];
  });
}

// Photo-like, twice as colourful and with a camera's colour noise (each
// channel its own, the same every run): the colour that a JPEG's 2 x 2
// subsampling spreads from the visible-carrying pixels onto the
// hidden-carrying ones.
export function noisyPhoto(width, height) {
  const picture = photoLike(width, height);
  let seed = 12345;
  const noise = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return (seed / 2147483648 - 0.5) * 80;
  };
  const data = picture.data;
  for (let i = 0; i < data.length; i += 4) {
    const grey = (data[i] + data[i + 1] + data[i + 2]) / 3;
    for (let k = 0; k < 3; ++k) data[i + k] = clamp(grey + 2 * (data[i + k] - grey) + noise());
  }
  return picture;
}

// A real camera picture from tests/data (foliage, cloud and rock), 320 x 240.
export function fjordPhoto() {
  return readPng(fs.readFileSync(new URL('../data/photo/fjord.png', import.meta.url)));
}

// A bold shape: a thick dark ring with a bar through it on white.
export function boldShape(width, height) {
  return makePicture(width, height, (x, y) => {
    const d = Math.hypot(x - width / 2, y - height / 2);
    const ring = d > height * 0.22 && d < height * 0.4;
    const bar = Math.abs(y - x * (height / width)) < height * 0.06;
    return ring || bar ? [20, 30, 40] : [250, 250, 250];
  });
}

export function generate(dir, visibleFile, invisibleFile, options) {
  const args = ['generate', '--visible', visibleFile, '--invisible', invisibleFile, '--out-dir', dir, ...options];
  return execFileSync(CLI, args, { encoding: 'utf8' });
}

// The test pictures (a photo-like picture and a bold shape unless given) in a
// fresh folder, and a run of velorin-cli for each option set (set.args) into
// a folder of its own (set.dir), what it printed kept as set.printed.
export function prepareRuns(prefix, width, height, sets, commonArgs = [], pictures = {}) {
  const work = tempDir(prefix);
  const run = { work, visible: pictures.visible ?? photoLike(width, height),
    hidden: pictures.hidden ?? boldShape(width, height) };
  run.visibleFile = path.join(work, 'visible.png');
  run.hiddenFile = path.join(work, 'hidden.png');
  writePng(run.visibleFile, run.visible);
  writePng(run.hiddenFile, run.hidden);
  for (const set of sets) {
    set.dir = path.join(work, set.name.replace(/[^a-z0-9]+/gi, '-'));
    fs.mkdirSync(set.dir);
    set.printed = generate(set.dir, run.visibleFile, run.hiddenFile,
      ['--width', String(width), '--height', String(height), ...commonArgs, ...set.args]);
  }
  return run;
}

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic'];

// downloadDir: where a clicked download link saves its file, without asking.
// languages: the browser's languages (navigator.languages), e.g. ['zh-CN', 'zh'].
// touch: a touch screen (a coarse pointer that cannot hover) for the pages'
// media queries; Chromium emulates one per page (touchViewport), Firefox
// takes it from its pointer settings.
export async function launch(browser, { downloadDir, touch = false, languages } = {}) {
  const userDataDir = tempDir(`velorin-${browser}-`);
  const options = browser === 'firefox'
    ? { browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true, userDataDir }
    : { browser: 'chrome', executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, userDataDir };
  if (languages && browser === 'firefox') options.extraPrefsFirefox = { 'intl.accept_languages': languages.join(', ') };
  else if (languages) options.args = [...options.args, `--lang=${languages[0]}`, `--accept-lang=${languages.join(',')}`];
  if (touch && browser === 'firefox')
    options.extraPrefsFirefox = { ...options.extraPrefsFirefox, 'ui.primaryPointerCapabilities': 1, 'ui.allPointerCapabilities': 1 };  // coarse only
  if (downloadDir && browser === 'firefox')
    options.extraPrefsFirefox = { ...options.extraPrefsFirefox,
      'browser.download.folderList': 2, 'browser.download.dir': downloadDir, 'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false, 'browser.download.start_downloads_in_tmp_dir': false,
      'browser.helperApps.neverAsk.saveToDisk': 'image/png,image/jpeg,text/html',
    };
  else if (downloadDir) options.downloadBehavior = { policy: 'allow', downloadPath: downloadDir };
  const instance = await puppeteer.launch(options);
  // Waits with no timeout of their own (navigations, selectors) get as long
  // as the others: on a loaded machine 30 s was not always enough.
  const newPage = instance.newPage.bind(instance);
  instance.newPage = async (...args) => {
    const page = await newPage(...args);
    page.setDefaultTimeout(120000);
    return page;
  };
  return {
    instance,
    // What a page's viewport adds to be on this browser's touch screen.
    touchViewport: touch && browser === 'chromium' ? { isMobile: true, hasTouch: true } : {},
    async close() {
      await instance.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

export async function openPage(browser, file, scale) {
  const page = await browser.instance.newPage();
  await page.setViewport({ width: 1100, height: 900, deviceScaleFactor: scale, ...browser.touchViewport });
  await page.goto('file://' + file, { waitUntil: 'load' });
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  return page;
}

// The picture's region of a screenshot, one sample per picture pixel (the
// centre of its device pixels).
export async function pictureRegion(page, selector, width, height, scale) {
  const box = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + window.scrollX, y: r.top + window.scrollY };
  });
  const shot = readPng(await page.screenshot({ clip: { x: box.x, y: box.y, width, height } }));
  const out = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const sx = Math.min(shot.width - 1, Math.floor((x + 0.5) * scale));
      const sy = Math.min(shot.height - 1, Math.floor((y + 0.5) * scale));
      shot.data.copy(out, 4 * (y * width + x), 4 * (sy * shot.width + sx), 4 * (sy * shot.width + sx) + 4);
    }
  return { width, height, data: out };
}

export async function selectAll(page) {
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
}

// Luminance averaged over 2 x 2 blocks (what the eye integrates over the
// checkerboard), leaving out the caption band's blocks.
export function blockLuminance(picture) {
  const values = [];
  for (let y = 0; y + 1 < picture.height; y += 2)
    for (let x = 0; x + 1 < picture.width; x += 2) {
      if (y + 1 >= 7 && y <= 26 && x + 1 >= 25 && x <= 180) continue;
      let sum = 0;
      for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
        const i = 4 * ((y + dy) * picture.width + x + dx);
        sum += 0.299 * picture.data[i] + 0.587 * picture.data[i + 1] + 0.114 * picture.data[i + 2];
      }
      values.push(sum / 4);
    }
  return values;
}

export function correlation(a, b) {
  const n = a.length;
  let ma = 0, mb = 0;
  for (let i = 0; i < n; ++i) { ma += a[i]; mb += b[i]; }
  ma /= n; mb /= n;
  let sab = 0, saa = 0, sbb = 0;
  for (let i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) ** 2;
    sbb += (b[i] - mb) ** 2;
  }
  return saa === 0 || sbb === 0 ? 0 : sab / Math.sqrt(saa * sbb);
}

export function samePixels(a, b) {
  let differing = 0;
  for (let i = 0; i < a.data.length; i += 4)
    if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2]) ++differing;
  return differing;
}
