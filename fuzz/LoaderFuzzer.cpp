// SPDX-License-Identifier: GPL-2.0-or-later
// The whole load path from a file name, as the program loads a picture: the
// first input byte picks the name's extension (every registered one, in
// several letter cases, and names the registry does not know), the rest is
// the file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "core/PictureImport.h"
#include "fuzz/FuzzDecode.h"
#include "imaging/FastDIB.h"

namespace {
const char* const kNames[] = {
    "x.gif", "x.png", "x.jpeg", "x.jpg",     "x.afi",  "x.vst",  "x.tga",     "x.pcc",  "x.pcx", "x.tiff",
    "x.tif", "x.bmp", "x.ico",  "x.emf",     "x.wmf",  "X.GIF",  "PHOTO.JPG", "x.Png",  "x.TIF", "x.jpe",
    "x",     "x.",    "a.b\\c", "x.tar.gif", "x.webp", "x.avif", "x.heic",    "X.HEIF",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velorin;
    if (size == 0) return 0;
    const std::string name = kNames[data[0] % std::size(kNames)];
    const std::string path = fuzz::ScratchFolder() + "/" + name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        if (!out) fuzz::Fail("cannot write the scratch file " + path);
    }
    // The program's own loading routine: it never fails and always leaves a
    // valid 24-bit buffer (1 x 1 for a file it cannot use).
    TFastDIB buffer;
    LoadPictureToDIB(path, buffer, 24);
    if (buffer.BitCount() != 24 || buffer.Width() < 1 || buffer.Height() < 1 || !buffer.PixelData)
        fuzz::Fail("LoadPictureToDIB left an unusable buffer");
    return 0;
}
