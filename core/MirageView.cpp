#include "core/MirageView.h"

#include <png.h>

#include "core/Mirage.h"
#include "imaging/Exception.h"
#include "import/Graphic.h"

namespace velorin {

namespace {

struct TImageCleanup {
    png_image* image;
    ~TImageCleanup() { png_image_free(image); }
};

}  // namespace

void LoadTransparentPicture(const std::string& fileName, TFastDIB& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const TImageCleanup cleanup{&image};
    // libpng's simplified reader keeps its own error state: no jump reaches us.
    if (!png_image_begin_read_from_file(&image, fileName.c_str()))
        throw Exception(fileName + " is not a transparent PNG picture (" + image.message + ")");
    if ((image.format & PNG_FORMAT_FLAG_ALPHA) == 0)
        throw Exception(fileName + " has no transparency: only a mirage picture looks different on white and on black");
    GatePictureSize<Exception>("PNG", image.width, image.height, 32);
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    picture.SetSize(w, h, 32);
    image.format = PNG_FORMAT_BGRA;
    // A negative stride: the buffer's memory starts with the bottom row.
    if (!png_image_finish_read(&image, nullptr, picture.PixelData, -static_cast<png_int_32>(4 * w), nullptr))
        throw Exception(fileName + ": " + image.message);
}

void MirageView(const TFastDIB& picture, bool overWhite, TFastDIB& out) {
    const int w = picture.Width(), h = picture.RowCount;
    const uint8_t backdrop = overWhite ? 255 : 0;
    out.SetSize(w, h, 24);
    for (int row = 0; row < h; ++row) {
        const uint8_t* p = picture.RowTable[row];
        uint8_t* q = out.RowTable[row];
        for (int x = 0; x < w; ++x, p += 4, q += 3)
            for (int k = 0; k < 3; ++k) q[k] = CompositeOver(p[k], p[3], backdrop);
    }
}

}  // namespace velorin
