// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark (not a test): the page with two 4000 x 3000 JPEG photos in the
// installed headless Chromium and Firefox, against the native programs on
// the same machine in the same run. Measured, each as the median of --runs:
//
//   choose    a photo chosen in a picker, to its preview shown
//             (against the native decode of it: djpeg, the libjpeg-turbo
//             velorin-cli links, into nothing);
//   first     both photos chosen at once, to the first result shown;
//   generate  Generate pressed after a new width was put in its field (both
//             pictures resampled again), to the result shown
//             (against velorin-cli generate of the two photos);
//   quality   a step of the quality slider, to the new result shown (the
//             first step after Generate, and four more steps, each once the
//             last one's files are there), and to its downloads ready;
//
// "shown" is the result's picture decoded in its frame (the reveal page
// with it) and painted. The machine's load (other work on it) goes into
// every figure alike; it is printed beside them.
//
//   node bench/web/page.mjs [--runs N] [--browser chromium|firefox]
//
// VELORIN_CLI (default build/cli/velorin-cli) and VELORIN_WEB (default
// build-web/web) say where the two builds are.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { makePhotos } from './photo-files.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const CLI = process.env.VELORIN_CLI || join(ROOT, 'build/cli/velorin-cli');
const WEB = process.env.VELORIN_WEB || join(ROOT, 'build-web/web');
const args = process.argv.slice(2);
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const RUNS = Number(option('--runs')) || 5;
const BROWSERS = option('--browser') ? [option('--browser')] : ['chromium', 'firefox'];
const STEPS = 5; // slider steps a run
const trace = (...what) => { if (args.includes('--trace')) console.error(...what); };

const { launch } = await import(pathToFileURL(join(ROOT, 'tests/pages/support.mjs')).href);
const { serve } = await import(pathToFileURL(join(ROOT, 'tests/web/page/server.mjs')).href);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
function line(label, times, native) {
  if (!times.length) return;
  const ratio = native ? `  ${(median(times) / native).toFixed(2)} x native` : '';
  console.log(`  ${label.padEnd(34)} median ${median(times).toFixed(0).padStart(5)} ms${ratio}   (${times.map((t) => t.toFixed(0)).join(', ')})`);
}
function timed(run) {
  const start = process.hrtime.bigint();
  run();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// In the page: when the result frame next shows a picture painted, after `since`.
const WATCH = `
  // A measurement that never ends is reported as NaN, not waited for.
  const within = (promise) => Promise.race([promise, new Promise((r) => setTimeout(() => r(NaN), 120000))]);
  window.benchShown = (since) => within(new Promise((resolve) => {
    const frame = document.querySelector('#result');
    const look = () => {
      const image = frame.contentDocument?.querySelector('.stage img');
      if (!image || !image.complete || !image.naturalWidth || image.src === window.benchLastSrc) {
        requestAnimationFrame(look);
        return;
      }
      window.benchLastSrc = image.src;
      image.decode().catch(() => {}).then(() =>
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - since))));
    };
    look();
  }));
  window.benchFiles = (since) => within(new Promise((resolve) => {
    const listener = () => { document.removeEventListener('velorin:result', listener); resolve(performance.now() - since); };
    document.addEventListener('velorin:result', listener);
  }));
  window.benchPreview = (side) => within(new Promise((resolve) => {
    const input = document.querySelector('#' + side);
    const canvas = document.querySelector('#picker-' + side + ' .preview');
    const size = document.querySelector('#' + side + '-size');
    let since = 0;
    input.addEventListener('change', () => { since = performance.now(); }, { once: true });
    const observer = new MutationObserver(() => {
      if (since && !canvas.hidden && size.textContent.endsWith('pixels')) {
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - since)));
      }
    });
    observer.observe(size, { childList: true, characterData: true, subtree: true });
  }));`;

async function openPage(browser, server) {
  const page = await browser.instance.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.waitForFunction(() => document.documentElement.dataset.engine, { timeout: 120000 });
  await page.evaluate(WATCH);
  // A person takes a moment to choose a picture: the page settles first.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  return page;
}

async function bench(browserName, files, native) {
  const browser = await launch(browserName);
  const server = await serve(WEB);
  const times = { choose: [], first: [], generate: [], firstQuality: [], quality: [], qualityFiles: [] };
  try {
    for (let run = 0; run < RUNS; run++) {
      const page = await openPage(browser, server);
      try {
        await measureOnce(page, run, files, times);
      } catch (error) {
        console.error(`${browserName}, run ${run + 1}: ${error.message}`);
      } finally {
        await page.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(`${browserName} (load ${load()}):`);
  line('choose a photo to its preview', times.choose, native.decode);
  line('both chosen to the first result', times.first, native.generate);
  line('Generate (new size) to the result', times.generate, native.generate);
  line('first quality step to the result', times.firstQuality);
  line('next quality steps to the result', times.quality);
  line('quality step to its downloads', times.qualityFiles);
}

// Each measurement's listener is in place (awaited) before the action it
// times: window.benchPending holds what it will report.
async function measureOnce(page, run, files, times) {
  const pending = () => page.evaluate(() => window.benchPending);
  // One photo into an empty page: to its preview.
  await page.evaluate(() => { window.benchPending = window.benchPreview('visible'); });
  await (await page.$('#visible')).uploadFile(files[0]);
  trace('choose');
  times.choose.push(await pending());
  // The other photo: the first result, from the choice.
  await page.evaluate(() => {
    const input = document.querySelector('#invisible');
    window.benchPending = new Promise((resolve) =>
      input.addEventListener('change', () => resolve(window.benchShown(performance.now())), { once: true }));
  });
  await (await page.$('#invisible')).uploadFile(files[1]);
  trace('first');
  times.first.push(await pending());
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Done'), { timeout: 120000 });
  // A new width in its field (set without an event, so that nothing is made
  // before the click), then Generate.
  await page.$eval('#width', (field, width) => { field.value = String(width); }, 900 - 2 * run);
  await page.evaluate(() => {
    window.benchPending = new Promise((resolve) => document.querySelector('#generate').addEventListener('click',
      () => resolve(window.benchShown(performance.now())), { once: true, capture: true }));
  });
  await page.click('#generate');
  trace('generate');
  times.generate.push(await pending());
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('Done'), { timeout: 120000 });
  // Steps of the slider by its arrow key, each when the last one's files are
  // there: the first step after the pictures, then steps as a slider is used.
  await page.focus('#quality');
  for (let step = 0; step < STEPS; step++) {
    await page.evaluate(() => {
      window.benchPending = new Promise((resolve) => document.querySelector('#quality').addEventListener('input', () => {
        const since = performance.now();
        Promise.all([window.benchShown(since), window.benchFiles(since)]).then(resolve);
      }, { once: true, capture: true }));
    });
    await page.keyboard.press('ArrowRight');
    trace('step');
    const [shown, ready] = await pending();
    (step ? times.quality : times.firstQuality).push(shown);
    times.qualityFiles.push(ready);
  }
}

const work = mkdtempSync(join(tmpdir(), 'velorin-bench-page-'));
try {
  const names = makePhotos(work);
  const files = names.map((name) => join(work, name));
  mkdirSync(join(work, 'out'));
  const decode = [], cliDecode = [], generate = [];
  for (let i = 0; i < Math.max(RUNS, 5); i++) {
    decode.push(timed(() => execFileSync('djpeg', ['-outfile', '/dev/null', files[0]])));
    cliDecode.push(timed(() => execFileSync(CLI, ['decode', files[0], join(work, 'out', 'decoded.png')])));
    generate.push(timed(() => {
      const run = spawnSync(CLI, ['generate', '--visible', files[0], '--invisible', files[1], '--width', '1000',
        '--height', '750', '--out-dir', join(work, 'out')]);
      if (run.status !== 0) throw new Error(`velorin-cli: ${run.stderr}`);
    }));
  }
  console.log(`two 4000 x 3000 JPEG photos, result 1000 x 750 PNG, ${RUNS} runs; 1280 x 800 window (load ${load()})`);
  console.log('native:');
  line('djpeg decode of one photo', decode);
  line('velorin-cli decode (and PNG write)', cliDecode);
  line('velorin-cli generate', generate);
  for (const browserName of BROWSERS) await bench(browserName, files, { decode: median(decode), generate: median(generate) });
} finally {
  rmSync(work, { recursive: true, force: true });
}
