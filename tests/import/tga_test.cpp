// SPDX-License-Identifier: GPL-2.0-or-later
// Targa reader: conformance against reference renders, crafted files for the
// cases no suite covers, and broken files.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"

using namespace velorin;
namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(VELORIN_TEST_DATA) + "/tga/";
// Optional shared test data; LocalConformanceSuite skips when it is absent.
const fs::path kShared = "/work/shared/testdata/image-rs-tga-ico/tests";

using namespace velorin::testsupport;

std::unique_ptr<TGraphic> Decode(const std::vector<uint8_t>& bytes) { return DecodeAs(TgaGraphicClass(), bytes); }
std::string Message(const std::vector<uint8_t>& bytes) { return DecodeMessage(TgaGraphicClass(), bytes); }

// Counts pixels whose colour differs from the reference (alpha ignored).
int Mismatches(const TFastDIB& dib, const TRgba& ref) {
    int bad = 0;
    // Reference pixels are RGBA, so r[0] is red and r[2] blue; the fourth byte is not compared.
    for (int y = 0; y < ref.Height; ++y)
        for (int x = 0; x < ref.Width; ++x) {
            const uint8_t* r = &ref.Pixels[(static_cast<size_t>(y) * ref.Width + x) * 4];
            const TPixelBGR p = At(dib, x, y);
            if (p.r != r[0] || p.g != r[1] || p.b != r[2]) ++bad;
        }
    return bad;
}

// An 18-byte header and whatever follows.
std::vector<uint8_t> Tga(uint8_t type, int width, int height, uint8_t depth, uint8_t descriptor,
                         std::vector<uint8_t> body, uint8_t mapType = 0, uint16_t mapFirst = 0, uint16_t mapLength = 0,
                         uint8_t mapBits = 0, std::string id = {}) {
    // Header fields in order: ID length, colour map type, image type, map first entry and length
    // (16-bit little-endian), map entry bits, four zero bytes of origin, width, height, pixel
    // depth, descriptor; a width of 300 is stored as 0x2C, 0x01.
    std::vector<uint8_t> t = {static_cast<uint8_t>(id.size()),
                              mapType,
                              type,
                              static_cast<uint8_t>(mapFirst),
                              static_cast<uint8_t>(mapFirst >> 8),
                              static_cast<uint8_t>(mapLength),
                              static_cast<uint8_t>(mapLength >> 8),
                              mapBits,
                              0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(width),
                              static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height),
                              static_cast<uint8_t>(height >> 8),
                              depth,
                              descriptor};
    for (char c : id) t.push_back(static_cast<uint8_t>(c));
    for (uint8_t b : body) t.push_back(b);
    return t;
}

// One suite file, its reference PNG and the kind name the decoder should report.
struct TConformance {
    const char* File;
    const char* Reference;
    const char* Kind;
};

class TgaConformance : public ::testing::TestWithParam<TConformance> {};

TEST_P(TgaConformance, MatchesReference) {
    const TConformance& c = GetParam();
    const TRgba ref = ReadPng(kData + c.Reference);
    ASSERT_GT(ref.Width, 0) << c.Reference;
    TPicture picture;
    LoadPictureFile(picture, kData + c.File);
    const TGraphic& g = *picture.Graphic();
    ASSERT_EQ(g.Width(), ref.Width);
    ASSERT_EQ(g.Height(), ref.Height);
    // The static_cast relies on the Targa decoder producing a DIB-backed graphic.
    EXPECT_EQ(static_cast<const TDibGraphic&>(g).Kind, c.Kind);
    EXPECT_EQ(Mismatches(*Render(g), ref), 0);
}

INSTANTIATE_TEST_SUITE_P(Pillow, TgaConformance,
                         ::testing::Values(TConformance{"200x32_l_bl_raw.tga", "200x32_l.png", "256 color"},
                                           TConformance{"200x32_l_tl_rle.tga", "200x32_l.png", "256 color"},
                                           TConformance{"1x1_l_bl_rle.tga", "1x1_l.png", "256 color"},
                                           TConformance{"200x32_la_bl_rle.tga", "200x32_la.png", "256 color"},
                                           TConformance{"200x32_la_tl_raw.tga", "200x32_la.png", "256 color"},
                                           TConformance{"200x32_p_bl_raw.tga", "200x32_p.png", "256 color"},
                                           TConformance{"200x32_p_tl_rle.tga", "200x32_p.png", "256 color"},
                                           TConformance{"200x32_rgb_bl_rle.tga", "200x32_rgb.png", "True color"},
                                           TConformance{"200x32_rgb_tl_raw.tga", "200x32_rgb.png", "True color"},
                                           TConformance{"200x32_rgba_bl_raw.tga", "200x32_rgba.png", "True color"},
                                           TConformance{"200x32_rgba_tl_rle.tga", "200x32_rgba.png", "True color"},
                                           TConformance{"cross_scan_line.tga", "cross_scan_line.png", "256 color"},
                                           TConformance{"p_16.tga", "p_16.png", "256 color"}),
                         [](const auto& info) {
                             // Test names must be identifiers, so every non-alphanumeric character
                             // becomes '_': "1x1_l_bl_rle.tga" becomes "1x1_l_bl_rle_tga".
                             std::string name = info.param.File;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A 3 x 2 picture, top row red green blue, bottom row white black grey,
// stored in each of the four orders the descriptor names.
TEST(Tga, AllFourOrigins) {
    const uint8_t px[2][3][3] = {{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}},         // BGR, top row
                                 {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};  // bottom row
    for (int descriptor : {0x00, 0x10, 0x20, 0x30}) {
        // Bit 0x20 puts the top row first and bit 0x10 stores each row right to left.
        const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;
        std::vector<uint8_t> body;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) {
                // Stored row r is picture row y; bottom-up storage puts row 1 first, and
                // right-to-left storage puts column 2 first.
                const int y = topDown ? r : 1 - r, x = rightToLeft ? 2 - c : c;
                body.insert(body.end(), px[y][x], px[y][x] + 3);
            }
        const auto dib = Render(*Decode(Tga(2, 3, 2, 24, static_cast<uint8_t>(descriptor), body)));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(At(*dib, x, y), (TPixelBGR{px[y][x][0], px[y][x][1], px[y][x][2]}))
                    << "descriptor " << descriptor << " at " << x << "," << y;
    }
}

TEST(Tga, RlePacketsRunAcrossScanLines) {
    // 3 x 2 grey, top-down: one run of 4 covering the first line and a pixel
    // of the second, then a raw packet of 2 finishing it.
    const auto g = Decode(Tga(11, 3, 2, 8, 0x20, {0x83, 50, 0x01, 7, 9}));
    const auto dib = Render(*g);
    const uint8_t expected[2][3] = {{50, 50, 50}, {50, 7, 9}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(At(*dib, x, y).g, expected[y][x]) << x << "," << y;
}

TEST(Tga, SixteenAndFifteenBitColourWidenToEightBits) {
    // x RRRRR GGGGG BBBBB little-endian; the top bit (alpha or attribute) is ignored.
    for (uint8_t depth : {15, 16}) {
        // 0x541F gives red 21, green 0 and blue 31, and 21 widens to 173; 0x03E0 is pure green;
        // 0xFFFF is white whatever its top bit.
        const auto dib = Render(*Decode(Tga(2, 3, 1, depth, 0, {0x1F, 0x54, 0xE0, 0x03, 0xFF, 0xFF})));
        EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{255, 0, 173}));  // r 21, b 31
        EXPECT_EQ(At(*dib, 1, 0), (TPixelBGR{0, 255, 0}));
        EXPECT_EQ(At(*dib, 2, 0), (TPixelBGR{255, 255, 255}));
    }
    const auto g = Decode(ReadFile(kData + "rgba16.tga"));
    const auto dib = Render(*g);
    EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{255, 0, 173}));
    // The second pixel of rgba16.tga, checked in BGR order.
    EXPECT_EQ(At(*dib, 1, 0), (TPixelBGR{82, 255, 0}));
}

TEST(Tga, ColourMapOffsetNamesTheFirstEntry) {
    // Map entries 2 and 3 only (24-bit); pixel values 2, 3 and an uncovered 0.
    const auto g = Decode(Tga(1, 3, 1, 8, 0x20, {/*map*/ 10, 20, 30, 40, 50, 60, /*pixels*/ 2, 3, 0}, 1, 2, 2, 24));
    EXPECT_EQ(static_cast<TDibGraphic&>(*g).Kind, "256 color");
    const auto dib = Render(*g);
    EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{10, 20, 30}));
    EXPECT_EQ(At(*dib, 1, 0), (TPixelBGR{40, 50, 60}));
    EXPECT_EQ(At(*dib, 2, 0), (TPixelBGR{0, 0, 0}));
}

TEST(Tga, IdFieldAndColourMapOfTrueColourImageAreSkipped) {
    // True-colour image that still carries a 2-entry 16-bit map and an ID.
    const auto dib = Render(*Decode(Tga(2, 1, 1, 24, 0, {0xAA, 0xAA, 0xBB, 0xBB, 1, 2, 3}, 1, 0, 2, 16, "hello")));
    EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{1, 2, 3}));

    const auto g = Decode(ReadFile(kData + "tga_id_field.tga"));
    EXPECT_EQ(g->Width(), 100);
    EXPECT_EQ(g->Height(), 100);
    EXPECT_EQ(At(*Render(*g), 50, 50), (TPixelBGR{255, 255, 255}));
}

TEST(Tga, VistaAndAfiNamesUseTheTargaReader) {
    EXPECT_TRUE(TgaGraphicClass().InheritsFrom(TDibGraphic::Class));
    const std::vector<uint8_t> bytes = Tga(3, 2, 1, 8, 0, {0, 200});
    for (const char* name : {"picture.vst", "picture.AFI", "picture.tga"}) {
        // The decoder is picked by extension in any case, so .vst, .AFI and .tga all reach the
        // Targa class.
        const fs::path path = fs::path(::testing::TempDir()) / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        TPicture picture;
        LoadPictureFile(picture, path.string());
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_EQ(&picture.Graphic()->ClassType(), &TgaGraphicClass());
        EXPECT_EQ(At(*Render(*picture.Graphic()), 1, 0), (TPixelBGR{200, 200, 200}));
        fs::remove(path);
    }
}

// A named broken input and the message it must fail with.
struct TBroken {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Message;
};

TEST(Tga, BrokenFilesFailWithTheReaderMessages) {
    const char* header = "gbm_read_header failed.";
    const char* data = "gbm_read_data failed.";
    // 16000 x 16000 is 256000000 pixels, under the 268435456 limit, yet 64 bytes cannot hold them,
    // so they fail as data; 65535 x 65535 is over the pixel limit and gets its own message.
    std::vector<TBroken> cases = {
        {"empty", {}, header},
        {"short header", {0, 0, 2, 0, 0}, header},
        {"no image data type", Tga(0, 1, 1, 24, 0, {0, 0, 0}), header},
        {"huffman type", Tga(32, 1, 1, 8, 0, {0}), header},
        {"zero width", Tga(2, 0, 5, 24, 0, {0, 0, 0}), header},
        {"zero height", Tga(2, 5, 0, 24, 0, {0, 0, 0}), header},
        {"mapped without map", Tga(1, 1, 1, 8, 0, {0}), header},
        {"mapped 16-bit indexes", Tga(1, 1, 1, 16, 0, {0, 0, 0, 0}, 1, 0, 1, 16), header},
        {"true colour depth 8", Tga(2, 1, 1, 8, 0, {0}), header},
        {"map of 8-bit entries", Tga(1, 1, 1, 8, 0, {0, 0}, 1, 0, 1, 8), header},
        {"map shorter than declared", Tga(1, 1, 1, 8, 0, {1, 2, 3}, 1, 0, 4, 24), data},
        {"ID field past the end", Tga(2, 1, 1, 24, 0, {}, 0, 0, 0, 0, std::string(1, 'x')), data},
        {"raw pixels cut short", Tga(2, 2, 2, 24, 0, {1, 2, 3, 4, 5, 6}), data},
        {"RLE cut short", Tga(10, 4, 1, 24, 0, {0x81, 1, 2, 3}), data},
        {"RLE packet header only", Tga(10, 1, 1, 24, 0, {0x80}), data},
        // Pictures a few bytes cannot hold, refused before allocating.
        {"RLE bomb", Tga(11, 16000, 16000, 8, 0, std::vector<uint8_t>(64, 0xFF)), data},
        {"raw bomb", Tga(2, 16000, 16000, 32, 0, std::vector<uint8_t>(64, 0)), data},
        {"over the pixel limit", Tga(2, 65535, 65535, 32, 0, std::vector<uint8_t>(64, 0)),
         "Targa picture too large: 65535 x 65535 pixels is over the limit of 268435456 pixels"},
    };
    for (const TBroken& c : cases) EXPECT_EQ(Message(c.Bytes), c.Message) << c.Name;

    // Suite files: truncated and fuzzed inputs.
    for (const char* name : {"cross_scan_line_truncated.tga", "p_8.tga"})
        EXPECT_NE(Message(ReadFile(kData + name)), "(loaded)") << name;
    // Each fuzzed file must fail with one of the two reader messages and nothing else.
    for (const auto& entry : fs::directory_iterator(kData + "regression")) {
        const std::string m = Message(ReadFile(entry.path().string()));
        EXPECT_TRUE(m == header || m == data) << entry.path() << ": " << m;
    }
}

TEST(Tga, RlePacketPastTheLastPixelIsCutOff) {
    // A run of 128 for a 2 x 1 picture: the rest of the packet is dropped.
    const auto dib = Render(*Decode(Tga(11, 2, 1, 8, 0, {0xFF, 77})));
    EXPECT_EQ(At(*dib, 0, 0).g, 77);
    EXPECT_EQ(At(*dib, 1, 0).g, 77);
}

// The image-rs conformance set (Truevision's own files among them) is not
// part of the repository; it is checked when the shared test data is present.
TEST(Tga, LocalConformanceSuite) {
    const fs::path images = kShared / "images/tga/testsuite", refs = kShared / "reference/tga/testsuite";
    if (!fs::exists(refs)) GTEST_SKIP() << "shared test data not present";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(refs)) {
        // Reference names are the image name plus ".png", which substr strips.
        const std::string refName = entry.path().filename().string();  // x.tga.png
        const fs::path image = images / refName.substr(0, refName.size() - 4);
        SCOPED_TRACE(image.string());
        const TRgba ref = ReadPng(entry.path().string());
        const auto g = Decode(ReadFile(image.string()));
        ASSERT_EQ(g->Width(), ref.Width);
        ASSERT_EQ(g->Height(), ref.Height);
        EXPECT_EQ(Mismatches(*Render(*g), ref), 0);
        ++checked;
    }
    // More than ten files checked, so an empty reference folder fails instead of passing.
    EXPECT_GT(checked, 10);
}

}  // namespace
