// SPDX-License-Identifier: GPL-2.0-or-later
// Icon reader: entry choice, bitmap and PNG entries against reference
// renders, drawing with mask and alpha, broken files.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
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

// Folder of the icon test files; each test appends a file name or a path under it.
const std::string kData = std::string(VELORIN_TEST_DATA) + "/ico/";

using namespace velorin::testsupport;

// Both helpers name the icon decoder explicitly, so crafted byte vectors need no file name or
// extension.
std::unique_ptr<TGraphic> Decode(const std::vector<uint8_t>& bytes) { return DecodeAs(IconClass(), bytes); }
// Returns the decoder's text for the bytes; broken input is expected to give exactly "Icon image
// is not valid".
std::string Message(const std::vector<uint8_t>& bytes) { return DecodeMessage(IconClass(), bytes); }

// Largest channel difference from the reference composited over black.
int WorstOverBlack(const TFastDIB& dib, const TRgba& ref) {
    // Starting at 0 means a reference with no pixels reports no difference, which is why the
    // caller first asserts a non-zero width.
    int worst = 0;
    for (int y = 0; y < ref.Height; ++y)
        for (int x = 0; x < ref.Width; ++x) {
            // The reference holds RGBA rows of 4 bytes a pixel, top-down; the index is built in
            // size_t before multiplying.
            const uint8_t* r = &ref.Pixels[(static_cast<size_t>(y) * ref.Width + x) * 4];
            const TPixelBGR p = At(dib, x, y);
            // The target pixel comes back as blue, green, red, so it is reordered to line up with
            // r[0..2] of the reference.
            const int got[3] = {p.r, p.g, p.b};
            // The reference channel is scaled by its alpha with rounding, which is the same as
            // drawing it over black: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - (r[c] * r[3] + 127) / 255));
        }
    return worst;
}

// An icon file and its expected picture, both relative to kData.
struct TConformance {
    const char* File;
    const char* Reference;
};

class IcoConformance : public ::testing::TestWithParam<TConformance> {};

TEST_P(IcoConformance, MatchesReferenceOverBlack) {
    const TConformance& c = GetParam();
    const TRgba ref = ReadPng(kData + c.Reference);
    // A reference that failed to read has width 0; stopping here names it instead of reporting a
    // size mismatch.
    ASSERT_GT(ref.Width, 0) << c.Reference;
    TPicture picture;
    // Loads by file name through the general picture loading path rather than through IconClass
    // directly.
    LoadPictureFile(picture, kData + c.File);
    const TGraphic& g = *picture.Graphic();
    EXPECT_EQ(g.PixelSource(), nullptr);
    ASSERT_EQ(g.Width(), ref.Width);
    ASSERT_EQ(g.Height(), ref.Height);
    // Rendered on the default target and compared with the reference over black, allowing one
    // level for rounding.
    EXPECT_LE(WorstOverBlack(*Render(g), ref), 1);
}

INSTANTIATE_TEST_SUITE_P(Suites, IcoConformance,
                         ::testing::Values(TConformance{"bmp-24bpp-mask.ico", "ref/bmp-24bpp-mask.ico.png"},
                                           TConformance{"bmp-32bpp-alpha.ico", "ref/bmp-32bpp-alpha.ico.png"},
                                           TConformance{"png-32bpp-alpha.ico", "ref/png-32bpp-alpha.ico.png"},
                                           TConformance{"png_l8.ico", "ref/png_l8.ico.png"},
                                           TConformance{"png_rgb8.ico", "ref/png_rgb8.ico.png"},
                                           TConformance{"smile.ico", "ref/smile.ico.png"},
                                           TConformance{"lenient-bpp.ico", "ref/lenient-bpp.ico.png"},
                                           TConformance{"two-entry-order-test.ico", "ref/two-entry-order-test.ico.png"},
                                           TConformance{"multiple_entries_with_different_bit_depth.ico",
                                                        "ref/multiple_entries_with_different_bit_depth.ico.png"},
                                           TConformance{"hopper_mask.ico", "hopper_mask.png"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "png_l8.ico" becomes "png_l8_ico"; the unsigned char cast keeps
                             // isalnum defined for bytes above 127.
                             std::string name = info.param.File;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Crafted icons ----------------------------------------------------------------

void Put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
// Little-endian, as the icon and bitmap headers are: 0x12345678 is written 78 56 34 12.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
}

// A bitmap entry: header, palette, colour rows and mask rows as given
// (bottom-up, each row already padded to 4 bytes).
std::vector<uint8_t> BmpEntry(int w, int h, int bits, const std::vector<uint8_t>& palette,
                              const std::vector<uint8_t>& xorRows, const std::vector<uint8_t>& maskRows,
                              uint32_t clrUsed = 0, uint32_t compression = 0) {
    std::vector<uint8_t> e;
    // 40 is the size of the plain bitmap info header the decoder reads.
    Put32(e, 40);
    Put32(e, static_cast<uint32_t>(w));
    // An icon bitmap's height counts the colour rows and the mask rows together, so h = 2 is
    // stored as 4.
    Put32(e, static_cast<uint32_t>(2 * h));
    Put16(e, 1);
    Put16(e, static_cast<uint32_t>(bits));
    Put32(e, compression);
    // Image size and both resolutions are left 0.
    for (int i = 0; i < 3; ++i) Put32(e, 0);
    // A clrUsed of 0 means the full palette for the depth (256 entries for 8 bits); the last
    // field, important colours, stays 0.
    Put32(e, clrUsed);
    Put32(e, 0);
    // The parts are joined without checking their lengths, so tests can hand in short or empty
    // parts on purpose.
    for (auto* part : {&palette, &xorRows, &maskRows}) e.insert(e.end(), part->begin(), part->end());
    return e;
}

std::vector<uint8_t> Icon(const std::vector<std::vector<uint8_t>>& entries, uint16_t type = 1) {
    // Directory header: reserved 0, then type (1 icon, 2 cursor), then entry count.
    std::vector<uint8_t> f;
    Put16(f, 0);
    Put16(f, type);
    Put16(f, static_cast<uint32_t>(entries.size()));
    // Data starts after the 6-byte header and 16 bytes of directory per entry; two entries start
    // at 38.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const auto& e : entries) {
        // Directory sizes are deliberately left 0: the entry's own header counts.
        f.insert(f.end(), {0, 0, 0, 0});
        // Planes 1 and bit count 0, so the depth must come from the entry's own header.
        Put16(f, 1);
        Put16(f, 0);
        Put32(f, static_cast<uint32_t>(e.size()));
        Put32(f, offset);
        // Entries are laid back to back in the order given, so each offset is the previous one
        // plus its size.
        offset += static_cast<uint32_t>(e.size());
    }
    for (const auto& e : entries) f.insert(f.end(), e.begin(), e.end());
    return f;
}

std::vector<uint8_t> PngEntry(int w, int h, const std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; row stride 0 means tightly packed
    // rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call stores the bytes actually written in size, which is trimmed to.
    out.resize(size);
    return out;
}

// 2 x 2, 1 bit: palette black, white. Colour rows (bottom-up): bottom row
// "white black", top row "black white"; mask: top-left and bottom-left set.
std::vector<uint8_t> MaskedMono() {
    // Palette entries are blue, green, red, reserved. In 1-bit rows the high bit is the leftmost
    // pixel, so 0x80 is x = 0 and 0x40 is x = 1; the first colour row is the bottom one.
    return BmpEntry(2, 2, 1, {0, 0, 0, 0, 255, 255, 255, 0}, {0x80, 0, 0, 0, 0x40, 0, 0, 0},
                    {0x80, 0, 0, 0, 0x80, 0, 0, 0});
}

TEST(Ico, MaskLetsTheTargetThrough) {
    const auto g = Decode(Icon({MaskedMono()}));
    ASSERT_EQ(g->Width(), 2);
    ASSERT_EQ(g->Height(), 2);
    // Top row: (0,0) masked, (1,0) white. Bottom row: (0,1) masked although
    // its colour is white (drawn as nothing), (1,1) black.
    for (uint8_t background : {0x00, 0x30}) {
        // Two backgrounds show masked pixels take whatever the target holds rather than a fixed
        // black.
        const auto dib = Render(*g, background);
        EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{background, background, background}));
        EXPECT_EQ(At(*dib, 1, 0), (TPixelBGR{255, 255, 255}));
        EXPECT_EQ(At(*dib, 0, 1), (TPixelBGR{background, background, background}));
        EXPECT_EQ(At(*dib, 1, 1), (TPixelBGR{0, 0, 0}));
    }
}

TEST(Ico, AlphaBlendsOverTheTarget) {
    // 1 x 1, 32 bits: colour (200, 100, 0) at alpha 128; mask claims opaque.
    const auto bmp = Decode(Icon({BmpEntry(1, 1, 32, {}, {0, 100, 200, 128}, {0, 0, 0, 0})}));
    // Over black: 200 × 128 / 255 ≈ 100 and 100 × 128 / 255 ≈ 50. Over white, red is (25600 + 255
    // × 127) / 255 ≈ 227 and blue 127.
    EXPECT_EQ(At(*Render(*bmp, 0), 0, 0), (TPixelBGR{0, 50, 100}));
    EXPECT_EQ(At(*Render(*bmp, 255), 0, 0), (TPixelBGR{127, 177, 227}));
    // The same through a PNG entry.
    const auto png = Decode(Icon({PngEntry(1, 1, {200, 100, 0, 128})}));
    EXPECT_EQ(At(*Render(*png, 0), 0, 0), (TPixelBGR{0, 50, 100}));
    EXPECT_EQ(At(*Render(*png, 255), 0, 0), (TPixelBGR{127, 177, 227}));
}

TEST(Ico, ThirtyTwoBitsWithoutAnyAlphaUseTheMask) {
    // 2 x 1 with all alpha zero: the mask makes the second pixel transparent.
    const auto g = Decode(Icon({BmpEntry(2, 1, 32, {}, {10, 20, 30, 0, 0, 0, 0, 0}, {0x40, 0, 0, 0})}));
    const auto dib = Render(*g, 0x11);
    // The first pixel is drawn fully although its alpha is 0, because no pixel has any alpha and
    // the mask decides instead.
    EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{10, 20, 30}));
    EXPECT_EQ(At(*dib, 1, 0), (TPixelBGR{0x11, 0x11, 0x11}));
}

TEST(Ico, LowerDepthsDecode) {
    // 16 bits 5-5-5: pure red and pure blue; 24 bits; 4 bits with a short
    // palette (biClrUsed 2) where an index past it is black.
    const auto g16 = Decode(Icon({BmpEntry(2, 1, 16, {}, {0x00, 0x7C, 0x1F, 0x00}, {0, 0, 0, 0})}));
    // The row word 0x7C00 sets all five red bits and 0x001F all five blue bits; TPixelBGR lists
    // blue first.
    EXPECT_EQ(At(*Render(*g16), 0, 0), (TPixelBGR{0, 0, 255}));
    EXPECT_EQ(At(*Render(*g16), 1, 0), (TPixelBGR{255, 0, 0}));
    const auto g24 = Decode(Icon({BmpEntry(1, 1, 24, {}, {1, 2, 3, 0}, {0, 0, 0, 0})}));
    EXPECT_EQ(At(*Render(*g24), 0, 0), (TPixelBGR{1, 2, 3}));
    // Each 4-bit byte holds two pixels, high nibble first: 0x01, 0x50 give indices 0, 1 and 5;
    // index 5 lies past the two-entry palette.
    const auto g4 = Decode(Icon({BmpEntry(3, 1, 4, {9, 8, 7, 0, 6, 5, 4, 0}, {0x01, 0x50, 0, 0}, {0, 0, 0, 0}, 2)}));
    const auto d4 = Render(*g4, 0);
    EXPECT_EQ(At(*d4, 0, 0), (TPixelBGR{9, 8, 7}));
    EXPECT_EQ(At(*d4, 1, 0), (TPixelBGR{6, 5, 4}));
    EXPECT_EQ(At(*d4, 2, 0), (TPixelBGR{0, 0, 0}));
}

// 16-bit colour means the same in an icon as in a bitmap: every 5-bit level
// of each channel comes out alike (3 is 25 in both).
TEST(Ico, SixteenBitsMatchTheBitmapDecoder) {
    std::vector<uint8_t> row;
    // Each pixel puts level v in red and blue and 31 − v in green, so every 5-bit level appears in
    // each channel.
    for (uint32_t v = 0; v < 32; ++v) Put16(row, v << 10 | (31 - v) << 5 | v);
    std::vector<uint8_t> bmp = {'B', 'M'};
    // File header: total size, reserved, and pixel data at 54 (14 + 40). Height 1 is positive, so
    // the single row is bottom-up either way.
    Put32(bmp, static_cast<uint32_t>(14 + 40 + row.size())), Put32(bmp, 0), Put32(bmp, 14 + 40);
    Put32(bmp, 40), Put32(bmp, 32), Put32(bmp, 1), Put16(bmp, 1), Put16(bmp, 16);
    // Compression, image size, resolutions, colours used and important colours, all 0.
    for (int i = 0; i < 6; ++i) Put32(bmp, 0);
    // 32 pixels of 2 bytes make 64 bytes, already a multiple of 4, so the same row needs no
    // padding in either format.
    bmp.insert(bmp.end(), row.begin(), row.end());
    const auto fromBmp = DecodeAs(BitmapClass(), bmp);
    const auto fromIco = Decode(Icon({BmpEntry(32, 1, 16, {}, row, {0, 0, 0, 0})}));
    const auto a = Render(*fromBmp), b = Render(*fromIco);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(At(*a, x, 0), At(*b, x, 0)) << "level " << x;
    // Bit replication would give 24 for level 3, so this pins both decoders to the rounded
    // scaling.
    EXPECT_EQ(At(*b, 3, 0).r, 25);
}

TEST(Ico, ChoosesTheLargestThenDeepestEntry) {
    const auto small32 = BmpEntry(1, 1, 32, {}, {1, 1, 1, 255}, {0, 0, 0, 0});
    std::vector<uint8_t> pal(256 * 4, 0);
    pal[4 * 7 + 2] = 250;  // index 7 red
    // Each 2-pixel 8-bit row is two index bytes plus two of padding.
    const auto big8 = BmpEntry(2, 2, 8, pal, {7, 7, 0, 0, 7, 7, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
    // Palette index 1 is green ({0, 255, 0, 0} in blue, green, red order) and 0xC0 sets both
    // pixels of each row, so this entry would render all green.
    const auto big1 =
        BmpEntry(2, 2, 1, {0, 0, 0, 0, 0, 255, 0, 0}, {0xC0, 0, 0, 0, 0xC0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
    // Two orders show the choice does not depend on position: the 2 × 2 entries beat the 1 × 1
    // one, and between them 8 bits beats 1 bit, giving red.
    for (const auto& order : {std::vector{small32, big1, big8}, std::vector{big8, small32, big1}}) {
        const auto g = Decode(Icon(order));
        ASSERT_EQ(g->Width(), 2);
        EXPECT_EQ(At(*Render(*g), 1, 1), (TPixelBGR{0, 0, 250}));
    }
    // A PNG entry bigger than the bitmap ones wins.
    const auto png = PngEntry(3, 3, std::vector<uint8_t>(36, 255));
    const auto g = Decode(Icon({big8, png}));
    EXPECT_EQ(g->Width(), 3);
    EXPECT_EQ(At(*Render(*g), 2, 2), (TPixelBGR{255, 255, 255}));
    // Cursors share the layout.
    EXPECT_EQ(Decode(Icon({big8}, 2))->Width(), 2);
}

TEST(Ico, SuiteFilesThatDecode) {
    for (const char* name :
         {"black_and_white.ico", "hopper.ico", "bmp-32bpp-conflicting-and-mask.ico", "truncated_mask_32bpp.ico"}) {
        const auto g = Decode(ReadFile(kData + name));
        EXPECT_GT(g->Width(), 0) << name;
        // Only that rendering completes is checked; the result is not compared.
        Render(*g);
    }
}

TEST(Ico, BrokenFilesAreNotValid) {
    const std::string invalid = "Icon image is not valid";
    const auto good = MaskedMono();
    // Drops n bytes from the end of a copy.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(v.size() - n);
        return v;
    };
    // Overwrites one byte of a copy.
    auto patched = [](std::vector<uint8_t> v, size_t at, uint8_t value) {
        v[at] = value;
        return v;
    };
    const std::vector<uint8_t> png = PngEntry(2, 2, std::vector<uint8_t>(16, 7));
    std::vector<uint8_t> pngBomb = PngEntry(1, 1, {1, 2, 3, 4});
    // IHDR claims 60000 x 60000 (the CRC is not even reached before the refusal).
    for (int i : {16, 20}) pngBomb[i] = 0, pngBomb[i + 1] = 0, pngBomb[i + 2] = 0xEA, pngBomb[i + 3] = 0x60;
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // The directory case cuts the whole entry plus one directory byte. A 4 × 4 24-bit entry needs
    // 48 colour bytes but gets 40. An 8-bit palette with clrUsed 0 needs 1024 bytes but gets 40.
    // Byte 30 of a PNG lies in the IHDR CRC.
    const std::vector<TCase> cases = {
        {"empty", {}},
        {"reserved not 0", patched(Icon({good}), 0, 1)},
        {"type 3", patched(Icon({good}), 2, 3)},
        {"no entries", {0, 0, 1, 0, 0, 0}},
        {"directory past the end", cut(Icon({good}), good.size() + 1)},
        {"entry past the end", cut(Icon({good}), 1)},
        {"colour rows cut short", Icon({BmpEntry(4, 4, 24, {}, std::vector<uint8_t>(40, 0), {})})},
        {"palette shorter than declared", Icon({BmpEntry(1, 1, 8, std::vector<uint8_t>(40, 0), {}, {})})},
        {"more than 256 colours",
         Icon({BmpEntry(1, 1, 8, std::vector<uint8_t>(1028, 0), {0, 0, 0, 0}, {0, 0, 0, 0}, 257)})},
        {"mask missing", Icon({BmpEntry(1, 1, 24, {}, {1, 2, 3, 0}, {})})},
        {"2 bits", Icon({BmpEntry(1, 1, 2, std::vector<uint8_t>(16, 0), {0, 0, 0, 0}, {0, 0, 0, 0})})},
        {"RLE compression", Icon({BmpEntry(1, 1, 8, std::vector<uint8_t>(1024, 0), {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 1)})},
        {"PNG cut short", Icon({cut(png, 20)})},
        {"PNG with a broken CRC", Icon({patched(png, 30, png[30] ^ 0xFF)})},
        {"PNG bomb", Icon({pngBomb})},
    };
    // Every kind of damage must give the one message and nothing else.
    for (const TCase& c : cases) EXPECT_EQ(Message(c.Bytes), invalid) << c.Name;
    // Damaged and oversized files from the test suite must be refused the same way.
    for (const char* name : {"decompression_bomb.ico", "bad/Bad_smile-incorrect-image-length.ico",
                             "bad/crash-981fee302fe0fc543ee48292cc3d6ace7e97e633.ico",
                             "bad/oom-0d0085eb7f66ea55d9119206235cd29e089b9140.ico",
                             "bad/oom-ff076e7064c13ec1f8e2c5bbbfb7a77a08db2361.ico"})
        EXPECT_EQ(Message(ReadFile(kData + name)), invalid) << name;
}

}  // namespace
