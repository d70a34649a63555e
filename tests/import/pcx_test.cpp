// SPDX-License-Identifier: GPL-2.0-or-later
// PCX reader: every layout it accepts, crafted byte by byte so that the
// expected pixels follow from the format, real files, and broken files.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Directory of the suite files, built from the VELORIN_TEST_DATA macro; the trailing slash lets
// each file name be appended directly.
const std::string kData = std::string(VELORIN_TEST_DATA) + "/pcx/";
// Absolute path to shared fixtures outside the repository; LocalZigimgFixtures skips itself when
// it is absent.
const fs::path kZigimg = "/work/shared/testdata/pcx-zigimg/fixtures/pcx";

// Reads the bytes through a fresh PCX graphic and then downcasts it with static_cast, which relies
// on the PCX class creating a TDibGraphic (SuiteFiles checks that it inherits from it); a load
// error leaves this function without returning.
std::unique_ptr<TDibGraphic> Decode(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<TGraphic> g = PcxGraphicClass().Create();
    TStream stream(bytes);
    g->LoadFromStream(stream);
    return std::unique_ptr<TDibGraphic>(static_cast<TDibGraphic*>(g.release()));
}

using velorin::testsupport::ReadFile;

// Returns the reader's error text for the given bytes, which BrokenFilesFailWithTheReaderMessages
// compares word for word.
std::string Message(const std::vector<uint8_t>& bytes) {
    return velorin::testsupport::DecodeMessage(PcxGraphicClass(), bytes);
}

// Draws any graphic into a 24-bit DIB of the same size, so every depth is compared as plain BGR
// pixels.
std::unique_ptr<TFastDIB> Render(const TGraphic& g) {
    auto dib = std::make_unique<TFastDIB>();
    dib->SetSize(g.Width(), g.Height(), 24);
    g.DrawInto(*dib);
    return dib;
}

// Takes y counted from the top and turns it into the DIB row Height - 1 - y, passing row first and
// column second; in a 2-line picture y = 0 reads row 1.
TPixelBGR At(const TFastDIB& dib, int x, int y) { return dib.GetPixel(dib.Height() - 1 - y, x); }

// A 128-byte header; the 16-colour palette holds entry i = (16 i, 8 i, 255 - 16 i).
std::vector<uint8_t> Header(uint8_t version, uint8_t encoding, uint8_t bits, uint8_t planes, int width, int height,
                            int bytesPerLine) {
    // Every field not set below stays zero.
    std::vector<uint8_t> h(128, 0);
    // Byte 0 is the 0x0A marker; then version, encoding (1 = RLE, 0 = raw in these tests) and bits
    // per pixel in each plane.
    h[0] = 0x0A, h[1] = version, h[2] = encoding, h[3] = bits;
    h[4] = 5, h[6] = 7;  // xmin 5, ymin 7: only the difference counts
    // xmax = xmin + width - 1, little-endian, so the reader's xmax - xmin + 1 gives the width
    // back; width 10 stores 14 as 0x0E, 0x00.
    h[8] = static_cast<uint8_t>(5 + width - 1), h[9] = static_cast<uint8_t>((5 + width - 1) >> 8);
    h[10] = static_cast<uint8_t>(7 + height - 1), h[11] = static_cast<uint8_t>((7 + height - 1) >> 8);
    // Palette from offset 16, stored as R, G, B; entry 3 is (48, 24, 207).
    for (int i = 0; i < 16; ++i) {
        h[16 + 3 * i] = static_cast<uint8_t>(16 * i);
        h[17 + 3 * i] = static_cast<uint8_t>(8 * i);
        h[18 + 3 * i] = static_cast<uint8_t>(255 - 16 * i);
    }
    // Plane count at 65 and bytes per line of one plane at 66-67, little-endian.
    h[65] = planes;
    h[66] = static_cast<uint8_t>(bytesPerLine), h[67] = static_cast<uint8_t>(bytesPerLine >> 8);
    return h;
}

// Takes a by value, appends b and returns it, so header literals can be joined to pixel literals
// in one expression.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    for (uint8_t v : b) a.push_back(v);
    return a;
}

// Header palette entry i with its bytes reordered to TPixelBGR's {b, g, r}; entry 3 gives {207,
// 24, 48}.
TPixelBGR HeaderColour(int i) {
    return {static_cast<uint8_t>(255 - 16 * i), static_cast<uint8_t>(8 * i), static_cast<uint8_t>(16 * i)};
}

TEST(Pcx, BlackAndWhiteOnePlane) {
    // 10 x 2, 2 bytes per line plus 2 of padding, raw RLE bytes below 0xC0.
    const auto g = Decode(Cat(Header(5, 1, 1, 1, 10, 2, 4), {0xA5, 0x80, 0, 0, 0x0F, 0x40, 0, 0}));
    EXPECT_EQ(g->Kind, "Black and white");
    EXPECT_EQ(g->Dib.BitCount(), 1);
    const auto dib = Render(*g);
    const char* rows[2] = {"1010010110", "0000111101"};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(At(*dib, x, y).g, rows[y][x] == '1' ? 255 : 0) << x << "," << y;
}

TEST(Pcx, SixteenColoursFromFourBitPlanes) {
    // 4 x 1: plane p carries bit p of each index; indexes 0, 5, 10, 15.
    // Pixel bits MSB first: index 5 = planes 0 and 2, index 10 = planes 1 and 3.
    const uint8_t plane0 = 0b0101'0000, plane1 = 0b0011'0000, plane2 = 0b0101'0000, plane3 = 0b0011'0000;
    // One byte per plane line; the four plane lines of the single row follow one another.
    const auto g = Decode(Cat(Header(5, 1, 1, 4, 4, 1, 1), {plane0, plane1, plane2, plane3}));
    EXPECT_EQ(g->Kind, "16 color");
    EXPECT_EQ(g->Dib.BitCount(), 4);
    const auto dib = Render(*g);
    const int expected[4] = {0, 5, 10, 15};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(*dib, x, 0), HeaderColour(expected[x])) << x;
}

TEST(Pcx, SixteenColoursPackedFourBits) {
    // Width 3 at 4 bits: 0x3C gives indexes 3 and 12 (high nibble first), and 0x70 gives 7
    // followed by an unused nibble.
    const auto g = Decode(Cat(Header(5, 1, 4, 1, 3, 1, 2), {0x3C, 0x70}));
    EXPECT_EQ(g->Kind, "16 color");
    const auto dib = Render(*g);
    EXPECT_EQ(At(*dib, 0, 0), HeaderColour(3));
    EXPECT_EQ(At(*dib, 1, 0), HeaderColour(12));
    EXPECT_EQ(At(*dib, 2, 0), HeaderColour(7));
}

TEST(Pcx, VersionThreeHasNoPaletteAndUsesTheStandardColours) {
    // Version 3 ignores the header palette: 0x1F gives indexes 1 and 15, which map to blue and
    // white from the standard colours.
    const auto dib = Render(*Decode(Cat(Header(3, 1, 4, 1, 2, 1, 2), {0x1F, 0})));
    EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{170, 0, 0}));      // blue
    EXPECT_EQ(At(*dib, 1, 0), (TPixelBGR{255, 255, 255}));  // white
}

TEST(Pcx, TwoBitCgaFile) {
    // 5 x 1: indexes 0 1 2 3 | 2, four to a byte.
    const auto g = Decode(Cat(Header(5, 1, 2, 1, 5, 1, 2), {0x1B, 0x80}));
    EXPECT_EQ(g->Kind, "16 color");
    const auto dib = Render(*g);
    const int expected[5] = {0, 1, 2, 3, 2};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(At(*dib, x, 0), HeaderColour(expected[x])) << x;
}

TEST(Pcx, TwoHundredFiftySixColoursWithPaletteAtTheEnd) {
    // 3 x 2, one line padded to 4 bytes; RLE run of 0xC5 must be encoded as a run.
    std::vector<uint8_t> bytes = Cat(Header(5, 1, 8, 1, 3, 2, 4), {0xC1, 0xC5, 7, 0xC2, 9, 0xC3, 200, 0});
    // Marker 0x0C and then 768 bytes; entry i is RGB (i, 255 - i, 3), so the BGR expected below is
    // {3, 255 - i, i}.
    bytes.push_back(0x0C);
    for (int i = 0; i < 256; ++i)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 3});
    const auto g = Decode(bytes);
    EXPECT_EQ(g->Kind, "256 color");
    EXPECT_EQ(g->Dib.BitCount(), 8);
    const auto dib = Render(*g);
    const int expected[2][3] = {{0xC5, 7, 9}, {200, 200, 200}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const int i = expected[y][x];
            EXPECT_EQ(At(*dib, x, y), (TPixelBGR{3, static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i)}))
                << x << "," << y;
        }
}

TEST(Pcx, TrueColourFromThreePlanes) {
    // 2 x 1 with 3 bytes per plane line (padding byte per plane), uncompressed.
    const auto g = Decode(Cat(Header(5, 0, 8, 3, 2, 1, 3), {10, 20, 0, 30, 40, 0, 50, 60, 0}));
    EXPECT_EQ(g->Kind, "True color");
    EXPECT_EQ(g->Dib.BitCount(), 24);
    const auto dib = Render(*g);
    EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{50, 30, 10}));
    EXPECT_EQ(At(*dib, 1, 0), (TPixelBGR{60, 40, 20}));
}

TEST(Pcx, SingleLiteralByteIsEnough) {
    // 8 x 1 black and white from one literal byte.
    const auto dib = Render(*Decode(Cat(Header(5, 1, 1, 1, 8, 1, 1), {0x81})));
    EXPECT_EQ(At(*dib, 0, 0).g, 255);
    EXPECT_EQ(At(*dib, 1, 0).g, 0);
    EXPECT_EQ(At(*dib, 7, 0).g, 255);
}

TEST(Pcx, RunCarriedIntoTheNextLine) {
    // 2 x 2 grey-like 8-bit: one run of 4 fills both lines.
    std::vector<uint8_t> bytes = Cat(Header(5, 1, 8, 1, 2, 2, 2), {0xC4, 9});
    bytes.push_back(0x0C);
    for (int i = 0; i < 256; ++i)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    const auto dib = Render(*Decode(bytes));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(At(*dib, x, y).g, 9);
}

// LoadPictureFile chooses the reader from the file name; each graphic is cast to TDibGraphic
// before its size and kind are checked.
TEST(Pcx, SuiteFiles) {
    struct TCase {
        const char* File;
        int Width, Height;
        const char* Kind;
    };
    for (const TCase& c : {TCase{"pil184.pcx", 447, 144, "Black and white"},
                           TCase{"odd_stride.pcx", 371, 150, "256 color"}, TCase{"p_4_planes.pcx", 1, 1, "16 color"}}) {
        TPicture picture;
        LoadPictureFile(picture, kData + c.File);
        const auto& g = static_cast<const TDibGraphic&>(*picture.Graphic());
        EXPECT_EQ(g.Width(), c.Width) << c.File;
        EXPECT_EQ(g.Height(), c.Height) << c.File;
        EXPECT_EQ(g.Kind, c.Kind) << c.File;
    }
    EXPECT_TRUE(PcxGraphicClass().InheritsFrom(TDibGraphic::Class));
    // The .pcc name goes to the same reader.
    const fs::path pcc = fs::path(::testing::TempDir()) / "copy.PCC";
    // overwrite_existing replaces a copy left behind by an earlier run that stopped before the
    // remove call.
    fs::copy_file(kData + "p_4_planes.pcx", pcc, fs::copy_options::overwrite_existing);
    TPicture picture;
    LoadPictureFile(picture, pcc.string());
    EXPECT_EQ(&picture.Graphic()->ClassType(), &PcxGraphicClass());
    fs::remove(pcc);
}

TEST(Pcx, BrokenFilesFailWithTheReaderMessages) {
    // Header checks and pixel reading report different messages, so each case also shows which
    // stage refused the input.
    const char* header = "gbm_read_header failed.";
    const char* data = "gbm_read_data failed.";
    std::vector<uint8_t> noMarker = Cat(Header(5, 1, 8, 1, 2, 1, 2), {1, 2});
    // 769 zero bytes give the length of a marker plus 768 palette bytes, but the marker byte is 0
    // instead of 0x0C.
    noMarker.resize(noMarker.size() + 769, 0);  // palette bytes without the 0x0C marker
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message;
    };
    // The pixel limit is 268435456: 60000 x 60000 = 3.6e9 exceeds it at the header stage, while
    // the RLE bomb's 60000 x 4000 = 240e6 passes it. Its 0xFF pairs decode as 16 runs of 63 bytes,
    // 1008 bytes instead of 30,000,000, so the data stage fails. "rows cut short" decodes 3 of the
    // 8 bytes its 4 lines need.
    const std::vector<TCase> cases = {
        {"empty", {}, header},
        {"short header", std::vector<uint8_t>(127, 0x0A), header},
        {"not PCX", Cat(std::vector<uint8_t>{0x0B}, std::vector<uint8_t>(200, 0)), header},
        {"version 6",
         [] {
             // Version 6 is refused even though the rest of the header describes a valid
             // true-colour picture.
             auto h = Header(6, 1, 8, 3, 1, 1, 1);
             return Cat(h, {0, 0, 0});
         }(),
         header},
        {"encoding 2", Cat(Header(5, 2, 8, 3, 1, 1, 1), {0, 0, 0}), header},
        {"8 bits 2 planes", Cat(Header(5, 1, 8, 2, 1, 1, 1), {0, 0}), header},
        {"4 bits 4 planes", Cat(Header(5, 1, 4, 4, 1, 1, 1), {0, 0, 0, 0}), header},
        {"bytes per line below the width", Cat(Header(5, 1, 8, 3, 4, 1, 3), std::vector<uint8_t>(9, 0)), header},
        {"xmax before xmin",
         [] {
             auto h = Header(5, 1, 1, 1, 1, 1, 2);
             // Width 1 left h[9] at 0, so xmax becomes 0 while xmin is 9.
             h[8] = 0, h[4] = 9;
             return Cat(h, {0, 0});
         }(),
         header},
        {"over the pixel limit", Cat(Header(5, 1, 1, 1, 60000, 60000, 7500), {0xC1, 0}),
         "PCX picture too large: 60000 x 60000 pixels is over the limit of 268435456 pixels"},
        {"rows cut short", Cat(Header(5, 1, 1, 1, 8, 4, 2), {0xC2, 0xFF, 1}), data},
        {"run without value", Cat(Header(5, 1, 1, 1, 8, 1, 2), {0xC2}), data},
        {"raw rows cut short", Cat(Header(5, 0, 8, 3, 2, 1, 2), {1, 2, 3}), data},
        {"256 colours without palette marker", noMarker, data},
        {"256 colours without palette", Cat(Header(5, 1, 8, 1, 2, 1, 2), {1, 2}), data},
        // 60000 x 4000 one-bit lines claimed by a few bytes: refused before allocating.
        {"RLE bomb", Cat(Header(5, 1, 1, 1, 60000, 4000, 7500), std::vector<uint8_t>(32, 0xFF)), data},
    };
    // The stream pointer in the message is irrelevant; only the text must match exactly.
    for (const TCase& c : cases) EXPECT_EQ(Message(c.Bytes), c.Message) << c.Name;

    struct TFile {
        const char* Name;
        const char* Message;
    };
    // Each stored file is expected to fail at the header stage.
    for (const TFile& f : {TFile{"pcx_overrun.bin", header}, TFile{"pcx_overrun2.bin", header},
                           TFile{"ossfuzz-4836216264589312.pcx", header}, TFile{"01r_00.pcx", header}})
        EXPECT_EQ(Message(ReadFile(kData + f.Name)), f.Message) << f.Name;
}

// The zigimg fixtures hold one picture at four depths (origin not stated, so
// they stay out of the repository; checked when the shared data is present).
TEST(Pcx, LocalZigimgFixtures) {
    // Skipped rather than failed, so the suite passes on machines without the shared data.
    if (!fs::exists(kZigimg)) GTEST_SKIP() << "shared test data not present";
    const auto bpp1 = Decode(ReadFile((kZigimg / "test-bpp1.pcx").string()));
    const auto bpp4 = Decode(ReadFile((kZigimg / "test-bpp4.pcx").string()));
    const auto bpp8 = Decode(ReadFile((kZigimg / "test-bpp8.pcx").string()));
    const auto bpp24 = Decode(ReadFile((kZigimg / "test-bpp24.pcx").string()));
    EXPECT_EQ(bpp1->Kind, "Black and white");
    EXPECT_EQ(bpp4->Kind, "16 color");
    EXPECT_EQ(bpp8->Kind, "256 color");
    EXPECT_EQ(bpp24->Kind, "True color");
    for (const auto* g : {bpp1.get(), bpp4.get(), bpp8.get(), bpp24.get()}) {
        EXPECT_EQ(g->Width(), 27);
        EXPECT_EQ(g->Height(), 27);
    }
    // Every depth must show the same picture: mean distance per channel from
    // the true-colour version stays small, and the black-and-white one is
    // darker where the picture is dark.
    const auto d24 = Render(*bpp24);
    // Sums the absolute per-channel differences from the true-colour render over 27 x 27 pixels
    // and divides by 2187; 8.0 means about 8 levels per channel on average.
    auto meanDistance = [&](const TGraphic& g) {
        const auto d = Render(g);
        long sum = 0;
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 27; ++x) {
                const TPixelBGR a = At(*d, x, y), b = At(*d24, x, y);
                sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        return static_cast<double>(sum) / (27 * 27 * 3);
    };
    EXPECT_LT(meanDistance(*bpp8), 8.0);
    // The 4-bit version has only 16 colours, so it is allowed a larger distance than the 8-bit
    // one.
    EXPECT_LT(meanDistance(*bpp4), 20.0);
    const auto d1 = Render(*bpp1);
    // Index 0 collects black 1-bit pixels and index 1 white ones, adding up the green of the
    // true-colour picture at the same spot.
    long bright[2] = {0, 0}, count[2] = {0, 0};
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 27; ++x) {
            const int white = At(*d1, x, y).g == 255;
            bright[white] += At(*d24, x, y).g;
            ++count[white];
        }
    // ASSERT stops the test before the integer divisions below could divide by an empty count.
    ASSERT_GT(count[0], 0);
    ASSERT_GT(count[1], 0);
    // Integer means: the true-colour green under white 1-bit pixels must be more than 30 levels
    // brighter than under black ones.
    EXPECT_GT(bright[1] / count[1], bright[0] / count[0] + 30);
}

}  // namespace
