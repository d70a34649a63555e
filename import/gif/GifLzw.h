// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// LZW decoding of one GIF image's raster data.
#include <cstdint>
#include <vector>

#include "imaging/FastDIB.h"
#include "import/Graphic.h"

namespace velorin {

struct TRasterData {
    uint8_t MinCodeSize = 0;
    std::vector<uint8_t> Data;  // the data sub-blocks joined
};

// Rows of an image in the order the data fills them.
std::vector<int32_t> GifRowOrder(int32_t height, bool interlaced);

// LZW decoding of one image's raster data into an 8-bit bitmap.
class TDecoder {
public:
    // Returns the number of pixels written in output order (the rest stay as
    // they were).
    static uint64_t Decode(const TRasterData& raster, TFastDIB& bitmap, bool interlaced);
    // Decoding iterations allowed for an image of that many pixels.
    static uint64_t IterationLimit(uint64_t pixels) { return pixels + 100000; }
    // The most pixels that many bytes of image data can produce: a code of w
    // bits names an entry below 2^w, whose string is at most 2^w long, so no
    // stream beats 4096 pixels per 12 bits; beyond that, the free pixels.
    static uint64_t MostPixelsFrom(uint64_t dataBytes) { return dataBytes * 8 * 4096 / 12 + PixelsFreeOfData; }
};

}  // namespace velorin
