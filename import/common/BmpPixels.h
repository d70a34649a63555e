// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Uncompressed Windows bitmap pixels, shared by bitmaps and icon entries:
// palette indexes, 24-bit BGR and 16- or 32-bit bit-field pixels.
#include <cstddef>
#include <cstdint>

#include "imaging/FastDIB.h"

namespace velorin {

// One colour channel of a bit-field pixel, scaled to 0..255 and rounded.
struct TBmpChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    uint32_t Max = 0;  // largest field value; 0 for an empty mask
    // False when the mask is not one run of bits.
    bool Set(uint32_t mask);
    uint8_t operator()(uint32_t v) const {
        if (Max == 0) return 0;
        const uint64_t f = (v & Mask) >> Shift;
        return static_cast<uint8_t>((f * 255 + Max / 2) / Max);
    }
};

struct TBmpMasks {
    TBmpChannel Red, Green, Blue;
    // The masks a 16-bit (5-5-5) or 32-bit (8-8-8) picture without bit fields has.
    static TBmpMasks Default(unsigned bits);
    // False when the masks overlap, are not runs of bits, or reach past bits.
    bool Set(uint32_t red, uint32_t green, uint32_t blue, unsigned bits);
};

// The bytes of one stored row of width pixels of bits each (4-byte aligned).
constexpr size_t BmpRowBytes(uint64_t width, unsigned bits) {
    return static_cast<size_t>((width * bits + 31) / 32 * 4);
}

// Decodes one stored row into blue, green, red at step bytes per pixel.
// Indexed rows (1, 4, 8 bits) look their colours up in palette (256 entries).
void DecodeBmpRow(const uint8_t* src, int32_t width, unsigned bits, const TBmpMasks& masks, const TRGBQuad* palette,
                  uint8_t* dst, size_t step);

}  // namespace velorin
