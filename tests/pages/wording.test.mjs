// SPDX-License-Identifier: GPL-2.0-or-later
// What reveal.html and mirage.html tell the reader to do: CTRL+A or a click
// where there is a keyboard and a mouse, a tap on a touch screen (Chromium's
// touch emulation; Firefox with its pointer set to a touch screen's).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BROWSERS, launch, openPage, prepareRuns } from './support.mjs';

const SETS = [
  { name: 'reveal.html', args: [] },
  { name: 'mirage.html', args: ['--format', 'mirage'] },
];
const { work } = prepareRuns('velorin-wording-', 200, 100, SETS);

const SAYS = {
  keyboard: {
    'reveal.html': ['Press CTRL + A', 'Show the hidden picture (or click the picture)'],
    'mirage.html': ['Press CTRL + A', 'Show it on black (or click the picture)'],
  },
  touch: {
    'reveal.html': ['Tap the picture', 'Show the hidden picture'],
    'mirage.html': ['Tap the picture', 'Show it on black'],
  },
};

for (const browserName of BROWSERS) {
  for (const screen of Object.keys(SAYS)) {
    describe(`${browserName}, ${screen} screen`, () => {
      let browser;
      before(async () => { browser = await launch(browserName, { touch: screen === 'touch' }); });
      after(async () => { await browser?.close(); });

      for (const set of SETS) {
        test(`${set.name} says ${JSON.stringify(SAYS[screen][set.name][0])}`, async () => {
          const page = await openPage(browser, path.join(set.dir, set.name), 1);
          try {
            // The lines as shown: what is not displayed has no boxes.
            const shown = await page.$$eval('body > p, label:not(.stage)',
              (elements) => elements.filter((e) => e.getClientRects().length).map((e) => e.innerText.trim()));
            assert.deepEqual(shown, SAYS[screen][set.name]);
          } finally {
            await page.close();
          }
        });
      }
    });
  }
}

after(() => fs.rmSync(work, { recursive: true, force: true }));
