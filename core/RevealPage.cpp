// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/RevealPage.h"

#include <algorithm>
#include <cmath>

#include "core/Generator.h"
#include "imaging/ColorMath.h"
#include "writers/ImageWriters.h"

namespace velorin {

TShownRange ShownRange(uint8_t low, uint8_t high, double fileGamma) {
    if (fileGamma <= 0) return {low, high};
    auto srgb = [fileGamma](int v) { return 255 * SrgbEncoded(std::pow(v / 255.0, 1.0 / fileGamma)); };
    auto power = [fileGamma](int v) { return 255 * std::pow(v / 255.0, 1.0 / (fileGamma * 2.2)); };
    const double lo = std::min(srgb(low), power(low)), hi = std::max(srgb(high), power(high));
    return {std::clamp(static_cast<int>(std::floor(lo)), 0, 254), std::clamp(static_cast<int>(std::ceil(hi)), 1, 255)};
}

TShownRange BrightnessRange(const THiddenTones& tones, double fileGamma) {
    // Blue, green, red, as the tones are stored.
    constexpr double kWeights[3] = {0.11, 0.59, 0.3};
    double low = 0, high = 0;
    for (int k = 0; k < 3; ++k) {
        const TShownRange shown = ShownRange(tones.Low[k], tones.High[k], fileGamma);
        low += kWeights[k] * shown.Low;
        high += kWeights[k] * shown.High;
    }
    // The weights are not exact in binary: grey tones would land a hair off
    // their own whole-number bounds.
    return {std::clamp(static_cast<int>(std::floor(low + 1e-9)), 0, 254),
            std::clamp(static_cast<int>(std::ceil(high - 1e-9)), 1, 255)};
}

namespace {

void StretchLayers(TShownRange shown, uint8_t& burn, uint8_t& dodge) {
    const int low = shown.Low, high = std::max(shown.High, low + 1);
    // colour-burn(x, B) = 1 - (1 - x) / B: with B = 1 - low, low goes to 0
    // and high to (high - low) / (1 - low); colour-dodge(x, D) = x / (1 - D)
    // then lifts that to 1. Rounding the burnt top down makes the lightest
    // hidden tone reach white rather than stop a level short.
    const int burnt = 255 * (high - low) / (255 - low);
    burn = static_cast<uint8_t>(255 - low);
    dodge = static_cast<uint8_t>(255 - std::max(burnt, 1));
}

}  // namespace

TRevealLayers RevealLayers(const THiddenTones& tones, double fileGamma, TRevealStretch stretch) {
    TRevealLayers layers;
    for (int k = 0; k < 3; ++k) {
        const TShownRange shown = stretch == TRevealStretch::Brightness
                                      ? BrightnessRange(tones, fileGamma)
                                      : ShownRange(tones.Low[k], tones.High[k], fileGamma);
        StretchLayers(shown, layers.Burn[k], layers.Dodge[k]);
    }
    return layers;
}

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Rgb(const uint8_t (&bgr)[3]) {
    return "rgb(" + std::to_string(bgr[2]) + " " + std::to_string(bgr[1]) + " " + std::to_string(bgr[0]) + ")";
}

// Selection is painted only behind text, so each layer is text that covers
// the picture: lines closer than the glyphs are tall leave no gaps in any
// browser, whether it highlights the line box or the glyphs' own height.
constexpr int kFontPx = 64, kLinePx = 32;

// The checkerboard of the visible-carrying pixels, starting at the top-left
// one. Drawn as vector shapes so that every browser rasterises it at device
// resolution (a gradient tile is blurred when scaled up).
constexpr const char* kCheckerboard =
    "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='2' height='2' "
    "shape-rendering='crispEdges'%3E%3Cpath d='M0 0h1v1H0zM1 1h1v1H1z'/%3E%3C/svg%3E\")";

// Whole densities above 1 at which the page can show one picture pixel per
// device pixel.
constexpr int kDensities[] = {2, 3, 4};

// The page's side margins together.
constexpr int kMarginsPx = 32;

std::string LayerText(int width, int height) {
    // A monospace advance is at least half the font size.
    const int columns = (width + kFontPx / 2 - 1) / (kFontPx / 2) + 1;
    const int lines = (height + kLinePx - 1) / kLinePx + 2;
    const std::string line(static_cast<size_t>(columns), 'M');
    std::string text;
    for (int i = 0; i < lines; ++i) text += (i ? "\n" : "") + line;
    return text;
}

}  // namespace

namespace {

// What both pages share: the head up to their own rules, a checkbox that
// switches the effect, and a text layer's box over the picture.
std::string PageHead(const char* title, const char* toggle) {
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    head += std::string("<title>") + title + "</title>\n<style>\n";
    head += ":root { color-scheme: light dark; }\n";
    head += "body { margin: 16px; font: 16px/1.5 sans-serif; }\n";
    head += "p { margin: 0 0 8px; }\n";
    head +=
        std::string("#") + toggle + " { width: 20px; height: 20px; margin: 0 8px 12px 0; vertical-align: middle; }\n";
    head += std::string("label[for=") + toggle + "] { cursor: pointer; }\n";
    // A touch screen has no CTRL+A: there the page says to tap instead.
    head += ".touch { display: none; }\n";
    head +=
        "@media (hover: none) and (pointer: coarse) {\n  .keys { display: none; }\n  .touch { display: block; }\n}\n";
    return head;
}

// The instruction for keyboards, the one for touch screens, and the checkbox
// that does the same.
std::string Instructions(const char* toggle, const char* what) {
    const std::string id = toggle;
    std::string text = "<p class=\"keys\">Press CTRL + A</p>\n<p class=\"touch\">Tap the picture</p>\n";
    text += "<input type=\"checkbox\" id=\"" + id + "\"><label for=\"" + id + "\">" + what;
    return text + "<span class=\"keys\"> (or click the picture)</span></label>\n";
}

std::string TextLayerBox(const std::string& width, const std::string& height) {
    return "position: absolute; left: 0; top: 0; width: " + width + "; height: " + height +
           "; overflow: hidden; white-space: pre; font: " + std::to_string(kFontPx) + "px/" + std::to_string(kLinePx) +
           "px monospace; color: transparent;";
}

std::string Px(int pixels) { return std::to_string(pixels) + "px"; }

std::string Picture(const std::string& fileName, int width, int height, const char* alt) {
    return "<img src=\"" + Escaped(fileName) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\" alt=\"" + alt + "\">";
}

}  // namespace

std::string RevealPageText(const std::string& pictureFileName, int width, int height, const THiddenTones& tones,
                           TOutputFormat format) {
    const bool jpeg = format == TOutputFormat::JPEG;
    const TRevealLayers layers = jpeg ? RevealLayers(tones, 0, TRevealStretch::Brightness)
                                      : RevealLayers(tones, PNGFileGamma, TRevealStretch::PerChannel);
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string text = LayerText(width, height);
    std::string page = PageHead("Invisible Image", "reveal");
    // One picture pixel per CSS pixel, never smoothed: smoothing would mix the
    // two kinds of pixel that the layers tell apart. A picture wider than the
    // screen scrolls inside its frame, and the page itself keeps to the
    // screen's width.
    page += ".frame { max-width: 100%; overflow-x: auto; }\n";
    page += ".stage { display: block; position: relative; isolation: isolate; overflow: hidden; width: " + w +
            "px; height: " + h + "px; }\n";
    page += ".picture { display: block; position: relative; width: " + w + "px; height: " + h + "px; }\n";
    page += ".stage img { display: block; width: " + w + "px; height: " + h + "px; image-rendering: pixelated; }\n";
    page += ".stage img::selection { background: transparent; }\n";
    page += ".layer { " + TextLayerBox(Px(width), Px(height)) + " }\n";
    page += ".layer::selection { color: transparent; }\n";
    // The top-left picture pixel carries the visible picture, and so does
    // every other one on the checkerboard: only those see the black layer.
    page += ".mask { -webkit-mask: " + std::string(kCheckerboard) + " 0 0 / 2px 2px repeat; mask: " + kCheckerboard +
            " 0 0 / 2px 2px repeat; }\n";
    page += ".mask::selection, #reveal:checked ~ .frame .mask { background-color: #000; }\n";
    // Grey in colour mode gives each pixel the grey of its own brightness
    // (black stays black), which is all of a JPEG pixel that is its own.
    if (jpeg) {
        page += ".grey { mix-blend-mode: color; }\n";
        page += ".grey::selection, #reveal:checked ~ .frame .grey { background-color: #808080; }\n";
    }
    page += ".burn { mix-blend-mode: color-burn; }\n";
    page += ".burn::selection, #reveal:checked ~ .frame .burn { background-color: " + Rgb(layers.Burn) + "; }\n";
    page += ".dodge { mix-blend-mode: color-dodge; }\n";
    page += ".dodge::selection, #reveal:checked ~ .frame .dodge { background-color: " + Rgb(layers.Dodge) + "; }\n";
    // A phone is narrower than most pictures but has two or three device
    // pixels to a CSS pixel: there the picture, its layers and their
    // checkerboard are scaled down together to one picture pixel per device
    // pixel, which is as sharp and a half or a third as wide. A transform
    // rather than a smaller width: browsers round a picture's width to whole
    // CSS pixels before they draw it, which at density 3 drops a column. The
    // stage takes the scaled size, rounded up, so that nothing is clipped and
    // the frame scrolls no further than the picture.
    for (const int density : kDensities) {
        const std::string d = std::to_string(density);
        page +=
            "@media (resolution: " + d + "dppx) and (max-width: " + std::to_string(width + kMarginsPx - 1) + "px) {\n";
        page += "  .stage { width: " + Px((width + density - 1) / density) +
                "; height: " + Px((height + density - 1) / density) + "; }\n";
        page += "  .picture { transform-origin: 0 0; transform: scale(calc(1 / " + d + ")); }\n";
        page += "}\n";
    }
    page += "</style>\n</head>\n<body>\n";
    page += Instructions("reveal", "Show the hidden picture");
    page += "<div class=\"frame\"><label class=\"stage\" for=\"reveal\"><span class=\"picture\">" +
            Picture(pictureFileName, width, height, "The picture with a hidden picture in it");
    auto layer = [&page, &text](const char* name) {
        page += "<span class=\"layer " + std::string(name) + "\" aria-hidden=\"true\">" + text + "</span>";
    };
    layer("mask");
    if (jpeg) layer("grey");
    layer("burn");
    layer("dodge");
    page += "</span></label></div>\n</body>\n</html>\n";
    return page;
}

std::string MiragePageText(const std::string& pictureFileName, int width, int height) {
    const std::string w = std::to_string(width);
    std::string page = PageHead("Mirage", "flip");
    // White paper under the picture whatever the theme; the selection paints
    // the text layer between them black. The picture is scaled down to a
    // narrow screen: a mirage needs no exact pixels.
    page += ".stage { display: block; position: relative; overflow: hidden; background: #fff; width: " + w +
            "px; max-width: 100%; }\n";
    page += ".stage img { position: relative; z-index: 1; display: block; width: 100%; height: auto; }\n";
    page += ".stage img::selection { background: transparent; }\n";
    page += ".under { z-index: 0; " + TextLayerBox("100%", "100%") + " }\n";
    page += ".under::selection { color: transparent; background-color: #000; }\n";
    page += "#flip:checked ~ .stage { background: #000; }\n";
    page += "</style>\n</head>\n<body>\n";
    page += Instructions("flip", "Show it on black");
    page += "<label class=\"stage\" for=\"flip\"><span class=\"under\" aria-hidden=\"true\">" +
            LayerText(width, height) + "</span>" +
            Picture(pictureFileName, width, height, "A picture that shows another picture on black") + "</label>\n";
    page += "</body>\n</html>\n";
    return page;
}

std::string DemoPageText(const std::string& pictureFileName) {
    std::string page;
    page +=
        "<html><head><title>Invisible Image</title><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=iso-8859-1\"></head>\r\n";
    page +=
        "<body bgcolor=\"#FFFFFF\" text=\"#000000\"><table width=\"150\" border=\"0\" cellspacing=\"5\" "
        "cellpadding=\"5\"><tr><td bgcolor=\"#FFFFFF\">Press CTRL + A</td>\r\n";
    page += "</tr><tr><td><a href=\"";
    page += kWebLink;
    page += "\" target=\"_blank\"><img src=\"";
    page += pictureFileName;
    page += "\" border=\"0\"></a></td></tr></table><div align=\"center\"></div></body></html>\r\n";
    return page;
}

}  // namespace velorin
