// SPDX-License-Identifier: GPL-2.0-or-later
// What the module tests share: where the built module and the native command
// line are, running the command line in a folder of its own, reading the
// 8-bit RGB PNG files our writer makes and making grey PNG files.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, inflateSync } from 'node:zlib';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const MODULE = process.env.VELORIN_WEB_MODULE || join(ROOT, 'build-web/web/velorin.js');
export const CLI = process.env.VELORIN_CLI || join(ROOT, 'build/cli/velorin-cli');

export const velorin = await import(MODULE);

// An engine built where libavif's source could not be had refuses AVIF
// pictures with this message (scripts/build-web-deps.sh says so when it
// builds the libraries); the desktop always reads them.
export const AVIF_REFUSED = 'AVIF pictures cannot be read by this build (it was made without libavif)';

export function fixture(path) {
  const full = join(ROOT, path);
  return { name: basename(full), bytes: new Uint8Array(readFileSync(full)), path: full };
}

export function tempFolder() {
  return mkdtempSync(join(tmpdir(), 'velorin-web-'));
}

// Runs velorin-cli in `folder` with the given files placed there under
// their names (`files`: {relative path: bytes}).
export function runCli(args, files = {}) {
  const folder = tempFolder();
  try {
    for (const [name, bytes] of Object.entries(files)) {
      const target = join(folder, name);
      mkdirSync(dirname(target), { recursive: true });
      writeFileSync(target, bytes);
    }
    const run = spawnSync(CLI, args, { cwd: folder, encoding: 'buffer', timeout: 300_000 });
    if (run.error) throw run.error;
    return {
      status: run.status,
      stdout: run.stdout.toString(),
      stderr: run.stderr.toString(),
      read: (name) => new Uint8Array(readFileSync(join(folder, name))),
      cleanup: () => rmSync(folder, { recursive: true, force: true }),
      folder,
    };
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }
}

// Width, height and RGB bytes (top row first) of a non-interlaced 8-bit
// RGB or RGBA PNG.
export function readPng(bytes) {
  const buf = Buffer.from(bytes);
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < buf.length; ) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) throw new Error('readPng: 8-bit non-interlaced only');
      channels = { 2: 3, 6: 4 }[data[9]];
      if (!channels) throw new Error(`readPng: colour type ${data[9]}`);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = (line[i] + predictor) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// The first byte at which two files differ, or -1.
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
// A grey 8-bit PNG of the given size whose rows are all zero; `rows` of them
// are stored (the rest is missing), deflated at level 9.
export function greyPng(width, height, rows = height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  const raw = Buffer.alloc((width + 1) * rows);
  return new Uint8Array(Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]));
}

// An 8-bit RGB PNG of the given size whose pixel (x, y) is pixel(x, y) =
// [r, g, b], deflated at level 1.
export function rgbPng(width, height, pixel) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2; // truecolour
  const raw = Buffer.alloc((3 * width + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), y * (3 * width + 1) + 1 + 3 * x);
  return new Uint8Array(Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0)),
  ]));
}

// A photo-like picture: a sky, a hill and fine texture, so that any
// difference in resampling shows in the bytes.
export function photoPng(width, height) {
  return rgbPng(width, height, (x, y) => {
    const u = x / width, v = y / height;
    const t = Math.round(18 * Math.sin(x * 0.37) * Math.cos(y * 0.29));
    const c = (value) => Math.max(0, Math.min(255, Math.round(value + t)));
    return v > 0.55 + 0.1 * Math.sin(6 * u) ? [c(60 + 80 * u), c(120 + 60 * (1 - v)), c(40)]
      : [c(90 + 60 * v), c(140 + 50 * v), c(220 - 40 * v)];
  });
}

// The first JavaScript block of the README, and what it reads.
export function readmeExample() {
  const readme = readFileSync(join(ROOT, 'web/README.md'), 'utf8');
  const code = /```js\n([\s\S]*?)```/.exec(readme)?.[1];
  if (!code) throw new Error('the README has no JavaScript example');
  const inputs = [...code.matchAll(/loadFile\('([^']+)'\)/g)].map((m) => m[1]);
  if (inputs.join() !== 'photo.jpg,secret.png') throw new Error(`the README example reads ${inputs.join(', ')}`);
  return code;
}

export const EXAMPLE_PICTURES = {
  'photo.jpg': 'tests/data/jpeg/wuffs/peacock.progressive.jpeg',
  'secret.png': 'samples/invisible.png',
};

// What the example's result must be: velorin-cli on the same two files.
export function exampleNativeFiles() {
  const inputs = Object.fromEntries(Object.entries(EXAMPLE_PICTURES).map(([name, path]) => [name, fixture(path).bytes]));
  const run = runCli(['generate', '--visible', 'photo.jpg', '--invisible', 'secret.png', '--format', 'png'], inputs);
  try {
    if (run.status !== 0) throw new Error(run.stderr);
    return Object.fromEntries(['invisible.png', 'demo.html', 'reveal.html'].map((name) => [name, run.read(name)]));
  } finally {
    run.cleanup();
  }
}
