#include "imaging/DrawContext.h"

#include <algorithm>
#include <cstring>

namespace velorin {

namespace {

// Top-down device row y of a buffer lives in memory row RowCount - 1 - y when
// the height is positive (bottom-up), in row y when it is negative.
inline int MemoryRow(const TFastDIB& dib, int y) { return dib.Height() > 0 ? dib.RowCount - 1 - y : y; }

}  // namespace

std::shared_ptr<TFont> TDrawContext::SelectFont(std::shared_ptr<TFont> font) {
    std::swap(font_, font);
    return font;
}

void TDrawContext::BitBlt(int dstX, int dstY, int w, int h, const TFastDIB& src, int srcX, int srcY) {
    TFastDIB& dst = owner_;
    if (!dst.PixelData || !src.PixelData || w <= 0 || h <= 0) return;
    // Clip against the source, then the destination.
    if (srcX < 0) { dstX -= srcX; w += srcX; srcX = 0; }
    if (srcY < 0) { dstY -= srcY; h += srcY; srcY = 0; }
    if (dstX < 0) { srcX -= dstX; w += dstX; dstX = 0; }
    if (dstY < 0) { srcY -= dstY; h += dstY; dstY = 0; }
    w = std::min({w, src.Width() - srcX, dst.Width() - dstX});
    h = std::min({h, src.RowCount - srcY, dst.RowCount - dstY});
    if (w <= 0 || h <= 0) return;

    const int sbits = src.BitCount();
    const int dbits = dst.BitCount();
    for (int j = 0; j < h; ++j) {
        const int sy = MemoryRow(src, srcY + j);
        const int dy = MemoryRow(dst, dstY + j);
        if (sbits == dbits && (dbits == 24 || dbits == 8 || dbits == 32 || dbits == 16)) {
            const int bpp = dbits / 8;
            std::memmove(dst.RowTable[dy] + static_cast<size_t>(dstX) * bpp,
                         src.RowTable[sy] + static_cast<size_t>(srcX) * bpp, static_cast<size_t>(w) * bpp);
            continue;
        }
        for (int i = 0; i < w; ++i) {
            const TPixelBGR p = src.GetPixel(sy, srcX + i);
            if (dbits == 24 || dbits == 16 || dbits == 32) {
                dst.SetPixel(dy, dstX + i, p);
            } else if (dbits == 1 || dbits == 4 || dbits == 8) {
                // Nearest colour of the destination's colour table.
                const int n = 1 << dbits;
                int best = 0;
                long bestD = -1;
                for (int k = 0; k < n; ++k) {
                    const TRGBQuad& q = dst.ColorTable[k];
                    const long db = long(q.rgbBlue) - p.b, dg = long(q.rgbGreen) - p.g, dr = long(q.rgbRed) - p.r;
                    const long d = db * db + dg * dg + dr * dr;
                    if (bestD < 0 || d < bestD) { bestD = d; best = k; }
                }
                dst.SetIndex(dy, dstX + i, static_cast<uint8_t>(best));
            }
        }
    }
}

}  // namespace velorin
