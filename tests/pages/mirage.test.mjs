// SPDX-License-Identifier: GPL-2.0-or-later
// mirage.html in the installed Chromium and Firefox: the transparent picture
// shows the visible picture on the page's white, and the hidden one once
// select-all or the toggle puts black behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BROWSERS, correlation, launch, openPage, pictureRegion, prepareRuns, selectAll } from './support.mjs';

const W = 400, H = 300;

// Brightness as the eye weighs it, pixel by pixel.
function brightness(picture) {
  const out = [];
  for (let i = 0; i < picture.data.length; i += 4)
    out.push(0.3 * picture.data[i] + 0.59 * picture.data[i + 1] + 0.11 * picture.data[i + 2]);
  return out;
}

// Colour mirages tint the hidden picture with the visible one's colour.
const OPTION_SETS = [
  { name: 'colour, quality 2', args: ['--quality', '2'], onBlack: 0.9 },
  { name: 'colour, quality 12', args: ['--quality', '12'], onBlack: 0.9 },
  { name: 'colour, quality 25', args: ['--quality', '25'], onBlack: 0.9 },
  { name: 'grey, quality 2', args: ['--quality', '2', '--greyscale'], onBlack: 0.98 },
  { name: 'grey, quality 12', args: ['--greyscale'], onBlack: 0.98 },
  { name: 'grey, quality 25', args: ['--quality', '25', '--greyscale'], onBlack: 0.98 },
  { name: 'not coloured', args: ['--no-colored'], onBlack: 0.98 },
];
const { work, visible, hidden } = prepareRuns('velorin-mirage-', W, H, OPTION_SETS, ['--format', 'mirage']);
const visibleLight = brightness(visible), hiddenLight = brightness(hidden);

test('a mirage run writes the picture and its page, nothing else', () => {
  for (const set of OPTION_SETS) {
    assert.deepEqual(fs.readdirSync(set.dir).sort(), ['mirage.html', 'mirage.png']);
    assert.equal(set.printed, `${set.dir}/mirage.png\n${set.dir}/mirage.html\n`);
  }
});

async function look(browser, set, scale, action) {
  const page = await openPage(browser, path.join(set.dir, 'mirage.html'), scale);
  try {
    if (action) await action(page);
    const light = brightness(await pictureRegion(page, '.stage img', W, H, scale));
    return { visible: correlation(light, visibleLight), hidden: correlation(light, hiddenLight) };
  } finally {
    await page.close();
  }
}

const ACTIONS = {
  'CTRL+A': selectAll,
  'a tap on the picture': (page) => page.click('.stage', { offset: { x: 5, y: H - 5 } }),
  'a click on the toggle': (page) => page.click('#flip'),
};

for (const browserName of BROWSERS) {
  describe(browserName, () => {
    let browser;
    before(async () => { browser = await launch(browserName); });
    after(async () => { await browser?.close(); });

    for (const set of OPTION_SETS) {
      for (const scale of [1, 2]) {
        test(`${set.name}, scale ${scale}: the visible picture as loaded`, async (t) => {
          const r = await look(browser, set, scale, null);
          t.diagnostic(`visible ${r.visible.toFixed(3)} hidden ${r.hidden.toFixed(3)}`);
          assert.ok(r.visible >= 0.95, `correlation with the visible picture ${r.visible}`);
          assert.ok(Math.abs(r.hidden) <= 0.3, `correlation with the hidden picture ${r.hidden}`);
        });
        for (const action of scale === 1 ? Object.keys(ACTIONS) : ['CTRL+A']) {
          test(`${set.name}, scale ${scale}: ${action} shows the hidden picture`, async (t) => {
            const r = await look(browser, set, scale, ACTIONS[action]);
            t.diagnostic(`hidden ${r.hidden.toFixed(3)} visible ${r.visible.toFixed(3)}`);
            assert.ok(r.hidden >= set.onBlack, `correlation with the hidden picture ${r.hidden}`);
          });
        }
      }
    }
  });
}

after(() => fs.rmSync(work, { recursive: true, force: true }));
