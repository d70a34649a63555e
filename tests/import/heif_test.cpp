// SPDX-License-Identifier: GPL-2.0-or-later
// HEIF decoding against libheif's heif-convert (tests/data/heif, made by its
// make.sh): lossy, lossless, alpha, grey, 10 bits, rotation and mirroring, a
// phone's tiled photo; hostile sizes and damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {

using namespace testsupport;

const std::string kData = std::string(VELORIN_TEST_DATA) + "/heif/";

// heif-convert writes 10 bits as 16-bit PNG (the value shifted up); libheif's
// reduction to 8 bits keeps the high byte, as the reference reader does.
TEST(Heif, DecodesAsHeifConvertDoes) {
    const struct {
        const char* name;
        int width, height;
    } cases[] = {
        {"lossy", 100, 75},  // coded 100 x 76, cropped by a one-tile grid
        {"lossless", 100, 75},      {"alpha", 36, 28},
        {"grey", 160, 120},         {"10-bit", 100, 75},
        {"irot-1-imir-0", 74, 100}, {"phone-grid-irot-3", 75, 100},  // 2 x 2 tiles, turned upright
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRgba ref = ReadPng(kData + c.name + ".decoded-by-heif-convert.png");
        const auto d = DecodeFile(kData + c.name + ".heic");
        ASSERT_EQ(d->Pixels.Width(), c.width);
        ASSERT_EQ(d->Pixels.Height(), c.height);
        ASSERT_EQ(ref.Width, c.width);
        EXPECT_EQ(d->Transparency.PixelData != nullptr, HasTransparentPixel(ref));
        EXPECT_EQ(LargestDifference(*d, ref), 0);
    }
}

// heif-enc's lossless coding (RGB kept as is, no subsampling) is not quite
// lossless in libheif 1.15: some levels come back one off.
TEST(Heif, LosslessGivesTheSourceBack) {
    const TRgba source = ReadPng(std::string(VELORIN_TEST_DATA) + "/sources/wuffs/peacock.png");
    EXPECT_LE(LargestDifference(*DecodeFile(kData + "lossless.heic"), source), 1);
}

TEST(Heif, HeifExtensionReadsTheSame) {
    const std::vector<uint8_t> bytes = ReadFile(kData + "alpha.heic");
    EXPECT_EQ(FindPictureDecoder("heif"), &HeifGraphicClass());
    EXPECT_EQ(DecodeMessage(*FindPictureDecoder("HEIF"), bytes), "(loaded)");
}

// A claimed size is refused before anything of it is allocated: by libheif's
// own bound on a side, by the size gate, or by the bound on the pixels a file
// of its size may claim.
TEST(Heif, HugeClaimsAreRefused) {
    // one coded picture, turned: its stored size is 100 x 74
    const std::vector<uint8_t> single = ReadFile(kData + "irot-1-imir-0.heic");
    const struct {
        uint32_t width, height;
        const char* message;
    } cases[] = {
        {100000, 100000, "Security limit exceeded"},
        {20000, 20000, "HEIF picture too large: 20000 x 20000 pixels is over the limit of 268435456 pixels"},
        {16000, 16000, "HEIF picture of 16000 x 16000 pixels claims more than a file of 1604 bytes may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const std::string m = DecodeMessage(HeifGraphicClass(), WithIspeSize(single, c.width, c.height));
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
    EXPECT_EQ(DecodeMessage(HeifGraphicClass(), WithIspeSize(single, 100, 74)), "(loaded)");
}

TEST(Heif, DamagedFilesGiveMessages) {
    EXPECT_NE(DecodeMessage(HeifGraphicClass(), {}), "(loaded)");
    // libheif's words, without the line break some of them end in
    const std::vector<uint8_t> grid = ReadFile(kData + "phone-grid-irot-3.heic");
    EXPECT_EQ(DecodeMessage(HeifGraphicClass(), {grid.begin(), grid.begin() + static_cast<long>(grid.size() / 2)}),
              "Invalid input: Unexpected end of file: Extent in iloc box references data outside of file bounds "
              "(points to file position 982)");
    for (const char* name : {"lossy", "alpha", "10-bit", "irot-1-imir-0", "phone-grid-irot-3"}) {
        SCOPED_TRACE(name);
        ExpectDamageHandled(kData + name + ".heic");
    }
}

}  // namespace
}  // namespace velorin
