/*
 * Reads a PNG with its alpha channel through libpng's simplified API and flattens it onto a white
 * or black backdrop in a 24-bit buffer. Pictures without alpha, or with more than MaxPicturePixels
 * pixels, are rejected before the pixel array is allocated.
 */
#include "app/MirageView.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/Mirage.h"
#include "imaging/Exception.h"
#include "import/Graphic.h"

namespace velorin {

namespace {

// Frees the image's libpng state on every way out of MirageView, including each throw below.
struct TImageCleanup {
    png_image* image;
    ~TImageCleanup() { png_image_free(image); }
};

}  // namespace

void MirageView(const std::string& fileName, bool overWhite, TFastDIB& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const TImageCleanup cleanup{&image};
    // libpng's simplified reader keeps its own error state: no jump reaches us.
    if (!png_image_begin_read_from_file(&image, fileName.c_str()))
        throw Exception(fileName + " is not a transparent PNG picture (" + image.message + ")");
    if ((image.format & PNG_FORMAT_FLAG_ALPHA) == 0)
        throw Exception(fileName + " has no transparency: only a mirage picture looks different on white and on black");
    // The product is taken in 64 bits; for example 70000 x 70000 is 4.9 billion, which would wrap
    // in 32 bits and slip under the limit.
    if (static_cast<uint64_t>(image.width) * image.height > MaxPicturePixels)
        throw Exception(fileName + " has more pixels than a picture may have");
    // Asked for after the alpha check, so libpng converts to four bytes per pixel, blue first, the
    // order the loop below reads; PNG_IMAGE_SIZE depends on this format, so it must be set before
    // the vector is sized.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        throw Exception(fileName + ": " + image.message);
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    const uint8_t backdrop = overWhite ? 255 : 0;
    out.SetSize(w, h, 24);
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = &pixels[4 * static_cast<size_t>(y) * w];
        // PNG row y goes to table row h - 1 - y, so the file's first row lands in the buffer's
        // last table row.
        uint8_t* q = out.RowTable[h - 1 - y];
        for (int x = 0; x < w; ++x, p += 4, q += 3)
            for (int k = 0; k < 3; ++k) q[k] = CompositeOver(p[k], p[3], backdrop);
    }
}

}  // namespace velorin
