// SPDX-License-Identifier: GPL-2.0-or-later
// The module in the installed Chromium and Firefox, served over HTTP as a
// page would serve it, on the page's thread and in a module worker: the files
// it makes are velorin-cli's, and its errors are VelorinErrors.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BROWSERS, launch } from '../pages/support.mjs';
import {
  EXAMPLE_PICTURES, MODULE, ROOT, exampleNativeFiles, firstDifference, fixture, readmeExample, runCli,
} from './support.mjs';

const TYPES = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html' };
const WEB = dirname(MODULE);

// Runs in the browser: the calls of one check, their results as plain data.
const CHECK = `
  import * as velorin from '/web/velorin.js';
  const file = async (path) => ({ name: path.split('/').pop(), bytes: new Uint8Array(await (await fetch('/repo/' + path)).arrayBuffer()) });
  export async function check() {
    const visible = await file('samples/visible.png');
    const invisible = await file('tests/data/gif/wuffs/bricks-dither.gif');
    const out = {};
    for (const format of ['png', 'jpeg', 'mirage']) {
      const made = await velorin.generate({ visible, invisible, format, quality: 20 });
      for (const [name, content] of Object.entries(made.files))
        out[format + '/' + name] = typeof content === 'string' ? content : Array.from(content);
    }
    const failure = await velorin.decode(await file('tests/data/metafile/drawing.wmf')).then(() => null, (e) => e);
    out.error = failure && { isVelorinError: failure instanceof velorin.VelorinError, message: failure.message, cause: failure.cause };
    return out;
  }`;
const PAGE = `<!DOCTYPE html><title>module check</title><script type="module">
  import { check } from '/check.js';
  window.onThread = check;
  window.inWorker = () => new Promise((resolve, reject) => {
    const worker = new Worker('/worker.js', { type: 'module' });
    worker.onmessage = (e) => ('failure' in e.data ? reject(new Error(e.data.failure)) : resolve(e.data.result));
    worker.onerror = (e) => reject(new Error('worker: ' + (e.message || e.type)));
  });
  window.ready = true;
</script>`;
// The README's example as a page would run it: 'velorin' mapped to the
// module, the pictures beside the page.
const EXAMPLE = `<!DOCTYPE html><title>README example</title>
<script type="importmap">{"imports": {"velorin": "/web/velorin.js"}}</script>
<script type="module">
${readmeExample()}
window.example = { width, height, files: Object.fromEntries(Object.entries(files).map(([n, c]) => [n, typeof c === 'string' ? c : Array.from(c)])) };
</script>`;
const WORKER = `import { check } from '/check.js';
  check().then((result) => postMessage({ result }), (e) => postMessage({ failure: String(e && e.stack || e) }));`;

let server, origin;
before(async () => {
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const fixed = { '/': [PAGE, 'text/html'], '/check.js': [CHECK, 'text/javascript'], '/worker.js': [WORKER, 'text/javascript'],
      '/example/': [EXAMPLE, 'text/html'] }[path];
    if (fixed) return res.writeHead(200, { 'content-type': fixed[1] }).end(fixed[0]);
    const picture = path.startsWith('/example/') && EXAMPLE_PICTURES[path.slice(9)];
    if (picture) return res.writeHead(200).end(fixture(picture).bytes);
    const [base, rest] = path.startsWith('/web/') ? [WEB, path.slice(5)] : path.startsWith('/repo/') ? [ROOT, path.slice(6)] : [];
    if (!base || normalize(rest).startsWith('..')) return res.writeHead(404).end();
    try {
      res.writeHead(200, { 'content-type': TYPES[extname(rest)] || 'application/octet-stream' }).end(readFileSync(join(base, rest)));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

// What velorin-cli writes for the same calls.
function nativeFiles() {
  const visible = fixture('samples/visible.png');
  const invisible = fixture('tests/data/gif/wuffs/bricks-dither.gif');
  const files = {};
  for (const format of ['png', 'jpeg', 'mirage']) {
    const run = runCli(['generate', '--visible', visible.name, '--invisible', invisible.name, '--format', format, '--quality', '20'],
      { [visible.name]: visible.bytes, [invisible.name]: invisible.bytes });
    try {
      assert.equal(run.status, 0, run.stderr);
      for (const path of run.stdout.trim().split('\n')) {
        const name = path.replace(/^\.\//, '');
        files[`${format}/${name}`] = run.read(name);
      }
    } finally {
      run.cleanup();
    }
  }
  return files;
}

function assertSame(got, expected) {
  assert.equal(got.failed, undefined);
  assert.deepEqual(Object.keys(got).filter((k) => k !== 'error').sort(), Object.keys(expected).sort());
  for (const [name, bytes] of Object.entries(expected)) {
    const mine = typeof got[name] === 'string' ? new TextEncoder().encode(got[name]) : Uint8Array.from(got[name]);
    assert.equal(firstDifference(mine, bytes), -1, `${name} differs`);
  }
  assert.deepEqual(got.error, {
    isVelorinError: true,
    message: 'Metafiles (WMF, EMF) can be read by the desktop program only',
    cause: 'cannot decode drawing.wmf',
  });
}

for (const name of BROWSERS) {
  describe(`in ${name}`, { timeout: 600_000 }, () => {
    let browser, page, expected;
    before(async () => {
      expected = nativeFiles();
      browser = await launch(name);
      page = await browser.instance.newPage();
      await page.goto(`${origin}/`);
      await page.waitForFunction('window.ready === true');
    });
    after(() => browser?.close());

    test('on the page thread', async () => {
      assertSame(await page.evaluate(() => window.onThread()), expected);
    });
    test('in a module worker', async () => {
      assertSame(await page.evaluate(() => window.inWorker().catch((e) => ({ failed: String(e) }))), expected);
    });
    test('the README example, as written', async () => {
      const tab = await browser.instance.newPage();
      try {
        await tab.goto(`${origin}/example/`);
        await tab.waitForFunction('window.example', { timeout: 120_000 });
        const { width, height, files } = await tab.evaluate(() => window.example);
        assert.deepEqual([width, height], [180, 76]);
        const native = exampleNativeFiles();
        assert.deepEqual(Object.keys(files).sort(), Object.keys(native).sort());
        for (const [name, bytes] of Object.entries(native)) {
          const mine = typeof files[name] === 'string' ? new TextEncoder().encode(files[name]) : Uint8Array.from(files[name]);
          assert.equal(firstDifference(mine, bytes), -1, `${name} differs`);
        }
      } finally {
        await tab.close();
      }
    });
  });
}
