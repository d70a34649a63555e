// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Loading a picture file as the generator and the previews load it.
#include <string>

#include "imaging/FastDIB.h"
#include "import/ImportHooks.h"

namespace velorin {

// A picture as a caller receives it.
struct TLoadedPicture {
    // 24 bits at the picture's own size; transparency flattened onto the
    // file's background (or black), as the generator sees it.
    TFastDIB Pixels;
    // Asked for with wantAlpha, of a picture with transparency (PNG): its
    // colours unflattened and its opacity, 32 bits blue, green, red, alpha.
    TFastDIB Transparency;
    bool HasAlpha() const { return Transparency.PixelData != nullptr; }
    // The file was decoded as a JPEG.
    bool FromJPEG = false;
};

// Decodes fileName. A picture that cannot be decoded is an error: the
// loader's exception leaves with its message. The hooks hear the messages
// that do not stop the decoding (PNG warnings, GIF plain-text errors).
void LoadPicture(const std::string& fileName, TLoadedPicture& picture, const TImportHooks& hooks = {},
                 bool wantAlpha = false);

// LoadPicture's pixels into buffer (which stays valid when the load fails).
void LoadPictureToDIBChecked(const std::string& fileName, TFastDIB& buffer, const TImportHooks& hooks = {});

// The same for previews that show nothing rather than a message: a file that
// cannot be decoded, or an empty name, leaves a 1 x 1 buffer. bitCount is
// accepted for the callers' sake and not used.
void LoadPictureToDIB(const std::string& fileName, TFastDIB& buffer, int bitCount, const TImportHooks& hooks = {});

// The picture-open dialog's filter: every format the loader reads, in the
// registry's order.
std::string PictureOpenFilter();

}  // namespace velorin
