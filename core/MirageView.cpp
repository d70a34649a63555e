// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/MirageView.h"

#include "core/PictureImport.h"
#include "imaging/ColorMath.h"
#include "imaging/Exception.h"

namespace velorin {

// Loads with wantAlpha set and keeps only the 32-bit transparency buffer; the flattened 24-bit
// pixels are not used.
void LoadTransparentPicture(const std::string& fileName, TFastDIB& picture) {
    TLoadedPicture loaded;
    LoadPicture(fileName, loaded, {}, true);
    if (!loaded.HasAlpha())
        throw Exception(fileName + " has no transparency: only a mirage picture looks different on white and on black");
    picture.TakeOver(loaded.Transparency);
}

// Each source pixel is 4 bytes, with opacity in the fourth byte, and each output pixel is 3 bytes.
// All three colour channels are blended with that one opacity over a grey backdrop.
void MirageView(const TFastDIB& picture, bool overWhite, TFastDIB& out) {
    const int w = picture.Width(), h = picture.RowCount;
    // Using the same level for all three channels gives plain white or plain black.
    const uint8_t backdrop = overWhite ? 255 : 0;
    out.SetSize(w, h, 24);
    for (int row = 0; row < h; ++row) {
        const uint8_t* p = picture.RowTable[row];
        uint8_t* q = out.RowTable[row];
        for (int x = 0; x < w; ++x, p += 4, q += 3)
            for (int k = 0; k < 3; ++k) q[k] = BlendOver(p[k], p[3], backdrop);
    }
}

}  // namespace velorin
