#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Small PNG chores for the test pictures' recipes (standard library only).

  pngtool.py quadrants OUT W H          four flat colours, one a quadrant:
                                        red, green / blue, yellow
  pngtool.py crop IN OUT X Y W H        a part of IN (8-bit, any colour type)
  pngtool.py pad IN OUT W H             IN in the top left of W x H, its last
                                        column and row repeated into the rest
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def read(path):
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    assert depth == 8 and interlace == 0 and colour in CHANNELS, path
    bpp = CHANNELS[colour]
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, colour, rows


def write(path, width, height, colour, rows):
    raw = b"".join(b"\0" + bytes(r) for r in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(argv):
    command = argv[1]
    if command == "quadrants":
        out, w, h = argv[2], int(argv[3]), int(argv[4])
        colours = [[(255, 0, 0), (0, 255, 0)], [(0, 0, 255), (255, 255, 0)]]
        rows = [bytes(v for x in range(w) for v in colours[y >= h // 2][x >= w // 2]) for y in range(h)]
        write(out, w, h, 2, rows)
    elif command == "crop":
        w0, h0, colour, rows = read(argv[2])
        x, y, w, h = map(int, argv[4:8])
        bpp = CHANNELS[colour]
        write(argv[3], w, h, colour, [r[x * bpp:(x + w) * bpp] for r in rows[y:y + h]])
    elif command == "pad":
        w0, h0, colour, rows = read(argv[2])
        w, h = int(argv[4]), int(argv[5])
        bpp = CHANNELS[colour]
        out = [r + r[-bpp:] * (w - w0) for r in rows]
        out += [out[-1]] * (h - h0)
        write(argv[3], w, h, colour, out)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
