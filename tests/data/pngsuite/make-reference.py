#!/usr/bin/env python3
"""Builds reference-rgba8.bin.gz from the suite's JSON dumps.

Usage: make-reference.py <pngsuite checkout>   (lunapaint/pngsuite, json/ and png/)
Records, one per good image (name not starting with x), in name order:
  8 bytes  name, NUL padded
  u32 LE   width, u32 LE height (from the PNG header)
  width*height*4 bytes  R, G, B, A, top row first; 16-bit samples keep their high byte.
"""
import gzip, json, os, struct, sys

root = sys.argv[1]
out = bytearray()
for f in sorted(os.listdir(os.path.join(root, 'png'))):
    name = f[:-4]
    if name.startswith('x'):
        continue
    png = open(os.path.join(root, 'png', f), 'rb').read()
    width, height = struct.unpack('>II', png[16:24])
    values = json.load(open(os.path.join(root, 'json', name + '.json')))
    shift = 8 if png[24] == 16 else 0
    assert len(values) == width * height * 4, name
    out += name.encode().ljust(8, b'\0') + struct.pack('<II', width, height)
    out += bytes(v >> shift for v in values)
with gzip.open('reference-rgba8.bin.gz', 'wb', 9) as g:
    g.write(bytes(out))
