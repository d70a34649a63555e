// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FastSize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/DrawContext.h"
#include "imaging/Exception.h"

namespace velorin {
namespace {

using Grid = std::vector<std::vector<int>>;  // [memory row][column], one channel value

// A buffer whose every channel of pixel (y, x) holds grid[y][x].
void Fill(TFastDIB& dib, uint8_t bits, const Grid& g) {
    // Width comes from the first row, so every row of the grid must be as long.
    dib.SetSize(static_cast<int32_t>(g[0].size()), static_cast<int32_t>(g.size()), bits);
    // 8-bit buffers get one byte per pixel; 24- and 32-bit ones get the value in three channel
    // bytes, and a 32-bit fourth byte keeps the 0 that SetSize gives fresh memory.
    for (size_t y = 0; y < g.size(); ++y)
        for (size_t x = 0; x < g[y].size(); ++x)
            for (int c = 0; c < (bits == 8 ? 1 : 3); ++c)
                dib.RowTable[y][x * (bits / 8) + c] = static_cast<uint8_t>(g[y][x]);
}

// The grid back, checking that the channels agree and a fourth byte is untouched.
Grid Read(const TFastDIB& dib) {
    // 1, 3 or 4 bytes per pixel for the bit counts this file reads.
    const int bytes = dib.BitCount() / 8;
    Grid g(static_cast<size_t>(dib.RowCount), std::vector<int>(static_cast<size_t>(dib.Width())));
    for (int y = 0; y < dib.RowCount; ++y)
        for (int x = 0; x < dib.Width(); ++x) {
            const uint8_t* p = dib.RowTable[y] + x * bytes;
            g[y][x] = p[0];
            if (bytes >= 3) {
                EXPECT_EQ(p[1], p[0]);
                EXPECT_EQ(p[2], p[0]);
            }
            // Fill never writes the fourth byte, so a nonzero one means the resize wrote there.
            if (bytes == 4) {
                EXPECT_EQ(p[3], 0);
            }
        }
    return g;
}

// One resize case: a source grid in memory row order, the destination size and the grid expected
// back.
struct ResampleCase {
    const char* name;
    bool bilinear;
    Grid source;
    int dw, dh;
    Grid want;
};

// Bilinear cases follow ReferenceBilinear: 3 to 5 steps by 2 x 32768 / 5 = 13107, so output 1
// weighs 100 by 13107 / 32768 and truncates to 39; 3 to 2 steps by exactly 32768, landing on 0 and
// 100 but never on 200.
TEST(Resample, WorkedCasesAtEveryByteSize) {
    const int a = 10, b = 20, c = 30, d = 40;
    // Nearest cases fit column (x x step) >> 16 with step = source width x 65536 / destination
    // width, truncated: 3 to 9 gives 21845, so x = 3 reaches 65535 and still reads column 0, and x
    // = 4 reads column 1.
    const std::vector<ResampleCase> cases = {
        {"bilinear 3 -> 2 never reaches the last pixel", true, {{0, 100, 200}}, 2, 1, {{0, 100}}},
        {"bilinear 2 -> 4", true, {{0, 100}}, 4, 1, {{0, 25, 50, 75}}},
        {"bilinear 3 -> 5", true, {{0, 100, 200}}, 5, 1, {{0, 39, 79, 119, 159}}},
        {"bilinear 2x2 -> 3x3", true, {{0, 90}, {90, 180}}, 3, 3, {{0, 29, 59}, {29, 59, 89}, {59, 89, 119}}},
        {"bilinear uniform 255 grows",
         true,
         {{255, 255, 255}, {255, 255, 255}},
         7,
         5,
         Grid(5, std::vector<int>(7, 255))},
        {"bilinear uniform 255 shrinks", true, Grid(6, std::vector<int>(9, 255)), 4, 2,
         Grid(2, std::vector<int>(4, 255))},
        {"bilinear one-pixel-wide source replicates",
         true,
         {{a}, {b}, {c}},
         4,
         3,
         {{a, a, a, a}, {b, b, b, b}, {c, c, c, c}}},
        {"nearest 4 -> 3", false, {{a, b, c, d}}, 3, 1, {{a, b, c}}},
        {"nearest 3 -> 4", false, {{a, b, c}}, 4, 1, {{a, a, b, c}}},
        {"nearest 3 -> 7", false, {{a, b, c}}, 7, 1, {{a, a, a, b, b, c, c}}},
        {"nearest 3 -> 9 truncated 16.16 step", false, {{a, b, c}}, 9, 1, {{a, a, a, a, b, b, b, c, c}}},
        {"nearest rows", false, {{a}, {b}, {c}}, 2, 4, {{a, a}, {a, a}, {b, b}, {c, c}}},
    };
    // The weights of each bilinear output add up to 32768, so a uniform 255 stays 255 whether
    // growing or shrinking; each case runs at 8, 24 and 32 bits.
    for (uint8_t bits : {8, 24, 32}) {
        for (const ResampleCase& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(bits) + " bits");
            TFastDIB src, dst;
            Fill(src, bits, k.source);
            dst.SetSize(k.dw, k.dh, bits);
            if (k.bilinear)
                ResizeBilinear(src, dst);
            else
                ResizeNearest(src, dst);
            EXPECT_EQ(Read(dst), k.want);
        }
    }
}

// The plain per-pixel formula on channel c of a 24-bit source, to check the
// optimised rows on real sizes.
Grid ReferenceBilinear(const TFastDIB& s, int c, int dw, int dh) {
    // Steps use 64-bit arithmetic with 15 fraction bits, (size - 1) x 32768 / destination size, so
    // the last output stays short of the last source column or row.
    const int64_t sw = s.Width(), sh = s.RowCount;
    const int64_t xstep = ((sw - 1) * 32768) / dw, ystep = ((sh - 1) * 32768) / dh;
    Grid out(static_cast<size_t>(dh), std::vector<int>(static_cast<size_t>(dw)));
    for (int y = 0; y < dh; ++y) {
        // fy weights the row below and gy = 32768 - fy the row above.
        const int64_t yacc = y * ystep, iy = yacc >> 15, fy = yacc & 0x7FFF, gy = 32768 - fy;
        const uint8_t* A = s.RowTable[iy];
        // A one-row source blends its single row with itself.
        const uint8_t* B = sh == 1 ? A : s.RowTable[iy + 1];
        for (int x = 0; x < dw; ++x) {
            const int64_t xacc = x * xstep, ix = xacc >> 15, fx = xacc & 0x7FFF;
            // The four weights always add up to 32768: w00 + w01 = gy and w10 + w11 = fy.
            const int64_t w01 = (fx * gy) >> 15, w00 = gy - w01, w11 = (fx * fy) >> 15, w10 = fy - w11;
            // x x xstep stays under (sw - 1) x 32768, so ix is at most sw - 2 and ix + 1 is a real
            // column whenever sw is 2 or more.
            const int64_t a0 = A[3 * ix + c], a1 = A[3 * ix + 3 + c], b0 = B[3 * ix + c], b1 = B[3 * ix + 3 + c];
            // The >> 15 truncates instead of rounding, which the expected grids depend on.
            out[y][x] = static_cast<int>((a0 * w00 + a1 * w01 + b0 * w10 + b1 * w11) >> 15);
        }
    }
    return out;
}

TEST(Resample, BilinearMatchesTheFormulaOnNoise) {
    std::mt19937 rng(5);
    // Up, down, near 1:1 with whole-row steps, near 1:1 with fractions, one
    // source row, and a large picture shrunk a lot.
    for (const auto& [sw, sh, dw, dh] :
         {std::array<int, 4>{37, 23, 100, 61}, std::array<int, 4>{100, 61, 37, 23}, std::array<int, 4>{50, 11, 99, 21},
          std::array<int, 4>{101, 41, 100, 40}, std::array<int, 4>{120, 50, 100, 45}, std::array<int, 4>{64, 1, 17, 3},
          std::array<int, 4>{2400, 2400, 130, 70}}) {
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
                     std::to_string(dh));
        TFastDIB src, dst;
        src.SetSize(sw, sh, 24);
        dst.SetSize(dw, dh, 24);
        // Random bytes from a fixed seed, padding included.
        for (uint32_t i = 0; i < src.Info.bmiHeader.biSizeImage; ++i) src.PixelData[i] = static_cast<uint8_t>(rng());
        ResizeBilinear(src, dst);
        for (int c = 0; c < 3; ++c) {
            const Grid want = ReferenceBilinear(src, c, dw, dh);
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    ASSERT_EQ(dst.RowTable[y][3 * x + c], want[y][x]) << y << "," << x << " channel " << c;
        }
        // The destination padding must still hold the zeros that SetSize gave it.
        for (int y = 0; y < dh; ++y)
            for (int p = 0; p < dst.RowPadding; ++p) ASSERT_EQ(dst.RowTable[y][3 * dw + p], 0) << "padding";
    }
}

TEST(Resample, OneBitNearestUsesFloatingRatios) {
    // 3 -> 9: x * (3 / 9) reaches column 1 at x = 3, where the truncated
    // 16.16 step of the byte paths still reads column 0.
    TFastDIB src, dst;
    src.SetSize(3, 2, 1);
    src.SetIndex(0, 1, 1);
    src.SetIndex(1, 0, 1);
    dst.SetSize(9, 4, 1);
    dst.SetIndex(3, 8, 1);  // stale bit: every destination pixel is written
    // Source row 0 has column 1 set and row 1 has column 0; each source row covers two destination
    // rows and each column three, giving the expected rows.
    ResizeNearest(src, dst);
    std::string rows;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) rows += char('0' + dst.GetIndex(y, x));
        rows += '|';
    }
    EXPECT_EQ(rows, "000111000|000111000|111000000|111000000|");
}

// With matching sizes both functions must reproduce the whole pixel memory, including the padding
// bytes, which the source fills with a pattern.
TEST(Resample, EqualSizesCopyThePixelMemory) {
    for (bool bilinear : {false, true}) {
        TFastDIB src, dst;
        src.SetSize(7, 3, 24);  // 21 bytes of pixels, 3 of padding per row
        for (uint32_t i = 0; i < src.Info.bmiHeader.biSizeImage; ++i)
            src.PixelData[i] = static_cast<uint8_t>(i * 13 + 1);
        dst.SetSize(7, 3, 24);
        bilinear ? ResizeBilinear(src, dst) : ResizeNearest(src, dst);
        EXPECT_EQ(0, std::memcmp(src.PixelData, dst.PixelData, src.Info.bmiHeader.biSizeImage));
    }
}

// mark puts 1, 2, 3 and so on on every 10000th column or row and 0 elsewhere, so each output shows
// which source position it read.
TEST(Resample, SourcesBeyondTheFixedPointLimits) {
    // Columns (or rows) 0, 10000, 20000, ... carry the marks; with 32-bit
    // steps these sizes overflow.
    auto mark = [](int i) { return static_cast<uint8_t>(i % 10000 == 0 ? 1 + i / 10000 : 0); };
    {
        TFastDIB src, dst;  // nearest: 40000 > 32767
        src.SetSize(40000, 1, 8);
        for (int x = 0; x < 40000; ++x) src.RowTable[0][x] = mark(x);
        dst.SetSize(4, 1, 8);
        // 40000 x 65536 is 2,621,440,000, past 2^31 - 1, so a 32-bit product overflows; each
        // output x must read column 10000 x.
        ResizeNearest(src, dst);
        EXPECT_EQ(Read(dst), (Grid{{1, 2, 3, 4}}));
    }
    {
        TFastDIB src, dst;
        src.SetSize(1, 40000, 8);
        for (int y = 0; y < 40000; ++y) src.RowTable[y][0] = mark(y);
        dst.SetSize(1, 4, 8);
        ResizeNearest(src, dst);
        EXPECT_EQ(Read(dst), (Grid{{1}, {2}, {3}, {4}}));
    }
    {
        TFastDIB src, dst;  // bilinear: 70001 > 65536, step (70000 / 7) x 32768
        src.SetSize(70001, 1, 24);
        for (int x = 0; x < 70001; ++x) std::memset(src.RowTable[0] + 3 * x, mark(x), 3);
        dst.SetSize(7, 1, 24);
        // Under the ReferenceBilinear rule each output column lands on source column 10000 x with
        // zero fraction, so the marks 1 to 7 come through unblended.
        ResizeBilinear(src, dst);
        EXPECT_EQ(Read(dst), (Grid{{1, 2, 3, 4, 5, 6, 7}}));
    }
    {
        TFastDIB src, dst;
        src.SetSize(2, 70001, 8);
        // Both columns carry the same mark, so each output row is a pair of equal values.
        for (int y = 0; y < 70001; ++y) src.RowTable[y][0] = src.RowTable[y][1] = mark(y);
        dst.SetSize(2, 7, 8);
        ResizeBilinear(src, dst);
        EXPECT_EQ(Read(dst), (Grid{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}));
    }
}

// The destination is checked before any pixel is written: none of the 3 x 4 bytes of the 8-bit
// target change.
TEST(Resample, BadDestinationsThrowBeforeWriting) {
    TFastDIB src, unsized, other;
    Fill(src, 24, {{1, 2}, {3, 4}});
    // An unsized destination is refused by both functions.
    EXPECT_THROW(ResizeBilinear(src, unsized), Exception);
    EXPECT_THROW(ResizeNearest(src, unsized), Exception);
    other.SetSize(3, 3, 8);
    EXPECT_THROW(ResizeBilinear(src, other), Exception);  // 24-bit pixels into 8-bit rows
    for (int i = 0; i < 3 * 4; ++i) EXPECT_EQ(other.PixelData[i], 0);
}

// The bit count stays 24 while width, height, row size and row table follow the new size: 640 x 3
// = 1920 bytes per row.
TEST(ResizeInPlace, NewSizeAndRowSize) {
    TFastDIB dib;
    dib.SetSize(1000, 800, 24);
    ResizeInPlace(dib, 640, 480);
    EXPECT_EQ(dib.Width(), 640);
    EXPECT_EQ(dib.Height(), 480);
    EXPECT_EQ(dib.BitCount(), 24);
    EXPECT_EQ(dib.RowSize, 1920);
    EXPECT_EQ(dib.Info.bmiHeader.biSizeImage, 1920u * 480u);
    ASSERT_EQ(dib.RowTable.size(), 480u);
}

// The buffer starts with 0 white and 1 black; after resizing, entry 0 is black and entry 1 white
// while the indices carry over unchanged, so index 1 now shows white.
TEST(ResizeInPlace, OneBitEndsWithBlackAndWhite) {
    TFastDIB dib;
    dib.Palette[0] = TRGBQuad{255, 255, 255, 0};
    dib.Palette[1] = TRGBQuad{0, 0, 0, 0};
    dib.SetSize(4, 2, 1);
    dib.SetIndex(0, 1, 1);
    ResizeInPlace(dib, 8, 2);
    EXPECT_EQ(dib.BitCount(), 1);
    EXPECT_EQ(dib.Palette[0].rgbRed + dib.Palette[0].rgbGreen + dib.Palette[0].rgbBlue, 0);
    EXPECT_EQ(dib.Palette[1].rgbRed + dib.Palette[1].rgbGreen + dib.Palette[1].rgbBlue, 3 * 255);
    // Column 1 of 4 covers columns 2 and 3 of 8.
    EXPECT_EQ(dib.GetIndex(0, 2), 1);
    EXPECT_EQ(dib.GetIndex(0, 3), 1);
    EXPECT_EQ(dib.GetIndex(0, 4), 0);
    EXPECT_EQ(dib.GetPixel(0, 2), (TPixelBGR{255, 255, 255}));  // the colour table follows
}

// Every refused size leaves header, memory, pixels, context, font and row count as they were.
TEST(ResizeInPlace, ZeroOrNegativeSizeThrowsAndLeavesTheBuffer) {
    TFastDIB dib;
    dib.SetSize(5, 3, 24);
    for (uint32_t i = 0; i < dib.Info.bmiHeader.biSizeImage; ++i) dib.PixelData[i] = static_cast<uint8_t>(i);
    dib.SetFont("Arial", 15);
    const TBitmapInfo info = dib.Info;
    const std::vector<uint8_t> pixels(dib.PixelData, dib.PixelData + dib.Info.bmiHeader.biSizeImage);
    const uint8_t* memory = dib.PixelData;
    const TDrawContext* context = dib.DeviceContext.get();
    const auto font = dib.FontHandle;
    for (const auto& [w, h] : {std::pair{0, 3}, std::pair{5, 0}, std::pair{0, 0}, std::pair{-5, 3}, std::pair{5, -3}}) {
        EXPECT_THROW(ResizeInPlace(dib, w, h), Exception) << w << " x " << h;
        EXPECT_EQ(0, std::memcmp(&info, &dib.Info, sizeof info));
        EXPECT_EQ(dib.PixelData, memory);
        EXPECT_EQ(pixels, std::vector<uint8_t>(dib.PixelData, dib.PixelData + dib.Info.bmiHeader.biSizeImage));
        EXPECT_EQ(dib.DeviceContext.get(), context);
        EXPECT_EQ(dib.FontHandle, font);
        EXPECT_EQ(dib.RowCount, 3);
    }
}

// Resizing to the same size keeps pixels and font; a different width drops the font from the
// buffer and from its context.
TEST(ResizeInPlace, UnchangedSizeKeepsPixelsAndFontChangedSizeDropsThem) {
    TFastDIB dib;
    dib.SetSize(6, 4, 24);
    for (uint32_t i = 0; i < dib.Info.bmiHeader.biSizeImage; ++i) dib.PixelData[i] = static_cast<uint8_t>(i * 7);
    dib.SetFont("Arial", 15);
    const auto font = dib.FontHandle;
    ASSERT_TRUE(font);
    const std::vector<uint8_t> pixels(dib.PixelData, dib.PixelData + dib.Info.bmiHeader.biSizeImage);
    ResizeInPlace(dib, 6, 4);
    EXPECT_EQ(pixels, std::vector<uint8_t>(dib.PixelData, dib.PixelData + dib.Info.bmiHeader.biSizeImage));
    EXPECT_EQ(dib.FontHandle, font);
    EXPECT_EQ(dib.DeviceContext->Font(), font);
    ResizeInPlace(dib, 3, 4);
    EXPECT_FALSE(dib.FontHandle);
    EXPECT_FALSE(dib.DeviceContext->Font());
}

// The 8-bit palette is kept and index 10 covers all 4 x 2 pixels, so GetPixel resolves it to {10,
// 0, 245}.
TEST(ResizeInPlace, EightBitKeepsItsPalette) {
    TFastDIB dib;
    for (int i = 0; i < 256; ++i)
        dib.Palette[i] = TRGBQuad{static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0};
    dib.SetSize(2, 1, 8);
    dib.RowTable[0][0] = 10;
    dib.RowTable[0][1] = 10;
    ResizeInPlace(dib, 4, 2);
    EXPECT_EQ(dib.GetIndex(1, 3), 10);
    EXPECT_EQ(dib.GetPixel(1, 3), (TPixelBGR{10, 0, 245}));
}

}  // namespace
}  // namespace velorin
