#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the two sample pictures of samples/ (standard library only).

visible.png   a small landscape: sky, sun, hills
invisible.png a bold smiling face, black on white (the picture to hide)

Usage: tools/make_samples.py [output folder, default samples/]
"""
import math
import os
import struct
import sys
import zlib

W, H = 640, 480


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b), y counted from the top line."""
    raw = bytearray()
    prev = bytes(width * 3)
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row.extend(pixel(x, y))
        # Filter "Up": smooth pictures shrink much better than unfiltered.
        raw.append(2)
        raw.extend((row[i] - prev[i]) & 0xFF for i in range(len(row)))
        prev = bytes(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def landscape(x, y):
    horizon = 300 + 25 * math.sin(x / 70.0) + 12 * math.sin(x / 23.0 + 1.0)
    far_hill = 250 + 40 * math.sin(x / 110.0 + 2.0)
    if y < min(horizon, far_hill):
        # Sky: deep blue at the top to pale near the horizon, with the sun.
        t = y / 300.0
        r, g, b = 60 + 150 * t, 120 + 110 * t, 210 + 40 * t
        d = math.hypot(x - 480, y - 110)
        if d < 50:
            r, g, b = 255, 225, 90
        elif d < 80:
            k = (80 - d) / 30.0
            r, g, b = r + (255 - r) * k * 0.6, g + (235 - g) * k * 0.6, b + (150 - b) * k * 0.6
    elif y < horizon:
        t = (y - far_hill) / 80.0
        r, g, b = 70 + 20 * t, 120 + 15 * t, 90
    else:
        # Meadow darkening toward the bottom, with a path.
        t = (y - horizon) / (H - horizon)
        r, g, b = 90 - 40 * t, 170 - 60 * t, 60 - 20 * t
        path = 320 + (y - 300) * 0.6 * math.sin(y / 90.0)
        if abs(x - path) < 6 + (y - horizon) * 0.15:
            r, g, b = 190, 160, 110
    return (int(max(0, min(255, r))), int(max(0, min(255, g))), int(max(0, min(255, b))))


def smiley(x, y):
    cx, cy = W / 2, H / 2
    d = math.hypot(x - cx, y - cy)
    ink = False
    if 180 <= d <= 215:                         # the face's rim
        ink = True
    for ex in (cx - 70, cx + 70):               # eyes
        if math.hypot(x - ex, y - (cy - 55)) <= 30:
            ink = True
    if 95 <= d <= 125 and y > cy + 15:          # the smile
        ink = True
    return (0, 0, 0) if ink else (255, 255, 255)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "samples")
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "visible.png"), W, H, landscape)
    write_png(os.path.join(folder, "invisible.png"), W, H, smiley)


if __name__ == "__main__":
    main()
