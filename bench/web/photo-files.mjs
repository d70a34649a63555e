// SPDX-License-Identifier: GPL-2.0-or-later
// The web benchmarks' two 4000 x 3000 JPEG photos, made at run time with
// cjpeg (libjpeg-turbo-progs).
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const W = 4000, H = 3000;

// A photo-like picture: sky, hills and a sun, with fine texture and noise
// that a JPEG must spend bits on (so the decode does real work).
export function photo(seed) {
  const header = Buffer.from(`P6\n${W} ${H}\n255\n`, 'latin1');
  const pixels = Buffer.alloc(W * H * 3);
  let state = seed >>> 0;
  const noise = () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return (state >>> 24) / 16 - 8;
  };
  const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : v | 0);
  for (let y = 0; y < H; y++) {
    const v = y / H;
    for (let x = 0; x < W; x++) {
      const u = x / W;
      const texture = 18 * Math.sin(x * 0.037 * (1 + seed)) * Math.cos(y * 0.029) + noise();
      let r, g, b;
      if (Math.hypot(u - 0.7 + 0.2 * seed, v - 0.25) < 0.1) [r, g, b] = [240, 210, 80];
      else if (v > 0.55 + 0.1 * Math.sin(6 * u + seed)) [r, g, b] = [60 + 80 * u, 120 + 60 * (1 - v), 40];
      else [r, g, b] = [90 + 60 * v, 140 + 50 * v, 220 - 40 * v];
      const at = (y * W + x) * 3;
      pixels[at] = clamp(r + texture);
      pixels[at + 1] = clamp(g + texture);
      pixels[at + 2] = clamp(b + texture / 2);
    }
  }
  return Buffer.concat([header, pixels]);
}

// visible.jpg and invisible.jpg in `folder`; returns their names.
export function makePhotos(folder) {
  const files = ['visible.jpg', 'invisible.jpg'];
  files.forEach((name, seed) => {
    writeFileSync(join(folder, 'photo.ppm'), photo(seed));
    execFileSync('cjpeg', ['-quality', '90', '-outfile', join(folder, name), join(folder, 'photo.ppm')]);
  });
  rmSync(join(folder, 'photo.ppm'));
  return files;
}
