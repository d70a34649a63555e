// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/common/LibraryPicture.h"

#include <cstring>
#include <vector>

#include "imaging/ColorMath.h"
#include "imaging/FormatStr.h"

namespace velorin {

// Width, height and byte count are printed through %u.
std::string PictureClaimRefusal(std::string_view format, uint64_t width, uint64_t height, uint64_t fileBytes) {
    return Format("%s picture of %u x %u pixels claims more than a file of %u bytes may hold",
                  {format, width, height, fileBytes});
}

// One spare row carries each swap. The pairs move in from both ends, so the middle row of an odd
// count stays in place, and zero or one row does nothing.
void FlipRows(TFastDIB& picture) {
    const auto rowBytes = static_cast<size_t>(picture.RowSize);
    std::vector<uint8_t> spare(rowBytes);
    for (int32_t low = 0, high = picture.RowCount - 1; low < high; ++low, --high) {
        uint8_t* a = picture.RowTable[static_cast<size_t>(low)];
        uint8_t* b = picture.RowTable[static_cast<size_t>(high)];
        std::memcpy(spare.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, spare.data(), rowBytes);
    }
}

// NewDib replaces graphic.Dib with a 24-bit picture of the source's width and row count. Each
// channel is blended with alpha in[3] over 0, reading four bytes per pixel and writing three.
void FlattenOntoBlack(const TFastDIB& bgra, TDibGraphic& graphic) {
    const int32_t w = bgra.Width(), h = bgra.RowCount;
    graphic.NewDib(w, h, 24, "True color");
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = bgra.RowTable[static_cast<size_t>(y)];
        uint8_t* out = graphic.Dib.RowTable[static_cast<size_t>(y)];
        for (int32_t x = 0; x < w; ++x, in += 4, out += 3) {
            out[0] = BlendOver(in[0], in[3], 0);
            out[1] = BlendOver(in[1], in[3], 0);
            out[2] = BlendOver(in[2], in[3], 0);
        }
    }
}

}  // namespace velorin
