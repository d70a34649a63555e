// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "imaging/DrawContext.h"
#include "import/Errors.h"
#include "import/gif/GifGraphic.h"
#include "tests/import/gif_encoder.h"

namespace velorin {
namespace {

using giftest::Bytes;
using giftest::PackCodes;

// None of the four colours is white, so white pixels in the tests below come only from the
// decoder's white for unreached pixels or indexes past the table.
const std::vector<uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030};  // no white

// Decodes with TGIFImage::LoadFromStream. The hooks default to none set, and exceptions pass to
// the caller.
std::unique_ptr<TGIFImage> Load(const Bytes& file, const TImportHooks& hooks = {}) {
    auto gif = std::make_unique<TGIFImage>();
    TStream stream(file);
    gif->LoadFromStream(stream, hooks);
    return gif;
}

// The message of the error `f` throws as type E (fails the test otherwise).
template <class E, class F>
std::string ErrorOf(F&& f) {
    // The expected type is caught first. Any other std::exception turns into a "wrong error type"
    // text, and a call that returns normally gives "no error", so every mismatch shows up in the
    // compared message.
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return std::string("wrong error type: ") + e.what();
    }
    return "no error";
}

// Joins the parts in order into one file.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) giftest::Append(out, p);
    return out;
}

// A file of one image with the global table kFour (4 entries, code size 2).
Bytes OneImage(int sw, int sh, int w, int h, const Bytes& lzw, uint8_t flags = 0, int minCode = 2) {
    // Size field 1 gives the 4-entry global table. The image sits at 0, 0 with no local table, and
    // 0x3B is the trailer.
    return Concat({giftest::Screen(sw, sh, kFour, 1), giftest::Image(0, 0, w, h, flags, {}, minCode, lzw), {0x3B}});
}

// GetPixel counts rows from the bottom, so topRow is turned into its stored row before the pixel
// is packed as 0xRRGGBB.
uint32_t RGBOf(const TFastDIB& dib, int topRow, int x) {
    const TPixelBGR p = dib.GetPixel(dib.RowCount - 1 - topRow, x);
    return (uint32_t{p.r} << 16) | (uint32_t{p.g} << 8) | p.b;
}

// Pixels of a bitmap as 0xRRGGBB, top row first.
std::vector<uint32_t> Pixels(const TFastDIB& dib) {
    // Walks RowCount rows and Width pixels per row through RGBOf.
    std::vector<uint32_t> out;
    for (int y = 0; y < dib.RowCount; ++y)
        for (int x = 0; x < dib.Width(); ++x) out.push_back(RGBOf(dib, y, x));
    return out;
}

Bytes ReadFile(const std::string& name) {
    // Paths lie under the gif folder of VELORIN_TEST_DATA. A missing file fails the check and
    // yields an empty vector.
    std::ifstream f(std::string(VELORIN_TEST_DATA) + "/gif/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Screen size vs frame size -------------------------------------------------------

TEST(GifImage, ReportsScreenSizeAndDecodesFrameAtItsOwnSize) {
    // Indexes cycle 0, 1, 2, 3, so every table colour appears.
    Bytes pixels(50);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 4);
    // The screen is 20 x 20, but the only frame is 10 x 5.
    auto gif = Load(OneImage(20, 20, 10, 5, giftest::LzwEncode(pixels, 2)));
    // Width and Height report the logical screen, while the frame's bitmap keeps the frame size.
    EXPECT_EQ(gif->Width(), 20);
    EXPECT_EQ(gif->Height(), 20);
    const TFastDIB& bmp = gif->CurrentBitmap();
    ASSERT_EQ(bmp.Width(), 10);
    ASSERT_EQ(bmp.Height(), 5);
    std::vector<uint32_t> expected;
    for (uint8_t p : pixels) expected.push_back(kFour[p]);
    EXPECT_EQ(Pixels(bmp), expected);

    // What the loader copies: the current bitmap, into a 24-bit buffer of its size.
    TFastDIB target;
    // The target is sized from the frame bitmap, not from the screen.
    target.SetSize(bmp.Width(), bmp.Height(), 24);
    gif->DrawInto(target);
    EXPECT_EQ(Pixels(target), expected);
}

TEST(GifImage, LoadsThroughTheLoader) {
    const Bytes file = OneImage(20, 20, 10, 5, giftest::LzwEncode(Bytes(50, 1), 2));
    // A temporary file with a mixed-case extension, which must still end up as a TGIFImage.
    const std::string path = ::testing::TempDir() + "gif_loader_test.Gif";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
    TPicture holder;
    LoadPictureFile(holder, path);
    // dynamic_cast gives null if the loader chose another graphic class, and the next assertion
    // catches that.
    auto* gif = dynamic_cast<TGIFImage*>(holder.Graphic());
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->Width(), 20);
    EXPECT_EQ(gif->CurrentBitmap().Width(), 10);
    std::remove(path.c_str());
}

TEST(GifImage, SignatureIsNotChecked) {
    Bytes file = OneImage(2, 1, 2, 1, giftest::LzwEncode({1, 2}, 2));
    // Overwrites the 6-byte signature; the file must still decode.
    std::copy_n("NOTGIF", 6, file.begin());
    EXPECT_EQ(Pixels(Load(file)->CurrentBitmap()), (std::vector<uint32_t>{kFour[1], kFour[2]}));
}

// The second frame has flag 0x80 and its own 2-entry local table (size field 0), which it uses
// instead of the global one.
TEST(GifImage, TwoImagesShowTheFirstAndDecodeBoth) {
    const Bytes file = Concat(
        {giftest::Screen(4, 4, kFour, 1),
         giftest::Image(0, 0, 2, 1, 0, {}, 2, giftest::LzwEncode({0, 1}, 2)),
         giftest::Image(0, 0, 1, 2, 0x80, giftest::Table({0x123456, 0xABCDEF}, 0), 2, giftest::LzwEncode({1, 0}, 2)),
         {0x3B}});
    auto gif = Load(file);
    // Both frames are decoded, and frame 0 is current after loading.
    EXPECT_EQ(gif->FrameCount(), 2);
    EXPECT_EQ(gif->CurrentFrame(), 0);
    EXPECT_EQ(Pixels(gif->CurrentBitmap()), (std::vector<uint32_t>{kFour[0], kFour[1]}));
    // Indexes 1 and 0 of the local table give 0xABCDEF, then 0x123456.
    EXPECT_EQ(Pixels(gif->FrameBitmap(1)), (std::vector<uint32_t>{0xABCDEF, 0x123456}));
}

// Interlace ---------------------------------------------------------------------

TEST(GifImage, InterlacedRowsFollowThePasses) {
    struct Case {
        int height;
        std::vector<int> order;  // picture row of each data row
    };
    // Interlaced data rows come in four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2, then every 2nd from 1. For height 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5,
    // 7, 9.
    const Case cases[] = {{3, {0, 2, 1}}, {1, {0}}, {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}};
    for (const Case& c : cases) {
        Bytes data;
        // Data row r carries index r, so its colour shows where it was placed.
        for (int r = 0; r < c.height; ++r) data.push_back(static_cast<uint8_t>(r));
        // 16-entry table so that row numbers are indexes.
        std::vector<uint32_t> colors;
        // Each index gets a distinct colour; for example, index 2 is 0x120202.
        for (int i = 0; i < 16; ++i) colors.push_back(static_cast<uint32_t>(i * 0x010101 + 0x100000));
        // Size field 3 gives 16 entries, matching minimum code size 4. Flag 0x40 marks the image
        // interlaced.
        const Bytes file = Concat({giftest::Screen(1, c.height, colors, 3),
                                   giftest::Image(0, 0, 1, c.height, 0x40, {}, 4, giftest::LzwEncode(data, 4)),
                                   {0x3B}});
        auto gif = Load(file);
        const TFastDIB& bmp = gif->CurrentBitmap();
        // Data row r must land on picture row order[r].
        for (int r = 0; r < c.height; ++r)
            EXPECT_EQ(RGBOf(bmp, c.order[static_cast<size_t>(r)], 0), colors[static_cast<size_t>(r)])
                << "height " << c.height << " data row " << r;
    }
}

// Data that ends early -------------------------------------------------------------

TEST(GifImage, PixelsTheDataDoesNotReachStayWhite) {
    // With code size 2, codes are 3 bits wide: 4 is Clear and 5 is End. Every pixel the data does
    // not reach stays white.
    constexpr uint32_t W = 0xFFFFFF;
    // Clear, 1, 2, End: 2 of 6 pixels.
    EXPECT_EQ(Pixels(Load(OneImage(3, 2, 3, 2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {5, 3}})))->CurrentBitmap()),
              (std::vector<uint32_t>{kFour[1], kFour[2], W, W, W, W}));
    // No End: the data runs out inside the third code.
    EXPECT_EQ(Pixels(Load(OneImage(3, 2, 3, 2, PackCodes({{4, 3}, {1, 3}, {2, 2}})))->CurrentBitmap()),
              (std::vector<uint32_t>{kFour[1], W, W, W, W, W}));
    // A full 256-entry table without white has no entry to spare: still white.
    std::vector<uint32_t> full(256, 0x010203);
    // Size field 7 gives 256 entries, all 0x010203, with code size 8: Clear 256, literal 7 and End
    // 257, each 9 bits wide. Only one pixel is written.
    const Bytes file = Concat({giftest::Screen(3, 1, full, 7),
                               giftest::Image(0, 0, 3, 1, 0, {}, 8, PackCodes({{256, 9}, {7, 9}, {257, 9}})),
                               {0x3B}});
    // The two unreached pixels show white, although white is not in the table.
    EXPECT_EQ(Pixels(Load(file)->CurrentBitmap()), (std::vector<uint32_t>{0x010203, W, W}));
    // Interlaced: the rows not reached are the later passes.
    std::vector<uint32_t> colors16(16, 0x000000);
    // A 16-entry black table with code size 4 uses 5-bit codes: Clear 16, literal 0, End 17. The
    // one pixel goes to row 0, the first pass.
    const Bytes inter = Concat({giftest::Screen(1, 3, colors16, 3),
                                giftest::Image(0, 0, 1, 3, 0x40, {}, 4, PackCodes({{16, 5}, {0, 5}, {17, 5}})),
                                {0x3B}});
    // Rows 1 and 2 belong to the fourth and third passes and stay white.
    EXPECT_EQ(Pixels(Load(inter)->CurrentBitmap()), (std::vector<uint32_t>{0, W, W}));
}

// The fifth pixel, index 3, is dropped without an error.
TEST(GifImage, TooMuchDataIsDropped) {
    // Five pixels for a 2 x 2 image.
    EXPECT_EQ(Pixels(Load(OneImage(2, 2, 2, 2, giftest::LzwEncode({3, 2, 1, 0, 3}, 2)))->CurrentBitmap()),
              (std::vector<uint32_t>{kFour[3], kFour[2], kFour[1], kFour[0]}));
}

TEST(GifImage, TransparentIndexHasNoEffect) {
    // Graphic control extension: block size 4, flags 0x01 for the transparent flag, zero delay,
    // transparent index 1, terminator. Index 1 is still drawn in its table colour.
    const Bytes gce{0x21, 0xF9, 4, 0x01, 0, 0, 1, 0};  // transparent colour index 1
    const Bytes file = Concat({giftest::Screen(2, 1, kFour, 1),
                               gce,
                               giftest::Image(0, 0, 2, 1, 0, {}, 2, giftest::LzwEncode({1, 0}, 2)),
                               {0x3B}});
    EXPECT_EQ(Pixels(Load(file)->CurrentBitmap()), (std::vector<uint32_t>{kFour[1], kFour[0]}));
}

TEST(GifImage, ColoursOutsideTheTable) {
    // Indexes beyond a 4-entry table show white.
    const Bytes file =
        Concat({giftest::Screen(3, 1, kFour, 1),
                giftest::Image(0, 0, 3, 1, 0, {}, 3, PackCodes({{8, 4}, {3, 4}, {4, 4}, {7, 4}, {9, 4}})),
                {0x3B}});
    // Code size 3 uses 4-bit codes: Clear 8, End 9. The literals are 3, 4 and 7, and 4 and 7 lie
    // past the 4-entry table.
    EXPECT_EQ(Pixels(Load(file)->CurrentBitmap()), (std::vector<uint32_t>{kFour[3], 0xFFFFFF, 0xFFFFFF}));
}

TEST(GifImage, ImageWithoutColourTableUsesGreyLevels) {
    // There is no global table (size field -1 leaves its flag clear) and no local one, so index v
    // is shown as grey v; 200 gives 0xC8C8C8.
    const Bytes file = Concat({giftest::Screen(3, 1, {}, -1),
                               giftest::Image(0, 0, 3, 1, 0, {}, 8, PackCodes({{256, 9}, {0, 9}, {200, 9}, {257, 9}})),
                               {0x3B}});
    // Only two codes carry pixels before End, so the third pixel is the unreached white, not grey
    // 255.
    EXPECT_EQ(Pixels(Load(file)->CurrentBitmap()), (std::vector<uint32_t>{0x000000, 0xC8C8C8, 0xFFFFFF}));
}

// LZW rules -------------------------------------------------------------------------

TEST(GifDecoder, RealStreamsRoundTripOverEveryCodeSize) {
    // A fixed seed, with minimum code sizes 2 to 8 all tried.
    std::mt19937 rng(7);
    for (int minCode = 2; minCode <= 8; ++minCode) {
        // Runs (the code-equals-next-free case) and noise, long enough to fill
        // the 12-bit table several times.
        Bytes data(40000);
        // Blocks of 700 pixels alternate between a constant value below 3, which makes long runs,
        // and noise within the code size's range. The 40000 pixels fill the 400 x 100 bitmap.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (i / 700) % 2 ? static_cast<uint8_t>(rng() % (1u << minCode)) : static_cast<uint8_t>(i / 700 % 3);
        // Raw raster data: the minimum code size and the LZW bytes, without sub-blocks.
        TRasterData raster{static_cast<uint8_t>(minCode), giftest::LzwEncode(data, minCode)};
        TFastDIB bmp;
        bmp.SetSize(400, 100, 8);
        // Decode returns the number of pixels written, which must cover the whole picture.
        EXPECT_EQ(TDecoder::Decode(raster, bmp, false), data.size());
        bool same = true;
        for (int y = 0; y < 100 && same; ++y)
            for (int x = 0; x < 400; ++x)
                same = same && bmp.RowTable[99 - y][x] == data[static_cast<size_t>(y * 400 + x)];
        EXPECT_TRUE(same) << "code size " << minCode;
    }
}

TEST(GifDecoder, CodeSizeMustBeTwoToNine) {
    // Each size outside 2..9 must throw EInvalidGraphicOperation naming that size.
    for (int size : {0, 1, 10, 12, 255}) {
        EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>([&] { Load(OneImage(1, 1, 1, 1, {0}, 0, size)); }),
                  "Invalid LZW Code Size: " + std::to_string(size));
    }
    // Code size 9: literals beyond a byte keep their low byte.
    TRasterData raster{9, PackCodes({{512, 10}, {0x1FF, 10}, {513, 10}})};
    TFastDIB bmp;
    bmp.SetSize(1, 1, 8);
    // Exactly one pixel is written.
    EXPECT_EQ(TDecoder::Decode(raster, bmp, false), 1u);
    EXPECT_EQ(bmp.RowTable[0][0], 0xFF);
}

TEST(GifDecoder, StreamErrors) {
    struct Case {
        std::vector<std::pair<int, int>> codes;
        std::string message;
    };
    // Clear followed by End with no pixel between, and a code 7 when the next free code is 6, both
    // throw EStreamError.
    const Case cases[] = {
        {{{4, 3}, {4, 3}, {5, 3}}, "Invalid stream format"},  // Clear(s) then End
        {{{4, 3}, {1, 3}, {7, 3}}, "Invalid stream format"},  // beyond the next free code
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf<EStreamError>([&] { Load(OneImage(4, 1, 4, 1, PackCodes(c.codes))); }), c.message);

    // After a Clear, a code at or beyond the next free code counts as 0.
    EXPECT_EQ(Pixels(Load(OneImage(2, 1, 2, 1, PackCodes({{4, 3}, {7, 3}, {2, 3}, {5, 3}})))->CurrentBitmap()),
              (std::vector<uint32_t>{kFour[0], kFour[2]}));
    // Data without a leading Clear starts in the state a Clear sets.
    EXPECT_EQ(Pixels(Load(OneImage(2, 1, 2, 1, PackCodes({{3, 3}, {1, 3}, {5, 3}})))->CurrentBitmap()),
              (std::vector<uint32_t>{kFour[3], kFour[1]}));
}

// Codes that fill the 12-bit table, then one more.
std::vector<std::pair<int, int>> FillTable(int last) {
    // Starts with Clear (4) and one literal 0, which makes no table entry. Each further literal 0
    // makes one entry, and the width grows when the next free code reaches 2^width, as in the
    // decoder. From next 6 to 4096 that is 4090 literals, 4091 in all, with the width reaching 12.
    std::vector<std::pair<int, int>> codes{{4, 3}};
    int next = 6, width = 3;
    codes.push_back({0, width});
    while (next < 4096) {
        codes.push_back({0, width});
        ++next;
        if (next == (1 << width) && width < 12) ++width;
    }
    // The extra code is sent at 12 bits, the width of a full table.
    codes.push_back({last, 12});
    return codes;
}

TEST(GifDecoder, FullTableNeedsClear) {
    // With FillTable(0), the code after the full table is a literal, which throws "Code size
    // overflow" instead of being decoded.
    const int pixels = 4091;  // literals after the first code, one per entry
    EXPECT_EQ(ErrorOf<Exception>([&] { Load(OneImage(pixels, 1, pixels, 1, PackCodes(FillTable(0)))); }),
              "Code size overflow");
    // With FillTable(4), the extra code is Clear, after which codes return to 3 bits: literal 2,
    // then End 5.
    auto codes = FillTable(4);
    codes.push_back({2, 3});
    codes.push_back({5, 3});
    auto gif = Load(OneImage(pixels + 1, 1, pixels + 1, 1, PackCodes(codes)));
    const TFastDIB& bmp = gif->CurrentBitmap();
    // The pixel after the Clear, at x = 4091, is index 2.
    EXPECT_EQ(RGBOf(bmp, 0, pixels), kFour[2]);
}

TEST(GifDecoder, IterationsAreBoundedByTheImage) {
    // A noisy 1000 x 800 picture needs far more than 100000 codes.
    std::mt19937 rng(1);
    // 800000 random bytes, with a 256-grey table and code size 8.
    Bytes data(1000 * 800);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    std::vector<uint32_t> colors(256);
    for (int i = 0; i < 256; ++i) colors[static_cast<size_t>(i)] = static_cast<uint32_t>(i) * 0x010101u;
    const Bytes file = Concat({giftest::Screen(1000, 800, colors, 7),
                               giftest::Image(0, 0, 1000, 800, 0, {}, 8, giftest::LzwEncode(data, 8)),
                               {0x3B}});
    auto gif = Load(file);
    const TFastDIB& bmp = gif->CurrentBitmap();
    ASSERT_EQ(bmp.Width(), 1000);
    // The whole noisy picture must come out, so the limit grows with the picture instead of
    // cutting it short.
    bool same = true;
    for (int y = 0; y < 800 && same; ++y)
        for (int x = 0; x < 1000; ++x)
            same = same && bmp.RowTable[799 - y][x] == data[static_cast<size_t>(y * 1000 + x)];
    EXPECT_TRUE(same);

    // Every code that starts an iteration counts, End included: a 1 x 1 image
    // may take 1 + 100000 of them.
    const uint64_t limit = TDecoder::IterationLimit(1);
    // For a 1 x 1 image the limit is 100001.
    ASSERT_EQ(limit, 100001u);
    auto stream = [](uint64_t iterations) {
        std::vector<std::pair<int, int>> codes;
        // stream(n) emits n - 1 pairs of Clear and literal 1, then End. The checks below put the
        // cut between n = limit, which loads, and n = limit + 1, which fails with "Error loading
        // GIF".
        for (uint64_t i = 1; i < iterations; ++i) codes.push_back({4, 3}), codes.push_back({1, 3});
        codes.push_back({5, 3});
        return PackCodes(codes);
    };
    EXPECT_EQ(ErrorOf<Exception>([&] { Load(OneImage(1, 1, 1, 1, stream(limit + 1))); }), "Error loading GIF");
    // At exactly the limit, the single pixel is index 1.
    EXPECT_EQ(Pixels(Load(OneImage(1, 1, 1, 1, stream(limit)))->CurrentBitmap()), (std::vector<uint32_t>{kFour[1]}));
}

// Each .giflzw file holds the minimum code size in its first byte and the bare code stream after
// it. The decoded indexes must equal the matching file byte for byte.
TEST(GifDecoder, RawStreamsOfTheWuffsSuite) {
    struct Case {
        std::string lzw, expected;
        int width, height;
    };
    const Case cases[] = {{"bricks-dither.indexes.giflzw", "bricks-dither.indexes", 160, 120},
                          {"bricks-nodither.indexes.giflzw", "bricks-nodither.indexes", 160, 120},
                          {"bricks-gray.indexes.giflzw", "bricks-gray.indexes", 160, 120},
                          {"pi.txt.giflzw", "pi.txt", 100003, 1}};
    for (const Case& c : cases) {
        const Bytes lzw = ReadFile("wuffs/" + c.lzw);
        const Bytes expected = ReadFile("wuffs/" + c.expected);
        // The expected file must hold exactly width x height indexes; pi.txt is decoded as one row
        // of 100003.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.width) * c.height);
        TRasterData raster{lzw[0], Bytes(lzw.begin() + 1, lzw.end())};
        TFastDIB bmp;
        bmp.SetSize(c.width, c.height, 8);
        EXPECT_EQ(TDecoder::Decode(raster, bmp, false), expected.size()) << c.lzw;
        Bytes got;
        for (int y = 0; y < c.height; ++y)
            got.insert(got.end(), bmp.RowTable[c.height - 1 - y], bmp.RowTable[c.height - 1 - y] + c.width);
        EXPECT_TRUE(got == expected) << c.lzw;
    }
}

// Blocks, separators and damaged files ------------------------------------------------

TEST(GifImage, BadSeparatorNamesTheByte) {
    // The separator byte is named in hex after a dollar sign, with no leading zero, so 0x00 gives
    // "$0".
    for (auto [byte, text] : {std::pair<uint8_t, const char*>{0x00, "$0"}, {0xAB, "$AB"}, {0x2B, "$2B"}}) {
        // After the screen and its table comes a byte that starts no image, extension or trailer.
        const Bytes file = Concat({giftest::Screen(1, 1, kFour, 1), {byte}});
        EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>([&] { Load(file); }),
                  std::string("Invalid GIF format seperator: ") + text);
    }
}

TEST(GifImage, FileWithoutImages) {
    // Only a screen and a trailer.
    auto gif = Load(Concat({giftest::Screen(7, 3, kFour, 1), {0x3B}}));
    EXPECT_EQ(gif->FrameCount(), 0);
    // With no frames the current frame is -1 and there is no pixel source. CurrentBitmap then
    // throws EListError with that index.
    EXPECT_EQ(gif->CurrentFrame(), -1);
    EXPECT_EQ(gif->Width(), 7);
    EXPECT_EQ(gif->PixelSource(), nullptr);
    EXPECT_EQ(ErrorOf<EListError>([&] { gif->CurrentBitmap(); }), "List index out of bounds (-1)");
}

TEST(GifImage, ErrorsAfterACompleteImageStayInside) {
    // good ends after its image, with no trailer.
    const Bytes good =
        Concat({giftest::Screen(2, 1, kFour, 1), giftest::Image(0, 0, 2, 1, 0, {}, 2, giftest::LzwEncode({2, 3}, 2))});
    const Bytes second = giftest::Image(0, 0, 2, 1, 0, {}, 2, giftest::LzwEncode({1, 1}, 2));
    // Each kind of damage follows a complete first image; the last adds an image with code size 1,
    // which throws on its own. All must load with the one good frame.
    const Bytes cases[] = {
        good,                                                     // no trailer
        Concat({good, {0x00}}),                                   // bad separator
        Concat({good, {0x21, 0xFE, 5, 'a'}}),                     // cut in an extension
        Concat({good, Bytes(second.begin(), second.end() - 3)}),  // cut in the second image
        Concat({good, giftest::Image(0, 0, 1, 1, 0, {}, 1, {0})}),
    };
    for (const Bytes& file : cases) {
        auto gif = Load(file);
        EXPECT_EQ(gif->FrameCount(), 1);
        EXPECT_EQ(Pixels(gif->CurrentBitmap()), (std::vector<uint32_t>{kFour[2], kFour[3]}));
    }
    // A file cut before its first image is complete fails with the read error.
    const Bytes cut(good.begin(), good.end() - 2);
    EXPECT_EQ(ErrorOf<EReadError>([&] { Load(cut); }), "Stream read error");
    // A three-byte file fails the same way while reading the screen.
    EXPECT_EQ(ErrorOf<EReadError>([&] { Load(Bytes{'G', 'I', 'F'}); }), "Stream read error");
}

TEST(GifImage, ExtensionsBeforeTheTrailerMakeAnEmptyImage) {
    // A comment extension (label 0xFE) holding "hi", with no image before the trailer.
    const Bytes file = Concat({giftest::Screen(2, 2, kFour, 1), {0x21, 0xFE, 2, 'h', 'i', 0}, {0x3B}});
    auto gif = Load(file);
    // It still counts as one frame, with a 0 x 0 bitmap.
    EXPECT_EQ(gif->FrameCount(), 1);
    EXPECT_EQ(gif->CurrentBitmap().Width(), 0);
    EXPECT_EQ(gif->CurrentBitmap().Height(), 0);
}

TEST(GifImage, UnknownAndEmptyExtensionsAreSkipped) {
    // Extensions of unknown, empty and unusual lengths must be passed over so that the image after
    // them decodes.
    const Bytes file = Concat({giftest::Screen(1, 1, kFour, 1),
                               {0x21, 0x99, 3, 1, 2, 3, 2, 4, 5, 0},  // unknown label
                               {0x21, 0xFF, 0},                       // empty application extension
                               {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},
                               {0x21, 0x01, 0},                       // empty plain text
                               {0x21, 0xF9, 6, 0, 0, 0, 0, 9, 9, 0},  // longer first sub-block
                               giftest::Image(0, 0, 1, 1, 0, {}, 2, giftest::LzwEncode({3}, 2)),
                               {0x3B}});
    EXPECT_EQ(Pixels(Load(file)->CurrentBitmap()), (std::vector<uint32_t>{kFour[3]}));
}

// Frames, selection and read-only bitmaps ------------------------------------------------

TEST(GifImage, FrameAccess) {
    // The same 1 x 1 frame of index 0, twice.
    const Bytes frame = giftest::Image(0, 0, 1, 1, 0, {}, 2, giftest::LzwEncode({0}, 2));
    auto gif = Load(Concat({giftest::Screen(1, 1, kFour, 1), frame, frame, {0x3B}}));
    int changes = 0;
    // OnChange counts the change events fired by the calls below.
    gif->OnChange = [&] { ++changes; };
    // An index past the last frame throws EInvalidGraphicOperation naming the range; a negative
    // index throws EListError instead.
    EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>([&] { gif->FrameBitmap(2); }), "Invalid frame number 2 (0..1)");
    EXPECT_EQ(ErrorOf<EListError>([&] { gif->FrameBitmap(-3); }), "List index out of bounds (-3)");
    // Selecting the frame that is already current fires no change.
    gif->SelectFrame(0);
    EXPECT_EQ(changes, 0);
    // Out-of-range selections are clamped to the last or first frame, and together these two fire
    // two changes.
    gif->SelectFrame(9);
    EXPECT_EQ(gif->CurrentFrame(), 1);
    gif->SelectFrame(-4);
    EXPECT_EQ(gif->CurrentFrame(), 0);
    EXPECT_EQ(changes, 2);

    TGIFFrame& f = *gif->Data()->Images[0];
    // Frame bitmaps are read-only, so asking for an editable one throws.
    EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>([&] { f.EditableBitmap(); }), "Cannot modify TGIFFrame bitmap");
}

TEST(GifImage, ColourTableLookup) {
    // Size field 0 gives 2 entries of red, green and blue.
    const Bytes bytes = giftest::Table({0x112233, 0x445566}, 0);
    TStream s(bytes);
    // Read with size field 0, giving a table of 2 entries.
    TColorTable table(s, 0);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Color(1), RGB(0x44, 0x55, 0x66));
    // Indexes outside 0..Count-1 throw EListError naming the range.
    EXPECT_EQ(ErrorOf<EListError>([&] { table.Color(2); }), "Index 2 out of range [0..1]");
    EXPECT_EQ(ErrorOf<EListError>([&] { table.Color(-1); }), "Index -1 out of range [0..1]");
}

// Plain text ---------------------------------------------------------------------------

Bytes PlainText(int left, int top, int w, int h, int cell, int fg, int bg, const std::vector<std::string>& lines) {
    // Plain text extension: label 0x01 and block size 12, then the grid's left, top, width and
    // height as 16-bit words.
    Bytes out{0x21, 0x01, 12};
    giftest::Word(out, left);
    giftest::Word(out, top);
    giftest::Word(out, w);
    giftest::Word(out, h);
    // Cell width is fixed at 8, followed by the cell height and the foreground and background
    // table indexes.
    out.insert(out.end(), {8, static_cast<uint8_t>(cell), static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)});
    for (const std::string& l : lines) {
        // Each line becomes one sub-block, and a zero byte ends the extension.
        out.push_back(static_cast<uint8_t>(l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
    out.push_back(0);
    return out;
}

// Gathers the messages passed to the ShowError hook instead of showing them.
struct ErrorBox {
    std::vector<std::string> shown;
    TImportHooks hooks;
    ErrorBox() {
        // The hook captures this, so an ErrorBox must stay where it was built while its hooks are
        // in use.
        hooks.ShowError = [this](const std::string& m) { shown.push_back(m); };
    }
};

TEST(GifImage, PlainTextIsDrawnInTheGrid) {
    ErrorBox box;
    // 40 x 30 image of colour 0 (red); text in colour 2 (blue) on 3 in the grid (5, 4, 20 x 12).
    const Bytes pixels(40 * 30, 0);
    // The text "WWW" in cells 8 wide and 12 high fits inside the 20 x 12 grid at (5, 4).
    const Bytes file = Concat({giftest::Screen(40, 30, kFour, 1),
                               PlainText(5, 4, 20, 12, 12, 2, 3, {"WWW", "second"}),
                               giftest::Image(0, 0, 40, 30, 0, {}, 2, giftest::LzwEncode(pixels, 2)),
                               {0x3B}});
    auto gif = Load(file, box.hooks);
    const TFastDIB& bmp = gif->CurrentBitmap();
    // The message is streamed only when the check fails, so front() is reached only with a
    // non-empty list.
    EXPECT_TRUE(box.shown.empty()) << box.shown.front();
    int text = 0, background = 0, outside = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint32_t c = RGBOf(bmp, y, x);
            const bool inGrid = x >= 5 && x < 25 && y >= 4 && y < 16;
            if (!inGrid && c != kFour[0]) ++outside;
            // Blue above 0x30 marks ink: image colour 0 has no blue, and the background 0x102030
            // has exactly 0x30.
            if (inGrid && c != kFour[3] && (c & 0xFF) > 0x30) ++text;  // blue ink, blended at the edges
            if (inGrid && c == kFour[3]) ++background;
        }
    EXPECT_EQ(outside, 0);  // clipped to the grid
    EXPECT_GT(text, 20);
    EXPECT_GT(background, 20);  // opaque background
}

TEST(GifImage, PlainTextErrorIsShownAndTheNextExtensionApplied) {
    ErrorBox box;
    const Bytes pixels(20 * 20, 0);
    // The first text uses foreground 9 and the second uses background 7, both past the 4-entry
    // table. Only the third is valid.
    const Bytes file = Concat({giftest::Screen(20, 20, kFour, 1),
                               PlainText(0, 0, 20, 20, 10, 9, 3, {"X"}),
                               PlainText(0, 0, 20, 20, 10, 1, 7, {"X"}),
                               PlainText(0, 0, 20, 20, 10, 1, 3, {"XX"}),
                               giftest::Image(0, 0, 20, 20, 0, {}, 2, giftest::LzwEncode(pixels, 2)),
                               {0x3B}});
    auto gif = Load(file, box.hooks);
    // Each bad extension reports its error through the hook, in file order, and loading goes on.
    EXPECT_EQ(box.shown, (std::vector<std::string>{"Index 9 out of range [0..3]", "Index 7 out of range [0..3]"}));
    // Only the third was drawn: green ink on the background colour 3.
    int text = 0, background = 0;
    for (uint32_t c : Pixels(gif->CurrentBitmap())) {
        // Green above 0x20 marks ink colour 1, since the background 0x102030 has green 0x20 and
        // image colour 0 has none.
        text += c != kFour[3] && ((c >> 8) & 0xFF) > 0x20;
        background += c == kFour[3];
    }
    EXPECT_GT(text, 10);
    EXPECT_GT(background, 10);
}

// Hostile files --------------------------------------------------------------------------

TEST(GifImage, PixelBudgetBoundsHugeAndManyImages) {
    // One image over the pixel cap fails before anything is allocated.
    EXPECT_EQ(ErrorOf<Exception>([&] { Load(OneImage(1, 1, 65535, 65535, {0x05})); }),
              "GIF picture too large: 65535 x 65535 pixels is over the limit of 268435456 pixels");
    // Many tiny images: every one is charged, so the list stops at the budget.
    const Bytes frame = giftest::Image(0, 0, 1, 1, 0, {}, 2, giftest::LzwEncode({0}, 2));
    // A single screen, followed by many 1 x 1 frames.
    Bytes file = giftest::Screen(1, 1, kFour, 1);
    // Each 1 x 1 frame costs its one pixel plus the per-image charge, so fit frames use up the
    // budget; 50 more are appended.
    const uint64_t fit = TGIFData::MaxTotalPixels / (1 + TGIFData::PixelsChargedPerImage);
    for (uint64_t i = 0; i < fit + 50; ++i) giftest::Append(file, frame);
    file.push_back(0x3B);
    // The load does not throw: frames past the budget are left out, and exactly fit remain.
    EXPECT_EQ(static_cast<uint64_t>(Load(file)->FrameCount()), fit);
}

// Damaged copies of a real file: every cut and random byte changes load or
// fail with one of our errors, never anything else.
TEST(GifImage, DamagedFilesFailCleanly) {
    // The damaged set is every prefix in steps of 61 bytes, starting with the empty file, plus 300
    // copies with 4 random bytes changed.
    const Bytes original = ReadFile("wuffs/bricks-dither.gif");
    std::mt19937 rng(11);
    std::vector<Bytes> files;
    for (size_t n = 0; n < original.size(); n += 61)
        files.emplace_back(original.begin(), original.begin() + static_cast<long>(n));
    for (int i = 0; i < 300; ++i) {
        Bytes f = original;
        for (int k = 0; k < 4; ++k) {
            // Mostly the structure: header, tables, block lengths near the front.
            const size_t at = (rng() % 2) ? rng() % 900 : rng() % f.size();
            f[at] = static_cast<uint8_t>(rng());
        }
        files.push_back(std::move(f));
    }
    int loaded = 0, failed = 0;
    for (const Bytes& f : files) {
        try {
            auto gif = Load(f);
            // Drawing is tried only when there is a frame, since CurrentBitmap throws when there
            // is none.
            if (gif->FrameCount() > 0) {
                TFastDIB target;
                target.SetSize(gif->CurrentBitmap().Width(), gif->CurrentBitmap().Height(), 24);
                gif->DrawInto(target);
            }
            ++loaded;
        } catch (const Exception&) {
            ++failed;
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(failed, 0);
}

// Conformance ------------------------------------------------------------------------------

TEST(GifConformance, WuffsIndexesAndPalettes) {
    // Indexes are compared directly through GetIndex. Palettes, where given, are compared for all
    // 256 entries at 4 bytes per entry.
    struct Case {
        std::string gif, indexes, palette;
    };
    const Case cases[] = {{"bricks-dither.gif", "bricks-dither.indexes", "bricks-dither.palette"},
                          {"bricks-nodither.gif", "bricks-nodither.indexes", "bricks-nodither.palette"},
                          {"bricks-gray.gif", "bricks-gray.indexes", ""},
                          {"muybridge.gif", "muybridge-frame-000.indexes", ""}};
    for (const Case& c : cases) {
        auto gif = Load(ReadFile("wuffs/" + c.gif));
        const TFastDIB& bmp = gif->CurrentBitmap();
        const Bytes indexes = ReadFile("wuffs/" + c.indexes);
        ASSERT_EQ(indexes.size(), static_cast<size_t>(bmp.Width()) * bmp.Height()) << c.gif;
        size_t k = 0, wrong = 0;
        for (int y = 0; y < bmp.RowCount; ++y)
            for (int x = 0; x < bmp.Width(); ++x) wrong += bmp.GetIndex(bmp.RowCount - 1 - y, x) != indexes[k++];
        EXPECT_EQ(wrong, 0u) << c.gif;
        if (!c.palette.empty()) {
            const Bytes pal = ReadFile("wuffs/" + c.palette);  // b, g, r, a
            for (int i = 0; i < 256; ++i) {
                // Alpha in the reference is not compared.
                const TRGBQuad& q = bmp.ColorTable[i];
                EXPECT_EQ((Bytes{q.rgbBlue, q.rgbGreen, q.rgbRed}), (Bytes{pal[4 * i], pal[4 * i + 1], pal[4 * i + 2]}))
                    << c.gif << " entry " << i;
            }
        }
    }
}

TEST(GifConformance, GiflibRenders) {
    // Each .rgb reference holds 3 bytes per pixel, red first, for the first frame.
    for (const char* stem : {"gifgrid", "porsche", "treescap", "treescap-interlaced", "x-trans"}) {
        auto gif = Load(ReadFile(std::string("giflib/") + stem + ".gif"));
        const TFastDIB& bmp = gif->CurrentBitmap();
        const Bytes rgb = ReadFile(std::string("giflib/") + stem + ".rgb");
        ASSERT_EQ(rgb.size(), 3u * bmp.Width() * bmp.Height()) << stem;
        const std::vector<uint32_t> got = Pixels(bmp);
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i)
            wrong += got[i] != ((uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2]);
        EXPECT_EQ(wrong, 0u) << stem;
    }
}

// The artificial edge cases of the wuffs suite, by our rules: no compositing,
// the first image at its own size, transparency ignored.
TEST(GifConformance, WuffsArtificialCases) {
    // White here is the white left in pixels the data does not reach.
    constexpr uint32_t W = 0xFFFFFF;
    struct Case {
        std::string file;
        // Holds the expected frame count and the size and pixels of the first frame. An empty
        // pixel list means only the count and size are checked.
        int frames, width, height;
        std::vector<uint32_t> pixels;
    };
    // Most files use the palette 0x0000FF, 0x1100FF, 0x2200FF, 0x3300FF, ...
    const Case cases[] = {
        {"background-color.gif", 2, 2, 1, {0x800000, 0x8000C1}},
        {"empty-palette.gif", 2, 1, 1, {0x0000FF}},
        {"frame-out-of-bounds.gif", 4, 3, 1, {0x1100FF, 0x2200FF, 0x3300FF}},
        {"metadata-empty.gif", 1, 1, 1, {}},
        {"metadata-full.gif", 1, 1, 1, {}},
        {"multiple-graphic-controls.gif", 1, 1, 1, {}},
        {"multiple-loop-counts.gif", 5, 1, 1, {}},  // + an empty image: extension before the trailer
        {"no-frames.gif", 0, 0, 0, {}},
        {"pixel-data-none.gif", 1, 2, 2, {W, W, W, W}},
        {"pixel-data-not-enough.gif", 1, 2, 2, {0x0000FF, W, W, W}},
        {"pixel-data-too-much-good-lzw.gif", 1, 2, 2, {0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}},
        {"small-frame-interlaced.gif", 1, 1, 1, {0x0000FF}},
        {"zero-width-frame.gif", 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        auto gif = Load(ReadFile("wuffs/artificial-gif/" + c.file));
        EXPECT_EQ(gif->FrameCount(), c.frames) << c.file;
        // With no frames CurrentBitmap would throw, so only the count is checked.
        if (c.frames == 0) continue;
        const TFastDIB& bmp = gif->CurrentBitmap();
        EXPECT_EQ(bmp.Width(), c.width) << c.file;
        EXPECT_EQ(bmp.Height(), c.height) << c.file;
        if (!c.pixels.empty()) {
            EXPECT_EQ(Pixels(bmp), c.pixels) << c.file;
        }
    }
    // 0x84 0xF1 hold the codes Clear, 0, 6 (= next free: 0 0), 0, then the
    // 4-bit code 15 beyond the next free code 8: the only image fails.
    EXPECT_EQ(ErrorOf<EStreamError>([&] { Load(ReadFile("wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif")); }),
              "Invalid stream format");
}

}  // namespace
}  // namespace velorin
