// SPDX-License-Identifier: GPL-2.0-or-later
// reveal.html in the installed Chromium and Firefox: the picture looks as on
// demo.html until a real CTRL+A or a click on the toggle, after which the
// screenshot shows the hidden picture and not the visible one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  BROWSERS, blockLuminance, correlation, launch, openPage, pictureRegion, prepareRuns, samePixels, selectAll,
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
  { name: 'JPEG', args: ['--format', 'jpeg'], jpeg: true },
];
const { work, visible, hidden } = prepareRuns('velorin-reveal-', W, H, OPTION_SETS);
const hiddenBlocks = blockLuminance(hidden);
const visibleBlocks = blockLuminance(visible);

test('the test pictures are unrelated to each other', () => {
  assert.ok(Math.abs(correlation(hiddenBlocks, visibleBlocks)) < 0.2);
});

// Each action on a fresh page: the reveal's screenshot against both pictures.
async function revealed(browser, set, scale, action) {
  const page = await openPage(browser, path.join(set.dir, 'reveal.html'), scale);
  try {
    await action(page);
    const shot = await pictureRegion(page, '.stage img', W, H, scale);
    const blocks = blockLuminance(shot);
    return { hidden: correlation(blocks, hiddenBlocks), visible: correlation(blocks, visibleBlocks) };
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
            assert.ok(r.hidden >= (set.jpeg ? 0.8 : 0.9), `correlation with the hidden picture ${r.hidden}`);
            assert.ok(Math.abs(r.visible) <= 0.3, `correlation with the visible picture ${r.visible}`);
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

after(() => fs.rmSync(work, { recursive: true, force: true }));
