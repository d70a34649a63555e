// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/PictureImport.h"

#include <new>

#include "imaging/Exception.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"

namespace velorin {

void LoadPicture(const std::string& fileName, TLoadedPicture& picture, const TImportHooks& hooks, bool wantAlpha) {
    TPicture holder;
    // wantAlpha reaches the decoders, so only callers that ask for it get the opacity kept.
    LoadPictureFile(holder, fileName, hooks, TDecodeOptions{true, wantAlpha});
    TGraphic& graphic = *holder.Graphic();
    TFastDIB pixels;
    // A graphic that yields no true-colour image becomes EInvalidGraphic naming the file.
    if (!graphic.TakeTrueColor(pixels)) throw EInvalidGraphic("The picture holds no image: " + fileName);
    TFastDIB transparency;
    // Without wantAlpha the transparency stays empty, so HasAlpha reports false.
    if (wantAlpha) graphic.TakeTransparency(transparency);
    // The results are handed over only after every step above has succeeded, so a throw leaves
    // `picture` as it was.
    picture.Pixels.TakeOver(pixels);
    picture.Transparency.TakeOver(transparency);
    // Any class derived from the JPEG graphic also counts, and HiddenColoursOf relies on this
    // flag.
    picture.FromJPEG = graphic.ClassType().InheritsFrom(JpegGraphicClass());
}

void LoadPictureToDIBChecked(const std::string& fileName, TFastDIB& buffer, const TImportHooks& hooks) {
    TLoadedPicture picture;
    LoadPicture(fileName, picture, hooks);
    // The buffer receives the pixels only after the load succeeds.
    buffer.TakeOver(picture.Pixels);
}

void LoadPictureToDIB(const std::string& fileName, TFastDIB& buffer, int /*bitCount*/, const TImportHooks& hooks) {
    try {
        // An empty name takes the same 1 x 1 fallback as a failed decode.
        if (fileName.empty()) throw EInvalidGraphic("No picture");
        LoadPictureToDIBChecked(fileName, buffer, hooks);
    } catch (const Exception&) {
        // Other exception types still propagate.
        buffer.SetSize(1, 1, 24);
    } catch (const std::bad_alloc&) {
        // Running out of memory on a huge picture also falls back to 1 x 1.
        buffer.SetSize(1, 1, 24);
    }
}

std::string PictureOpenFilter() { return BuildPictureFilter(); }

}  // namespace velorin
