// SPDX-License-Identifier: GPL-2.0-or-later
// WebP, AVIF and HEIF pictures in the module against the native command line:
// each test picture (lossy, lossless, alpha, animated, 10 and 12 bits, turned
// and mirrored, grey, a phone's tiled photo) decodes, generates and shows on
// white and black to the same bytes, and files that claim a huge picture, end
// early or carry damaged data get the same messages.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { AVIF_REFUSED, ROOT, firstDifference, fixture, runCli, velorin } from './support.mjs';

const LIMIT = { timeout: 180_000 };
const PICTURES = ['webp', 'avif', 'heif'].flatMap((folder) =>
  readdirSync(join(ROOT, 'tests/data', folder))
    .filter((name) => /\.(webp|avif|heic|heif)$/.test(name))
    .sort()
    .map((name) => `tests/data/${folder}/${name}`));

const isAvif = (name) => /\.avif$/i.test(name);

// What velorin-cli does with `args` given the files: its status, its stderr,
// and the bytes of the files it wrote (`outputs`; for generate, the paths it
// prints).
function native(args, files, outputs) {
  const run = runCli(args, files);
  try {
    if (run.status !== 0) return { status: run.status, stderr: run.stderr };
    const names = outputs ?? run.stdout.trim().split('\n').map((p) => p.replace(/^\.\//, ''));
    return { status: 0, stderr: run.stderr, files: Object.fromEntries(names.map((name) => [name, run.read(name)])) };
  } finally {
    run.cleanup();
  }
}

// The module's attempt must end as the command line's run did: the same
// files, or a VelorinError whose warnings, message and cause, a line each,
// are exactly the command line's stderr. `files` turns the module's result
// into {name: bytes}.
async function sameAsCli(t, attempt, cli, files, avifInvolved) {
  const { result, error } = await attempt.then((r) => ({ result: r }), (e) => ({ error: e }));
  if (avifInvolved && error instanceof velorin.VelorinError && [error.message, error.cause].some((line) => line.endsWith(AVIF_REFUSED))) {
    t.diagnostic('this engine was built without libavif');
    return;
  }
  if (cli.status !== 0) {
    assert.equal(cli.status, 1, cli.stderr);
    assert.ok(error instanceof velorin.VelorinError, `not a VelorinError: ${error ?? 'the module read it'}`);
    assert.equal([...error.warnings, error.message, error.cause].map((line) => `${line}\n`).join(''), cli.stderr);
    return;
  }
  if (error) throw error;
  const got = files(result);
  assert.deepEqual(Object.keys(got).sort(), Object.keys(cli.files).sort());
  for (const [name, expected] of Object.entries(cli.files)) {
    const bytes = typeof got[name] === 'string' ? new TextEncoder().encode(got[name]) : got[name];
    const at = firstDifference(bytes, expected);
    assert.equal(at, -1, `${name}: ${bytes.length} bytes against ${expected.length}, first difference at byte ${at}`);
  }
}

function decodesAsCli(t, file) {
  const cli = native(['decode', file.name, 'decoded.png'], { [file.name]: file.bytes }, ['decoded.png']);
  return sameAsCli(t, velorin.decode(file), cli, (r) => ({ 'decoded.png': r.png }), isAvif(file.name));
}

test('readableFormats() lists AVIF exactly when this engine reads AVIF pictures', async () => {
  const names = (await velorin.readableFormats()).map((f) => f.name);
  const reads = await velorin.decode(fixture('tests/data/avif/alpha.avif')).then(() => true, (error) => {
    assert.ok(error instanceof velorin.VelorinError && error.message.endsWith(AVIF_REFUSED), String(error));
    return false;
  });
  assert.deepEqual(names, velorin.PICTURE_FORMATS.map((f) => f.name).filter((name) => reads || name !== 'AVIF'));
});

describe('decode() of each WebP, AVIF and HEIF test picture gives velorin-cli decode\'s PNG', () => {
  for (const path of PICTURES) test(path, LIMIT, (t) => decodesAsCli(t, fixture(path)));
});

describe('reveal() shows each one on white and on black as velorin-cli reveal does', () => {
  // Pictures with transparency give views; the others the message that they
  // have none.
  for (const path of PICTURES) {
    test(path, LIMIT, async (t) => {
      const file = fixture(path);
      for (const mode of ['white', 'black']) {
        const cli = native(['reveal', file.name, 'view.png', '--mode', mode], { [file.name]: file.bytes }, ['view.png']);
        await sameAsCli(t, velorin.reveal(file, mode), cli, (png) => ({ 'view.png': png }), isAvif(file.name));
      }
    });
  }
});

function generateArgs(visible, invisible, format) {
  return ['generate', '--visible', visible, '--invisible', invisible, ...(format ? ['--format', format] : [])];
}

const SAMPLE = 'samples/invisible.png';
const GENERATIONS = [
  ...PICTURES.map((path) => ({ name: `${path} as the visible picture`, visible: path, invisible: SAMPLE })),
  { name: 'a phone photo (HEIC) hidden in a lossy WebP, as JPEG', visible: 'tests/data/webp/lossy.webp',
    invisible: 'tests/data/heif/phone-grid-irot-3.heic', format: 'jpeg' },
  { name: 'a WebP with alpha over a 10-bit HEIC, as a mirage', visible: 'tests/data/webp/alpha.webp',
    invisible: 'tests/data/heif/10-bit.heic', format: 'mirage' },
  { name: 'a turned and mirrored AVIF hidden in an animated WebP', visible: 'tests/data/webp/animated-offset.webp',
    invisible: 'tests/data/avif/photo-irot-1-imir-1.avif' },
];

describe('generate() with WebP, AVIF and HEIF pictures writes what velorin-cli generate writes', () => {
  for (const g of GENERATIONS) {
    test(g.name, LIMIT, async (t) => {
      const visible = fixture(g.visible), invisible = fixture(g.invisible);
      const cli = native(generateArgs(visible.name, invisible.name, g.format),
        { [visible.name]: visible.bytes, [invisible.name]: invisible.bytes });
      assert.equal(cli.status, 0, cli.stderr);
      const options = { visible, invisible, ...(g.format ? { format: g.format } : {}) };
      await sameAsCli(t, velorin.generate(options), cli, (r) => r.files, isAvif(visible.name) || isAvif(invisible.name));
    });
  }
});

// --- damaged files -------------------------------------------------------------

// The 'ispe' property of an AVIF or HEIF file: width and height, big-endian.
function withIspe(bytes, width, height) {
  const out = Uint8Array.from(bytes);
  const at = Buffer.from(out).indexOf('ispe');
  assert.ok(at > 0, 'no ispe property');
  const view = new DataView(out.buffer);
  view.setUint32(at + 8, width);
  view.setUint32(at + 12, height);
  return out;
}

// A lossless WebP's header: width and height less one, 14 bits each.
function withVp8lSize(bytes, width, height) {
  const out = Uint8Array.from(bytes);
  assert.equal(Buffer.from(out.subarray(12, 16)).toString('latin1'), 'VP8L');
  new DataView(out.buffer).setUint32(21, ((width - 1) | ((height - 1) << 14)) >>> 0, true);
  return out;
}

const cut = (bytes) => bytes.subarray(0, bytes.length >> 1);
// Every seventh byte of the second half inverted: the headers stay readable,
// the coded picture does not.
const flipped = (bytes) => bytes.map((b, i) => (i >= bytes.length >> 1 && i % 7 === 0 ? b ^ 0xff : b));

const DAMAGED = [
  ['webp/lossless.webp', 'claiming 16383 x 16383 pixels', (b) => withVp8lSize(b, 16383, 16383)],
  ['avif/lossy.avif', 'claiming 16000 x 16000 pixels', (b) => withIspe(b, 16000, 16000)],
  ['heif/irot-1-imir-0.heic', 'claiming 16000 x 16000 pixels', (b) => withIspe(b, 16000, 16000)],
  ...['webp/lossy.webp', 'webp/lossless.webp', 'webp/animated.webp', 'avif/lossy.avif', 'heif/lossy.heic',
    'heif/phone-grid-irot-3.heic'].flatMap((path) => [
    [path, 'cut in half', cut],
    [path, 'with its second half damaged', flipped],
  ]),
];

describe('decode() of damaged WebP, AVIF and HEIF files gives velorin-cli\'s message', () => {
  for (const [path, what, damage] of DAMAGED) {
    test(`${path} ${what}`, LIMIT, (t) => {
      const file = fixture(`tests/data/${path}`);
      return decodesAsCli(t, { name: file.name, bytes: damage(file.bytes) });
    });
  }
});
