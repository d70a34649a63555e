// SPDX-License-Identifier: GPL-2.0-or-later
// The two views of a finished result: what a dithering selection shows, and
// the hidden picture alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "CoreTestSupport.h"
#include "core/Composer.h"
#include "core/Generator.h"
#include "core/Reveal.h"
#include "imaging/FastSize.h"

namespace velorin {

// GoogleTest finds this PrintTo by argument-dependent lookup, so a failing parameterised case
// prints its options as the position and the set flags rather than as raw bytes.
void PrintTo(const TComposeOptions& o, std::ostream* os) {
    *os << "position " << o.QualityPosition << (o.Greyscale ? " greyscale" : "") << (o.Colored ? " colored" : "");
}

namespace {

using testing::At;
using testing::MakePicture;

// Size of every synthetic picture here. The visible split falls at x 120, and the radius-60 disc
// centred at row 80 spans rows 20 to 139, inside the 160 rows.
constexpr int W = 240, H = 160;

// Visible: dark left half, light right half. Invisible: a bold black disc on white.
void MakeInputs(TFastDIB& visible, TFastDIB& invisible) {
    // Colours are in blue, green, red order, so {40, 90, 60} has blue 40, green 90 and red 60.
    MakePicture(visible, W, H, [](int, int x) { return x < W / 2 ? TPixelBGR{40, 90, 60} : TPixelBGR{230, 210, 190}; });
    MakePicture(invisible, W, H, [](int top, int x) {
        const int dx = x - W / 2, dy = top - H / 2;
        // The test is strict, so pixels exactly 60 away from the centre come out white.
        return dx * dx + dy * dy < 60 * 60 ? TPixelBGR{0, 0, 0} : TPixelBGR{255, 255, 255};
    });
}

// Builds the same two inputs as MakeInputs and composes them. Tests that also call MakeInputs can
// therefore compare the result against exactly the pictures it was made from.
void MakeResult(TFastDIB& result, TComposeOptions options = {}) {
    TFastDIB visible, invisible;
    MakeInputs(visible, invisible);
    ComposeHidden(visible, invisible, options, result);
}

// Runs once with the default highlight and once with a custom one. In the Selected view, every
// pixel for which CarriesVisible holds must become the highlight, and every other pixel must keep
// the result's value.
TEST(Reveal, SelectedPaintsExactlyTheVisibleCarryingPixels) {
    TFastDIB result;
    MakeResult(result);
    for (TColorRef highlight : {kDefaultHighlight, RGB(0x12, 0x34, 0x56)}) {
        TFastDIB view;
        RevealView(result, TRevealMode::Selected, highlight, view);
        ASSERT_EQ(view.Width(), W);
        ASSERT_EQ(view.Height(), H);
        // Unpacks the colour reference with bits 16 to 23 as blue, 8 to 15 as green and 0 to 7 as
        // red. The odd-height test below bears this out, where RGB(255, 0, 0) becomes {0, 0, 255}.
        const TPixelBGR paint{static_cast<uint8_t>(highlight >> 16), static_cast<uint8_t>(highlight >> 8),
                              static_cast<uint8_t>(highlight)};
        // ASSERT rather than EXPECT ends the loop at the first wrong pixel instead of reporting up
        // to 38400 of them.
        for (int top = 0; top < H; ++top)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(At(view, top, x), testing::CarriesVisible(top, x) ? paint : At(result, top, x))
                    << top << "," << x;
    }
}

// On a uniform 5 by 3 grey picture, painted pixels must be exactly those where top plus x is even,
// counted from the top line. For example (0,0) and (1,1) are red, while (0,1) and (1,0) stay grey.
TEST(Reveal, PhaseCountsFromTheTopLineOfAnOddHeightPicture) {
    TFastDIB picture, view;
    testing::MakeUniform(picture, 5, 3, {200, 200, 200});
    RevealView(picture, TRevealMode::Selected, RGB(255, 0, 0), view);
    const TPixelBGR red{0, 0, 255}, grey{200, 200, 200};
    for (int top = 0; top < 3; ++top)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(At(view, top, x), (top + x) % 2 == 0 ? red : grey) << top << "," << x;
}

// Normal mode must leave every pixel equal to the result's.
TEST(Reveal, NormalIsAPlainCopy) {
    TFastDIB result, view;
    MakeResult(result);
    RevealView(result, TRevealMode::Normal, kDefaultHighlight, view);
    for (int top = 0; top < H; ++top)
        for (int x = 0; x < W; ++x) ASSERT_EQ(At(view, top, x), At(result, top, x));
}

// Parameterised by the composition options, so one check covers several option sets.
class HiddenView : public ::testing::TestWithParam<TComposeOptions> {};

TEST_P(HiddenView, ShowsTheInvisiblePictureNotTheVisibleOne) {
    TFastDIB visible, invisible, result, view;
    MakeInputs(visible, invisible);
    MakeResult(result, GetParam());
    RevealView(result, TRevealMode::Hidden, kDefaultHighlight, view);
    // Pearson-style correlation of per-pixel brightness. The view should follow the disc closely,
    // above 0.9, and be nearly unrelated to the left/right split, below 0.2 either way.
    const double withInvisible = testing::Correlation(testing::Brightness(view), testing::Brightness(invisible));
    const double withVisible = testing::Correlation(testing::Brightness(view), testing::Brightness(visible));
    // Records the actual values in the test report, so the margin to the thresholds can be seen
    // even when the test passes.
    RecordProperty("withInvisible", std::to_string(withInvisible));
    RecordProperty("withVisible", std::to_string(withVisible));
    EXPECT_GT(withInvisible, 0.9);
    EXPECT_LT(std::abs(withVisible), 0.2);
    // Stretched back to the full range.
    int lo = 255, hi = 0;
    for (double b : testing::Brightness(view)) {
        lo = std::min(lo, static_cast<int>(b));
        hi = std::max(hi, static_cast<int>(b));
    }
    // A view stretched to the full range reaches below 30 and above 225, even though the composed
    // result need not.
    EXPECT_LT(lo, 30);
    EXPECT_GT(hi, 225);
}

// The name generator builds each instance's name from its fields, because names must differ and be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(Options, HiddenView,
                         ::testing::Values(TComposeOptions{}, TComposeOptions{kQualityMin, false, true},
                                           TComposeOptions{kQualityDefault, true, false}),
                         [](const auto& info) {
                             return "Position" + std::to_string(info.param.QualityPosition) +
                                    (info.param.Greyscale ? "Greyscale" : "") + (info.param.Colored ? "Colored" : "");
                         });

// The hidden view's colours, through a real composition: no channel may be
// stretched out of a narrow band it does not have (a constant green made a
// red-to-blue gradient show yellow to cyan).
struct TColourCase {
    // Used both as the trace label and to pick which checks apply, so it must match one of the
    // literals compared below.
    const char* name;
    std::function<TPixelBGR(int)> hidden;  // by column, 0..W-1
};

// Mean colour of the view's columns [x0, x1) below the caption band, blue green red.
std::array<double, 3> MeanColour(const TFastDIB& view, int x0, int x1) {
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int top = 40; top < H; ++top)
        for (int x = x0; x < x1; ++x) {
            const TPixelBGR p = At(view, top, x);
            sum[0] += p.b;
            sum[1] += p.g;
            sum[2] += p.r;
            ++n;
        }
    for (double& v : sum) v /= n;
    return sum;
}

class HiddenColours : public ::testing::TestWithParam<TComposeOptions> {};

TEST_P(HiddenColours, KeepTheHiddenPicturesHuesAndLeaveConstantChannelsLow) {
    // Maps column 0 to 0 and column 239 to 255 with integer division. For example, column 120
    // gives 30600 / 239 = 128.
    auto ramp = [](int x) { return static_cast<uint8_t>(x * 255 / (W - 1)); };
    const TColourCase cases[] = {
        {"red to blue",
         [&](int x) {
             // Blue rises as red falls, with green held at 0: red at the left, purple in the
             // middle, blue at the right.
             return TPixelBGR{ramp(x), 0, static_cast<uint8_t>(255 - ramp(x))};
         }},
        {"grey",
         [&](int x) {
             return TPixelBGR{ramp(x), ramp(x), ramp(x)};
         }},
        {"green only",
         [&](int x) {
             return TPixelBGR{0, ramp(x), 0};
         }},
    };
    // A photo-like visible picture with a colour cast, so that "Colored" moves the bands apart.
    TFastDIB visible;
    // Channel ranges are blue 60 to 109, green 110 to 169 and red 170 to 239, a warm cast that
    // differs per channel.
    MakePicture(visible, W, H, [](int top, int x) {
        return TPixelBGR{static_cast<uint8_t>(60 + (x * 7 + top * 3) % 50), static_cast<uint8_t>(110 + (x + top) % 60),
                         static_cast<uint8_t>(170 + (x * 3 + top) % 70)};
    });
    for (const TColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFastDIB invisible, result, view;
        // The hidden picture depends only on the column, so every row is the same gradient.
        MakePicture(invisible, W, H, [&](int, int x) { return c.hidden(x); });
        ComposeHidden(visible, invisible, GetParam(), result);
        RevealView(result, TRevealMode::Hidden, kDefaultHighlight, view);
        // Three 40-column windows, 4 to 43, 100 to 139 and 196 to 235, each kept 4 pixels off the
        // picture's edges.
        const auto left = MeanColour(view, 4, 44), middle = MeanColour(view, W / 2 - 20, W / 2 + 20),
                   right = MeanColour(view, W - 44, W - 4);
        auto print = [](const std::array<double, 3>& m) {
            return "r " + std::to_string(int(m[2])) + " g " + std::to_string(int(m[1])) + " b " +
                   std::to_string(int(m[0]));
        };
        // Puts all three means into any failure message, so one report shows the whole gradient.
        SCOPED_TRACE("left " + print(left) + ", middle " + print(middle) + ", right " + print(right));
        const std::string name = c.name;
        if (name == "red to blue") {
            // Index 2 is red and index 0 is blue, because the means are in blue, green, red order.
            EXPECT_GT(left[2] - left[0], 120) << "the left end is not red";
            EXPECT_GT(right[0] - right[2], 120) << "the right end is not blue";
            EXPECT_LT(std::abs(middle[2] - middle[0]), 60) << "the middle is not purple";
            for (const auto& m : {left, middle, right}) EXPECT_LT(m[1], 70) << "green was stretched";
        } else if (name == "grey") {
            EXPECT_LT(std::max({left[0], left[1], left[2]}), 80);
            EXPECT_GT(std::min({right[0], right[1], right[2]}), 190);
            for (const auto& m : {left, middle, right})
                EXPECT_LT(std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]}), 50) << "grey came out coloured";
        } else {
            EXPECT_LT(left[1], 60);
            EXPECT_GT(right[1], 190);
            for (const auto& m : {left, middle, right}) {
                EXPECT_LT(m[0], 70) << "blue was stretched";
                EXPECT_LT(m[2], 70) << "red was stretched";
            }
        }
    }
}

// Covers the extreme positions, the default, and positions 6 and 8, some with Colored set.
INSTANTIATE_TEST_SUITE_P(Options, HiddenColours,
                         ::testing::Values(TComposeOptions{}, TComposeOptions{kQualityDefault, false, false},
                                           TComposeOptions{6, false, true}, TComposeOptions{8, false, false},
                                           TComposeOptions{kQualityMax, false, true}),
                         [](const auto& info) {
                             return "Position" + std::to_string(info.param.QualityPosition) +
                                    (info.param.Colored ? "Colored" : "");
                         });

}  // namespace
}  // namespace velorin

namespace velorin {
namespace {

// A JPEG result of a grainy photo with a coloured hidden picture, through the
// real generator, writer and decoder; and its PNG twin.
class HiddenViewOfAFile : public ::testing::Test {
protected:
    // The picture size, matching the coordinates of the patches in Hidden.
    static constexpr int kW = 400, kH = 300;
    std::filesystem::path dir_;
    TFastDIB visible_, hidden_;

    // Flat patches of strong colours and different brightness on a light
    // yellow ground, with a grey ramp along the bottom.
    static TPixelBGR Hidden(int top, int x) {
        // The bottom 50 rows hold a grey ramp, x × 255 / 399, running from 0 at the left to 255 at
        // the right.
        if (top >= 250)
            return TPixelBGR{uint8_t(x * 255 / (kW - 1)), uint8_t(x * 255 / (kW - 1)), uint8_t(x * 255 / (kW - 1))};
        // Pixels are in blue, green, red order, so {20, 20, 210} is a strong red.
        if (x >= 40 && x < 140 && top >= 60 && top < 160) return {20, 20, 210};  // red
        const int dx = x - 220, dy = top - 110;
        // A disc of radius 50 centred at row 110, column 220.
        if (dx * dx + dy * dy < 50 * 50) return {220, 60, 30};                    // blue
        if (x >= 300 && x < 360 && top >= 40 && top < 220) return {60, 170, 40};  // green
        // The background has blue 90, green 220 and red 240.
        return {90, 220, 240};
    }

    void SetUp() override {
        // mkdtemp rewrites the X characters in place and returns null on failure, so dir_ gets the
        // real name only after that check.
        char templ[] = "/tmp/velorin-hidden-view-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        // A real photo, enlarged and given a strong grain, as a phone's photo at night.
        TFastDIB photo;
        testing::ReadPicture(std::string(VELORIN_TEST_DATA) + "/jpeg/wuffs/peacock.s2x2-420.jpeg", photo);
        ResizeInPlace(photo, kW, kH);
        // A fixed seed makes the grain repeat identically on every run.
        uint32_t seed = 12345;
        MakePicture(visible_, kW, kH, [&](int top, int x) {
            TPixelBGR p = At(photo, top, x);
            for (uint8_t* c : {&p.b, &p.g, &p.r}) {
                // Each channel advances the generator. The top byte modulo 61, minus 30, gives an
                // offset from -30 to +30; for example, a top byte of 100 gives 100 % 61 = 39, so
                // +9, which is then clamped to 0 to 255.
                seed = seed * 1664525u + 1013904223u;
                *c = static_cast<uint8_t>(std::clamp(int(*c) + int(seed >> 24) % 61 - 30, 0, 255));
            }
            return p;
        });
        MakePicture(hidden_, kW, kH, Hidden);
        // Generate reads its inputs from files, so both pictures are saved as PNG.
        testing::WritePngFile((dir_ / "visible.png").string(), visible_);
        testing::WritePngFile((dir_ / "hidden.png").string(), hidden_);
    }
    // Removes the folder together with every output the runs left in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The hidden view of the result of one run, as every front end reads it.
    void Result(TOutputFormat format, TLoadedPicture& loaded, TFastDIB& view) {
        // Each format writes into its own subfolder, so outputs of different runs cannot mix.
        const std::filesystem::path out = dir_ / (format == TOutputFormat::JPEG ? "jpeg" : "png");
        std::filesystem::create_directory(out);
        TGenerateRequest request;
        request.VisibleFile = (dir_ / "visible.png").string();
        request.InvisibleFile = (dir_ / "hidden.png").string();
        request.Width = kW;
        request.Height = kH;
        request.Format = format;
        request.OutputFolder = out.string();
        const TGenerateResult run = Generate(std::move(request), {});
        EXPECT_TRUE(run.Success);
        LoadPicture(run.OutputFile, loaded);
        // The colour handling comes from HiddenColoursOf on the loaded picture, as the tests
        // expect: BrightnessOnly for JPEG and Kept for PNG.
        RevealView(loaded.Pixels, TRevealMode::Hidden, kDefaultHighlight, view, HiddenColoursOf(loaded));
    }
};

TEST_F(HiddenViewOfAFile, JpegShowsTheHiddenPictureInCleanGrey) {
    TLoadedPicture loaded;
    TFastDIB view;
    Result(TOutputFormat::JPEG, loaded, view);
    ASSERT_TRUE(loaded.FromJPEG);
    ASSERT_EQ(HiddenColoursOf(loaded), THiddenColours::BrightnessOnly);
    // Grey: no colour at all, false or true.
    for (int top = 0; top < kH; ++top)
        for (int x = 0; x < kW; ++x) {
            const TPixelBGR p = At(view, top, x);
            // Grey means all three channels are exactly equal at every pixel.
            ASSERT_TRUE(p.r == p.g && p.g == p.b) << "colour at " << top << "," << x;
        }
    const double withHidden = testing::Correlation(testing::Brightness(view), testing::Brightness(hidden_));
    const double withVisible = testing::Correlation(testing::Brightness(view), testing::Brightness(visible_));
    RecordProperty("withHidden", std::to_string(withHidden));
    RecordProperty("withVisible", std::to_string(withVisible));
    EXPECT_GT(withHidden, 0.97);
    EXPECT_LT(std::abs(withVisible), 0.1) << "the photo shows through";
    // Clean: a flat patch of the hidden picture stays flat over the grainy photo.
    double sum = 0, squares = 0;
    int n = 0;
    // The window covers rows 70 to 149 and columns 50 to 129, 10 pixels inside the red square on
    // each side, so n is 6400. The green channel alone suffices because the view is grey.
    for (int top = 70; top < 150; ++top)
        for (int x = 50; x < 130; ++x) {
            const double v = At(view, top, x).g;
            sum += v;
            squares += v * v;
            ++n;
        }
    // The standard deviation, computed as the square root of the mean of squares minus the squared
    // mean.
    const double spread = std::sqrt(squares / n - (sum / n) * (sum / n));
    RecordProperty("spreadInRedPatch", std::to_string(spread));
    EXPECT_LT(spread, 6.0);
}

TEST_F(HiddenViewOfAFile, PngKeepsTheHiddenPicturesColours) {
    TLoadedPicture loaded;
    TFastDIB view;
    Result(TOutputFormat::PNG, loaded, view);
    ASSERT_FALSE(loaded.FromJPEG);
    ASSERT_EQ(HiddenColoursOf(loaded), THiddenColours::Kept);
    // The sample points are the red square's centre, the disc's centre and a point inside the
    // green bar.
    const TPixelBGR red = At(view, 110, 90), blue = At(view, 110, 220), green = At(view, 130, 330);
    EXPECT_GT(red.r, red.g + 80);
    EXPECT_GT(red.r, red.b + 80);
    EXPECT_GT(blue.b, blue.r + 80);
    EXPECT_GT(green.g, green.r + 40);
    EXPECT_GT(green.g, green.b + 40);
}

}  // namespace
}  // namespace velorin
