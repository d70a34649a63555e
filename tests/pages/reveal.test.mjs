// SPDX-License-Identifier: GPL-2.0-or-later
// reveal.html in the installed Chromium and Firefox: the picture looks as on
// demo.html until a real CTRL+A or a click on the toggle, after which the
// screenshot shows the hidden picture and not the visible one, for a drawing
// hidden in a photo-like picture and for a real photo hidden in a noisy one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  BROWSERS, blockLuminance, correlation, fjordPhoto, launch, noisyPhoto, openPage, pictureRegion, prepareRuns,
  samePixels, selectAll,
} from './support.mjs';

const W = 400, H = 300;
const OPTION_SETS = [
  { name: 'PNG, quality 2', args: ['--quality', '2'] },
  { name: 'PNG, quality 12', args: ['--quality', '12'] },
  { name: 'PNG, quality 25', args: ['--quality', '25'] },
  { name: 'PNG, quality 2, not coloured', args: ['--quality', '2', '--no-colored'] },
  { name: 'PNG, quality 12, not coloured', args: ['--quality', '12', '--no-colored'] },
  { name: 'PNG, quality 25, not coloured', args: ['--quality', '25', '--no-colored'] },
  { name: 'PNG, greyscale', args: ['--greyscale'] },
  { name: 'PNG, greyscale, not coloured', args: ['--greyscale', '--no-colored'] },
  { name: 'JPEG', args: ['--format', 'jpeg'] },
  { name: 'JPEG, quality 2', args: ['--format', 'jpeg', '--quality', '2'] },
];
const { work, visible, hidden } = prepareRuns('velorin-reveal-', W, H, OPTION_SETS);
const hiddenBlocks = blockLuminance(hidden);
const visibleBlocks = blockLuminance(visible);

// A real photo hidden in a colourful picture with a camera's colour noise: a
// JPEG's colour subsampling smears that colour onto the hidden-carrying pixels.
const photo = fjordPhoto();
const PHOTO_SETS = [
  { name: 'PNG', args: [] },
  { name: 'JPEG', args: ['--format', 'jpeg'] },
  { name: 'JPEG, quality 2', args: ['--format', 'jpeg', '--quality', '2'] },
];
const photoRun = prepareRuns('velorin-reveal-photo-', photo.width, photo.height, PHOTO_SETS, [],
  { visible: noisyPhoto(photo.width, photo.height), hidden: photo });
const photoBlocks = { hidden: blockLuminance(photoRun.hidden), visible: blockLuminance(photoRun.visible) };

test('the test pictures are unrelated to each other', () => {
  assert.ok(Math.abs(correlation(hiddenBlocks, visibleBlocks)) < 0.2);
});

// Each action on a fresh page: the reveal's screenshot against both pictures.
async function revealed(browser, set, scale, action, pictures = { hidden: hiddenBlocks, visible: visibleBlocks },
  size = { width: W, height: H }) {
  const page = await openPage(browser, path.join(set.dir, 'reveal.html'), scale);
  try {
    await action(page);
    const shot = await pictureRegion(page, '.stage img', size.width, size.height, scale);
    const blocks = blockLuminance(shot);
    return { hidden: correlation(blocks, pictures.hidden), visible: correlation(blocks, pictures.visible) };
  } finally {
    await page.close();
  }
}

const ACTIONS = {
  'CTRL+A': selectAll,
  'a click on the toggle': (page) => page.click('#reveal'),
  'a tap on the picture': (page) => page.click('.stage', { offset: { x: 5, y: H - 5 } }),
  'Space on the focused toggle': async (page) => {
    await page.focus('#reveal');
    await page.keyboard.press(' ');
  },
};

for (const browserName of BROWSERS) {
  describe(browserName, () => {
    let browser;
    before(async () => { browser = await launch(browserName); });
    after(async () => { await browser?.close(); });

    for (const set of OPTION_SETS) {
      test(`${set.name}: looks as on demo.html before any action`, async () => {
        const shots = [];
        for (const file of ['demo.html', 'reveal.html']) {
          const page = await openPage(browser, path.join(set.dir, file), 1);
          shots.push(await pictureRegion(page, 'img', W, H, 1));
          await page.close();
        }
        assert.equal(samePixels(shots[0], shots[1]), 0);
      });

      for (const scale of [1, 2]) {
        const actions = scale === 1 ? Object.keys(ACTIONS) : ['CTRL+A', 'a click on the toggle'];
        for (const action of actions) {
          test(`${set.name}, scale ${scale}: ${action} shows the hidden picture`, async (t) => {
            const r = await revealed(browser, set, scale, ACTIONS[action]);
            t.diagnostic(`hidden ${r.hidden.toFixed(3)} visible ${r.visible.toFixed(3)}`);
            assert.ok(r.hidden >= 0.9, `correlation with the hidden picture ${r.hidden}`);
            assert.ok(Math.abs(r.visible) <= 0.3, `correlation with the visible picture ${r.visible}`);
          });
        }
      }
    }

    for (const set of PHOTO_SETS) {
      for (const scale of [1, 2]) {
        for (const action of ['CTRL+A', 'a click on the toggle']) {
          test(`a photo in a noisy picture, ${set.name}, scale ${scale}: ${action} shows the hidden photo`, async (t) => {
            const r = await revealed(browser, set, scale, ACTIONS[action], photoBlocks, photo);
            const pictures = correlation(photoBlocks.hidden, photoBlocks.visible);
            t.diagnostic(`hidden ${r.hidden.toFixed(3)} visible ${r.visible.toFixed(3)} (the two pictures ` +
                         `${pictures.toFixed(3)})`);
            assert.ok(r.hidden >= 0.9, `correlation with the hidden picture ${r.hidden}`);
            // No more like the visible picture than the hidden picture itself is.
            assert.ok(Math.abs(r.visible) <= Math.abs(pictures) + 0.15, `correlation with the visible picture ${r.visible}`);
          });
        }
      }
    }

    test('served over HTTP it reveals as from a file', async () => {
      const set = OPTION_SETS[1];
      const server = http.createServer((request, response) => {
        const name = path.basename(new URL(request.url, 'http://localhost').pathname);
        const file = path.join(set.dir, name);
        if (!fs.existsSync(file)) { response.writeHead(404).end(); return; }
        const type = name.endsWith('.html') ? 'text/html' : 'image/png';
        response.writeHead(200, { 'Content-Type': type }).end(fs.readFileSync(file));
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      try {
        const page = await browser.instance.newPage();
        await page.setViewport({ width: 1100, height: 900, deviceScaleFactor: 1 });
        await page.goto(`http://127.0.0.1:${server.address().port}/reveal.html`, { waitUntil: 'load' });
        await selectAll(page);
        const blocks = blockLuminance(await pictureRegion(page, '.stage img', W, H, 1));
        await page.close();
        assert.ok(correlation(blocks, hiddenBlocks) >= 0.9);
      } finally {
        server.close();
      }
    });

    test('the plain picture does not show the hidden one', async () => {
      const page = await openPage(browser, path.join(OPTION_SETS[1].dir, 'reveal.html'), 1);
      const blocks = blockLuminance(await pictureRegion(page, '.stage img', W, H, 1));
      await page.close();
      assert.ok(correlation(blocks, visibleBlocks) > 0.9);
      assert.ok(Math.abs(correlation(blocks, hiddenBlocks)) < 0.5);
    });
  });
}

after(() => {
  for (const dir of [work, photoRun.work]) fs.rmSync(dir, { recursive: true, force: true });
});
