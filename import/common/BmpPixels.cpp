// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/common/BmpPixels.h"

#include <bit>

#include "import/common/Bytes.h"

namespace velorin {

// Every field is reset first, so a zero mask leaves Shift and Max at 0 and the channel then reads
// 0. The field is the mask moved down to bit 0, and field & (field + 1) is zero only for a single
// run of ones. For example, 0x03E0 gives Shift 5 and field 0x1F, and 0x1F & 0x20 = 0, so the
// result is true. 0x0500 gives field 5, and 5 & 6 = 4, so the result is false. Mask, Shift and Max
// are stored in both cases.
bool TBmpChannel::Set(uint32_t mask) {
    *this = TBmpChannel{};
    Mask = mask;
    if (mask == 0) return true;
    Shift = std::countr_zero(mask);
    const uint32_t field = mask >> Shift;
    Max = field;
    return (field & (field + 1)) == 0;
}

// Any bit count other than 16 gets the 32-bit 8-8-8 masks.
TBmpMasks TBmpMasks::Default(unsigned bits) {
    TBmpMasks m;
    if (bits == 16)
        m.Set(0x7C00, 0x03E0, 0x001F, 16);
    else
        m.Set(0x00FF0000, 0x0000FF00, 0x000000FF, 32);
    return m;
}

bool TBmpMasks::Set(uint32_t red, uint32_t green, uint32_t blue, unsigned bits) {
    if ((red & green) || (red & blue) || (green & blue)) return false;
    // The reach test runs only below 32 bits, where the shift is defined. For example, 0x10000 at
    // 16 bits shifts to 1 and is refused.
    if (bits < 32 && ((red | green | blue) >> bits) != 0) return false;
    // The calls stop at the first failing channel, so the channels after it keep their earlier
    // values.
    return Red.Set(red) && Green.Set(green) && Blue.Set(blue);
}

void DecodeBmpRow(const uint8_t* src, int32_t width, unsigned bits, const TBmpMasks& masks, const TRGBQuad* palette,
                  uint8_t* dst, size_t step) {
    for (int32_t x = 0; x < width; ++x, dst += step) {
        switch (bits) {
        case 1:
        case 4:
        case 8: {
            const size_t bit = static_cast<size_t>(x) * bits;
            // The leftmost pixel sits in the high bits of its byte. For example, at 4 bits x = 3
            // gives bit 12, so byte 1 with a shift of 8 - 4 - 4 = 0: the low nibble.
            const unsigned index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            const TRGBQuad& q = palette[index];
            dst[0] = q.rgbBlue, dst[1] = q.rgbGreen, dst[2] = q.rgbRed;
            break;
        }
        case 16: {
            const uint32_t v = LoadLE16(src + 2 * static_cast<size_t>(x));
            dst[0] = masks.Blue(v), dst[1] = masks.Green(v), dst[2] = masks.Red(v);
            break;
        }
        case 24: {
            const uint8_t* p = src + 3 * static_cast<size_t>(x);
            dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
            break;
        }
        // Every bit count other than 1, 4, 8, 16 and 24 is read as 32-bit pixels.
        default: {  // 32
            const uint32_t v = LoadLE32(src + 4 * static_cast<size_t>(x));
            dst[0] = masks.Blue(v), dst[1] = masks.Green(v), dst[2] = masks.Red(v);
            break;
        }
        }
    }
}

}  // namespace velorin
