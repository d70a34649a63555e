// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// reveal.html: the result picture on a page that brings the hidden picture
// back in today's browsers, which tint a selected picture evenly instead of
// dithering it. No script: select-all and a checkbox both switch on layers
// over the picture that black out the visible-carrying pixels and stretch the
// hidden picture's narrow band of tones back to the full range.
#include <string>

#include "core/Composer.h"
#include "core/Generator.h"

namespace velorin {

// The range a browser shows for stored values low..high of a picture file
// written with the given gAMA (0: none): Chromium brings gAMA pictures to the
// sRGB curve, Firefox to a 2.2 power, so the range covers both.
struct TShownRange {
    int Low, High;
};
TShownRange ShownRange(uint8_t low, uint8_t high, double fileGamma);

// The range of brightness (the weights of the blend modes' luminosity: 0.3
// red, 0.59 green, 0.11 blue) that the hidden picture's pixels are shown in.
TShownRange BrightnessRange(const THiddenTones& tones, double fileGamma);

// What the layers stretch: each channel's band on its own, or brightness
// alone after a layer has turned the picture grey. A JPEG result needs the
// latter: its 2 x 2 colour subsampling mixes each hidden-carrying pixel's
// colour with its visible-carrying neighbours', which a stretch of each
// channel would magnify, while brightness is kept pixel by pixel.
enum class TRevealStretch { PerChannel, Brightness };

// The colours of the layers, per channel 0..255 (byte order as in the tones:
// 0 blue, 1 green, 2 red). Over black, colour-burn with Burn takes the hidden
// picture's darkest shown tone to 0 and colour-dodge with Dodge then takes its
// lightest to 255 (for Brightness the same grey for all three channels).
struct TRevealLayers {
    uint8_t Burn[3] = {255, 255, 255};
    uint8_t Dodge[3] = {0, 0, 0};
};
TRevealLayers RevealLayers(const THiddenTones& tones, double fileGamma,
                           TRevealStretch stretch = TRevealStretch::PerChannel);

// The page for a JPEG or PNG result of width x height pixels beside it
// (UTF-8, LF line ends). The file name is inserted HTML-escaped.
std::string RevealPageText(const std::string& pictureFileName, int width, int height, const THiddenTones& tones,
                           TOutputFormat format);

// demo.html: the three-line page that shows the picture beside it under
// "Press CTRL + A" (CRLF line ends).
std::string DemoPageText(const std::string& pictureFileName);

// mirage.html: a transparent picture on white that turns to black behind it on
// select-all and with a toggle, again without script.
std::string MiragePageText(const std::string& pictureFileName, int width, int height);

}  // namespace velorin
