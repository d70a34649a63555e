// SPDX-License-Identifier: GPL-2.0-or-later
// The composer's steps on buffers at output size: luminance, statistics, the
// two tone chains, the weave and the caption band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "CoreTestSupport.h"
#include "core/Composer.h"
#include "core/Generator.h"

namespace velorin {
namespace {

using testing::At;
using testing::MakePicture;
using testing::MakeUniform;
using testing::Put;

// Each case gives the three bytes in argument order. By the weights of the whole-number filter
// further down (11, 59 and 30 hundredths), (0, 20, 4) sums to exactly 13 but expects 12, while
// (230, 230, 210) sums to exactly 224 and keeps it. Both functions must agree on every case.
TEST(Luminance, ExtendedPrecisionValues) {
    struct Case {
        uint8_t b2, b1, b0, expected;
    };
    // (0, 10, 57) is 22 in double precision; whole-number sums may truncate one lower.
    for (const Case& c : {Case{0, 10, 57, 23}, Case{0, 20, 4, 12}, Case{204, 204, 184, 197}, Case{255, 255, 255, 255},
                          Case{230, 230, 210, 224}, Case{0, 0, 0, 0}}) {
        EXPECT_EQ(LuminanceExtended(c.b2, c.b1, c.b0), c.expected) << int(c.b2) << "," << int(c.b1) << "," << int(c.b0);
        EXPECT_EQ(Luminance(c.b2, c.b1, c.b0), c.expected);
    }
}

// The test walks all 16,777,216 triples and only counts the mismatches, so a broken fast path
// reports one failure instead of millions.
TEST(Luminance, FastPathEqualsExtendedForEveryByteTriple) {
    int mismatches = 0;
    for (int b2 = 0; b2 < 256; ++b2)
        for (int b1 = 0; b1 < 256; ++b1)
            for (int b0 = 0; b0 < 256; ++b0)
                if (Luminance(b2, b1, b0) != LuminanceExtended(b2, b1, b0)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

constexpr int W = 200, H = 40;

struct UniformCase {
    const char* name;
    bool greyscale, colored;
    // `woven` and `finished` are the expected invisible-carrying pixel; `greyscale` and `colored`
    // are passed straight to Weave.
    TPixelBGR woven, finished;  // invisible-carrying pixel after the weave, after the second chain
};

// Lets gtest print only the case name when a parameter appears in a failure message.
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class UniformPictures : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformPictures, WeaveAndSecondChain) {
    const UniformCase& c = GetParam();
    TFastDIB visible, invisible, result;
    MakeUniform(visible, W, H, {100, 100, 100});
    MakeUniform(invisible, W, H, {0, 0, 0});

    const TVisibleStats stats = MeasureVisible(visible);
    EXPECT_EQ(stats.ML, 100);
    EXPECT_EQ(stats.M0, 100);
    EXPECT_EQ(stats.M1, 100);
    EXPECT_EQ(stats.M2, 100);

    ApplyFirstToneChain(invisible, QualityLevel(kQualityDefault));
    // Black is the lowest input, so at the default level it maps to the lowest output: 230 in
    // green and red, 20 less (210) in blue.
    EXPECT_EQ(At(invisible, 5, 5), (TPixelBGR{210, 230, 230}));

    // Visible-carrying pixels lose 80 per channel (100 to 20). Invisible ones wrap modulo 256: for
    // Default, 210 + 56 + (100/2 + 40) + 100/4 = 381, which leaves 125; for NotColored, 210 + 56 +
    // (50 + 60) = 376, which leaves 120.
    Weave(visible, invisible, stats, c.greyscale, c.colored, result);
    ASSERT_EQ(result.Width(), W);
    ASSERT_EQ(result.Height(), H);
    for (int top = 0; top < H; ++top)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(At(result, top, x), (testing::CarriesVisible(top, x) ? TPixelBGR{20, 20, 20} : c.woven))
                << top << "," << x;

    // The second chain runs over the whole result, so the visible-carrying 20 also moves, to 36.
    ApplySecondToneChain(result);
    for (int top = 0; top < H; ++top)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(At(result, top, x), (testing::CarriesVisible(top, x) ? TPixelBGR{36, 36, 36} : c.finished));
}

// The lambda turns each case name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Composer, UniformPictures,
                         ::testing::Values(UniformCase{"Default", false, true, {125, 145, 145}, {122, 139, 139}},
                                           UniformCase{"NotColored", false, false, {120, 140, 140}, {118, 135, 135}},
                                           UniformCase{"Greyscale", true, true, {139, 139, 139}, {134, 134, 134}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each mean is clamped at 200 on its own channel. M0 follows blue, M1 green and M2 red, which is
// why the luminance call takes the pixel's bytes in red, green, blue order.
TEST(Composer, MeansAboveTwoHundredCountAsTwoHundred) {
    TFastDIB white;
    MakeUniform(white, W, H, {255, 255, 255});
    const TVisibleStats s = MeasureVisible(white);
    EXPECT_EQ(s.ML, 200);
    EXPECT_EQ(s.M0, 200);
    EXPECT_EQ(s.M1, 200);
    EXPECT_EQ(s.M2, 200);
    // Mixed: only the channels above 200 are limited.
    TFastDIB mixed;
    MakeUniform(mixed, W, H, {250, 120, 30});
    const TVisibleStats m = MeasureVisible(mixed);
    EXPECT_EQ(m.M0, 200);
    EXPECT_EQ(m.M1, 120);
    EXPECT_EQ(m.M2, 30);
    EXPECT_EQ(m.ML, Luminance(30, 120, 250));
}

// The statistics run 32 pixels at a time where the processor allows it:
// widths around that step, against a plain per-pixel sum.
TEST(Composer, MeansEqualPerPixelSumsAtEveryWidth) {
    // Whole-number luminances, half of which the extended sum truncates one lower.
    std::vector<TPixelBGR> whole;
    // Stepping by 7919 through 24-bit values collects up to 64 pixels whose weighted sum is a
    // multiple of 100, which means an exact whole-number luminance.
    for (int v = 0; v < 256 * 256 * 256 && whole.size() < 64; v += 7919) {
        const TPixelBGR p{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
        if ((11 * p.r + 59 * p.g + 30 * p.b) % 100 == 0) whole.push_back(p);
    }
    // At least 8 such pixels are needed for the mix to matter.
    ASSERT_GE(whole.size(), 8u);
    const TPixelBGR truncatedLower{184, 204, 204};  // 198 exactly, 197 in extended precision
    ASSERT_EQ(LuminanceExtended(204, 204, 184), 197);
    // The widths sit around multiples of 32, so both the full-block part and the leftover part of
    // MeasureVisible are exercised.
    for (int w : {1, 31, 32, 33, 63, 64, 65, 97, 1001}) {
        SCOPED_TRACE(w);
        TFastDIB uniform;
        MakeUniform(uniform, w, 3, truncatedLower);
        EXPECT_EQ(MeasureVisible(uniform).ML, 197);

        // A fixed linear congruential seed for each width keeps every run reproducible.
        uint32_t seed = 777u + w;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        TFastDIB noise;
        // Channels from different ranges, so that a mixed-up channel shows.
        MakePicture(noise, w, 5, [&](int, int) {
            const uint32_t n = next();
            // About 5 of 16 pixels come from the whole-number list. The rest have blue in 0..255,
            // green in 40..139 and red in 150..249.
            if ((n >> 28) < 5) return whole[(n >> 8) % whole.size()];
            return TPixelBGR{uint8_t(n >> 8), uint8_t(40 + (n >> 16) % 100), uint8_t(150 + (n >> 24) % 100)};
        });
        // The reference sums use 64 bits and truncating division, then clamp at 200, just as the
        // expected means are stated.
        int64_t sl = 0, s0 = 0, s1 = 0, s2 = 0;
        for (int top = 0; top < 5; ++top)
            for (int x = 0; x < w; ++x) {
                const TPixelBGR p = At(noise, top, x);
                sl += LuminanceExtended(p.r, p.g, p.b), s0 += p.b, s1 += p.g, s2 += p.r;
            }
        const int64_t n = 5 * int64_t{w};
        const TVisibleStats st = MeasureVisible(noise);
        EXPECT_EQ(st.ML, std::min<int64_t>(sl / n, 200));
        EXPECT_EQ(st.M0, std::min<int64_t>(s0 / n, 200));
        EXPECT_EQ(st.M1, std::min<int64_t>(s1 / n, 200));
        EXPECT_EQ(st.M2, std::min<int64_t>(s2 / n, 200));
    }
}

// The coloured weave runs 64 bytes at a time where the processor allows it:
// widths around that step and both row parities, against the per-pixel
// arithmetic (darkened visible bytes, lifted invisible ones).
TEST(Composer, WeaveEqualsPerPixelArithmeticAtEveryWidth) {
    // 21 and 22 pixels span 63 and 66 bytes, so the widths straddle the 64-byte step as well as
    // larger multiples.
    for (int w : {1, 2, 21, 22, 63, 64, 65, 128, 129, 301}) {
        uint32_t seed = 99u + w;
        auto noise = [&seed](int, int) {
            seed = seed * 1103515245u + 12345u;
            return TPixelBGR{uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
        };
        TFastDIB visible, invisible, result;
        MakePicture(visible, w, 4, noise);
        MakePicture(invisible, w, 4, noise);
        // The means are fixed rather than measured, so the per-channel lift of M/4 differs per
        // channel (22, 32, 42 here) and a swapped channel shows up.
        const TVisibleStats stats{120, 90, 130, 170};
        for (bool colored : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "width " << w << (colored ? " coloured" : ""));
            Weave(visible, invisible, stats, false, colored, result);
            // With ML = 120, base is 60 + 40 = 100 when colored and 60 + 60 = 120 when not.
            const int base = stats.ML / 2 + (colored ? 40 : 60);
            const int channelMean[3] = {stats.M0, stats.M1, stats.M2};
            for (int top = 0; top < 4; ++top)
                for (int x = 0; x < w; ++x) {
                    const TPixelBGR v = At(visible, top, x), i = At(invisible, top, x);
                    const uint8_t vb[3] = {v.b, v.g, v.r}, ib[3] = {i.b, i.g, i.r};
                    uint8_t e[3];
                    // Example: an invisible blue byte of 200, colored, gives 200 + 56 + 100 + 22 =
                    // 378, which wraps to 122. A visible byte of 50 floors at 0.
                    for (int k = 0; k < 3; ++k)
                        e[k] = testing::CarriesVisible(top, x)
                                   ? uint8_t(vb[k] >= 80 ? vb[k] - 80 : 0)
                                   : uint8_t((ib[k] + 56 + base + (colored ? channelMean[k] / 4 : 0)) & 0xFF);
                    ASSERT_EQ(At(result, top, x), (TPixelBGR{e[0], e[1], e[2]})) << top << "," << x;
                }
        }
    }
}

// A 256-wide grey ramp feeds every input byte through the first chain. The number of distinct
// green outputs is the number of levels kept.
TEST(Composer, QualityEndsKeepFiftyOneAndFiveLevels) {
    struct Case {
        int position, levels, lowest;
    };
    for (const Case& c : {Case{kQualityMax, 51, 204}, Case{kQualityMin, 5, 250}, Case{kQualityDefault, 25, 230}}) {
        TFastDIB ramp;
        MakePicture(ramp, 256, 2, [](int, int x) {
            const auto v = static_cast<uint8_t>(x);
            return TPixelBGR{v, v, v};
        });
        ApplyFirstToneChain(ramp, QualityLevel(c.position));
        std::set<int> green, red, blue;
        for (int x = 0; x < 256; ++x) {
            const TPixelBGR p = At(ramp, 0, x);
            blue.insert(p.b);
            green.insert(p.g);
            red.insert(p.r);
        }
        EXPECT_EQ(static_cast<int>(green.size()), c.levels) << c.position;
        EXPECT_EQ(red, green);
        EXPECT_EQ(*green.begin(), c.lowest);
        // All three quality positions share the top output, 254 in green and red and 234 in blue.
        // Only the lowest output and the level count change.
        EXPECT_EQ(*green.rbegin(), 254);
        EXPECT_EQ(*blue.begin(), c.lowest - 20);
        EXPECT_EQ(*blue.rbegin(), 234);
    }
}

// With {200, 150, 100}, the darkened visible pixel is {120, 70, 20}. It appears where the line and
// column have the same parity, starting at the top-left pixel.
TEST(Composer, TopLeftPixelCarriesTheVisiblePicture) {
    TFastDIB visible, invisible, result;
    MakeUniform(visible, 4, 4, {200, 150, 100});
    MakeUniform(invisible, 4, 4, {0, 0, 0});
    ApplyFirstToneChain(invisible, 15);
    Weave(visible, invisible, MeasureVisible(visible), false, true, result);
    const TPixelBGR darkened{120, 70, 20};
    EXPECT_EQ(At(result, 0, 0), darkened);
    EXPECT_NE(At(result, 0, 1), darkened);
    EXPECT_NE(At(result, 1, 0), darkened);
    EXPECT_EQ(At(result, 1, 1), darkened);
    EXPECT_EQ(At(result, 3, 3), darkened);
}

// The whole composition runs as one pass of composed tables; it must equal the
// steps applied one after the other, for every option and both quality ends.
TEST(Composer, OnePassEqualsTheStepsInOrder) {
    TFastDIB visible, invisible;
    uint32_t seed = 12345;
    auto noise = [&seed](int, int) {
        seed = seed * 1103515245u + 12345u;
        return TPixelBGR{uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
    };
    // 242 x 36 covers the whole caption band, and uses random pixels so that no table entry goes
    // untested.
    MakePicture(visible, 242, 36, noise);
    MakePicture(invisible, 242, 36, noise);
    for (int position : {2, 12, 25})
        for (bool greyscale : {false, true})
            for (bool colored : {false, true}) {
                SCOPED_TRACE(::testing::Message() << position << greyscale << colored);
                TFastDIB fused, stepInvisible, stepped;
                ComposeHidden(visible, invisible, TComposeOptions{position, greyscale, colored}, fused);
                // ApplyFirstToneChain works in place, so a copy keeps `invisible` intact for the
                // other eleven option combinations.
                stepInvisible.CopyFrom(invisible);
                // The steps run in the fused order: statistics of the untouched visible picture,
                // first chain, weave, second chain, then the band.
                const TVisibleStats stats = MeasureVisible(visible);
                ApplyFirstToneChain(stepInvisible, QualityLevel(position));
                Weave(visible, stepInvisible, stats, greyscale, colored, stepped);
                ApplySecondToneChain(stepped);
                DrawCaptionBand(stepped);
                // Equal image sizes are checked first so that memcmp never reads past the smaller
                // buffer; the comparison then covers every stored byte.
                ASSERT_EQ(fused.Info.bmiHeader.biSizeImage, stepped.Info.bmiHeader.biSizeImage);
                EXPECT_EQ(0, std::memcmp(fused.PixelData, stepped.PixelData, fused.Info.bmiHeader.biSizeImage));
            }
}

// The long double reference truncates b × 0.8 + 10. For example, 255 gives 214.0, and 20 gives 26.
TEST(CaptionBand, DarkensEveryByteAsFourFifthsPlusTen) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(DarkenBandByte(static_cast<uint8_t>(b)), static_cast<int>(static_cast<long double>(b) * 0.8L + 10.0L))
            << b;
    EXPECT_EQ(DarkenBandByte(20), 26);
    EXPECT_EQ(DarkenBandByte(255), 214);
    EXPECT_EQ(DarkenBandByte(0), 10);
}

// A picture whose pixels differ (so the band is checked per pixel), with and
// without the text: the band alone is known exactly.
void BandOnly(const TFastDIB& before, TFastDIB& expected) {
    // Only the band darkening is applied, clipped to the picture, with no text. Any remaining
    // difference from DrawCaptionBand must therefore be text.
    expected.CopyFrom(before);
    for (int top = 7; top <= 26 && top < before.RowCount; ++top)
        for (int x = 25; x <= 180 && x < before.Width(); ++x) {
            const TPixelBGR p = At(before, top, x);
            Put(expected, top, x, {DarkenBandByte(p.b), DarkenBandByte(p.g), DarkenBandByte(p.r)});
        }
}

TEST(CaptionBand, BandEdgesAndTextInsideItsRectangle) {
    TFastDIB picture, before, expected;
    // Blue follows the column, green five times the line, and red their sum (wrapping), so
    // neighbouring pixels differ.
    MakePicture(picture, W, H, [](int top, int x) {
        return TPixelBGR{static_cast<uint8_t>(x), static_cast<uint8_t>(top * 5), static_cast<uint8_t>(x + top)};
    });
    before.CopyFrom(picture);
    BandOnly(before, expected);
    DrawCaptionBand(picture);

    // Edges: columns 24 and 181, top lines 6 and 27 stay; 25, 180, 7 and 26 change.
    for (int top = 0; top < H; ++top) {
        EXPECT_EQ(At(picture, top, 24), At(before, top, 24));
        EXPECT_EQ(At(picture, top, 181), At(before, top, 181));
    }
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(At(picture, 6, x), At(before, 6, x));
        EXPECT_EQ(At(picture, 27, x), At(before, 27, x));
    }
    for (int top : {7, 26}) EXPECT_EQ(At(picture, top, 100), At(expected, top, 100));
    for (int x : {25, 180}) EXPECT_EQ(At(picture, 8, x), At(expected, 8, x));

    // Text pixels differ from the band only inside the text rectangle.
    int textPixels = 0;
    for (int top = 0; top < H; ++top)
        for (int x = 0; x < W; ++x) {
            if (At(picture, top, x) == At(expected, top, x)) continue;
            ++textPixels;
            EXPECT_TRUE(top >= 10 && top <= 24 && x >= 30 && x <= 179) << "text outside at " << top << "," << x;
        }
    // More than 50 differing pixels proves that text was actually drawn.
    EXPECT_GT(textPixels, 50);
}

TEST(CaptionBand, SkipsThePartsOutsideASmallPicture) {
    // 180 x 20: column 180 and the top lines 20..26 of the band lie outside.
    TFastDIB picture, before, expected;
    MakeUniform(picture, 180, 20, {20, 20, 20});
    before.CopyFrom(picture);
    BandOnly(before, expected);
    DrawCaptionBand(picture);
    // Inside the band, 20 darkens to 26 per channel, including at the picture's last line and
    // column.
    EXPECT_EQ(At(picture, 19, 179), (TPixelBGR{26, 26, 26}));
    EXPECT_EQ(At(picture, 7, 25), (TPixelBGR{26, 26, 26}));
    EXPECT_EQ(At(picture, 6, 25), (TPixelBGR{20, 20, 20}));
    EXPECT_EQ(At(picture, 19, 24), (TPixelBGR{20, 20, 20}));
    for (int top = 0; top < 20; ++top)
        for (int x = 0; x < 180; ++x)
            if (!(top >= 10 && top <= 24 && x >= 30 && x <= 179)) {
                EXPECT_EQ(At(picture, top, x), At(expected, top, x)) << top << "," << x;
            }
}

TEST(Output, FieldValuesBecomeEven) {
    struct Case {
        int value, minimum, maximum, expected;
    };
    // Odd values round up to even and the result is kept within the range: 641 gives 642, 999
    // gives 1000, 801 gives 800 and -5 gives 20.
    for (const Case& c :
         {Case{641, 180, 1000, 642}, Case{640, 180, 1000, 640}, Case{999, 180, 1000, 1000}, Case{1500, 180, 1000, 1000},
          Case{179, 180, 1000, 180}, Case{21, 20, 800, 22}, Case{-5, 20, 800, 20}, Case{801, 20, 800, 800}})
        EXPECT_EQ(EvenFieldValue(c.value, c.minimum, c.maximum), c.expected) << c.value;
}

// Despite the name, the appended separator is '/'. An empty path stays empty, and an existing
// trailing separator is not doubled.
TEST(Output, AddTrailingBackslashAppendsTheSeparator) {
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_EQ(AddTrailingBackslash("/"), "/");
    EXPECT_EQ(AddTrailingBackslash("/opt/tools"), "/opt/tools/");
    EXPECT_EQ(AddTrailingBackslash("/opt/tools/"), "/opt/tools/");
}

}  // namespace
}  // namespace velorin
