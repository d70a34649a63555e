// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/DrawContext.h"

#include <algorithm>
#include <cstring>

namespace velorin {

namespace {

// Top-down device row y of a buffer lives in memory row RowCount - 1 - y when
// the height is positive (bottom-up), in row y when it is negative.
inline int MemoryRow(const TFastDIB& dib, int y) { return dib.Height() > 0 ? dib.RowCount - 1 - y : y; }

}  // namespace

// std::swap leaves the font that was selected in the parameter, which is then returned; selecting
// that returned value again restores the earlier state, and a null font falls back to the default
// one.
std::shared_ptr<TFont> TDrawContext::SelectFont(std::shared_ptr<TFont> font) {
    std::swap(font_, font);
    return font;
}

// Searches every one of the 2^bits entries of ColorTable by squared RGB distance, and only a
// strictly smaller distance replaces the best, so ties keep the lowest index. Buffers of other bit
// counts get index 0.
uint8_t NearestColorIndex(const TFastDIB& dib, TPixelBGR color) {
    const int bits = dib.BitCount();
    if (bits < 1 || bits > 8) return 0;
    const int n = 1 << bits;
    int best = 0;
    // -1 marks that no entry has been measured yet, since real distances are never negative; the
    // largest, 3 * 255^2 = 195075, fits easily in a long.
    long bestD = -1;
    for (int k = 0; k < n; ++k) {
        const TRGBQuad& q = dib.ColorTable[k];
        const long db = long(q.rgbBlue) - color.b, dg = long(q.rgbGreen) - color.g, dr = long(q.rgbRed) - color.r;
        const long d = db * db + dg * dg + dr * dr;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = k;
        }
    }
    return static_cast<uint8_t>(best);
}

// Nothing is drawn when either buffer has no pixel memory or the rectangle is empty.
void TDrawContext::BitBlt(int dstX, int dstY, int w, int h, const TFastDIB& src, int srcX, int srcY) {
    TFastDIB& dst = owner_;
    if (!dst.PixelData || !src.PixelData || w <= 0 || h <= 0) return;
    // Clip against the source, then the destination, in 64 bits so that no
    // coordinate can overflow on the way.
    int64_t dx = dstX, dy0 = dstY, sx = srcX, sy0 = srcY, cw = w, ch = h;
    // A negative source coordinate moves the destination by the same amount and shortens the copy:
    // srcX -3, dstX 10, w 8 becomes srcX 0, dstX 13, w 5.
    if (sx < 0) {
        dx -= sx;
        cw += sx;
        sx = 0;
    }
    if (sy0 < 0) {
        dy0 -= sy0;
        ch += sy0;
        sy0 = 0;
    }
    if (dx < 0) {
        sx -= dx;
        cw += dx;
        dx = 0;
    }
    if (dy0 < 0) {
        sy0 -= dy0;
        ch += dy0;
        dy0 = 0;
    }
    // Trims the copy to what is left of both buffers to the right and below; rows are counted with
    // RowCount, the absolute height, because coordinates here are top-down. A rectangle wholly
    // outside either buffer ends with cw or ch <= 0.
    cw = std::min<int64_t>({cw, int64_t{src.Width()} - sx, int64_t{dst.Width()} - dx});
    ch = std::min<int64_t>({ch, int64_t{src.RowCount} - sy0, int64_t{dst.RowCount} - dy0});
    if (cw <= 0 || ch <= 0) return;

    const int sbits = src.BitCount();
    const int dbits = dst.BitCount();
    // Equal whole-byte bit counts copy raw row slices; memmove is used because source and
    // destination may be the same buffer with overlapping rows.
    const bool direct = sbits == dbits && (dbits == 24 || dbits == 8 || dbits == 32 || dbits == 16);
    const bool paletted = dbits == 1 || dbits == 4 || dbits == 8;
    const int x0 = static_cast<int>(dx), sx0 = static_cast<int>(sx), n = static_cast<int>(cw);
    // Palette pictures into a colour buffer are the common case of loading a
    // picture: one table lookup per pixel.
    uint8_t lut[256][3];
    // An 8-bit source into a 24-bit buffer gets a 256-entry colour table built once; 8-bit into
    // 8-bit has already taken the direct path.
    const bool indexed8 = sbits == 8 && dbits == 24;
    if (indexed8)
        for (int i = 0; i < 256; ++i) {
            lut[i][0] = src.ColorTable[i].rgbBlue;
            lut[i][1] = src.ColorTable[i].rgbGreen;
            lut[i][2] = src.ColorTable[i].rgbRed;
        }
    for (int64_t j = 0; j < ch; ++j) {
        // Each buffer maps its own top-down row to memory, so a bottom-up source can feed a
        // top-down destination.
        const int sy = MemoryRow(src, static_cast<int>(sy0 + j));
        const int dy = MemoryRow(dst, static_cast<int>(dy0 + j));
        if (direct) {
            const size_t bpp = static_cast<size_t>(dbits / 8);
            std::memmove(dst.RowTable[dy] + static_cast<size_t>(x0) * bpp,
                         src.RowTable[sy] + static_cast<size_t>(sx0) * bpp, static_cast<size_t>(n) * bpp);
            continue;
        }
        if (indexed8) {
            const uint8_t* in = src.RowTable[sy] + sx0;
            uint8_t* out = dst.RowTable[dy] + static_cast<size_t>(x0) * 3;
            for (int i = 0; i < n; ++i, out += 3) std::memcpy(out, lut[in[i]], 3);
            continue;
        }
        // Every other pairing goes pixel by pixel through GetPixel, which resolves palette sources
        // to colours; a palette destination receives the nearest index, and any other destination
        // bit count is left unchanged.
        for (int i = 0; i < n; ++i) {
            const TPixelBGR p = src.GetPixel(sy, sx0 + i);
            if (dbits == 24 || dbits == 16 || dbits == 32)
                dst.SetPixel(dy, x0 + i, p);
            else if (paletted)
                dst.SetIndex(dy, x0 + i, NearestColorIndex(dst, p));
        }
    }
}

}  // namespace velorin
