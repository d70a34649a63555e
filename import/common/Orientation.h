// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The orientation a camera or scanner records (EXIF and TIFF share the
// values): 1 as stored, 2 mirrored, 3 turned half round, 4 flipped, 5 to 8
// the same with rows and columns swapped. Viewers show the picture turned
// upright, so the decoders hand out the upright picture.
#include <cstdint>
#include <span>
#include <string_view>

#include "import/Graphic.h"

namespace velorin {

inline bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Throws E when the upright picture would not pass the allocation gate
// (a turned picture has a row per stored column).
template <class E>
void GateOrientedSize(std::string_view format, uint64_t width, uint64_t height, unsigned bitCount, int orientation) {
    GatePictureSize<E>(format, width, height, bitCount);
    if (SwapsSides(orientation)) GatePictureSize<E>(format, height, width, bitCount);
}

// Turns the decoded picture upright; values outside 2..8 leave it as stored.
void ApplyOrientation(TDibGraphic& graphic, int orientation);
void ApplyOrientation(TFastDIB& picture, int orientation);

// The orientation an EXIF block (the APP1 payload after "Exif\0\0": a TIFF
// header and its first directory) gives, 1 when it gives none.
int ExifOrientation(std::span<const uint8_t> tiff);

}  // namespace velorin
