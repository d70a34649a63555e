// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FastFX.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imaging/DrawContext.h"

namespace velorin {
namespace {

// Every table is filled with this value first, so entries that a call leaves alone can be told
// from written ones.
constexpr uint8_t kUntouched = 0xA5;  // what a table holds before the call

// One tone-table case: build fills the table, then at lists (index, value) pairs to check, or all
// gives the expected value at every index.
struct ToneCase {
    const char* name;
    std::function<void(TToneTable&)> build;
    // Either entries at given indices, or a value for every index.
    std::vector<std::pair<int, int>> at;
    std::function<int(int)> all;
};

// Pairs the given values, in order, with indices 0, 1, 2, 64, 127, 128, 192, 254 and 255; more
// than nine values would read past kIndex.
std::vector<std::pair<int, int>> Row(std::initializer_list<int> v) {
    static const int kIndex[] = {0, 1, 2, 64, 127, 128, 192, 254, 255};
    std::vector<std::pair<int, int>> out;
    int k = 0;
    for (int x : v) out.push_back({kIndex[k++], x});
    return out;
}

// Identity mapping for cases that must leave every entry equal to its index.
int Same(int i) { return i; }

// The rows pin worked values: Brightness(-20) subtracts 20 and stops at 0 (64 gives 44, 255 gives
// 235), Contrast(-20) pulls the ends in to 20 and 234, and a positive Lightness lifts 0 to its
// argument while 255 ends at 254.
TEST(ToneTables, WorkedValuesAndEdgeCases) {
    // Edge cases: FillRamp writes only when end is past start, every zero-strength call and
    // Gamma(1.0) give the identity, Contrast(128) splits at 128, the arguments of 300 or -300 give
    // the same table as 255 or -255 where both are listed, and a non-positive gamma leaves the
    // table untouched.
    const std::vector<ToneCase> cases = {
        {"Contrast(-20)",
         [](TToneTable& t) { ContrastTable(-20, t); },
         Row({20, 20, 21, 73, 127, 127, 181, 234, 234}),
         {}},
        {"Contrast(20)", [](TToneTable& t) { ContrastTable(20, t); }, Row({0, 0, 0, 52, 126, 128, 203, 255, 255}), {}},
        {"Lightness(204)",
         [](TToneTable& t) { LightnessTable(204, t); },
         Row({204, 204, 204, 216, 229, 229, 242, 254, 254}),
         {}},
        {"Lightness(230)",
         [](TToneTable& t) { LightnessTable(230, t); },
         Row({230, 230, 230, 236, 242, 242, 248, 254, 254}),
         {}},
        {"Lightness(250)",
         [](TToneTable& t) { LightnessTable(250, t); },
         Row({250, 250, 250, 251, 252, 252, 253, 254, 254}),
         {}},
        {"Lightness(-5)",
         [](TToneTable& t) { LightnessTable(-5, t); },
         Row({0, 0, 1, 62, 124, 125, 188, 249, 249}),
         {}},
        {"Brightness(-20)",
         [](TToneTable& t) { BrightnessTable(-20, t); },
         Row({0, 0, 0, 44, 107, 108, 172, 234, 235}),
         {}},
        {"Gamma(2.0)", [](TToneTable& t) { GammaTable(t, 2.0); }, Row({0, 16, 23, 128, 180, 181, 221, 254, 255}), {}},
        // The result is one of the listed tables: the list is read first.
        {"Chain(Lightness(-5), Contrast(-20))",
         [](TToneTable& t) {
             TToneTable c;
             LightnessTable(-5, t);
             ContrastTable(-20, c);
             // The output is also the first input; tables apply in list order, so 64 goes to 62
             // through Lightness(-5) and on to 72.
             ChainTables({&t, &c}, t);
         },
         Row({20, 20, 20, 72, 124, 125, 178, 229, 229}),
         {}},
        {"Chain(Lightness(230), Brightness(-20))",
         [](TToneTable& t) {
             TToneTable l;
             LightnessTable(230, l);
             BrightnessTable(-20, t);
             // Here the output is the second input; 64 becomes 236 through Lightness(230), then
             // 216 once Brightness(-20) subtracts 20.
             ChainTables({&l, &t}, t);
         },
         Row({210, 210, 210, 216, 222, 222, 228, 234, 234}),
         {}},

        {"FillRamp start = end writes nothing",
         [](TToneTable& t) { FillRamp(t, 10, 0, 10, 255); },
         {},
         [](int) { return kUntouched; }},
        {"FillRamp end < start writes nothing",
         [](TToneTable& t) { FillRamp(t, 200, 0, 100, 255); },
         {},
         [](int) { return kUntouched; }},
        {"FillRamp 0..254 ends one short, leaves 255",
         [](TToneTable& t) { FillRamp(t, 0, 0, 254, 255); },
         {{0, 0}, {253, 253}, {254, 254}, {255, kUntouched}},
         {}},
        {"FillRamp inner range only",
         [](TToneTable& t) { FillRamp(t, 100, 50, 110, 60); },
         {{99, kUntouched}, {100, 50}, {105, 55}, {110, 60}, {111, kUntouched}},
         {}},
        {"Contrast(0) identity", [](TToneTable& t) { ContrastTable(0, t); }, {}, Same},
        {"Lightness(0) identity", [](TToneTable& t) { LightnessTable(0, t); }, {}, Same},
        {"Brightness(0) identity", [](TToneTable& t) { BrightnessTable(0, t); }, {}, Same},
        {"Gamma(1.0) identity", [](TToneTable& t) { GammaTable(t, 1.0); }, {}, Same},
        {"Contrast(128)", [](TToneTable& t) { ContrastTable(128, t); }, {}, [](int i) { return i < 128 ? 0 : 255; }},
        {"Contrast(255)", [](TToneTable& t) { ContrastTable(255, t); }, {}, [](int i) { return i == 0 ? 0 : 255; }},
        {"Contrast(300) = Contrast(255)",
         [](TToneTable& t) { ContrastTable(300, t); },
         {},
         [](int i) { return i == 0 ? 0 : 255; }},
        {"Contrast(-255) flattens to 255..0", [](TToneTable& t) { ContrastTable(-255, t); }, {{0, 255}, {255, 0}}, {}},
        {"Lightness(300)", [](TToneTable& t) { LightnessTable(300, t); }, {}, [](int) { return 255; }},
        {"Lightness(255)", [](TToneTable& t) { LightnessTable(255, t); }, {}, [](int) { return 255; }},
        {"Brightness(-300) = Brightness(-255)",
         [](TToneTable& t) { BrightnessTable(-300, t); },
         {},
         [](int) { return 0; }},
        {"Brightness(-255)", [](TToneTable& t) { BrightnessTable(-255, t); }, {}, [](int) { return 0; }},
        {"Brightness(300)", [](TToneTable& t) { BrightnessTable(300, t); }, {}, [](int) { return 255; }},
        {"Gamma(0) leaves the table", [](TToneTable& t) { GammaTable(t, 0.0); }, {}, [](int) { return kUntouched; }},
        {"Gamma(-1) leaves the table", [](TToneTable& t) { GammaTable(t, -1.0); }, {}, [](int) { return kUntouched; }},
    };
    // Each case starts from a table of kUntouched, runs build, then checks the listed entries and,
    // if all is set, every entry.
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.name);
        TToneTable t;
        std::memset(t, kUntouched, sizeof t);
        c.build(t);
        for (const auto& [i, v] : c.at) EXPECT_EQ(int(t[i]), v) << "index " << i;
        if (c.all) {
            // ASSERT_EQ ends the whole test at the first wrong entry, so a broken case reports
            // once instead of 256 times, though later cases are then not run.
            for (int i = 0; i < 256; ++i) ASSERT_EQ(int(t[i]), c.all(i)) << "index " << i;
        }
    }
}

// Each of the four zero-strength tables must be an exact identity: chained before or after t it
// gives t back byte for byte.
TEST(ToneTables, ChainingWithIdentityGivesTheOtherTable) {
    TToneTable ids[4], t, out;
    ContrastTable(0, ids[0]);
    LightnessTable(0, ids[1]);
    BrightnessTable(0, ids[2]);
    GammaTable(ids[3], 1.0);
    LightnessTable(-5, t);
    for (const auto& id : ids) {
        ChainTables({&id, &t}, out);
        EXPECT_EQ(0, std::memcmp(out, t, 256));
        ChainTables({&t, &id}, out);
        EXPECT_EQ(0, std::memcmp(out, t, 256));
    }
}

// Fills every byte of the pixel memory (padding included) with noise.
void Noise(TFastDIB& dib, unsigned seed) {
    // A fixed seed makes the same noise on every run.
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < dib.Info.bmiHeader.biSizeImage; ++i) dib.PixelData[i] = static_cast<uint8_t>(rng());
}

// Three different tables, so a channel sent through the wrong one shows: red inverts, green maps i
// to 7i + 3 mod 256, which reaches every value once since 7 is odd, and blue darkens by 40.
struct Tables {
    TToneTable red, green, blue;
    Tables() {
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<uint8_t>(255 - i);
            green[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
        }
        BrightnessTable(-40, blue);
    }
};

TEST(ApplyTables, MapsEachChannelOf24BitsAndKeepsPadding) {
    const Tables tb;
    // At 3 bytes per pixel these widths give row padding of 1, 1, 0, 1, 1, 0 and 2 bytes, so both
    // padded and unpadded rows are covered.
    for (int width : {1, 5, 8, 13, 29, 64, 150}) {
        SCOPED_TRACE(width);
        TFastDIB dib, before;
        dib.SetSize(width, 3, 24);
        Noise(dib, static_cast<unsigned>(width));
        // before keeps the noisy input, so each result is checked against its own source byte.
        before.CopyFrom(dib);
        ApplyTables(dib, tb.red, tb.green, tb.blue);
        for (int y = 0; y < dib.RowCount; ++y) {
            for (int x = 0; x < width; ++x) {
                const TPixelBGR o = before.GetPixel(y, x), n = dib.GetPixel(y, x);
                ASSERT_EQ(n.b, tb.blue[o.b]);
                ASSERT_EQ(n.g, tb.green[o.g]);
                ASSERT_EQ(n.r, tb.red[o.r]);
            }
            // The padding holds noise as well and must come out unchanged.
            for (int p = 0; p < dib.RowPadding; ++p)
                ASSERT_EQ(dib.RowTable[y][width * 3 + p], before.RowTable[y][width * 3 + p]);
        }
    }
}

TEST(ApplyTables, OneTableForAllChannelsAndIdentity) {
    TFastDIB dib, before;
    dib.SetSize(50, 4, 24);  // 150 bytes of pixels, 2 of padding
    Noise(dib, 7);
    before.CopyFrom(dib);
    TToneTable id, inv;
    BrightnessTable(0, id);
    for (int i = 0; i < 256; ++i) inv[i] = static_cast<uint8_t>(255 - i);
    // Identity tables must leave the whole pixel memory, padding included, as it was.
    ApplyTables(dib, id, id, id);
    ASSERT_EQ(0, std::memcmp(dib.PixelData, before.PixelData, dib.Info.bmiHeader.biSizeImage));
    // Inverting maps only the first 150 bytes of each 152-byte row; the last two are padding and
    // stay.
    ApplyTables(dib, inv, inv, inv);
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < dib.RowSize; ++i)
            ASSERT_EQ(dib.RowTable[y][i], i < 150 ? 255 - before.RowTable[y][i] : before.RowTable[y][i]);
}

// 32-bit pixels send blue, green and red through their own tables and keep the fourth byte.
TEST(ApplyTables, ThirtyTwoBitsLeavesTheFourthByte) {
    const Tables tb;
    TFastDIB dib, before;
    dib.SetSize(5, 3, 32);
    Noise(dib, 3);
    before.CopyFrom(dib);
    ApplyTables(dib, tb.red, tb.green, tb.blue);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* o = before.RowTable[y] + 4 * x;
            const uint8_t* n = dib.RowTable[y] + 4 * x;
            EXPECT_EQ(n[0], tb.blue[o[0]]);
            EXPECT_EQ(n[1], tb.green[o[1]]);
            EXPECT_EQ(n[2], tb.red[o[2]]);
            EXPECT_EQ(n[3], o[3]);
        }
}

TEST(ApplyTables, SixteenBitsThroughTheWordTable) {
    const Tables tb;
    // Runs with widths 0, 0, 0 and with 5, 6, 5; the last check requires the former to leave bit
    // 15 at 0.
    for (const auto& [r, g, b] : {std::array<uint8_t, 3>{0, 0, 0}, std::array<uint8_t, 3>{5, 6, 5}}) {
        TFastDIB dib;
        dib.SetSizeEx(3, 2, 16, r, g, b);  // width 3: one padding word per row
        std::mt19937 rng(11);
        std::vector<uint16_t> words;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                // Random words fill every position, including the padding word at x == 3.
                const uint16_t w = static_cast<uint16_t>(rng());
                std::memcpy(dib.RowTable[y] + 2 * x, &w, 2);
                words.push_back(w);
            }
        ApplyTables(dib, tb.red, tb.green, tb.blue);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint16_t w = words[y * 4 + x];
                uint16_t got;
                std::memcpy(&got, dib.RowTable[y] + 2 * x, 2);
                if (x == 3) {
                    EXPECT_EQ(got, w) << "padding";
                    continue;
                }
                // Each field is moved up to 8 bits, its low bits zero and the uint8_t cast
                // dropping the fields above it, looked up, then shifted back down into place: for
                // the 5-6-5 word 0x07E0, green becomes 0x3F << 2 = 0xFC, tb.green[0xFC] is 231,
                // stored as 231 >> 2 = 57 at shift 5.
                const uint8_t ri = static_cast<uint8_t>((w >> dib.RedShift) << dib.RedLoss);
                const uint8_t gi = static_cast<uint8_t>((w >> dib.GreenShift) << dib.GreenLoss);
                const uint8_t bi = static_cast<uint8_t>(w << dib.BlueLoss);
                const uint16_t want = static_cast<uint16_t>(((tb.red[ri] >> dib.RedLoss) << dib.RedShift) |
                                                            ((tb.green[gi] >> dib.GreenLoss) << dib.GreenShift) |
                                                            (tb.blue[bi] >> dib.BlueLoss));
                EXPECT_EQ(got, want);
                if (r == 0) {
                    EXPECT_EQ(got & 0x8000, 0) << "the unused top bit becomes 0";
                }
            }
    }
}

// Paletted buffers change only their palette: the pixel bytes stay, entries below 2^bits are
// mapped, and the entries after them keep their values.
TEST(ApplyTables, PalettedBuffersMapThePaletteOnly) {
    const Tables tb;
    for (uint8_t bits : {1, 4, 8}) {
        SCOPED_TRACE(int(bits));
        TFastDIB dib;
        for (int i = 0; i < 256; ++i)
            dib.Palette[i] =
                TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i / 2), static_cast<uint8_t>(255 - i), 0};
        dib.SetSize(9, 2, bits);
        // Index 1 in both rows gives the pixel memory something besides zeros to keep.
        dib.SetIndex(0, 0, 1);
        dib.SetIndex(1, 8, 1);
        std::vector<uint8_t> pixels(dib.PixelData, dib.PixelData + dib.Info.bmiHeader.biSizeImage);
        ApplyTables(dib, tb.red, tb.green, tb.blue);
        EXPECT_EQ(pixels, std::vector<uint8_t>(dib.PixelData, dib.PixelData + dib.Info.bmiHeader.biSizeImage));
        const int n = 1 << bits;
        for (int i = 0; i < 256; ++i) {
            const TRGBQuad q = dib.Palette[i];
            // For 8 bits n is 256, so every entry is mapped.
            if (i < n) {
                EXPECT_EQ(q.rgbBlue, tb.blue[i]);
                EXPECT_EQ(q.rgbGreen, tb.green[i / 2]);
                EXPECT_EQ(q.rgbRed, tb.red[255 - i]);
            } else {
                EXPECT_EQ(q.rgbBlue, i) << "entries past 2^bits stay";
            }
        }
        // The drawing context sees the new colours.
        const TPixelBGR p = dib.GetPixel(0, 0);
        // Pixel (0, 0) holds index 1, whose entry was {1, 0, 254}, so its colour is that entry
        // after mapping.
        EXPECT_EQ(p, (TPixelBGR{tb.blue[1], tb.green[0], tb.red[254]}));
    }
}

}  // namespace
}  // namespace velorin
