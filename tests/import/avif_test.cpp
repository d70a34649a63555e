// SPDX-License-Identifier: GPL-2.0-or-later
// AVIF decoding against libavif's avifdec and, for rotation and mirroring,
// libheif's heif-convert (tests/data/avif, made by its make.sh); hostile sizes
// and damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {

using namespace testsupport;

const std::string kData = std::string(VELORIN_TEST_DATA) + "/avif/";

// avifdec converts with libyuv where it can, which rounds differently from
// libavif's own conversion that the decoder uses in every build: up to 2
// levels apart on 8-bit pictures; deeper ones and lossless ones alike.
TEST(Avif, DecodesAsAvifdecDoes) {
    const struct {
        const char* name;
        int tolerance;
        bool alpha;  // the file has an alpha plane, so the picture keeps its transparency
    } cases[] = {
        {"lossy", 2, false},
        {"lossless", 0, false},
        {"alpha", 2, true},
        // Colours divided by alpha again: by the decoder with rounding, by
        // avifdec with libyuv's reciprocals; where alpha is low, one level
        // apart before the division is several after it.
        {"alpha-premultiplied", 4, true},
        {"10-bit", 0, false},
        {"12-bit", 0, false},
        {"grey", 0, false},
        {"animated", 2, true},  // the first frame; avifenc gave the sequence an opaque alpha plane
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRgba ref = ReadPng(kData + c.name + ".decoded-by-avifdec.png");
        ASSERT_GT(ref.Width, 0);
        const auto d = DecodeFile(kData + c.name + ".avif");
        ASSERT_EQ(d->Pixels.Width(), ref.Width);
        ASSERT_EQ(d->Pixels.Height(), ref.Height);
        EXPECT_EQ(d->Transparency.PixelData != nullptr, c.alpha);
        EXPECT_LE(LargestDifference(*d, ref), c.tolerance);
    }
}

TEST(Avif, LosslessGivesTheSourceBack) {
    const TRgba source = ReadPng(std::string(VELORIN_TEST_DATA) + "/sources/wuffs/peacock.png");
    EXPECT_EQ(LargestDifference(*DecodeFile(kData + "lossless.avif"), source), 0);
}

// Every quarter turn (irot) with no mirroring and either (imir), as Chromium
// and Firefox show them; heif-convert agrees with both.
TEST(Avif, RotationAndMirroringAsBrowsersShowThem) {
    for (int turns = 0; turns < 4; ++turns)
        for (const char* mirror : {"none", "0", "1"}) {
            const std::string name = "irot-" + std::to_string(turns) + "-imir-" + mirror;
            SCOPED_TRACE(name);
            const TRgba ref = ReadPng(kData + name + ".decoded-by-heif-convert.png");
            const auto d = DecodeFile(kData + name + ".avif");
            ASSERT_EQ(d->Pixels.Width(), turns % 2 ? 8 : 16);
            ASSERT_EQ(ref.Width, d->Pixels.Width());
            EXPECT_EQ(LargestDifference(*d, ref), 0);
        }
    const TRgba photo = ReadPng(kData + "photo-irot-1-imir-1.decoded-by-heif-convert.png");
    ASSERT_EQ(photo.Width, 75);
    EXPECT_EQ(LargestDifference(*DecodeFile(kData + "photo-irot-1-imir-1.avif"), photo), 0);
}

// A claimed size is refused before anything of it is allocated: by
// libavif's own bound (the same number of pixels as the gate's), by the size
// gate, or by the bound on the pixels a file of its size may claim.
TEST(Avif, HugeClaimsAreRefused) {
    const std::vector<uint8_t> lossy = ReadFile(kData + "lossy.avif");
    const struct {
        uint32_t width, height;
        const char* message;
    } cases[] = {
        {100000, 100000, "BMFF parsing failed: Item ID [1] dimensions are too large [100000x100000]"},
        {1, 200000000, "AVIF picture too large: 1 x 200000000 pixels of 24 bits need"},
        {16000, 16000, "AVIF picture of 16000 x 16000 pixels claims more than a file of 1581 bytes may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const std::string m = DecodeMessage(AvifGraphicClass(), WithIspeSize(lossy, c.width, c.height));
        EXPECT_EQ(m.find(c.message), 0u) << m;
    }
    // The property really is the picture's size.
    EXPECT_EQ(DecodeMessage(AvifGraphicClass(), WithIspeSize(lossy, 100, 75)), "(loaded)");
}

TEST(Avif, DamagedFilesGiveMessages) {
    EXPECT_NE(DecodeMessage(AvifGraphicClass(), {}), "(loaded)");
    for (const char* name : {"lossy", "alpha", "10-bit", "animated", "photo-irot-1-imir-1"}) {
        SCOPED_TRACE(name);
        ExpectDamageHandled(kData + name + ".avif");
    }
}

}  // namespace
}  // namespace velorin
