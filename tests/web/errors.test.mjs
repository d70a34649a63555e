// SPDX-License-Identifier: GPL-2.0-or-later
// Hostile and unreadable pictures: the module gives the desktop's messages,
// within bounded time, and goes on working in the same instance.
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, test } from 'node:test';

import { AVIF_REFUSED, ROOT, firstDifference, fixture, greyPng, runCli, velorin } from './support.mjs';

const METAFILE_MESSAGE = 'Metafiles (WMF, EMF) can be read by the desktop program only';
const LIMIT = { timeout: 180_000 };

function filesUnder(folder) {
  return readdirSync(folder).flatMap((entry) => {
    const path = join(folder, entry);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const HOSTILE = [
  ...filesUnder(join(ROOT, 'tests/data/crashers'))
    .filter((path) => !path.endsWith('.md'))
    .map((path) => ({ label: relative(ROOT, path), file: fixture(relative(ROOT, path)) })),
  { label: 'decompression bomb icon', file: fixture('tests/data/ico/decompression_bomb.ico') },
  { label: 'PNG of 100000 x 100000 pixels in a few bytes', file: { name: 'huge.png', bytes: greyPng(100000, 100000, 16) } },
  { label: 'PNG of 1 x 89000000 pixels', file: { name: 'tall.png', bytes: greyPng(1, 89_000_000) } },
  { label: 'truncated JPEG', file: { name: 'cut.jpg', bytes: fixture('tests/data/jpeg/wuffs/peacock.progressive.jpeg').bytes.subarray(0, 700) } },
  { label: 'text under a picture name', file: { name: 'notes.png', bytes: new TextEncoder().encode('not a picture\n') } },
  { label: 'an unknown extension', file: { name: 'picture.xyz', bytes: new TextEncoder().encode('GIF? no') } },
];

const isMetafile = (name) => /\.(wmf|emf)$/i.test(name);

// The native command line's report on decoding the file, written as the
// module writes it (decoded.png): its stderr lines (warnings first, then
// message and cause) or the PNG it wrote.
function nativeDecode(file) {
  const run = runCli(['decode', file.name, 'decoded.png'], { [file.name]: file.bytes });
  try {
    const lines = run.stderr.split('\n').filter((line) => line !== '');
    return run.status === 0 ? { png: run.read('decoded.png'), lines } : { status: run.status, lines };
  } finally {
    run.cleanup();
  }
}

describe('decode() of hostile pictures gives the desktop message', () => {
  for (const h of HOSTILE) {
    test(h.label, LIMIT, async (t) => {
      const attempt = velorin.decode(h.file);
      if (isMetafile(h.file.name)) {
        await assert.rejects(attempt, { name: 'VelorinError', message: METAFILE_MESSAGE, cause: `cannot decode ${h.file.name}` });
        return;
      }
      if (/\.avif$/i.test(h.file.name) &&
          await attempt.then(() => false, (error) => error instanceof velorin.VelorinError && error.message === AVIF_REFUSED)) {
        t.diagnostic('this engine was built without libavif');
        return;
      }
      const native = nativeDecode(h.file);
      if (native.png) {
        const result = await attempt;
        assert.equal(firstDifference(result.png, native.png), -1, 'the decoded PNG differs from the native one');
        return;
      }
      assert.equal(native.status, 1);
      await assert.rejects(attempt, (error) => {
        assert.ok(error instanceof velorin.VelorinError, `not a VelorinError: ${error}`);
        assert.deepEqual([...error.warnings, error.message, error.cause], native.lines);
        return true;
      });
    });
  }

  test('the same instance still makes what the command line makes', LIMIT, async () => {
    const visible = fixture('samples/visible.png');
    const invisible = fixture('samples/invisible.png');
    const result = await velorin.generate({ visible, invisible });
    const native = runCli(['generate', '--visible', visible.name, '--invisible', invisible.name],
      { [visible.name]: visible.bytes, [invisible.name]: invisible.bytes });
    try {
      assert.equal(native.status, 0, native.stderr);
      assert.equal(firstDifference(result.files['invisible.png'], native.read('invisible.png')), -1);
    } finally {
      native.cleanup();
    }
  });
});

describe('generate() of a picture it cannot read gives the desktop message and says which picture', () => {
  const png = fixture('samples/visible.png');
  const cut = { name: 'cut.png', bytes: png.bytes.subarray(0, 400) };
  const CASES = [
    { name: 'a cut PNG as the visible picture', visible: cut, invisible: png, picture: 'visible' },
    { name: 'text as the invisible picture, as a mirage', visible: png, invisible: { name: 'notes.gif', bytes: new TextEncoder().encode('GIF8 no') }, args: ['--format', 'mirage'], picture: 'invisible' },
    { name: 'a bomb as the invisible picture', visible: png, invisible: { name: 'huge.png', bytes: greyPng(100000, 100000, 16) }, picture: 'invisible' },
    // The command line reports the invisible picture then.
    { name: 'neither picture readable', visible: cut, invisible: { name: 'bomb.png', bytes: greyPng(100000, 100000, 16) }, picture: 'invisible' },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const native = runCli(['generate', '--visible', c.visible.name, '--invisible', c.invisible.name, ...(c.args ?? [])],
        { [c.visible.name]: c.visible.bytes, [c.invisible.name]: c.invisible.bytes });
      try {
        assert.equal(native.status, 1, native.stderr);
        const [message, cause] = native.stderr.trim().split('\n').slice(-2);
        await assert.rejects(velorin.generate({ visible: c.visible, invisible: c.invisible, format: c.args ? 'mirage' : 'png' }),
          { name: 'VelorinError', message, cause, picture: c.picture });
      } finally {
        native.cleanup();
      }
    });
  }
});

describe('metafiles are refused with a message, never drawn blank', () => {
  const wmf = fixture('tests/data/metafile/drawing.wmf');
  const emf = fixture('tests/data/metafile/drawing.emf');
  const png = fixture('samples/visible.png');
  const CASES = [
    { name: 'WMF as the visible picture', visible: wmf, invisible: png, picture: 'visible' },
    { name: 'EMF as the invisible picture', visible: png, invisible: emf, picture: 'invisible' },
    { name: 'upper-case extension, as a mirage', visible: png, invisible: { name: 'DRAWING.EMF', bytes: emf.bytes }, format: 'mirage', picture: 'invisible' },
    { name: 'a size given, so the visible WMF is read once', visible: wmf, invisible: png, width: 400, height: 300, picture: 'visible' },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      // As the generator reports any picture it cannot read: which, and why.
      const refused = isMetafile(c.visible.name) ? c.visible : c.invisible;
      await assert.rejects(
        velorin.generate({ visible: c.visible, invisible: c.invisible, format: c.format, width: c.width, height: c.height }),
        { name: 'VelorinError', message: 'Unknown error !', cause: `${refused.name}: ${METAFILE_MESSAGE}`, picture: c.picture },
      );
    });
  }
  test('decode() of a WMF', async () => {
    await assert.rejects(velorin.decode(wmf), { name: 'VelorinError', message: METAFILE_MESSAGE, cause: 'cannot decode drawing.wmf' });
  });
  test('the metafile fixtures are metafiles the desktop draws', () => {
    // Keeps the cases above honest: the native program reads these files.
    for (const f of [wmf, emf]) assert.ok(nativeDecode(f).png, `${f.name} does not decode natively`);
  });
});

describe('reveal() gives what velorin-cli reveal writes', () => {
  const visible = fixture('samples/visible.png');
  const invisible = fixture('samples/invisible.png');
  const MODES = [
    { format: 'png', file: 'invisible.png', mode: 'hidden' },
    { format: 'png', file: 'invisible.png', mode: 'selected', highlight: 'ff8000' },
    { format: 'jpeg', file: 'invisible.jpg', mode: 'selected' },
    // In grey: a JPEG keeps only the hidden picture's brightness.
    { format: 'jpeg', file: 'invisible.jpg', mode: 'hidden' },
    { format: 'mirage', file: 'mirage.png', mode: 'white' },
    { format: 'mirage', file: 'mirage.png', mode: 'black' },
  ];
  for (const m of MODES) {
    test(`${m.format} result, mode ${m.mode}`, async () => {
      const made = await velorin.generate({ visible, invisible, format: m.format });
      const picture = made.files[m.file];
      const args = ['reveal', m.file, 'view.png', '--mode', m.mode];
      if (m.highlight) args.push('--highlight', m.highlight);
      const native = runCli(args, { [m.file]: picture });
      try {
        assert.equal(native.status, 0, native.stderr);
        const view = await velorin.reveal(picture, m.mode, { highlight: m.highlight });
        assert.equal(firstDifference(view, native.read('view.png')), -1);
      } finally {
        native.cleanup();
      }
    });
  }
  test('a picture without transparency on black: the desktop message', async () => {
    const made = await velorin.generate({ visible, invisible });
    const native = runCli(['reveal', 'invisible.png', 'view.png', '--mode', 'black'], { 'invisible.png': made.files['invisible.png'] });
    try {
      assert.equal(native.status, 1);
      const [message, cause] = native.stderr.trim().split('\n');
      await assert.rejects(velorin.reveal({ name: 'invisible.png', bytes: made.files['invisible.png'] }, 'black'),
        { name: 'VelorinError', message, cause });
    } finally {
      native.cleanup();
    }
  });
});

