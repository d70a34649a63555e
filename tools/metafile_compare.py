#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Compares velorin's metafile drawings with independent renderers.

Every .wmf/.emf under the given folders is drawn by `velorin-cli decode` and by
the reference tools (libwmf's wmf2gd for WMF, emf2svg-conv + rsvg-convert for
EMF, and LibreOffice headless as a third opinion when --soffice is given).
Both drawings are flattened onto white, fitted into a 96 x 96 box (for
LibreOffice, which lays the drawing on a page, both are first cut to their
drawn part) and compared
by a tolerant measure: mean grey difference, and how well the inked pixels
overlap when each may be off by up to two pixels. Prints one line per file and
the share of similar drawings per source folder.

Needs python3 with Pillow (Debian: python3-pil) and, for the references,
libwmf-bin, emf2svg, librsvg2-bin and optionally libreoffice-draw-nogui.

usage: metafile_compare.py CLI FOLDER... [--soffice] [--keep DIR] [--csv FILE]
"""
import argparse
import warnings
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageFilter

warnings.simplefilter("ignore", Image.DecompressionBombWarning)
Image.MAX_IMAGE_PIXELS = None

BOX = 96
INK = 64  # grey distance from white that counts as drawn
MEAN_LIMIT = 24.0  # mean grey difference over the box
OVERLAP_LIMIT = 0.6  # share of ink of each drawing found near ink of the other
TIMEOUT = 60


def run(cmd, **kw):
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, **kw)
        return r.returncode, r.stdout, r.stderr
    except subprocess.TimeoutExpired:
        return -1, b"", b"timeout"


def on_white(path):
    im = Image.open(path)
    im.load()
    im = im.convert("RGBA")
    paper = Image.new("RGBA", im.size, (255, 255, 255, 255))
    return Image.alpha_composite(paper, im).convert("RGB")


def fit(im):
    w, h = im.size
    s = min(BOX / w, BOX / h)
    nw, nh = max(1, round(w * s)), max(1, round(h * s))
    small = im.resize((nw, nh), Image.LANCZOS if s < 1 else Image.BILINEAR)
    box = Image.new("RGB", (BOX, BOX), (255, 255, 255))
    box.paste(small, ((BOX - nw) // 2, (BOX - nh) // 2))
    return box.convert("L")


def ink(grey):
    return grey.point(lambda v: 255 if v < 255 - INK else 0)


def covered(a, b_near):
    pa = list(a.getdata())
    pb = list(b_near.getdata())
    n = sum(1 for v in pa if v)
    if n == 0:
        return None
    return sum(1 for v, w in zip(pa, pb) if v and w) / n


def ink_box(im):
    """The picture cut to its drawn part (all of it when nothing is drawn)."""
    grey = im.convert("L")
    box = grey.point(lambda v: 255 if v < 250 else 0).getbbox()
    return im.crop(box) if box else im


def compare(ours, ref, crop=False):
    """Returns (similar, mean difference, overlap, reference blank)."""
    if crop:
        ours, ref = ink_box(ours), ink_box(ref)
    a, b = fit(ours), fit(ref)
    # Softened a little, so that a pixel or two of placement in a small,
    # busy drawing does not count as a different drawing.
    soft = ImageFilter.GaussianBlur(1.5)
    diff = ImageChops.difference(a.filter(soft), b.filter(soft))
    mean = sum(diff.getdata()) / (BOX * BOX)
    ia, ib = ink(a), ink(b)
    near_a, near_b = ia.filter(ImageFilter.MaxFilter(5)), ib.filter(ImageFilter.MaxFilter(5))
    ca, cb = covered(ia, near_b), covered(ib, near_a)
    ref_blank = cb is None
    if ref_blank:
        overlap = 1.0 if ca is None else 0.0
    elif ca is None:
        overlap = 0.0
    else:
        overlap = min(ca, cb)
    return mean <= MEAN_LIMIT and overlap >= OVERLAP_LIMIT, mean, overlap, ref_blank


def reference(path, work, cache=None):
    if cache:
        kept = os.path.join(cache, path.strip("/").replace("/", "_") + ".png")
        if os.path.exists(kept):
            return kept
        made = reference(path, work)
        if made:
            os.makedirs(cache, exist_ok=True)
            shutil.copy(made, kept)
            return kept
        return None
    stem = os.path.join(work, "ref")
    if path.lower().endswith(".wmf"):
        out = stem + ".png"
        rc, _, _ = run(["wmf2gd", "-t", "png", "-o", out, path])
        return out if rc == 0 and os.path.exists(out) and os.path.getsize(out) > 0 else None
    svg, out = stem + ".svg", stem + ".png"
    # At the size of the header's bounds, as the tool draws by default, but
    # at most 1024 pixels a side: some headers claim many megapixels.
    cmd = ["emf2svg-conv", "-p", "-i", path, "-o", svg]
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) == 24:
        left, top, right, bottom = struct.unpack("<4i", head[8:24])
        if right - left > 1024 or bottom - top > 1024:
            cmd[2:2] = ["-w", "1024", "-h", "1024"]
    rc, _, _ = run(cmd)
    if rc != 0 or not os.path.exists(svg):
        return None
    rc, _, _ = run(["rsvg-convert", "-b", "white", "-o", out, svg])
    return out if rc == 0 and os.path.exists(out) else None


def soffice_all(files, outdir):
    """LibreOffice converts the whole batch in one start; returns name -> png."""
    got = {}
    # Same names in different folders would collide; convert folder by folder.
    by_dir = {}
    for f in files:
        by_dir.setdefault(os.path.dirname(f), []).append(f)
    for d, fs in by_dir.items():
        od = os.path.join(outdir, d.strip("/").replace("/", "_"))
        os.makedirs(od, exist_ok=True)
        fs = [f for f in fs if not os.path.exists(os.path.join(od, os.path.splitext(os.path.basename(f))[0] + ".png"))]
        try:
            if fs:
                subprocess.run(["soffice", "--headless", "--convert-to", "png", "--outdir", od] + fs,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60 * 20)
        except subprocess.TimeoutExpired:
            pass
        for f in by_dir[d]:
            p = os.path.join(od, os.path.splitext(os.path.basename(f))[0] + ".png")
            if os.path.exists(p):
                got[f] = p
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("folders", nargs="+")
    ap.add_argument("--soffice", action="store_true")
    ap.add_argument("--soffice-cache", help="folder that keeps LibreOffice's renders between runs")
    ap.add_argument("--ref-cache", help="folder that keeps the reference renders between runs")
    ap.add_argument("--keep", help="folder for the fitted drawings side by side")
    ap.add_argument("--csv")
    args = ap.parse_args()

    files = []
    for folder in args.folders:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith((".wmf", ".emf"))]
    files.sort()
    root = os.path.commonpath([os.path.abspath(d) for d in args.folders])
    files = [os.path.abspath(f) for f in files]
    work = tempfile.mkdtemp(prefix="mfcmp")
    lo = soffice_all(files, args.soffice_cache or os.path.join(work, "lo")) if args.soffice else {}
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)

    stats = {}  # source -> [files, ref draws, similar, lo draws, lo similar]
    rows = []
    for f in files:
        source = os.path.relpath(os.path.dirname(f), root)
        st = stats.setdefault(source, [0, 0, 0, 0, 0])
        st[0] += 1
        fd = tempfile.mkdtemp(dir=work)
        ours_png = os.path.join(fd, "ours.png")
        rc, _, err = run([args.cli, "decode", f, ours_png])
        ours = on_white(ours_png) if rc == 0 and os.path.exists(ours_png) else None
        msg = err.decode(errors="replace").strip().splitlines()[-1] if ours is None and err else ""
        cells = [os.path.basename(f)]
        for name, refpath, col in (("ref", reference(f, fd, args.ref_cache), 1), ("lo", lo.get(f), 3)):
            if name == "lo" and not args.soffice:
                continue
            if refpath is None:
                cells.append(f"{name}:none")
                continue
            ref = on_white(refpath)
            if ours is None:
                # A reference that draws nothing but white agrees with a refusal.
                blank = not any(v < 255 - INK for v in fit(ref).getdata())
                if not blank:
                    st[col] += 1
                cells.append(f"{name}:{'blank' if blank else 'drawn'} ours:failed({msg})")
                continue
            # LibreOffice lays the drawing on a page of its own: only the drawn
            # parts are compared there, not the placement.
            similar, mean, overlap, blank = compare(ours, ref, crop=(name == "lo"))
            if blank:
                cells.append(f"{name}:blank mean={mean:.1f}")
                continue
            st[col] += 1
            st[col + 1] += similar
            cells.append(f"{name}:{'SIM' if similar else 'DIFF'} mean={mean:.1f} overlap={overlap:.2f}")
            if args.keep:
                pair = (ink_box(ours), ink_box(ref)) if name == "lo" else (ours, ref)
                side = Image.new("L", (BOX * 2 + 4, BOX), 128)
                side.paste(fit(pair[0]), (0, 0))
                side.paste(fit(pair[1]), (BOX + 4, 0))
                side.save(os.path.join(args.keep, f"{source.replace('/', '_')}_{os.path.basename(f)}_{name}.png"))
        rows.append(cells)
        print("  ".join(cells), flush=True)

    print()
    print(f"{'source':32} files  ref-draws similar  share" + ("   lo-draws similar  share" if args.soffice else ""))
    tot = [0, 0, 0, 0, 0]
    for source, st in sorted(stats.items()):
        tot = [a + b for a, b in zip(tot, st)]
        line = f"{source:32} {st[0]:5}  {st[1]:9} {st[2]:7}  {100 * st[2] / max(1, st[1]):4.0f}%"
        if args.soffice:
            line += f"   {st[3]:8} {st[4]:7}  {100 * st[4] / max(1, st[3]):4.0f}%"
        print(line)
    line = f"{'all':32} {tot[0]:5}  {tot[1]:9} {tot[2]:7}  {100 * tot[2] / max(1, tot[1]):4.0f}%"
    if args.soffice:
        line += f"   {tot[3]:8} {tot[4]:7}  {100 * tot[4] / max(1, tot[3]):4.0f}%"
    print(line)
    if args.csv:
        with open(args.csv, "w") as out:
            out.writelines(",".join(r) + "\n" for r in rows)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
