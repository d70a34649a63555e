// SPDX-License-Identifier: GPL-2.0-or-later
// WebP decoding against libwebp's dwebp (tests/data/webp, made by its
// make.sh): lossy, lossless, alpha, animations, grey, an EXIF orientation;
// hostile sizes and damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {

using namespace testsupport;

const std::string kData = std::string(VELORIN_TEST_DATA) + "/webp/";

TEST(Webp, DecodesAsDwebpDoes) {
    const struct {
        const char* name;
        const char* reference;
    } cases[] = {
        {"lossy", "lossy.decoded-by-dwebp.png"},
        {"lossless", "lossless.decoded-by-dwebp.png"},
        {"alpha", "alpha.decoded-by-dwebp.png"},
        {"grey", "grey.decoded-by-dwebp.png"},
        // Browsers show a WebP as stored, whatever its EXIF orientation says.
        {"exif-orientation-6", "exif-orientation-6.decoded-by-dwebp.png"},
        {"animated", "animated.first-frame.decoded-by-dwebp.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRgba ref = ReadPng(kData + c.reference);
        ASSERT_GT(ref.Width, 0);
        const auto d = DecodeFile(kData + c.name + ".webp");
        ASSERT_EQ(d->Pixels.Width(), ref.Width);
        ASSERT_EQ(d->Pixels.Height(), ref.Height);
        EXPECT_EQ(d->Transparency.PixelData != nullptr, HasTransparentPixel(ref));
        EXPECT_EQ(LargestDifference(*d, ref), 0);
    }
}

TEST(Webp, LosslessGivesTheSourceBack) {
    const TRgba source = ReadPng(std::string(VELORIN_TEST_DATA) + "/sources/wuffs/peacock.png");
    EXPECT_EQ(LargestDifference(*DecodeFile(kData + "lossless.webp"), source), 0);
}

// The first frame at (10, 6) covers part of the canvas; the rest is
// transparent (the file's background colour is only a hint) and shows black.
TEST(Webp, AnimationsFirstFrameOnATransparentCanvas) {
    const auto d = DecodeFile(kData + "animated-offset.webp");
    const TRgba frame = ReadPng(kData + "animated-offset.first-frame.decoded-by-dwebp.png");
    ASSERT_EQ(d->Pixels.Width(), 100);
    ASSERT_EQ(d->Pixels.Height(), 75);
    ASSERT_EQ(frame.Width, 40);
    ASSERT_NE(d->Transparency.PixelData, nullptr);
    EXPECT_EQ(LargestDifference(*d, frame, 10, 6), 0);
    for (const auto& [x, y] : {std::pair{0, 0}, {9, 6}, {50, 5}, {50, 36}, {99, 74}}) {
        EXPECT_EQ(At(d->Pixels, x, y), (TPixelBGR{0, 0, 0})) << x << "," << y;
        EXPECT_EQ(d->Transparency.RowTable[static_cast<size_t>(74 - y)][4 * x + 3], 0) << x << "," << y;
    }
}

// Little-endian fields inside the files' headers.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// A header that claims a huge picture in a small file is refused before
// anything of that size is allocated: by the size gate, because its data
// could never code so many pixels (a lossy WebP spends more than a bit on
// every 16 x 16 block), or, lossless and animated ones, by the bound on the
// pixels a file of its size may claim.
TEST(Webp, HugeClaimsAreRefused) {
    const std::vector<uint8_t> lossy = ReadFile(kData + "lossy.webp"), lossless = ReadFile(kData + "lossless.webp"),
                               animated = ReadFile(kData + "animated.webp");
    ASSERT_EQ(std::string(lossy.begin() + 12, lossy.begin() + 16), "VP8 ");
    ASSERT_EQ(std::string(lossless.begin() + 12, lossless.begin() + 16), "VP8L");
    ASSERT_EQ(std::string(animated.begin() + 12, animated.begin() + 16), "VP8X");
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::string message;
    } cases[] = {
        // 14-bit width and height after the key frame's start code
        {"lossy 16383 x 16383", Patched(Patched(lossy, 26, 16383, 2), 28, 16383, 2),
         "WebP picture of 16383 x 16383 pixels needs more data than the 1412 bytes of the file could encode"},
        // the width and height less one, 14 bits each, after the signature byte
        {"lossless 16383 x 16383", Patched(lossless, 21, 16382 | 16382u << 14, 4),
         "WebP picture of 16383 x 16383 pixels claims more than a file of 10372 bytes may hold"},
        // the canvas, less one, 24 bits each
        {"animation canvas of 30000 x 30000", Patched(Patched(animated, 24, 29999, 3), 27, 29999, 3),
         "WebP picture too large: 30000 x 30000 pixels is over the limit of 268435456 pixels"},
        {"animation canvas of 4000 x 3000", Patched(Patched(animated, 24, 3999, 3), 27, 2999, 3),
         "WebP picture of 4000 x 3000 pixels claims more than a file of 664 bytes may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeMessage(WebpGraphicClass(), c.file), c.message);
    }
    // The fields patched are the picture's size: with its own size back, the file loads.
    EXPECT_EQ(DecodeMessage(WebpGraphicClass(), Patched(lossless, 21, 99 | 74u << 14, 4)), "(loaded)");
    EXPECT_EQ(DecodeMessage(WebpGraphicClass(), Patched(Patched(lossy, 26, 100, 2), 28, 75, 2)), "(loaded)");
}

TEST(Webp, DamagedFilesGiveMessages) {
    EXPECT_EQ(DecodeMessage(WebpGraphicClass(), {}), "WebP file is cut short (not enough data)");
    EXPECT_EQ(DecodeMessage(WebpGraphicClass(), ReadFile(kData + "lossy.decoded-by-dwebp.png")),
              "WebP file is not valid or corrupted (bitstream error)");
    for (const char* name : {"lossy", "lossless", "alpha", "animated", "animated-offset"}) {
        SCOPED_TRACE(name);
        ExpectDamageHandled(kData + name + ".webp");
    }
}

}  // namespace
}  // namespace velorin
