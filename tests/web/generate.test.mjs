// SPDX-License-Identifier: GPL-2.0-or-later
// The module's generate() against the native `velorin-cli generate` on the
// same pictures: every written file must be the same, byte for byte.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { firstDifference, fixture, readPng, runCli, velorin } from './support.mjs';

const P = 'samples/visible.png';
const I = 'samples/invisible.png';
const JPEG_420 = 'tests/data/jpeg/wuffs/peacock.s2x2-420.jpeg';
const JPEG_PROGRESSIVE = 'tests/data/jpeg/wuffs/peacock.progressive.jpeg';
const JPEG_GREY = 'tests/data/jpeg/wuffs/peacock.grayscale.jpeg';

// The progressive JPEG the native program writes, as an input picture too.
let wovenJpeg;
before(() => {
  const run = runCli(['generate', '--visible', 'visible.png', '--invisible', 'invisible.png', '--format', 'jpeg'],
    { 'visible.png': fixture(P).bytes, 'invisible.png': fixture(I).bytes });
  try {
    assert.equal(run.status, 0, run.stderr);
    wovenJpeg = { name: 'woven.jpg', bytes: run.read('invisible.jpg') };
  } finally {
    run.cleanup();
  }
});

const CASES = [
  { name: 'PNG, defaults', visible: P, invisible: I, options: {} },
  { name: 'JPEG, defaults', visible: P, invisible: I, options: { format: 'jpeg' } },
  { name: 'mirage, defaults', visible: P, invisible: I, options: { format: 'mirage' } },
  { name: 'mirage, greyscale, quality 2', visible: P, invisible: I, options: { format: 'mirage', greyscale: true, quality: 2 } },
  { name: 'mirage, not colored, quality 25', visible: P, invisible: I, options: { format: 'mirage', colored: false, quality: 25 } },
  { name: 'PNG, greyscale', visible: P, invisible: I, options: { greyscale: true } },
  { name: 'PNG, not colored, quality 2', visible: P, invisible: I, options: { colored: false, quality: 2 } },
  { name: 'PNG, quality 25', visible: P, invisible: I, options: { quality: 25 } },
  { name: 'JPEG, greyscale, quality 2', visible: P, invisible: I, options: { format: 'jpeg', greyscale: true, quality: 2 } },
  { name: 'JPEG, not colored, quality 25', visible: P, invisible: I, options: { format: 'jpeg', colored: false, quality: 25 } },
  { name: 'GIF into TIFF', visible: 'tests/data/gif/wuffs/bricks-dither.gif', invisible: 'tests/data/tiff/libtiff/rgb-3c-8b.tiff', options: {} },
  { name: 'baseline JPEG and BMP, odd size made even', visible: JPEG_420, invisible: 'tests/data/bmp/g/pal8.bmp', options: { width: 333, height: 201 } },
  { name: 'progressive JPEG and PCX, size clamped', visible: JPEG_PROGRESSIVE, invisible: 'tests/data/pcx/pil184.pcx', options: { width: 5000, height: 5 } },
  { name: 'grey JPEG and TGA as a mirage', visible: JPEG_GREY, invisible: 'tests/data/tga/200x32_rgba_bl_raw.tga', options: { format: 'mirage' } },
  { name: 'JPEG-compressed TIFF and ICO as JPEG', visible: 'tests/data/tiff/libtiff/quad-tile.jpg.tiff', invisible: 'tests/data/ico/hopper.ico', options: { format: 'jpeg' } },
  { name: 'a 16 x 16 visible picture gives 640 x 480', visible: 'tests/data/ico/hopper.ico', invisible: P, options: {} },
  { name: 'palette TIFF and interlaced GIF, quality 2', visible: 'tests/data/tiff/libtiff/palette-1c-8b.tiff', invisible: 'tests/data/gif/giflib/treescap-interlaced.gif', options: { quality: 2 } },
  { name: 'the same file name on both sides', visible: P, invisible: I, rename: 'picture.png', options: {} },
  { name: 'a woven JPEG as the visible picture', visible: 'woven', invisible: JPEG_420, options: { format: 'png', quality: 25 } },
  // Grey hidden pixels whose exact luminance is a whole number: extended
  // precision decides which way they truncate, the same on every machine.
  { name: 'greyscale with a 32-bit BMP hidden, quality 2', visible: 'tests/data/gif/giflib/porsche.gif', invisible: 'tests/data/bmp/g/rgb32.bmp', options: { greyscale: true, quality: 2 } },
];

function cliArgs(visible, invisible, options) {
  const args = ['generate', '--visible', visible, '--invisible', invisible];
  if (options.width !== undefined) args.push('--width', String(options.width));
  if (options.height !== undefined) args.push('--height', String(options.height));
  if (options.quality !== undefined) args.push('--quality', String(options.quality));
  if (options.format) args.push('--format', options.format);
  if (options.greyscale) args.push('--greyscale');
  if (options.colored === false) args.push('--no-colored');
  return args;
}

function picture(path) {
  return path === 'woven' ? wovenJpeg : fixture(path);
}

describe('generate() writes what velorin-cli generate writes', () => {
  for (const c of CASES) {
    test(c.name, async () => {
      const v = picture(c.visible);
      const i = picture(c.invisible);
      const visible = { name: c.rename ?? v.name, bytes: v.bytes };
      const invisible = { name: c.rename ?? i.name, bytes: i.bytes };
      // The module keeps two pictures of one name apart in this way.
      const invisiblePath = visible.name === invisible.name ? `invisible/${invisible.name}` : invisible.name;
      const native = runCli(cliArgs(visible.name, invisiblePath, c.options),
        { [visible.name]: visible.bytes, [invisiblePath]: invisible.bytes });
      try {
        assert.equal(native.status, 0, native.stderr);
        const written = native.stdout.trim().split('\n').map((p) => p.replace(/^\.\//, ''));
        const result = await velorin.generate({ visible, invisible, ...c.options });
        assert.deepEqual(Object.keys(result.files).sort(), [...written].sort());
        for (const name of written) {
          const expected = native.read(name);
          const got = result.files[name];
          const bytes = typeof got === 'string' ? new TextEncoder().encode(got) : got;
          // JPEG too: libjpeg-turbo's C paths (the engine's) and its vector
          // paths (the desktop's) write the same bytes here.
          const at = firstDifference(bytes, expected);
          assert.equal(at, -1, `${name}: ${bytes.length} bytes against ${expected.length}, first difference at byte ${at}`);
        }
      } finally {
        native.cleanup();
      }
    });
  }
});

describe('generate() reports the size it used', () => {
  const SIZES = [
    { name: 'from the visible picture', options: {}, visible: P, expected: [640, 480] },
    { name: 'odd values made even', options: { width: 333, height: 201 }, visible: P, expected: [334, 202] },
    { name: 'clamped to the fields', options: { width: 5000, height: 5 }, visible: P, expected: [1000, 20] },
    { name: 'a small visible picture gives 640 x 480', options: {}, visible: 'tests/data/ico/hopper.ico', expected: [640, 480] },
  ];
  for (const s of SIZES) {
    test(s.name, async () => {
      const result = await velorin.generate({ visible: fixture(s.visible), invisible: fixture(I), ...s.options });
      assert.deepEqual([result.width, result.height], s.expected);
      const png = readPng(result.files['invisible.png']);
      assert.deepEqual([png.width, png.height], s.expected);
    });
  }
});

describe('generate() refuses wrong arguments', () => {
  const BAD = [
    { name: 'no visible picture', options: { invisible: fixture(I) } },
    { name: 'bytes that are not bytes', options: { visible: { name: 'a.png', bytes: 'text' }, invisible: fixture(I) } },
    { name: 'a width that is not a whole number', options: { visible: fixture(P), invisible: fixture(I), width: 12.5 } },
    { name: 'an unknown format', options: { visible: fixture(P), invisible: fixture(I), format: 'gif' } },
  ];
  for (const b of BAD) {
    test(b.name, async () => {
      await assert.rejects(velorin.generate(b.options), TypeError);
    });
  }
});
