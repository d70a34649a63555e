// SPDX-License-Identifier: GPL-2.0-or-later
// The mirage composer: brightness split, per-pixel solve against a plain
// floating-point reference, and whole pictures seen over white and black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "core/Composer.h"
#include "core/Generator.h"
#include "core/Mirage.h"
#include "imaging/Exception.h"

namespace velorin {
namespace {

using testing::MakePicture;
using testing::MakeUniform;

// Reference computations, in double, rounding half up where a tie can occur.
int RoundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

int RefUpper(int v, int s) { return RoundHalfUp(s + v * (255.0 - s) / 255.0); }
int RefLower(int h, int s) { return RoundHalfUp(h * s / 255.0); }

// The per-pixel solve in real numbers: the views' difference, capped by the
// white view's darkest channel.
struct RefPixel {
    double d;  // wanted, before rounding
    bool capped;
};

RefPixel RefSolve(TPixelBGR up, TPixelBGR lo) {
    const int u[3] = {up.b, up.g, up.r}, l[3] = {lo.b, lo.g, lo.r};
    const double weight[3] = {0.11, 0.59, 0.30};  // blue, green, red
    RefPixel p{};
    for (int k = 0; k < 3; ++k) p.d += weight[k] * (u[k] - l[k]);
    p.capped = RoundHalfUp(p.d) > std::min({u[0], u[1], u[2]});
    return p;
}

uint8_t Channel(TPixelBGR p, int k) { return k == 0 ? p.b : k == 1 ? p.g : p.r; }
uint8_t Channel(TMiragePixel p, int k) { return k == 0 ? p.b : k == 1 ? p.g : p.r; }

// Checks one solved pixel against the reference, within rounding; returns
// whether its difference was capped.
bool CheckAgainstReference(TPixelBGR up, TPixelBGR lo) {
    const TMiragePixel p = SolveMiragePixel(up, lo);
    const int d = 255 - p.a;
    const RefPixel r = RefSolve(up, lo);
    constexpr double kRounding = 0.5 + 1e-9;
    const int darkest = std::min({up.b, up.g, up.r});
    if (r.capped)
        EXPECT_EQ(d, darkest);
    else
        EXPECT_LE(std::abs(d - r.d), kRounding);
    double brightBlack = 0;
    const double weight[3] = {0.11, 0.59, 0.30};  // blue, green, red
    for (int k = 0; k < 3; ++k) {
        const int c = Channel(p, k);
        // What viewers show over black and white: the visible target exactly.
        const int black = BlendOver(uint8_t(c), p.a, 0), white = BlendOver(uint8_t(c), p.a, 255);
        EXPECT_EQ(white, Channel(up, k)) << "channel " << k;
        EXPECT_EQ(black, Channel(up, k) - d) << "channel " << k;
        if (p.a == 0)
            EXPECT_EQ(c, 0);
        else
            EXPECT_LE(std::abs(c - black * 255.0 / p.a), kRounding) << "channel " << k;
        brightBlack += weight[k] * (black - Channel(lo, k));
    }
    // Uncapped, the black view has the hidden picture's brightness to within
    // the rounding of d; capped, it is lighter.
    if (r.capped)
        EXPECT_GT(brightBlack, 0);
    else
        EXPECT_LE(std::abs(brightBlack), kRounding);
    return r.capped;
}

TEST(MirageSplit, FollowsTheSliderAndMapsIntoDisjointRanges) {
    struct Case {
        int position, split;
    };
    // Out-of-range positions behave like the slider's ends.
    for (const Case& c : {Case{2, 48}, Case{12, 128}, Case{13, 136}, Case{25, 232}, Case{1, 48}, Case{26, 232}})
        EXPECT_EQ(MirageSplit(c.position), c.split) << c.position;

    for (int position = 2; position <= 25; ++position) {
        const int s = MirageSplit(position);
        EXPECT_EQ(MirageLower(0, s), 0);
        EXPECT_EQ(MirageLower(255, s), s);
        EXPECT_EQ(MirageUpper(0, s), s);
        EXPECT_EQ(MirageUpper(255, s), 255);
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(MirageUpper(v, s), RefUpper(v, s)) << position << " " << v;
            ASSERT_EQ(MirageLower(v, s), RefLower(v, s)) << position << " " << v;
        }
    }
}

TEST(MirageOptions, EitherColourOptionOffMeansGrey) {
    struct Case {
        bool greyscale, colored, grey;
    };
    for (const Case& c :
         {Case{false, true, false}, Case{true, true, true}, Case{false, false, true}, Case{true, false, true}})
        EXPECT_EQ(MirageIsGrey({12, c.greyscale, c.colored}), c.grey) << c.greyscale << c.colored;
}

TEST(MirageSolve, HandWorkedPixels) {
    struct Case {
        const char* name;
        TPixelBGR upper, lower;
        TMiragePixel expected;
    };
    const Case cases[] = {
        // 100 * 255 / 155 = 164.5..
        {"grey", {200, 200, 200}, {100, 100, 100}, {165, 165, 165, 155}},
        {"white over black: transparent", {255, 255, 255}, {0, 0, 0}, {0, 0, 0, 0}},
        {"equal targets: opaque", {128, 128, 128}, {128, 128, 128}, {128, 128, 128, 255}},
        // D = 5.5 -> 6, a = 249; black view 144, 94, 94; 144 * 255 / 249 = 147.5..
        {"half a level rounds up", {150, 100, 100}, {100, 100, 100}, {147, 96, 96, 249}},
        // D = 117.05 -> 117, a = 138; black view 138, 83, 33.
        {"colour", {255, 200, 150}, {0, 100, 50}, {255, 153, 61, 138}},
        // D = 184.67 -> 185, a = 70; the hidden colour cannot show: grey 60.
        {"hidden colour", {245, 245, 245}, {180, 27, 82}, {219, 219, 219, 70}},
        // D = 173.7 -> 174 but green is 130: capped, black view 70, 0, 120.
        {"capped by the darkest channel", {200, 130, 250}, {0, 0, 0}, {143, 0, 245, 125}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SolveMiragePixel(c.upper, c.lower), c.expected) << c.name;
        SCOPED_TRACE(c.name);
        CheckAgainstReference(c.upper, c.lower);
    }
}

// Full colour from the default split up; below it the colour shrinks towards
// the grey by the square of the split's share, and the grey stays.
TEST(MirageColourTarget, ShrinksTheColourBelowTheDefaultSplit) {
    const TPixelBGR colour{40, 200, 250};
    for (const int split : {128, 200, 232}) EXPECT_EQ(MirageColourTarget(colour, split), colour) << split;
    const int grey = MirageGrey(colour);
    for (const int split : {2, 48, 64, 100}) {
        const TPixelBGR t = MirageColourTarget(colour, split);
        const int got[3] = {t.b, t.g, t.r}, from[3] = {colour.b, colour.g, colour.r};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], grey + (from[k] - grey) * (split / 128.0) * (split / 128.0), 0.5 + 1e-9)
                << split << " " << k;
        EXPECT_NEAR(MirageGrey(t), grey, 1) << split;
    }
    EXPECT_EQ(MirageColourTarget({90, 90, 90}, 48), (TPixelBGR{90, 90, 90}));
}

TEST(MirageSolve, GreyTargetsAreShownExactlyOverWhiteAndBlack) {
    for (int l = 0; l < 256; ++l)
        for (int u = l; u < 256; ++u) {
            const uint8_t ub = uint8_t(u), lb = uint8_t(l);
            const TMiragePixel p = SolveMiragePixel({ub, ub, ub}, {lb, lb, lb});
            ASSERT_EQ(p.b, p.g);
            ASSERT_EQ(p.b, p.r);
            ASSERT_EQ(p.a, 255 - (u - l)) << u << " " << l;
            ASSERT_EQ(BlendOver(p.b, p.a, 255), u) << u << " " << l;
            ASSERT_EQ(BlendOver(p.b, p.a, 0), l) << u << " " << l;
        }
}

TEST(MirageSolve, ColourTargetsMatchTheReference) {
    std::mt19937 rng(14);
    int capped = 0, n = 200000;
    for (int i = 0; i < n; ++i) {
        const int s = MirageSplit(2 + int(rng() % 24));
        auto upper = [&] { return MirageUpper(uint8_t(rng()), s); };
        auto lower = [&] { return MirageLower(uint8_t(rng()), s); };
        const TPixelBGR up{upper(), upper(), upper()}, lo{lower(), lower(), lower()};
        SCOPED_TRACE(i);
        capped += CheckAgainstReference(up, lo);
        if (HasFailure()) break;
    }
    // Both paths ran.
    EXPECT_GT(capped, 1000);
    EXPECT_LT(capped, n - 1000);
}

// Pictures for the whole-picture tests: a colour field with a few shapes for
// the visible side, rings and bars in other colours for the hidden side.
// The odd width leaves padding at the end of every 24-bit row.
constexpr int W = 101, H = 67;

void MakeVisible(TFastDIB& dib) {
    MakePicture(dib, W, H, [](int top, int x) {
        const bool sun = (x - 70) * (x - 70) + (top - 15) * (top - 15) < 100;
        if (sun) return TPixelBGR{40, 220, 250};
        return TPixelBGR{uint8_t(255 - 2 * x), uint8_t(60 + 2 * top), uint8_t((x * top) % 256)};
    });
}

void MakeHidden(TFastDIB& dib) {
    MakePicture(dib, W, H, [](int top, int x) {
        const int r2 = (x - 50) * (x - 50) + (top - 33) * (top - 33);
        if (r2 > 200 && r2 < 600) return TPixelBGR{200, 30, 90};
        if ((x / 8) % 2 == 0) return TPixelBGR{uint8_t(3 * top), 140, uint8_t(2 * x)};
        return TPixelBGR{10, uint8_t(250 - 3 * top), 240};
    });
}

TMiragePixel ResultAt(const TFastDIB& result, int row, int x) {
    const uint8_t* p = result.RowTable[row] + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

TEST(ComposeMirage, EveryPixelIsTheSolveOfItsMappedTargets) {
    TFastDIB visible, hidden, result;
    MakeVisible(visible);
    MakeHidden(hidden);
    for (const bool greyscale : {false, true})
        for (const bool colored : {false, true})
            for (const int position : {2, 12, 25}) {
                const TComposeOptions options{position, greyscale, colored};
                ComposeMirage(visible, hidden, options, result);
                ASSERT_EQ(result.BitCount(), 32);
                ASSERT_EQ(result.Width(), W);
                ASSERT_EQ(result.Height(), H);
                const int s = MirageSplit(position);
                for (int row = 0; row < H; ++row)
                    for (int x = 0; x < W; ++x) {
                        TPixelBGR v = visible.GetPixel(row, x), h = hidden.GetPixel(row, x);
                        if (!colored || greyscale) {
                            const uint8_t lv = MirageGrey(v), lh = MirageGrey(h);
                            v = {lv, lv, lv};
                            h = {lh, lh, lh};
                        }
                        TPixelBGR up{MirageUpper(v.b, s), MirageUpper(v.g, s), MirageUpper(v.r, s)};
                        if (colored && !greyscale) up = MirageColourTarget(up, s);
                        const TPixelBGR lo{MirageLower(h.b, s), MirageLower(h.g, s), MirageLower(h.r, s)};
                        ASSERT_EQ(ResultAt(result, row, x), SolveMiragePixel(up, lo))
                            << greyscale << colored << position << " at " << row << "," << x;
                    }
            }
}

TEST(ComposeMirage, BytesAreBlueGreenRedAlphaWithRowZeroAtTheBottom) {
    TFastDIB visible, hidden, result;
    // Top line: white over black; bottom line: black over white; blue in both
    // at the top right.
    MakePicture(visible, 4, 2, [](int top, int x) {
        if (top == 0 && x == 3) return TPixelBGR{255, 0, 0};
        return top == 0 ? TPixelBGR{255, 255, 255} : TPixelBGR{0, 0, 0};
    });
    MakePicture(hidden, 4, 2, [](int top, int x) {
        if (top == 0 && x == 3) return TPixelBGR{255, 0, 0};
        return top == 0 ? TPixelBGR{0, 0, 0} : TPixelBGR{255, 255, 255};
    });
    ComposeMirage(visible, hidden, {}, result);
    EXPECT_EQ(ResultAt(result, 1, 0), (TMiragePixel{0, 0, 0, 0}));
    EXPECT_EQ(ResultAt(result, 0, 0), (TMiragePixel{128, 128, 128, 255}));
    // Targets (255, 128, 128) over (128, 0, 0): D = 127.9 -> 128, a = 127;
    // black view 127, 0, 0.
    EXPECT_EQ(ResultAt(result, 1, 3), (TMiragePixel{255, 0, 0, 127}));
    ComposeMirage(visible, hidden, {12, true, true}, result);
    // Grey: brightness 28 -> upper 142, lower 14; a = 127, 14 * 255 / 127 = 28.1.
    EXPECT_EQ(ResultAt(result, 1, 3), (TMiragePixel{28, 28, 28, 127}));
}

TEST(ComposeMirage, RefusesPicturesThatDoNotFit) {
    TFastDIB a, b, result, wide;
    MakeUniform(a, 8, 6, {1, 2, 3});
    MakeUniform(b, 8, 6, {4, 5, 6});
    MakeUniform(wide, 9, 6, {4, 5, 6});
    EXPECT_THROW(ComposeMirage(a, wide, {}, result), Exception);
    TFastDIB thirtyTwo;
    thirtyTwo.SetSize(8, 6, 32);
    EXPECT_THROW(ComposeMirage(a, thirtyTwo, {}, result), Exception);
    EXPECT_THROW(ComposeMirage(a, b, {}, a), Exception);
    EXPECT_NO_THROW(ComposeMirage(a, b, {}, result));
}

// What the pictures look like over a backdrop, pixel by pixel, under two
// weightings: the weave's Luminance (0.3 blue, 0.11 red)
// and the eye's (0.3 red, 0.11 blue: what the colour mirage keeps). Plus the
// mean absolute channel error against the mapped targets.
struct Brightness {
    std::vector<double> white, black, visible, hidden;
    double Correlation(const std::vector<double>& a, const std::vector<double>& b) const {
        return testing::Correlation(a, b);
    }
};

struct Views {
    Brightness luminance, eye;
    // How coloured the white view is (largest minus smallest channel): where
    // the views must share their colour, the hidden picture can show in it.
    std::vector<double> whiteChroma;
    double errWhite = 0, errBlack = 0;
};

void Add(Brightness& m, const double (&w)[3], const int* white, const int* black, TPixelBGR v, TPixelBGR h) {
    m.white.push_back(w[0] * white[0] + w[1] * white[1] + w[2] * white[2]);
    m.black.push_back(w[0] * black[0] + w[1] * black[1] + w[2] * black[2]);
    m.visible.push_back(w[0] * v.b + w[1] * v.g + w[2] * v.r);
    m.hidden.push_back(w[0] * h.b + w[1] * h.g + w[2] * h.r);
}

Views Look(const TFastDIB& visible, const TFastDIB& hidden, const TComposeOptions& options, const TFastDIB& result) {
    static constexpr double kLuminance[3] = {0.30, 0.59, 0.11}, kEye[3] = {0.11, 0.59, 0.30};
    Views v;
    const int s = MirageSplit(options.QualityPosition);
    const bool grey = MirageIsGrey(options);
    for (int row = 0; row < result.RowCount; ++row)
        for (int x = 0; x < result.Width(); ++x) {
            const TMiragePixel p = ResultAt(result, row, x);
            const TPixelBGR vp = visible.GetPixel(row, x), hp = hidden.GetPixel(row, x);
            const uint8_t lv = MirageGrey(vp), lh = MirageGrey(hp);
            int w[3], b[3];
            for (int k = 0; k < 3; ++k) {
                w[k] = BlendOver(Channel(p, k), p.a, 255);
                b[k] = BlendOver(Channel(p, k), p.a, 0);
                const TPixelBGR colourTarget =
                    MirageColourTarget({MirageUpper(vp.b, s), MirageUpper(vp.g, s), MirageUpper(vp.r, s)}, s);
                v.errWhite += std::abs(w[k] - (grey ? MirageUpper(lv, s) : Channel(colourTarget, k)));
                v.errBlack += std::abs(b[k] - MirageLower(grey ? lh : Channel(hp, k), s));
            }
            Add(v.luminance, kLuminance, w, b, vp, hp);
            Add(v.eye, kEye, w, b, vp, hp);
            v.whiteChroma.push_back(std::max({w[0], w[1], w[2]}) - std::min({w[0], w[1], w[2]}));
        }
    const double n = 3.0 * v.eye.white.size();
    v.errWhite /= n;
    v.errBlack /= n;
    return v;
}

struct PictureCase {
    const char* name;
    bool samples;
};

class MirageViews : public ::testing::TestWithParam<PictureCase> {
protected:
    void SetUp() override {
        if (GetParam().samples) {
            testing::ReadPicture(std::string(VELORIN_TEST_DATA) + "/../../samples/visible.png", visible);
            testing::ReadPicture(std::string(VELORIN_TEST_DATA) + "/../../samples/invisible.png", hidden);
        } else {
            MakeVisible(visible);
            MakeHidden(hidden);
        }
    }
    TFastDIB visible, hidden, result;
};

void Print(const char* mode, const char* pictures, int position, const Views& v) {
    const Brightness& l = v.luminance;
    const Brightness& e = v.eye;
    std::printf(
        "%s %s position %d: white~visible %.4f (eye %.4f), black~hidden %.4f (eye %.4f), "
        "white~hidden %.4f (eye %.4f), white chroma~hidden %.4f; mean channel error white %.2f, black %.2f\n",
        mode, pictures, position, l.Correlation(l.white, l.visible), e.Correlation(e.white, e.visible),
        l.Correlation(l.black, l.hidden), e.Correlation(e.black, e.hidden), l.Correlation(l.white, l.hidden),
        e.Correlation(e.white, e.hidden), e.Correlation(v.whiteChroma, e.hidden), v.errWhite, v.errBlack);
}

TEST_P(MirageViews, GreyShowsEachPictureOnItsBackdrop) {
    for (const int position : {2, 12, 25}) {
        const TComposeOptions options{position, true, true};
        ComposeMirage(visible, hidden, options, result);
        const Views v = Look(visible, hidden, options, result);
        // Exact in grey: the views are the mapped luminances.
        EXPECT_EQ(v.errWhite, 0) << position;
        EXPECT_EQ(v.errBlack, 0) << position;
        const Brightness& l = v.eye;
        EXPECT_GE(l.Correlation(l.white, l.visible), 0.98) << position;
        EXPECT_GE(l.Correlation(l.black, l.hidden), 0.98) << position;
        Print("grey", GetParam().name, position, v);
    }
}

TEST_P(MirageViews, ColourKeepsTheWhiteViewExactAndReportsTheBlackOne) {
    for (const int position : {2, 12, 25}) {
        const TComposeOptions options{position, false, true};
        ComposeMirage(visible, hidden, options, result);
        const Views v = Look(visible, hidden, options, result);
        // The white view is the visible picture in colour, exactly: nothing of
        // the hidden one shows there. On black the hidden picture shows as
        // brightness.
        EXPECT_EQ(v.errWhite, 0) << position;
        const Brightness& e = v.eye;
        EXPECT_GE(e.Correlation(e.black, e.hidden), 0.9) << position;
        Print("colour", GetParam().name, position, v);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, MirageViews,
                         ::testing::Values(PictureCase{"synthetic", false}, PictureCase{"samples", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorin
