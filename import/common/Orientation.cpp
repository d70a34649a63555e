// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/common/Orientation.h"

#include <cstddef>
#include <cstring>

#include "import/common/Bytes.h"

namespace velorin {

// The graphic's picture is turned in place.
void ApplyOrientation(TDibGraphic& graphic, int orientation) { ApplyOrientation(graphic.Dib, orientation); }

void ApplyOrientation(TFastDIB& source, int orientation) {
    // Orientation 1 and unknown values return at once, and so do pictures without pixels.
    if (orientation < 2 || orientation > 8) return;
    const int32_t w = source.Width(), h = source.RowCount;
    if (!source.PixelData || w <= 0 || h <= 0) return;
    const uint8_t bits = static_cast<uint8_t>(source.BitCount());
    const bool swap = SwapsSides(orientation);
    // For 5 to 8 the upright picture is as wide as the stored one is high.
    const int32_t outW = swap ? h : w, outH = swap ? w : h;

    // The palette and colour count are copied so an indexed picture keeps its colours.
    TFastDIB out;
    out.SetSize(outW, outH, bits);
    std::memcpy(out.Info.bmiColors, source.Info.bmiColors, sizeof(out.Info.bmiColors));
    out.Info.bmiHeader.biClrUsed = source.Info.bmiHeader.biClrUsed;
    out.UpdateColorTable();

    // Where the upright pixel (x, y), counted from the top left, is stored.
    const auto sourceOf = [&](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        // For example, orientation 6 with w = 4 and h = 3 gives an upright picture 3 wide and 4
        // high. Upright (0, 0) comes from stored (0, 2), the stored bottom-left pixel.
        switch (orientation) {
        case 2: sx = w - 1 - x, sy = y; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sx = x, sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        default: sx = w - 1 - y, sy = x; break;  // 8
        }
    };
    // Bytes per pixel are 0 below 8 bits, and such pictures take the per-index path below.
    const size_t bytes = bits / 8u;
    // Rows lie one block apart in memory, bottom row first.
    const std::ptrdiff_t down = -static_cast<std::ptrdiff_t>(source.RowSize);
    for (int32_t y = 0; y < outH; ++y) {
        // Upright row y, counted from the top, is buffer row outH - 1 - y, because rows are stored
        // bottom-up.
        uint8_t* dst = out.RowTable[static_cast<size_t>(outH - 1 - y)];
        int32_t sx0, sy0, sx1, sy1;
        sourceOf(0, y, sx0, sy0);
        if (bytes > 0) {
            // Along an upright row the source moves by one pixel or one row.
            sourceOf(outW > 1 ? 1 : 0, y, sx1, sy1);
            // For example, orientation 6 gives sx1 - sx0 = 0 and sy1 - sy0 = -1, so the step is
            // +RowSize: each upright pixel lies one stored row higher. With a single column the
            // step is 0.
            const std::ptrdiff_t step = (sx1 - sx0) * static_cast<std::ptrdiff_t>(bytes) + (sy1 - sy0) * down;
            // The top-down row sy0 is buffer row h - 1 - sy0.
            const uint8_t* src = source.RowTable[static_cast<size_t>(h - 1 - sy0)] + bytes * static_cast<size_t>(sx0);
            if (bytes == 3)
                for (int32_t x = 0; x < outW; ++x, src += step, dst += 3)
                    dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            else
                for (int32_t x = 0; x < outW; ++x, src += step, dst += bytes) std::memcpy(dst, src, bytes);
        } else {
            for (int32_t x = 0; x < outW; ++x) {
                int32_t sx, sy;
                sourceOf(x, y, sx, sy);
                out.SetIndex(outH - 1 - y, x, source.GetIndex(h - 1 - sy, sx));
            }
        }
    }
    // The source takes over the turned picture.
    source.TakeOver(out);
}

int ExifOrientation(std::span<const uint8_t> tiff) {
    // Fewer than 8 bytes cannot hold the byte order, the 42 and the directory offset.
    if (tiff.size() < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    const auto u16 = [&](size_t at) { return little ? LoadLE16(&tiff[at]) : LoadBE16(&tiff[at]); };
    const auto u32 = [&](size_t at) { return little ? LoadLE32(&tiff[at]) : LoadBE32(&tiff[at]); };
    if (u16(2) != 42) return 1;
    // The offset is held in 64 bits so that ifd + 2 cannot wrap.
    const uint64_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) return 1;
    // Each entry is 12 bytes long and follows the 2-byte entry count.
    const unsigned count = u16(static_cast<size_t>(ifd));
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + 12 * uint64_t{i};
        // A directory that runs past the end ends the search with 1.
        if (entry + 12 > tiff.size()) return 1;
        const auto at = static_cast<size_t>(entry);
        // Orientation: one SHORT, held in the first two bytes of the value field.
        if (u16(at) == 0x0112 && u16(at + 2) == 3 && u32(at + 4) >= 1) {
            const unsigned v = u16(at + 8);
            // The first orientation entry decides, and values outside 1..8 count as 1.
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 1;
}

}  // namespace velorin
