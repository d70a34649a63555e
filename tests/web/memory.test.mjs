// SPDX-License-Identifier: GPL-2.0-or-later
// Calls leave nothing behind: after a few calls to warm up (the caption's
// font, the decoders' tables), sixty more of every kind, failures among them,
// neither hold more of the engine's heap nor grow its memory nor leave files
// or pictures.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fixture, greyPng, velorin } from './support.mjs';

test('sixty calls hold no more memory than the first few', { timeout: 600_000 }, async () => {
  const visible = fixture('samples/visible.png');
  const invisible = fixture('tests/data/gif/wuffs/bricks-dither.gif');
  const broken = { name: 'broken.png', bytes: visible.bytes.subarray(0, 300) };
  const calls = [
    () => velorin.generate({ visible, invisible, width: 400, height: 300 }),
    () => velorin.generate({ visible, invisible, width: 400, height: 300, format: 'jpeg' }),
    () => velorin.generate({ visible, invisible, width: 400, height: 300, format: 'mirage' }),
    () => velorin.decode(invisible),
    () => velorin.decode(broken).then(() => assert.fail('a broken PNG decoded'), (e) => assert.equal(e.name, 'VelorinError')),
    async () => {
      const [v, i] = [await velorin.readPicture(visible, { preview: 128 }), await velorin.readPicture(invisible)];
      await velorin.generateFrom({ visible: v, invisible: i, width: 300, height: 200 });
      const moved = await velorin.importPicture(await velorin.exportPicture(v, { release: true }));
      await velorin.generateFrom({ visible: moved, invisible: i, width: 320, height: 200, format: 'mirage' });
      await velorin.releasePicture(moved);
      await velorin.releasePicture(i);
    },
  ];
  const round = async () => {
    for (const call of calls) await call();
  };
  for (let i = 0; i < 2; i++) await round();
  const warm = await velorin.engineMemory();
  for (let i = 0; i < 10; i++) await round(); // 60 calls
  const after = await velorin.engineMemory();
  assert.equal(after.heapInUse, warm.heapInUse, 'bytes allocated in the engine');
  assert.equal(after.memoryBytes, warm.memoryBytes, 'size of the engine memory');
  assert.equal(after.leftoverFiles, 0);
  assert.equal(after.keptPictures, 0);
});

test('init() starts a fresh engine, whose memory is small again', { timeout: 120_000 }, async () => {
  await velorin.init();
  const fresh = (await velorin.engineMemory()).memoryBytes;
  // 4000 x 4000 pixels decode to 48 MB at 24 bits.
  const decoded = await velorin.decode({ name: 'big.png', bytes: greyPng(4000, 4000) });
  assert.deepEqual([decoded.width, decoded.height], [4000, 4000]);
  assert.ok((await velorin.engineMemory()).memoryBytes > fresh, 'the decode did not grow the memory');
  await velorin.init();
  assert.equal((await velorin.engineMemory()).memoryBytes, fresh);
  const again = await velorin.decode(fixture('tests/data/gif/wuffs/bricks-dither.gif'));
  assert.deepEqual([again.width, again.height], [160, 120]);
});

test('reserveMemory() grows the memory at once and holds nothing', async () => {
  await velorin.init();
  const before = await velorin.engineMemory();
  assert.equal(await velorin.reserveMemory(64 * 2 ** 20), true);
  const after = await velorin.engineMemory();
  // Room for 64 MB beside what is in use.
  assert.ok(after.memoryBytes >= before.heapInUse + 64 * 2 ** 20, `${before.memoryBytes} -> ${after.memoryBytes}`);
  assert.equal(after.heapInUse, before.heapInUse);
  assert.equal(await velorin.reserveMemory(2 ** 31), false, 'more than the engine may have');
});
