// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures read once and kept: generateFrom() against the native `velorin-cli
// generate` for a table of settings made from the same two reads, pictures
// moved between engines, reading by signature, the formats list against the
// engine, the size rule the page uses against the engine's, and previews.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { AVIF_REFUSED, firstDifference, fixture, photoPng, readPng, rgbPng, runCli, velorin } from './support.mjs';

function cliArgs(visible, invisible, options) {
  const args = ['generate', '--visible', visible, '--invisible', invisible];
  if (options.width !== undefined) args.push('--width', String(options.width));
  if (options.height !== undefined) args.push('--height', String(options.height));
  if (options.keepProportions) args.push('--keep-proportions');
  if (options.quality !== undefined) args.push('--quality', String(options.quality));
  if (options.format) args.push('--format', options.format);
  if (options.greyscale) args.push('--greyscale');
  if (options.colored === false) args.push('--no-colored');
  return args;
}

// Every file of a native run equal to the module's result, byte for byte.
function assertSameAsCli(made, visible, invisible, options) {
  const native = runCli(cliArgs(visible.name, invisible.name, options),
    { [visible.name]: visible.bytes, [invisible.name]: invisible.bytes });
  try {
    assert.equal(native.status, 0, native.stderr);
    const written = native.stdout.trim().split('\n').map((p) => p.replace(/^\.\//, ''));
    assert.deepEqual(Object.keys(made.files).sort(), [...written].sort());
    for (const name of written) {
      const got = made.files[name];
      const bytes = typeof got === 'string' ? new TextEncoder().encode(got) : got;
      const expected = native.read(name);
      const at = firstDifference(bytes, expected);
      assert.equal(at, -1, `${name}: ${bytes.length} bytes against ${expected.length}, first difference at byte ${at}`);
    }
  } finally {
    native.cleanup();
  }
}

describe('generateFrom() makes what velorin-cli generate makes, from pictures read once', () => {
  // Wider than the fields allow, so that both size rules have work to do.
  const visible = { name: 'wide.png', bytes: photoPng(1300, 697) };
  const invisible = fixture('tests/data/gif/wuffs/bricks-dither.gif');
  let kept;
  before(async () => {
    kept = { visible: await velorin.readPicture(visible), invisible: await velorin.readPicture(invisible) };
  });
  after(async () => {
    await velorin.releasePicture(kept.visible);
    await velorin.releasePicture(kept.invisible);
  });

  const CASES = [
    { name: 'defaults: the size from the visible picture', options: {} },
    { name: 'its proportions kept', options: { keepProportions: true } },
    { name: 'a width given, the height in proportion, JPEG', options: { keepProportions: true, width: 500, format: 'jpeg' } },
    { name: 'a height given, the width in proportion, mirage', options: { keepProportions: true, height: 101, format: 'mirage' } },
    { name: 'an odd size, quality 2, JPEG', options: { width: 333, height: 201, quality: 2, format: 'jpeg' } },
    { name: 'the same size, quality 25, greyscale', options: { width: 333, height: 201, quality: 25, greyscale: true } },
    { name: 'the same size, not coloured, mirage', options: { width: 333, height: 201, colored: false, format: 'mirage' } },
    { name: 'the largest size', options: { width: 1000, height: 800, quality: 7 } },
    { name: 'defaults again, after the other sizes', options: {} },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const made = await velorin.generateFrom({ visible: kept.visible, invisible: kept.invisible, ...c.options });
      assertSameAsCli(made, visible, invisible, c.options);
    });
  }

  test('a picture moved to another engine makes the same files', async () => {
    const exported = await velorin.exportPicture(kept.visible);
    assert.deepEqual([exported.width, exported.height], [1300, 697]);
    const moved = await velorin.importPicture(exported, { name: 'wide.png' });
    try {
      const options = { keepProportions: true, quality: 20 };
      const made = await velorin.generateFrom({ visible: moved, invisible: kept.invisible, ...options });
      assertSameAsCli(made, visible, invisible, options);
    } finally {
      await velorin.releasePicture(moved);
    }
  });

  test('a result to show at once: the same pictures and pages, the PNG stored', async () => {
    for (const format of ['png', 'mirage', 'jpeg']) {
      const options = { visible: kept.visible, invisible: kept.invisible, format, quality: 9 };
      const made = await velorin.generateFrom(options);
      const shown = await velorin.generateFrom({ ...options, uncompressed: true });
      assert.deepEqual(Object.keys(shown.files), Object.keys(made.files));
      for (const [name, content] of Object.entries(made.files)) {
        if (typeof content === 'string' || format === 'jpeg') {
          assert.deepEqual(shown.files[name], content, name);
          continue;
        }
        const [a, b] = [readPng(content), readPng(shown.files[name])];
        assert.ok(a.pixels.equals(b.pixels), `${name}: the same pixels`);
        assert.ok(shown.files[name].length > a.pixels.length, `${name} stored (${shown.files[name].length} bytes)`);
        const gamma = (bytes) => Buffer.from(bytes).subarray(Buffer.from(bytes).indexOf('gAMA') + 4).readUInt32BE(0);
        assert.equal(gamma(shown.files[name]), gamma(content), `${name}: its gamma`);
      }
    }
  });

  test('pixels of the wrong size are refused', async () => {
    const exported = await velorin.exportPicture(kept.invisible);
    await assert.rejects(velorin.importPicture({ ...exported, width: exported.width + 1 }), TypeError);
  });

  test('a released picture, or one of an engine started afresh, is no longer there', async () => {
    const picture = await velorin.readPicture(invisible);
    await velorin.releasePicture(picture);
    await assert.rejects(velorin.generateFrom({ visible: kept.visible, invisible: picture }),
      { name: 'VelorinError', picture: 'invisible' });
    await assert.rejects(velorin.generateFrom({ visible: {}, invisible: kept.invisible }), TypeError);
  });
});

describe('pictures are read by their signature, then by their name', () => {
  const jpeg = fixture('tests/data/jpeg/wuffs/peacock.s2x2-420.jpeg');
  const png = fixture('samples/invisible.png');
  const gif = fixture('tests/data/gif/wuffs/bricks-dither.gif');
  const tga = fixture('tests/data/tga/200x32_rgba_bl_raw.tga');
  // given: the name the module gets; as: the name the command line reads the bytes under.
  const CASES = [
    { name: 'a JPEG named .png', given: 'photo.png', as: 'photo.jpg', bytes: jpeg.bytes, format: 'JPEG' },
    { name: 'a PNG with an unknown extension', given: 'picture.xyz', as: 'picture.png', bytes: png.bytes, format: 'PNG' },
    { name: 'a GIF named .BMP', given: 'BRICKS.BMP', as: 'bricks.gif', bytes: gif.bytes, format: 'GIF' },
    { name: 'a PNG without an extension', given: 'pasted', as: 'pasted.png', bytes: png.bytes, format: 'PNG' },
    { name: 'a TGA, which has no signature, by its name', given: 'flat.tga', as: 'flat.tga', bytes: tga.bytes, format: 'TGA' },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const native = runCli(['decode', c.as, 'decoded.png'], { [c.as]: c.bytes });
      try {
        assert.equal(native.status, 0, native.stderr);
        const decoded = await velorin.decode({ name: c.given, bytes: c.bytes });
        assert.equal(decoded.format, c.format);
        assert.equal(firstDifference(decoded.png, native.read('decoded.png')), -1);
        const picture = await velorin.readPicture({ name: c.given, bytes: c.bytes });
        assert.deepEqual([picture.name, picture.format], [c.given, c.format]);
        await velorin.releasePicture(picture);
      } finally {
        native.cleanup();
      }
    });
  }

  test('a broken JPEG named .png: the JPEG decoder\'s message, the name as given', async () => {
    const broken = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, ...new Array(60).fill(0)]);
    const native = runCli(['decode', 'broken.jpg', 'decoded.png'], { 'broken.jpg': broken });
    try {
      assert.equal(native.status, 1, native.stderr);
      const lines = native.stderr.split('\n').filter((line) => line !== '').map((l) => l.replaceAll('broken.jpg', 'broken.png'));
      await assert.rejects(velorin.decode({ name: 'broken.png', bytes: broken }), (error) => {
        assert.deepEqual([...error.warnings, error.message, error.cause], lines);
        assert.equal(error.cause, 'cannot decode broken.png');
        return true;
      });
    } finally {
      native.cleanup();
    }
  });

  test('generate() reads a JPEG named .png as the command line reads it named .jpg', async () => {
    const made = await velorin.generate({ visible: { name: 'photo.png', bytes: jpeg.bytes }, invisible: gif, quality: 20 });
    assertSameAsCli(made, { name: 'photo.jpg', bytes: jpeg.bytes }, gif, { quality: 20 });
  });
});

describe('PICTURE_FORMATS lists what the engine reads', () => {
  const FIXTURES = {
    JPEG: 'tests/data/jpeg/wuffs/peacock.s2x2-420.jpeg', PNG: 'samples/visible.png', GIF: 'tests/data/gif/wuffs/bricks-dither.gif',
    TIFF: 'tests/data/tiff/libtiff/rgb-3c-8b.tiff', BMP: 'tests/data/bmp/g/pal8.bmp', ICO: 'tests/data/ico/hopper.ico',
    PCX: 'tests/data/pcx/pil184.pcx', TGA: 'tests/data/tga/200x32_rgba_bl_raw.tga', WebP: 'tests/data/webp/lossy.webp',
    AVIF: 'tests/data/avif/lossy.avif', HEIF: 'tests/data/heif/lossy.heic',
  };
  test('a fixture for every format', () => {
    assert.deepEqual(velorin.PICTURE_FORMATS.map((f) => f.name).sort(), Object.keys(FIXTURES).sort());
  });
  for (const format of velorin.PICTURE_FORMATS) {
    test(`${format.name}: every extension read under its own name, the signature known`, async (t) => {
      const { bytes } = fixture(FIXTURES[format.name]);
      if (format.name === 'AVIF' && await velorin.decode({ name: 'picture.avif', bytes }).then(() => false,
        (error) => error.message === AVIF_REFUSED)) {
        t.diagnostic('this engine was built without libavif');
        return;
      }
      assert.equal(velorin.formatOfBytes(bytes), format.sniff ? format : null);
      for (const extension of format.extensions) {
        const name = `picture.${extension}`;
        assert.equal(velorin.pictureFormat(name, bytes).readAs, name, 'read under the name given');
        const decoded = await velorin.decode({ name, bytes });
        assert.ok(decoded.width > 0 && decoded.height > 0);
        assert.equal(decoded.format, format.name);
        for (const accepted of [`.${extension}`, ...format.mimeTypes])
          assert.ok(velorin.acceptList().split(',').includes(accepted), `${accepted} accepted`);
      }
    });
  }
  test('a name of no listed format is refused as the desktop refuses it', async () => {
    await assert.rejects(velorin.decode({ name: 'notes.txt', bytes: new TextEncoder().encode('no picture') }),
      { name: 'VelorinError', message: 'Unknown picture file extension (.txt)' });
  });
});

describe('sizeFields() gives the size the engine takes', () => {
  const even = (v) => v + (v % 2);
  const PICTURES = [[2000, 1072], [1512, 2016], [1300, 697], [100, 50], [5000, 30], [30, 5000], [2001, 1001], [640, 480], [15, 300]];
  const GIVEN = [{}, { keepProportions: true }, { keepProportions: true, width: 501 }, { keepProportions: true, height: 99 },
    { width: 300 }, { keepProportions: true, width: 5000, height: 3 }];
  const invisible = fixture('tests/data/ico/hopper.ico');
  for (const [w, h] of PICTURES) {
    test(`a ${w} x ${h} visible picture`, async () => {
      const grey = (x, y) => [(x * 7) & 255, (y * 5) & 255, 128];
      const visible = await velorin.readPicture({ name: 'v.png', bytes: rgbPng(w, h, grey) });
      const hidden = await velorin.readPicture(invisible);
      try {
        for (const given of GIVEN) {
          const made = await velorin.generateFrom({ visible, invisible: hidden, format: 'jpeg', ...given });
          const fields = velorin.sizeFields(w, h, given);
          assert.deepEqual([even(fields.width), even(fields.height)], [made.width, made.height], JSON.stringify(given));
        }
      } finally {
        await velorin.releasePicture(visible);
        await velorin.releasePicture(hidden);
      }
    });
  }
});

describe('readPicture() previews', () => {
  // Each pixel the mean of the pixels it covers, top row first, RGBA.
  function expectedPreview(png, pw, ph) {
    const { width: w, height: h, pixels } = readPng(png);
    const out = new Uint8ClampedArray(pw * ph * 4);
    for (let py = 0; py < ph; py++)
      for (let px = 0; px < pw; px++) {
        const y0 = Math.floor((py * h) / ph), y1 = Math.max(y0 + 1, Math.floor(((py + 1) * h) / ph));
        const x0 = Math.floor((px * w) / pw), x1 = Math.max(x0 + 1, Math.floor(((px + 1) * w) / pw));
        const sum = [0, 0, 0];
        for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) for (let c = 0; c < 3; c++) sum[c] += pixels[3 * (y * w + x) + c];
        const n = (x1 - x0) * (y1 - y0);
        out.set([...sum.map((s) => Math.round(s / n)), 255], 4 * (py * pw + px));
      }
    return out;
  }
  const CASES = [
    { name: 'a wide photo into 256 pixels', picture: { name: 'p.png', bytes: photoPng(1300, 697) }, preview: 256, size: [256, 137] },
    { name: 'a flat TGA into 50 pixels', picture: fixture('tests/data/tga/200x32_rgba_bl_raw.tga'), preview: 50, size: [50, 8] },
    { name: 'a small picture is not enlarged', picture: fixture('tests/data/ico/hopper.ico'), preview: 256, size: [16, 16] },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const picture = await velorin.readPicture(c.picture, { preview: c.preview });
      try {
        const { width, height, data } = picture.preview;
        assert.deepEqual([width, height], c.size);
        const expected = expectedPreview((await velorin.decode(c.picture)).png, width, height);
        let largest = 0;
        for (let i = 0; i < data.length; i++) largest = Math.max(largest, Math.abs(data[i] - expected[i]));
        assert.ok(largest <= 1, `largest difference ${largest}`);
      } finally {
        await velorin.releasePicture(picture);
      }
    });
  }
  test('none unless asked for', async () => {
    const picture = await velorin.readPicture(fixture('tests/data/ico/hopper.ico'));
    assert.equal(picture.preview, null);
    await velorin.releasePicture(picture);
  });

  // A JPEG's preview comes from a reduced decode, told before the whole
  // picture is read; the whole picture is the one velorin-cli reads.
  test('onPreview: a JPEG\'s preview first, faithful, and the results still the command line\'s', async () => {
    const made = await velorin.generate({ visible: { name: 'v.png', bytes: photoPng(1000, 750) },
      invisible: { name: 'i.png', bytes: photoPng(640, 480) }, format: 'jpeg' });
    const photo = { name: 'photo.jpg', bytes: made.files['invisible.jpg'] };
    const hidden = { name: 'hidden.png', bytes: photoPng(300, 200) };
    const heard = [];
    const read = velorin.readPicture(photo, { preview: 200, onPreview: (shown) => heard.push(shown) });
    const plain = await velorin.readPicture(photo);
    const secret = await velorin.readPicture(hidden);
    const picture = await read;
    try {
      assert.equal(heard.length, 1);
      const [shown] = heard;
      assert.deepEqual([shown.name, shown.format, shown.width, shown.height], ['photo.jpg', 'JPEG', 1000, 750]);
      const { width, height, data } = shown.preview;
      assert.deepEqual([width, height], [200, 150]);
      const expected = expectedPreview((await velorin.decode(photo)).png, width, height);
      let total = 0;
      for (let i = 0; i < data.length; i++) total += Math.abs(data[i] - expected[i]);
      assert.ok(total / data.length <= 2, `mean difference ${total / data.length}`);

      const [a, b] = [await velorin.exportPicture(picture), await velorin.exportPicture(plain)];
      assert.equal(firstDifference(a.pixels, b.pixels), -1);
      const options = { quality: 7 };
      assertSameAsCli(await velorin.generateFrom({ visible: picture, invisible: secret, ...options }), photo, hidden,
        options);
    } finally {
      for (const p of [picture, plain, secret]) await velorin.releasePicture(p);
    }
  });

  test('onPreview: other formats tell theirs once decoded; a throwing listener fails the read', async () => {
    const png = { name: 'p.png', bytes: photoPng(400, 300) };
    const heard = [];
    const picture = await velorin.readPicture(png, { preview: 100, onPreview: (shown) => heard.push(shown) });
    assert.equal(heard.length, 1);
    assert.deepEqual([heard[0].width, heard[0].height, heard[0].preview.width, heard[0].preview.height],
      [400, 300, 100, 75]);
    await velorin.releasePicture(picture);
    // The picture read before the listener's failure is let go (it would
    // keep 360 000 bytes).
    const before = await velorin.engineMemory();
    await assert.rejects(velorin.readPicture(png, { preview: 100, onPreview: () => { throw new Error('listener'); } }),
      /listener/);
    const after = await velorin.engineMemory();
    assert.equal(after.keptPictures, before.keptPictures);
    assert.ok(after.heapInUse < before.heapInUse + 100000, `${before.heapInUse} bytes in use, then ${after.heapInUse}`);
    await assert.rejects(velorin.readPicture(png, { onPreview: 3 }), TypeError);
  });
});
