// SPDX-License-Identifier: GPL-2.0-or-later
// The page's languages: the catalogues agree with each other and with the
// markup, the browser's languages choose one, and in Chromium and Firefox
// set to Chinese the page reads in Chinese until the switch (used with the
// keyboard) turns it to English, which it remembers across a reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { after, before, describe, test } from 'node:test';

import { BROWSERS, launch } from '../../pages/support.mjs';
import { testPictures } from './drive.mjs';
import { serve } from './server.mjs';

const WEB = process.env.VELORIN_WEB;
const read = (file) => fs.readFileSync(path.join(WEB, file), 'utf8');
const CJK = /[\u3400-\u9fff\u3000-\u303f\uff00-\uffef]/;

// The catalogues as index.html loads them, run in a context of their own
// with i18n.js and a page of no elements, for a browser with these languages.
function loadLanguages(languages, stored = null) {
  const catalogues = [...read('index.html').matchAll(/<script src="(lang\/[^"]+)"/g)].map((m) => m[1]);
  const context = {
    navigator: { languages },
    matchMedia: () => ({ matches: false }),
    localStorage: { getItem: () => stored, setItem() {} },
    window: { addEventListener() {} },
    document: { documentElement: {}, getElementById: () => null, querySelectorAll: () => [] },
    Intl,
  };
  vm.createContext(context);
  for (const file of [...catalogues, 'i18n.js']) vm.runInContext(read(file), context, { filename: file });
  return context;
}

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('every catalogue has the same keys, with the same values filled in, and has every key the markup names', () => {
  const [first, ...others] = loadLanguages([]).VELORIN_LANGUAGES;
  assert.deepEqual(first.tag, 'en', 'English is the fallback');
  assert.ok(others.some((language) => language.tag === 'zh-Hans'), 'Simplified Chinese is loaded');
  for (const language of others) {
    assert.deepEqual(Object.keys(language.words).sort(), Object.keys(first.words).sort(), language.tag);
    for (const [key, text] of Object.entries(first.words))
      assert.deepEqual(placeholders(language.words[key]), placeholders(text), `${language.tag} ${key}`);
    if (language.tag.startsWith('zh'))
      for (const [key, text] of Object.entries(language.words)) assert.match(text, CJK, `${key} is translated`);
  }
  const html = read('index.html');
  const named = [
    ...[...html.matchAll(/data-i18n(?:-touch)?="([^"]+)"/g)].map((m) => m[1]),
    ...[...html.matchAll(/data-i18n-attr="([^"]+)"/g)].flatMap((m) => m[1].split(/\s+/).map((p) => p.split(':')[1])),
  ];
  // The keys the scripts name as they stand (not those they put together).
  for (const script of ['page.js', 'app.js', 'boot.js'])
    for (const m of read(script).matchAll(/\b(?:say|sayAttribute|setStatus|t)\((?:[^,()]+(?:\([^()]*\))?, )?(?:'[\w-]+', )?'([\w.]+)'/g))
      named.push(m[1]);
  assert.ok(named.length > 40, `${named.length} keys named`);
  for (const key of named) assert.ok(Object.hasOwn(first.words, key), `${key} is in the catalogues`);
});

test('the browser\'s languages choose the page\'s, and a choice kept wins', () => {
  for (const [languages, stored, expected] of [
    [['zh-CN', 'zh'], null, 'zh-Hans'],
    [['zh'], null, 'zh-Hans'],
    [['zh-SG'], null, 'zh-Hans'],
    [['zh-Hans-CN'], null, 'zh-Hans'],
    [['en-GB', 'zh-CN'], null, 'en'],
    [['de-DE', 'zh-CN', 'en'], null, 'zh-Hans'],
    [['zh-TW', 'en'], null, 'en'],
    [['zh-Hant-HK'], null, 'en'],
    [['fr-FR'], null, 'en'],
    [[], null, 'en'],
    [['zh-CN'], 'en', 'en'],
    [['en-US'], 'zh-Hans', 'zh-Hans'],
    [['zh-CN'], 'xx', 'zh-Hans'],
  ]) assert.equal(loadLanguages(languages, stored).velorinI18n.language, expected, `${languages} ${stored}`);
});

// --- in the browsers ----------------------------------------------------------------

const { work, visibleFile, hiddenFile } = testPictures('velorin-language-');

const texts = (page) => page.evaluate(() => ({
  lang: document.documentElement.lang,
  title: document.title,
  switch: document.querySelector('#language').value,
  visible: document.querySelector('#visible-title').textContent,
  generate: document.querySelector('#generate').textContent,
  placeholder: document.querySelector('#picker-visible .placeholder').textContent,
  footer: document.querySelector('footer p').textContent,
  size: document.querySelector('#visible-size').textContent,
  status: document.querySelector('#status').textContent,
  hint: document.querySelector('#result-hint').textContent,
  download: document.querySelector('#download-page').textContent,
  formats: document.querySelector('#formats').textContent,
  // What the page says, less the switch (which names each language in itself).
  body: [...document.body.querySelectorAll('*')].filter((e) => !e.closest('select') && e.checkVisibility?.() !== false)
    .flatMap((e) => [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent))
    .join(' ').replace(/\s+/g, ' '),
}));

// The switch as a keyboard user works it: focused, then an arrow key.
async function switchTo(page, tag) {
  await page.focus('#language');
  const options = await page.$$eval('#language option', (list) => list.map((o) => o.value));
  const from = options.indexOf(await page.$eval('#language', (e) => e.value));
  const to = options.indexOf(tag);
  assert.ok(to >= 0, `${tag} is offered`);
  for (let i = from; i !== to; i += Math.sign(to - from)) await page.keyboard.press(to > from ? 'ArrowDown' : 'ArrowUp');
  await page.waitForFunction((t) => document.documentElement.lang === t, {}, tag);
}

async function chooseFile(page, side, file) {
  await (await page.$(`#${side}`)).uploadFile(file);
  await page.waitForFunction((s) => document.querySelector(`#picker-${s}`).classList.contains('chosen') &&
    !document.querySelector(`#picker-${s}`).classList.contains('loading'), { timeout: 120000 }, side);
}

for (const browserName of BROWSERS) {
  describe(browserName, () => {
    let browser, server;
    before(async () => {
      browser = await launch(browserName, { languages: ['zh-CN', 'zh'] });
      server = await serve(WEB);
    });
    after(async () => {
      await browser?.close();
      await server?.close();
    });

    test('a browser set to Chinese gets the page in Chinese; the switch turns it to English and is remembered', async () => {
      const page = await browser.instance.newPage();
      try {
        await page.setViewport({ width: 1280, height: 800 });
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => document.documentElement.dataset.engine === 'ready', { timeout: 60000 });
        assert.deepEqual(await page.evaluate(() => navigator.languages), ['zh-CN', 'zh']);
        // Generate stays in sight on a laptop in Chinese too.
        assert.ok(await page.$eval('#generate', (e) => e.getBoundingClientRect().bottom) <= 800, 'Generate in sight');
        await chooseFile(page, 'visible', visibleFile);
        await chooseFile(page, 'invisible', hiddenFile);
        await page.click('#format-mirage');
        await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('完成'),
          { timeout: 120000 });
        const zh = await texts(page);
        assert.deepEqual(
          [zh.lang, zh.switch, zh.title, zh.visible, zh.generate, zh.status, zh.download],
          ['zh-Hans', 'zh-Hans', 'Velorin：把一张图片藏进另一张图片', '可见图片', '生成', '完成：400 × 300 像素。',
            '下载幻影坦克网页']);
        assert.match(zh.size, /^visible\.png：PNG，400 × 300 像素$/);
        assert.match(zh.hint, /^400 × 300 像素。点击图片/);
        assert.match(zh.formats, /^Velorin 支持 JPEG、PNG、.*格式。$/);
        assert.match(zh.footer, /命令行程序 velorin-cli，/);
        assert.match(zh.placeholder, /^点击选择图片/);
        // No English sentence left over (the engine's format names and file names are not sentences).
        assert.doesNotMatch(zh.body, /\b(the|and|of|to|pictures?|[Cc]lick|[Tt]ap)\b/, zh.body);

        await switchTo(page, 'en');
        const en = await texts(page);
        assert.deepEqual(
          [en.lang, en.switch, en.title, en.visible, en.generate, en.status, en.download],
          ['en', 'en', 'Velorin: hide a picture inside another', 'Visible picture', 'Generate', 'Done: 400 × 300 pixels.',
            'Download the mirage page']);
        assert.equal(en.size, 'visible.png: PNG, 400 × 300 pixels');
        assert.match(en.hint, /^400 × 300 pixels\. Click the picture/);
        assert.match(en.formats, /^Velorin reads JPEG, PNG, .*, and /);
        assert.match(en.footer, /command line program velorin-cli: it makes/);
        assert.doesNotMatch(en.body, CJK, en.body);

        await page.reload({ waitUntil: 'load' });
        await page.waitForFunction(() => document.documentElement.dataset.page);
        const again = await texts(page);
        assert.deepEqual([again.lang, again.switch, again.generate], ['en', 'en', 'Generate'], 'the choice is kept');
        assert.doesNotMatch(again.body, CJK, again.body);
        await switchTo(page, 'zh-Hans');
        assert.equal(await page.$eval('#generate', (e) => e.textContent), '生成');
      } finally {
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
    });

    test('on a phone in Chinese nothing leaves the screen sideways', async () => {
      const page = await browser.instance.newPage();
      try {
        await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => document.documentElement.dataset.engine === 'ready', { timeout: 60000 });
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-Hans');
        const overflow = () => page.evaluate(() => {
          const wide = [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > innerWidth + 0.5);
          return { page: document.documentElement.scrollWidth - innerWidth, wide: wide.map((e) => e.id || e.className || e.tagName) };
        });
        const empty = await overflow();
        assert.ok(empty.page <= 0 && !empty.wide.length, empty.wide.join(' '));
        await chooseFile(page, 'visible', visibleFile);
        await chooseFile(page, 'invisible', hiddenFile);
        await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('完成'),
          { timeout: 120000 });
        const after = await overflow();
        assert.ok(after.page <= 0, after.wide.join(' '));
      } finally {
        await page.close();
      }
    });
  });
}

after(() => fs.rmSync(work, { recursive: true, force: true }));
