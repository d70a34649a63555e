// SPDX-License-Identifier: GPL-2.0-or-later
// The page as an app, in the installed Chromium and Firefox: velorin.html
// alone from disk, the offline copy, a new build taking over, installing,
// pictures shared in and results shared out, and the example. The page is
// served by scripts/serve-web.mjs (what `./run.sh web` runs) from the built
// web folder VELORIN_WEB; results are compared with velorin-cli's files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../../../scripts/serve-web.mjs';
import { BROWSERS, generate as cliGenerate, launch, readPng, tempDir } from '../../pages/support.mjs';
import {
  choose, cliName, correlations, download, generate, testPictures, waitForEngine, waitForPicture, waitForResult,
  withPictureInside,
} from './drive.mjs';

const ROOT = path.resolve(import.meta.dirname, '../../..');
const WEB = process.env.VELORIN_WEB;
const { work, visibleFile, hiddenFile } = testPictures('velorin-app-');

// velorin-cli's files for these options, made once.
const expectedRuns = new Map();
function expected(visibleName, hiddenName, args) {
  const key = JSON.stringify([visibleName, hiddenName, args]);
  if (!expectedRuns.has(key)) {
    const dir = tempDir('velorin-app-expected-');
    cliGenerate(dir, visibleName, hiddenName, args);
    expectedRuns.set(key, dir);
  }
  return expectedRuns.get(key);
}

async function openServed(browser, url, viewport = { width: 1100, height: 1000 }) {
  const page = await browser.instance.newPage();
  await page.setViewport(viewport);
  await page.goto(url, { waitUntil: 'load' });
  await waitForEngine(page);
  return page;
}

// After the first visit: the service worker is running and answers this page.
async function waitForOfflineCopy(page) {
  await page.waitForFunction(() => document.documentElement.dataset.offline && navigator.serviceWorker.controller,
    { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.offline), 'ready');
}

const cacheNames = (page) => page.evaluate(async () => (await caches.keys()).sort());

// Both languages came with the page: the switch turns it to Chinese and back.
async function assertBothLanguages(page) {
  for (const [tag, words] of [['zh-Hans', '生成'], ['en', 'Generate']]) {
    await page.select('#language', tag);
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.querySelector('#generate').textContent]),
      [tag, words]);
  }
}

// The picture and the reveal page downloaded from the shown result, named
// after the visible picture, compared with velorin-cli's for the same
// pictures and options.
async function assertDownloadsAreCli(page, downloads, cliDir, pictureName = 'visible-hidden.png',
  pageName = 'visible-reveal.html') {
  const picture = await download(page, '#download-picture', downloads);
  const own = await download(page, '#download-page', downloads);
  assert.deepEqual([picture.name, own.name], [pictureName, pageName]);
  const wanted = fs.readFileSync(path.join(cliDir, cliName(pictureName)));
  assert.ok(picture.bytes.equals(wanted), `${picture.name} differs from velorin-cli's`);
  assert.equal(own.bytes.toString('utf8'),
    withPictureInside(fs.readFileSync(path.join(cliDir, cliName(pageName)), 'utf8'), cliName(pictureName), wanted));
}

// Share sheets that take files of the types `accepts` matches (a test's own
// navigator.canShare and navigator.share, which record what they are given).
const SHARE_CASES = [
  { name: 'pictures and pages', accepts: '.', format: 'png', shared: ['visible-hidden.png', 'visible-reveal.html'] },
  { name: 'pictures only', accepts: '^image/', format: 'png', shared: ['visible-hidden.png'] },
  { name: 'a mirage', accepts: '.', format: 'mirage', shared: ['visible-mirage.png'] },
  { name: 'nothing', accepts: '^$', format: 'png', shared: null },
];

async function shareCase(browser, server, downloads, c) {
  const page = await browser.instance.newPage();
  try {
    await page.evaluateOnNewDocument((accepts) => {
      window.shared = [];
      const can = (data) => (data.files ?? []).every((file) => new RegExp(accepts).test(file.type));
      Object.defineProperty(Navigator.prototype, 'canShare', { configurable: true, value: can });
      Object.defineProperty(Navigator.prototype, 'share', {
        configurable: true,
        value: async (data) => {
          for (const file of data.files)
            window.shared.push({ name: file.name, bytes: [...new Uint8Array(await file.arrayBuffer())] });
        },
      });
    }, c.accepts);
    await page.setViewport({ width: 1100, height: 1000 });
    await page.goto(server.url, { waitUntil: 'load' });
    await waitForEngine(page);
    await page.click(`#format-${c.format}`);
    await choose(page, 'visible', visibleFile);
    // One picture makes no result yet (two make one without Generate).
    assert.ok(await page.$eval('#share', (e) => e.hidden), `${c.name}: hidden before a result`);
    await choose(page, 'invisible', hiddenFile);
    await generate(page);
    assert.equal(await page.$eval('#share', (e) => e.hidden), c.shared === null, `${c.name}: shown`);
    if (c.shared === null) return;
    await page.click('#share');
    await page.waitForFunction(() => window.shared.length > 0);
    const shared = await page.evaluate(() => window.shared);
    assert.deepEqual(shared.map((f) => f.name), c.shared, c.name);
    // The same files as the download links.
    for (const file of shared) {
      const selector = file.name.endsWith('.html') ? '#download-page' : '#download-picture';
      const { bytes } = await download(page, selector, downloads);
      assert.ok(Buffer.from(file.bytes).equals(bytes), `${c.name}: ${file.name} is the download`);
    }
    // Another picture makes the result stale: nothing old is offered.
    await (await page.$('#visible')).uploadFile(hiddenFile);
    await page.waitForFunction(() => document.querySelector('#share').hidden);
  } finally {
    await page.close();
  }
}

test('the built web folder and velorin-cli are given', () => {
  assert.ok(WEB && fs.existsSync(path.join(WEB, 'velorin.html')), 'VELORIN_WEB names the built web folder');
  assert.ok(process.env.VELORIN_CLI && fs.existsSync(process.env.VELORIN_CLI), 'VELORIN_CLI names velorin-cli');
});

for (const browserName of BROWSERS) {
  describe(browserName, () => {
    let browser, downloads;
    before(async () => {
      downloads = tempDir(`velorin-app-downloads-${browserName}-`);
      browser = await launch(browserName, { downloadDir: downloads });
    });
    after(async () => {
      await browser?.close();
      fs.rmSync(downloads, { recursive: true, force: true });
    });

    // The file alone in a folder of its own: nothing beside it to fall back on.
    for (const c of [
      { name: 'a weave', options: [], pictureName: 'visible-hidden.png', pageName: 'visible-reveal.html' },
      { name: 'a mirage', options: ['--format', 'mirage'], click: '#format-mirage', pictureName: 'visible-mirage.png',
        pageName: 'visible-mirage.html' },
    ]) {
      test(`velorin.html alone, opened from disk, makes velorin-cli's files: ${c.name}`, async () => {
        const alone = tempDir('velorin-one-file-');
        fs.copyFileSync(path.join(WEB, 'velorin.html'), path.join(alone, 'velorin.html'));
        const page = await browser.instance.newPage();
        const asked = [];
        page.on('request', (request) => asked.push(request.url()));
        try {
          await page.setViewport({ width: 1100, height: 1000 });
          await page.goto(`file://${alone}/velorin.html`, { waitUntil: 'load' });
          await waitForEngine(page);
          await choose(page, 'visible', visibleFile);
          await choose(page, 'invisible', hiddenFile);
          if (c.click) await page.click(c.click);
          await generate(page);
          await assertDownloadsAreCli(page, downloads, expected(visibleFile, hiddenFile, c.options), c.pictureName,
            c.pageName);
          await assertBothLanguages(page);
          assert.deepEqual(asked.filter((url) => !/^(file|blob|data|about):/.test(url)), []);
        } finally {
          await page.close();
          fs.rmSync(alone, { recursive: true, force: true });
        }
      });
    }

    test('after the first visit it works with the server gone and the network cut', async () => {
      const server = await serve(WEB);
      const page = await openServed(browser, server.url);
      try {
        await waitForOfflineCopy(page);
        await server.close();
        await page.setOfflineMode(true);
        await page.evaluate(() => { window.beforeReload = true; });
        await page.reload({ waitUntil: 'load' });
        assert.equal(await page.evaluate(() => window.beforeReload), undefined, 'the page was loaded again');
        await waitForEngine(page);
        await choose(page, 'visible', visibleFile);
        await choose(page, 'invisible', hiddenFile);
        await page.click('#format-png');
        await generate(page);
        await assertDownloadsAreCli(page, downloads, expected(visibleFile, hiddenFile, []));
        await assertBothLanguages(page);
      } finally {
        await page.setOfflineMode(false);
        await page.close();
        await server.close();
      }
    });

    test('a new build waits beside the running one until the user reloads, then replaces its cache', async () => {
      const copy = tempDir('velorin-app-build-');
      fs.cpSync(WEB, copy, { recursive: true });
      const server = await serve(copy);
      const page = await openServed(browser, server.url);
      try {
        await waitForOfflineCopy(page);
        const [first] = await cacheNames(page);
        assert.match(first, /^velorin-[0-9a-f]{16}$/);
        fs.appendFileSync(path.join(copy, 'page.css'), '\n/* the next build */\n');
        execFileSync('node', [path.join(ROOT, 'scripts/build-web-app.mjs'), copy]);
        await page.reload({ waitUntil: 'load' });
        // Still the old version's files until the user says so.
        await page.waitForSelector('#update:not([hidden])', { timeout: 60000 });
        assert.ok(!(await page.evaluate(async () => (await (await fetch('page.css')).text()).includes('the next build'))));
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#update-reload')]);
        await waitForEngine(page);
        const names = await cacheNames(page);
        assert.equal(names.length, 1, names.join(', '));
        assert.notEqual(names[0], first);
        assert.ok(await page.evaluate(async () => (await (await fetch('page.css')).text()).includes('the next build')));
      } finally {
        await page.close();
        await server.close();
        fs.rmSync(copy, { recursive: true, force: true });
      }
    });

    test('pictures shared to the page are chosen: the first visible, the second hidden', async () => {
      const server = await serve(WEB);
      const page = await openServed(browser, server.url);
      try {
        await waitForOfflineCopy(page);
        // What the system's share sheet sends: a form posted to the share address.
        await page.goto('about:blank');
        await page.setContent(`<form method="post" enctype="multipart/form-data" action="${server.url}share">
          <input type="file" name="pictures" multiple><button>Share</button></form>`);
        await (await page.$('input[type=file]')).uploadFile(visibleFile, hiddenFile);
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('button')]);
        await waitForEngine(page);
        await waitForPicture(page, 'visible', 'visible.png');
        await waitForPicture(page, 'invisible', 'hidden.png');
        assert.equal(await page.evaluate(() => location.href), server.url, 'the share id is gone from the address');
        assert.equal(server.requests.filter((r) => r.startsWith('POST')).length, 0, 'the pictures stayed in the browser');
        assert.equal(await page.evaluate(async () => (await (await caches.open('velorin-shared')).keys()).length), 0);
        await generate(page);
        await assertDownloadsAreCli(page, downloads, expected(visibleFile, hiddenFile, []));
      } finally {
        await page.close();
        await server.close();
      }
    });

    if (browserName === 'chromium') {
      test('Chromium finds the page installable', async () => {
        const server = await serve(WEB);
        const page = await openServed(browser, server.url);
        try {
          await waitForOfflineCopy(page);
          const session = await page.createCDPSession();
          const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
          assert.deepEqual(installabilityErrors, []);
          const manifest = await session.send('Page.getAppManifest');
          assert.deepEqual(manifest.errors, []);
          assert.equal(manifest.url, `${server.url}manifest.webmanifest`);
        } finally {
          await page.close();
          await server.close();
        }
      });
    } else {
      test('installing: Firefox has no install test', (t) => {
        t.skip('Firefox on the desktop installs no web apps and reports no installability');
      });
    }

    // The browsers here have no share sheet (navigator.share exists on
    // Windows, macOS, ChromeOS and phones): the button stays hidden, and a
    // share sheet put in by the test shows what the button hands over.
    test('Share is shown only where the browser can share the files, and hands over the downloads', async () => {
      const server = await serve(WEB);
      try {
        const page = await openServed(browser, server.url);
        try {
          await choose(page, 'visible', visibleFile);
          await choose(page, 'invisible', hiddenFile);
          await generate(page);
          const canShare = await page.evaluate(() => typeof navigator.canShare === 'function' &&
            navigator.canShare({ files: [new File(['x'], 'x.png', { type: 'image/png' })] }));
          assert.equal(await page.$eval('#share', (e) => e.hidden), !canShare);
        } finally {
          await page.close();
        }
        for (const c of SHARE_CASES) await shareCase(browser, server, downloads, c);
      } finally {
        await server.close();
      }
    });

    test('"Try an example" shows a result whose reveal shows the hidden sample', async (t) => {
      const server = await serve(WEB);
      // Wide enough for the 640 pixels wide result beside the controls.
      const page = await openServed(browser, server.url, { width: 1400, height: 1000 });
      try {
        await page.click('#example');
        const frame = await waitForResult(page);
        await frame.waitForFunction(() => document.querySelector('input[type=checkbox]').checked);
        const samples = {
          visible: readPng(fs.readFileSync(path.join(ROOT, 'samples/visible.png'))),
          hidden: readPng(fs.readFileSync(path.join(ROOT, 'samples/invisible.png'))),
        };
        const revealed = await correlations(page, frame, samples);
        t.diagnostic(`revealed: hidden ${revealed.hidden.toFixed(3)}, visible ${revealed.visible.toFixed(3)}`);
        assert.ok(revealed.hidden >= 0.9, `hidden ${revealed.hidden}`);
        await frame.click('.stage img');        // a tap switches back to what everyone sees
        const plain = await correlations(page, frame, samples);
        t.diagnostic(`plain: hidden ${plain.hidden.toFixed(3)}, visible ${plain.visible.toFixed(3)}`);
        assert.ok(plain.visible >= 0.9, `visible ${plain.visible}`);
        // Both pickers hold the samples, and the downloads are the command line's.
        await waitForPicture(page, 'visible', 'landscape.png');
        await waitForPicture(page, 'invisible', 'smile.png');
        const cli = expected(path.join(WEB, 'examples/landscape.png'), path.join(WEB, 'examples/smile.png'), []);
        await assertDownloadsAreCli(page, downloads, cli, 'landscape-hidden.png', 'landscape-reveal.html');
      } finally {
        await page.close();
        await server.close();
      }
    });
  });
}

after(() => {
  for (const dir of expectedRuns.values()) fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
});
