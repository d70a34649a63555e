// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the decoders over the WebP, AVIF and HEIF libraries share: a claimed
// size checked against the file, rows the libraries write top row first, and
// alpha flattened as the PNG decoder flattens a picture without a background
// colour.
#include <cstdint>
#include <string>
#include <string_view>

#include "import/Graphic.h"

namespace velorin {

// The refusal text of GateClaimedPixels.
std::string PictureClaimRefusal(std::string_view format, uint64_t width, uint64_t height, uint64_t fileBytes);

// Throws E when a width x height picture claims more pixels than a file of
// fileBytes may (PixelsPerByteOfCodedData).
template <class E>
void GateClaimedPixels(std::string_view format, uint64_t width, uint64_t height, uint64_t fileBytes) {
    // Both sides are far from overflowing: sizes are below 2^32 each, files below 2^30 bytes.
    if (width * height > PixelsFreeOfData + fileBytes * PixelsPerByteOfCodedData)
        throw E(PictureClaimRefusal(format, width, height, fileBytes));
}

// Reverses the order of the rows in place: a picture written top row first
// ends up in the buffer's bottom-up order.
void FlipRows(TFastDIB& picture);

// graphic.Dib becomes the "True color" picture of a 32-bit one with straight
// alpha (blue, green, red, alpha), flattened onto black.
void FlattenOntoBlack(const TFastDIB& bgra, TDibGraphic& graphic);

}  // namespace velorin
