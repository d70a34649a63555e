// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark (not a test): two 4000 x 3000 JPEG photos to a 1000 x 800 PNG,
// from bytes to bytes, by the web module (in Node, and with --chromium also
// in headless Chromium) against the native velorin-cli, in the same run.
// Reports the times and the engine's peak memory (WebAssembly memory only
// grows, so its size after the runs is its peak).
//
//   node bench/web/photos.mjs [--chromium] [--runs N]
//
// VELORIN_CLI (default build/cli/velorin-cli) and VELORIN_WEB (default
// build-web/web) say where the two builds are. The photos are made at run
// time with cjpeg (libjpeg-turbo-progs).
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { H, W, makePhotos } from './photo-files.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const CLI = process.env.VELORIN_CLI || join(ROOT, 'build/cli/velorin-cli');
const WEB = process.env.VELORIN_WEB || join(ROOT, 'build-web/web');
const args = process.argv.slice(2);
const RUNS = Number(args[args.indexOf('--runs') + 1]) || 3;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const work = mkdtempSync(join(tmpdir(), 'velorin-bench-web-'));
try {
  const files = makePhotos(work);
  mkdirSync(join(work, 'out'));
  const bytes = files.map((name) => new Uint8Array(readFileSync(join(work, name))));
  console.log(`photos: ${W} x ${H} JPEG, ${bytes.map((b) => (b.length / 1e6).toFixed(1)).join(' and ')} MB; result 1000 x 800 PNG; ${RUNS} runs each`);

  // Native: the whole program, reading the files and writing the result.
  const native = [];
  for (let i = 0; i < RUNS; i++) {
    const start = process.hrtime.bigint();
    const run = spawnSync(CLI, ['generate', '--visible', 'visible.jpg', '--invisible', 'invisible.jpg',
      '--width', '1000', '--height', '800', '--out-dir', 'out'], { cwd: work });
    native.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (run.status !== 0) throw new Error(`velorin-cli: ${run.stderr}`);
  }
  const report = (label, times) =>
    console.log(`${label}: median ${median(times).toFixed(0)} ms, best ${Math.min(...times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')})`);
  report('native velorin-cli', native);
  const nativeMedian = median(native);

  // The module in Node, bytes to bytes.
  const velorin = await import(pathToFileURL(join(WEB, 'velorin.js')).href);
  const request = {
    visible: { name: 'visible.jpg', bytes: bytes[0] },
    invisible: { name: 'invisible.jpg', bytes: bytes[1] },
    width: 1000,
    height: 800,
  };
  await velorin.init();
  const node = [];
  for (let i = 0; i < RUNS; i++) {
    const start = process.hrtime.bigint();
    const result = await velorin.generate(request);
    node.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (!result.files['invisible.png']) throw new Error('no picture');
  }
  report('module in Node', node);
  const memory = await velorin.engineMemory();
  console.log(`  ${(median(node) / nativeMedian).toFixed(2)} x native; peak engine memory ${(memory.memoryBytes / 2 ** 20).toFixed(0)} MiB`);

  if (args.includes('--chromium')) await chromium(bytes, report, nativeMedian);
} finally {
  rmSync(work, { recursive: true, force: true });
}

// The same in headless Chromium (the installed one, driven by puppeteer-core
// from the page tests' packages), the module served from WEB.
async function chromium(bytes, report, nativeMedian) {
  const { default: puppeteer } = await import(pathToFileURL(join(ROOT, 'tests/pages/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js')).href);
  const types = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html' };
  const page = `<!DOCTYPE html><script type="module">
    import * as velorin from './velorin.js';
    window.bench = async (runs) => {
      const [visible, invisible] = await Promise.all(['/photo/visible.jpg', '/photo/invisible.jpg']
        .map(async (u) => new Uint8Array(await (await fetch(u)).arrayBuffer())));
      const request = { visible: { name: 'visible.jpg', bytes: visible }, invisible: { name: 'invisible.jpg', bytes: invisible }, width: 1000, height: 800 };
      await velorin.init();
      const times = [];
      for (let i = 0; i < runs; i++) {
        const start = performance.now();
        await velorin.generate(request);
        times.push(performance.now() - start);
      }
      return { times, memory: (await velorin.engineMemory()).memoryBytes };
    };
    window.ready = true;
  </script>`;
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/') return res.writeHead(200, { 'content-type': 'text/html' }).end(page);
    if (url.pathname.startsWith('/photo/'))
      return res.writeHead(200, { 'content-type': 'image/jpeg' }).end(bytes[url.pathname.endsWith('invisible.jpg') ? 1 : 0]);
    try {
      const body = readFileSync(join(WEB, url.pathname.slice(1)));
      res.writeHead(200, { 'content-type': types[extname(url.pathname)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  try {
    const tab = await browser.newPage();
    await tab.goto(`http://127.0.0.1:${server.address().port}/`);
    await tab.waitForFunction('window.ready === true');
    const { times, memory } = await tab.evaluate((runs) => window.bench(runs), RUNS);
    report('module in headless Chromium', times);
    console.log(`  ${(median(times) / nativeMedian).toFixed(2)} x native; peak engine memory ${(memory / 2 ** 20).toFixed(0)} MiB`);
  } finally {
    await browser.close();
    server.close();
  }
}
