#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Rewraps the HEVC pictures that heif-enc made into the HEIF layouts phones
write and heif-enc does not (standard library only).

  assemble.py single IN.heic OUT.heic [--irot A] [--imir M]
      IN's picture with a rotation (A quarter turns anticlockwise) and a
      mirroring (M: 0 top and bottom swapped, 1 left and right)
  assemble.py grid OUT.heic COLS ROWS WIDTH HEIGHT [--irot A] [--imir M] TILE.heic...
      a grid of COLS x ROWS tiles (row by row) shown as WIDTH x HEIGHT, as
      phone cameras store photos; every tile is one heif-enc output
"""
import struct
import sys


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def full(kind, version, flags, body):
    return box(kind, struct.pack(">I", version << 24 | flags) + body)


def children(data, start, end):
    while start < end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        yield kind, start, start + size
        start += size


def read_picture(path):
    """The primary picture of a heif-enc file: its hvcC box, size and data."""
    data = open(path, "rb").read()
    meta = next((s, e) for k, s, e in children(data, 0, len(data)) if k == b"meta")
    parts = {k: (s, e) for k, s, e in children(data, meta[0] + 12, meta[1])}
    primary = struct.unpack(">H", data[parts[b"pitm"][0] + 12:parts[b"pitm"][0] + 14])[0]
    ipco, ipma = None, None
    for k, s, e in children(data, parts[b"iprp"][0] + 8, parts[b"iprp"][1]):
        if k == b"ipco":
            ipco = [(kk, data[ss:ee]) for kk, ss, ee in children(data, s + 8, e)]
        elif k == b"ipma":
            ipma = (s, e)
    # ipma version 0, flags 0: 16-bit item ids, 7-bit property indexes
    pos = ipma[0] + 12
    properties = []
    for _ in range(struct.unpack(">I", data[pos:pos + 4])[0]):
        item, count = struct.unpack(">HB", data[pos + 4:pos + 7])
        indexes = [b & 0x7F for b in data[pos + 7:pos + 7 + count]]
        pos += 3 + count
        if item == primary:
            properties = [ipco[i - 1] for i in indexes]
    props = dict(properties)
    width, height = struct.unpack(">II", props[b"ispe"][12:20])
    # iloc version 0 or 1 with 4-byte offsets and lengths, a base offset of 0 or 4 bytes
    s = parts[b"iloc"][0]
    version, base_size = data[s + 8], data[s + 13] >> 4
    assert data[s + 12] == 0x44 and base_size in (0, 4), "unexpected iloc layout"
    pos, picture = s + 16, b""
    for _ in range(struct.unpack(">H", data[s + 14:s + 16])[0]):
        item = struct.unpack(">H", data[pos:pos + 2])[0]
        pos += 4 + (2 if version == 1 else 0)
        base = struct.unpack(">I", data[pos:pos + 4])[0] if base_size else 0
        pos += base_size
        extents = struct.unpack(">H", data[pos:pos + 2])[0]
        pos += 2
        for _ in range(extents):
            offset, length = struct.unpack(">II", data[pos:pos + 8])
            pos += 8
            if item == primary:
                picture += data[base + offset:base + offset + length]
    return props[b"hvcC"], width, height, picture


def ispe(width, height):
    return full(b"ispe", 0, 0, struct.pack(">II", width, height))


def write(path, items, primary, properties, dimg):
    """items: (id, type, hidden, data, [(property index, essential)])"""
    ipco = box(b"ipco", b"".join(properties))
    ipma = full(b"ipma", 0, 0, struct.pack(">I", len(items)) + b"".join(
        struct.pack(">HB", i, len(a)) + bytes((0x80 if e else 0) | p for p, e in a) for i, _, _, _, a in items))
    iinf = full(b"iinf", 0, 0, struct.pack(">H", len(items)) + b"".join(
        full(b"infe", 2, 1 if hidden else 0, struct.pack(">HH4s", i, 0, t) + b"\0") for i, t, hidden, _, _ in items))
    iref = b""
    if dimg:
        iref = full(b"iref", 0, 0, box(b"dimg", struct.pack(">HH", primary, len(dimg)) +
                                       b"".join(struct.pack(">H", t) for t in dimg)))
    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")

    def meta(mdat_start):
        offset, entries = mdat_start + 8, b""
        for i, _, _, data, _ in items:
            entries += struct.pack(">HHHII", i, 0, 1, offset, len(data))
            offset += len(data)
        iloc = full(b"iloc", 0, 0, bytes([0x44, 0]) + struct.pack(">H", len(items)) + entries)
        hdlr = full(b"hdlr", 0, 0, struct.pack(">I4s12x", 0, b"pict") + b"\0")
        pitm = full(b"pitm", 0, 0, struct.pack(">H", primary))
        return full(b"meta", 0, 0, hdlr + pitm + iloc + iinf + iref + box(b"iprp", ipco + ipma))

    size = len(meta(0))
    with open(path, "wb") as f:
        f.write(ftyp + meta(len(ftyp) + size) + box(b"mdat", b"".join(d for _, _, _, d, _ in items)))


def transforms(args):
    """The --irot and --imir options as property boxes."""
    out = []
    while args and args[0] in ("--irot", "--imir"):
        kind, value = args[0][2:].encode(), int(args[1])
        out.append(box(kind, bytes([value & (3 if kind == b"irot" else 1)])))
        args[:2] = []
    return out


def main(argv):
    if len(argv) > 3 and argv[1] == "single":
        hvcc, width, height, data = read_picture(argv[2])
        extra = transforms(argv[4:])
        properties = [hvcc, ispe(width, height)] + extra
        assoc = [(1, True), (2, False)] + [(3 + k, True) for k in range(len(extra))]
        write(argv[3], [(1, b"hvc1", False, data, assoc)], 1, properties, [])
    elif len(argv) > 7 and argv[1] == "grid":
        out, cols, rows, width, height = argv[2], *map(int, argv[3:7])
        rest = argv[7:]
        extra = transforms(rest)
        assert len(rest) == cols * rows, "one tile per grid cell"
        properties, items = [], []
        for n, tile in enumerate(rest):
            hvcc, w, h, data = read_picture(tile)
            properties += [hvcc, ispe(w, h)]
            items.append((2 + n, b"hvc1", True, data, [(len(properties) - 1, True), (len(properties), False)]))
        properties.append(ispe(width, height))
        assoc = [(len(properties), False)]
        for t in extra:
            properties.append(t)
            assoc.append((len(properties), True))
        grid = struct.pack(">BBBBHH", 0, 0, rows - 1, cols - 1, width, height)
        write(out, [(1, b"grid", False, grid, assoc)] + items, 1, properties, [2 + n for n in range(len(rest))])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
