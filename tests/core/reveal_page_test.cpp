// SPDX-License-Identifier: GPL-2.0-or-later
// The numbers behind reveal.html: the tones a run gives its pixels, and the
// layer colours that pull the hidden picture out of them. The pages in real
// browsers are tested in tests/pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "CoreTestSupport.h"
#include "core/Composer.h"
#include "core/RevealPage.h"
#include "writers/ImageWriters.h"

namespace velorin {
namespace {

using testing::At;

struct TOptionsCase {
    int position;
    bool greyscale, colored;
};

std::vector<TOptionsCase> OptionGrid() {
    std::vector<TOptionsCase> grid;
    for (const int position : {2, 3, 7, 12, 18, 24, 25})
        for (const bool greyscale : {false, true})
            for (const bool colored : {false, true}) grid.push_back({position, greyscale, colored});
    return grid;
}

// Every invisible-carrying pixel of a composed picture lies within the tones
// (black hidden pixels on the darkest, white ones on the lightest), every
// visible-carrying one within the shown range: the page's numbers are the
// run's own, for every option and every visible picture's means.
TEST(HiddenTones, BoundEveryComposedPixel) {
    constexpr int W = 64, H = 40;
    TFastDIB hidden;
    testing::MakePicture(hidden, W, H, [](int top, int x) -> TPixelBGR {
        if (x < 8) return {0, 0, 0};
        if (x >= W - 8) return {255, 255, 255};
        return {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(top * 6), static_cast<uint8_t>(255 - x * 3)};
    });
    const std::vector<std::function<TPixelBGR(int, int)>> visibles = {
        [](int, int) {
            return TPixelBGR{0, 0, 0};
        },
        [](int, int) {
            return TPixelBGR{255, 255, 255};
        },
        [](int top, int x) {
            return TPixelBGR{static_cast<uint8_t>(x * 4), 90, static_cast<uint8_t>(top * 6)};
        },
        [](int top, int x) {
            return TPixelBGR{200, static_cast<uint8_t>(x + top), 30};
        },
    };
    for (const auto& visiblePixel : visibles) {
        TFastDIB visible;
        testing::MakePicture(visible, W, H, visiblePixel);
        for (const TOptionsCase& c : OptionGrid()) {
            TFastDIB invisible, result;
            invisible.CopyFrom(hidden);
            const TComposeOptions options{c.position, c.greyscale, c.colored};
            const THiddenTones tones = ComposeHidden(visible, invisible, options, result);
            for (int top = 0; top < H; ++top)
                for (int x = 0; x < W; ++x) {
                    if (kCaptionBand.Contains(x, top)) continue;
                    const TPixelBGR p = At(result, top, x);
                    const uint8_t bytes[3] = {p.b, p.g, p.r};
                    for (int k = 0; k < 3; ++k) {
                        SCOPED_TRACE(::testing::Message()
                                     << "position " << c.position << " grey " << c.greyscale << " colored " << c.colored
                                     << " top " << top << " x " << x << " byte " << k);
                        if (CarriesVisible(x, top)) {
                            ASSERT_GE(bytes[k], tones.ShownLow);
                            ASSERT_LE(bytes[k], tones.ShownHigh);
                        } else if (x < 8) {
                            ASSERT_EQ(bytes[k], tones.Low[k]);
                        } else if (x >= W - 8) {
                            ASSERT_EQ(bytes[k], tones.High[k]);
                        } else {
                            ASSERT_GE(bytes[k], tones.Low[k]);
                            ASSERT_LE(bytes[k], tones.High[k]);
                        }
                    }
                }
        }
    }
}

// The compositing formulas browsers use for the two blend modes.
double ColorBurn(double backdrop, double source) {
    if (backdrop >= 1) return 1;
    if (source <= 0) return 0;
    return 1 - std::min(1.0, (1 - backdrop) / source);
}
double ColorDodge(double backdrop, double source) {
    if (backdrop <= 0) return 0;
    if (source >= 1) return 1;
    return std::min(1.0, backdrop / (1 - source));
}

// The luminosity of the non-separable blend modes (bytes blue, green, red).
double Luminosity(const double (&bgr)[3]) { return 0.3 * bgr[2] + 0.59 * bgr[1] + 0.11 * bgr[0]; }

// Over black (the visible-carrying pixels) the layers stay black, and the
// hidden picture's shown range (of each channel, or of brightness after the
// grey layer) is stretched over the whole range, rising.
TEST(RevealLayers, StretchTheShownRangeOverTheWholeRange) {
    for (const TRevealStretch stretch : {TRevealStretch::PerChannel, TRevealStretch::Brightness})
        for (const double gamma : {0.0, PNGFileGamma})
            for (const int visibleMean : {0, 100, 200})
                for (const TOptionsCase& c : OptionGrid()) {
                    const TComposeOptions options{c.position, c.greyscale, c.colored};
                    const THiddenTones tones =
                        HiddenTones(TVisibleStats{visibleMean, visibleMean, visibleMean, visibleMean}, options);
                    const TRevealLayers layers = RevealLayers(tones, gamma, stretch);
                    for (int k = 0; k < 3; ++k) {
                        SCOPED_TRACE(::testing::Message()
                                     << "brightness " << (stretch == TRevealStretch::Brightness) << " gamma " << gamma
                                     << " mean " << visibleMean << " position " << c.position << " byte " << k);
                        auto reveal = [&](double shown) {
                            const double burnt = std::round(255 * ColorBurn(shown / 255, layers.Burn[k] / 255.0));
                            return 255 * ColorDodge(burnt / 255, layers.Dodge[k] / 255.0);
                        };
                        const TShownRange range = stretch == TRevealStretch::Brightness
                                                      ? BrightnessRange(tones, gamma)
                                                      : ShownRange(tones.Low[k], tones.High[k], gamma);
                        EXPECT_EQ(reveal(0), 0);
                        EXPECT_EQ(reveal(range.Low), 0);
                        EXPECT_GE(reveal(range.High), 254.5);
                        if (range.High - range.Low >= 4) {
                            EXPECT_LT(reveal((range.Low + range.High) / 2), 200);
                        }
                    }
                }
}

// The brightness range holds the brightness of the darkest and the lightest
// hidden tone as shown, and not much more: every level of slack is contrast
// the stretch loses.
TEST(BrightnessRange, HoldsTheHiddenTonesBrightnessTightly) {
    for (const double gamma : {0.0, PNGFileGamma})
        for (const int visibleMean : {0, 100, 200})
            for (const TOptionsCase& c : OptionGrid()) {
                SCOPED_TRACE(::testing::Message()
                             << "gamma " << gamma << " mean " << visibleMean << " position " << c.position);
                const TComposeOptions options{c.position, c.greyscale, c.colored};
                const THiddenTones tones =
                    HiddenTones(TVisibleStats{visibleMean, visibleMean, visibleMean, visibleMean}, options);
                double darkest[3], lightest[3];
                for (int k = 0; k < 3; ++k) {
                    const TShownRange shown = ShownRange(tones.Low[k], tones.High[k], gamma);
                    darkest[k] = shown.Low;
                    lightest[k] = shown.High;
                }
                const TShownRange range = BrightnessRange(tones, gamma);
                EXPECT_LE(range.Low, Luminosity(darkest) + 1e-6);
                EXPECT_GT(range.Low, Luminosity(darkest) - 1);
                EXPECT_GE(range.High, Luminosity(lightest) - 1e-6);
                EXPECT_LT(range.High, Luminosity(lightest) + 1);
            }
    // Grey tones are their own brightness, whole numbers and all (101 is one
    // whose weighted sum in doubles falls a hair short).
    THiddenTones grey;
    for (int k = 0; k < 3; ++k) grey.Low[k] = 101, grey.High[k] = 170;
    const TShownRange range = BrightnessRange(grey, 0);
    EXPECT_EQ(range.Low, 101);
    EXPECT_EQ(range.High, 170);
}

// What Chromium 156 and Firefox ESR 153 showed for stored values of a
// picture written with gAMA 0.5 (screenshots of the sample result).
TEST(ShownRange, CoversWhatBrowsersShowForGammaPictures) {
    struct Seen {
        uint8_t stored, chromium, firefox;
    };
    for (const Seen s : {Seen{178, 185, 184}, Seen{187, 194, 192}, Seen{169, 177, 175}, Seen{175, 183, 181},
                         Seen{185, 192, 190}, Seen{165, 174, 172}}) {
        const TShownRange r = ShownRange(s.stored, s.stored, PNGFileGamma);
        EXPECT_LE(r.Low, std::min(s.chromium, s.firefox)) << int(s.stored);
        EXPECT_GE(r.High, std::max(s.chromium, s.firefox)) << int(s.stored);
        EXPECT_LE(r.High - r.Low, 3) << int(s.stored);
    }
    const TShownRange plain = ShownRange(120, 140, 0);
    EXPECT_EQ(plain.Low, 120);
    EXPECT_EQ(plain.High, 140);
}

TEST(RevealPage, SelfContainedPageWithTheRunsNumbers) {
    const THiddenTones tones = HiddenTones(TVisibleStats{100, 100, 100, 100}, TComposeOptions{});
    // A PNG's colours survive and its gAMA brightens them; a JPEG is shown as
    // stored and only its brightness is stretched, after the grey layer.
    struct Case {
        TOutputFormat format;
        TRevealLayers layers;
        bool grey;
    };
    for (const Case& c : {Case{TOutputFormat::PNG, RevealLayers(tones, PNGFileGamma), false},
                          Case{TOutputFormat::JPEG, RevealLayers(tones, 0, TRevealStretch::Brightness), true}}) {
        const std::string page = RevealPageText("a<b>&\"c\".jpg", 642, 100, tones, c.format);
        SCOPED_TRACE(page);
        EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(page.find("Press CTRL + A"), std::string::npos);
        EXPECT_NE(page.find("src=\"a&lt;b&gt;&amp;&quot;c&quot;.jpg\""), std::string::npos);
        EXPECT_NE(page.find("width: 642px; height: 100px"), std::string::npos);
        EXPECT_NE(page.find("image-rendering: pixelated"), std::string::npos);
        auto rgb = [](const uint8_t(&bgr)[3]) {
            return "rgb(" + std::to_string(bgr[2]) + " " + std::to_string(bgr[1]) + " " + std::to_string(bgr[0]) + ")";
        };
        EXPECT_NE(
            page.find(".burn::selection, #reveal:checked ~ .frame .burn { background-color: " + rgb(c.layers.Burn)),
            std::string::npos);
        EXPECT_NE(
            page.find(".dodge::selection, #reveal:checked ~ .frame .dodge { background-color: " + rgb(c.layers.Dodge)),
            std::string::npos);
        EXPECT_EQ(page.find("<span class=\"layer grey\"") != std::string::npos, c.grey);
        // Nothing that runs or loads from elsewhere.
        for (const char* banned : {"<script", "src=\"http", "url(http", "url(\"http", "@import", "<link", "onclick"})
            EXPECT_EQ(page.find(banned), std::string::npos) << banned;
    }
}

}  // namespace
}  // namespace velorin
