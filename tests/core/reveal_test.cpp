// The two views of a finished result: what a dithering selection shows, and
// the hidden picture alone.
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "core/Composer.h"
#include "core/Generator.h"
#include "core/Reveal.h"

namespace velorin {

void PrintTo(const TComposeOptions& o, std::ostream* os) {
    *os << "position " << o.QualityPosition << (o.Greyscale ? " greyscale" : "") << (o.Colored ? " colored" : "");
}

namespace {

using testing::At;
using testing::MakePicture;

constexpr int W = 240, H = 160;

// Visible: dark left half, light right half. Invisible: a bold black disc on white.
void MakeInputs(TFastDIB& visible, TFastDIB& invisible) {
    MakePicture(visible, W, H, [](int, int x) {
        return x < W / 2 ? TPixelBGR{40, 90, 60} : TPixelBGR{230, 210, 190};
    });
    MakePicture(invisible, W, H, [](int top, int x) {
        const int dx = x - W / 2, dy = top - H / 2;
        return dx * dx + dy * dy < 60 * 60 ? TPixelBGR{0, 0, 0} : TPixelBGR{255, 255, 255};
    });
}

void MakeResult(TFastDIB& result, TComposeOptions options = {}) {
    TFastDIB visible, invisible;
    MakeInputs(visible, invisible);
    ComposeHidden(visible, invisible, options, result);
}

TEST(Reveal, SelectedPaintsExactlyTheVisibleCarryingPixels) {
    TFastDIB result;
    MakeResult(result);
    for (TColorRef highlight : {kDefaultHighlight, RGB(0x12, 0x34, 0x56)}) {
        TFastDIB view;
        RevealView(result, TRevealMode::Selected, highlight, view);
        ASSERT_EQ(view.Width(), W);
        ASSERT_EQ(view.Height(), H);
        const TPixelBGR paint{static_cast<uint8_t>(highlight >> 16), static_cast<uint8_t>(highlight >> 8),
                              static_cast<uint8_t>(highlight)};
        for (int top = 0; top < H; ++top)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(At(view, top, x), testing::CarriesVisible(top, x) ? paint : At(result, top, x))
                    << top << "," << x;
    }
}

TEST(Reveal, PhaseCountsFromTheTopLineOfAnOddHeightPicture) {
    TFastDIB picture, view;
    testing::MakeUniform(picture, 5, 3, {200, 200, 200});
    RevealView(picture, TRevealMode::Selected, RGB(255, 0, 0), view);
    const TPixelBGR red{0, 0, 255}, grey{200, 200, 200};
    for (int top = 0; top < 3; ++top)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(At(view, top, x), (top + x) % 2 == 0 ? red : grey) << top << "," << x;
}

TEST(Reveal, NormalIsAPlainCopy) {
    TFastDIB result, view;
    MakeResult(result);
    RevealView(result, TRevealMode::Normal, kDefaultHighlight, view);
    for (int top = 0; top < H; ++top)
        for (int x = 0; x < W; ++x) ASSERT_EQ(At(view, top, x), At(result, top, x));
}

class HiddenView : public ::testing::TestWithParam<TComposeOptions> {};

TEST_P(HiddenView, ShowsTheInvisiblePictureNotTheVisibleOne) {
    TFastDIB visible, invisible, result, view;
    MakeInputs(visible, invisible);
    MakeResult(result, GetParam());
    RevealView(result, TRevealMode::Hidden, kDefaultHighlight, view);
    const double withInvisible = testing::Correlation(testing::Brightness(view), testing::Brightness(invisible));
    const double withVisible = testing::Correlation(testing::Brightness(view), testing::Brightness(visible));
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
    EXPECT_LT(lo, 30);
    EXPECT_GT(hi, 225);
}

INSTANTIATE_TEST_SUITE_P(Options, HiddenView,
                         ::testing::Values(TComposeOptions{}, TComposeOptions{kQualityMin, false, true},
                                           TComposeOptions{kQualityDefault, true, false}),
                         [](const auto& info) {
                             return "Position" + std::to_string(info.param.QualityPosition) +
                                    (info.param.Greyscale ? "Greyscale" : "") + (info.param.Colored ? "Colored" : "");
                         });

}  // namespace
}  // namespace velorin
