// SPDX-License-Identifier: GPL-2.0-or-later
// The module's README example, run as written by Node from a folder where
// the package is installed: it makes what velorin-cli makes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { EXAMPLE_PICTURES, MODULE, exampleNativeFiles, firstDifference, fixture, readmeExample, tempFolder } from './support.mjs';

test('the README example works in Node as written', { timeout: 120_000 }, () => {
  const folder = tempFolder();
  try {
    mkdirSync(join(folder, 'node_modules'));
    symlinkSync(dirname(MODULE), join(folder, 'node_modules', 'velorin'), 'dir');
    for (const [name, path] of Object.entries(EXAMPLE_PICTURES)) writeFileSync(join(folder, name), fixture(path).bytes);
    // The example as it stands, then its files written out for comparison.
    const check = `
import { writeFileSync as __write } from 'node:fs';
for (const [name, content] of Object.entries(files)) __write('out-' + name, content);
console.log(JSON.stringify({ width, height }));
`;
    writeFileSync(join(folder, 'example.mjs'), readmeExample() + check);
    const run = spawnSync(process.execPath, ['example.mjs'], { cwd: folder, encoding: 'utf8', timeout: 120_000 });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(JSON.parse(run.stdout), { width: 180, height: 76 });
    for (const [name, expected] of Object.entries(exampleNativeFiles()))
      assert.equal(firstDifference(new Uint8Array(readFileSync(join(folder, `out-${name}`))), expected), -1, `${name} differs`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
