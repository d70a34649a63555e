// SPDX-License-Identifier: GPL-2.0-or-later
// Writers against decoders: a small picture made from the input goes through
// the PNG writer and back through our PNG decoder (exactly), and through the
// progressive JPEG writer and back through our JPEG decoder (same size).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzDecode.h"
#include "imaging/DrawContext.h"
#include "imaging/Exception.h"
#include "import/Graphic.h"
#include "writers/ImageWriters.h"

namespace {

using namespace velorin;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes a file we wrote ourselves into a 24-bit buffer; failing is a finding.
void DecodeOwnFile(const std::string& extension, const std::string& path, TFastDIB& out) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    std::unique_ptr<TGraphic> graphic = FindPictureDecoder(extension)->Create();
    TStream stream(bytes);
    try {
        graphic->LoadFromStream(stream);
    } catch (const Exception& e) {
        fuzz::Fail("our own " + extension + " file does not decode: " + e.Message());
    }
    out.SetSize(graphic->Width(), graphic->Height(), 24);
    graphic->DrawInto(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    const uint8_t* pixels = data + 2;
    const size_t count = size - 2;

    TFastDIB dib;
    dib.SetSize(width, height, 24);
    size_t k = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * 3; ++x) dib.RowTable[y][x] = pixels[k++ % count];

    const std::string png = fuzz::ScratchFolder() + "/roundtrip.png";
    WritePNGFile(png, dib);
    TFastDIB back;
    DecodeOwnFile("png", png, back);
    if (back.Width() != width || back.Height() != height) fuzz::Fail("PNG round trip changed the size");
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (!(back.GetPixel(y, x) == dib.GetPixel(y, x)))
                fuzz::Fail("PNG round trip changed pixel (" + std::to_string(y) + ", " + std::to_string(x) + ")");

    const std::string jpg = fuzz::ScratchFolder() + "/roundtrip.jpg";
    WriteJPEGFile(jpg, dib, TJPEGSettings{.JPEGQuality = 500, .JPEGProgressive = (data[0] & 0x80) == 0});
    DecodeOwnFile("jpg", jpg, back);
    if (back.Width() != width || back.Height() != height) fuzz::Fail("JPEG round trip changed the size");
    return 0;
}
