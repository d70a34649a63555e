// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The steps of a generation run on buffers already at the output size, one by
// one, so that each can be checked (and timed) on its own. Generate() runs
// them in this order.
#include <cstdint>
#include <string>

#include "imaging/FastDIB.h"

namespace velorin {

// Where the weave puts each picture. In buffer terms (row 0 is the bottom
// line) a pixel carries the visible picture where column + row is odd; for the
// even heights of a run that is where column + line counted from the top is
// even, so the top-left pixel carries it.
constexpr int FirstVisibleColumn(int row) { return (row & 1) ? 0 : 1; }
constexpr bool CarriesVisible(int x, int top) { return ((x + top) & 1) == 0; }

// The darkened caption band (inclusive bounds, top-down) and the rectangle its
// text is drawn in (right and bottom exclusive).
struct TCaptionBand {
    int Left, Top, Right, Bottom;
    constexpr bool Contains(int x, int top) const { return x >= Left && x <= Right && top >= Top && top <= Bottom; }
};
inline constexpr TCaptionBand kCaptionBand{25, 7, 180, 26};
inline constexpr TRect kCaptionTextRect{30, 10, 180, 25};

// Luminance of a pixel (bytes b0 blue, b1 green, b2 red), with the weights
// 0.11 for red and 0.3 for blue, in extended precision, truncated.
uint8_t LuminanceExtended(uint8_t b2, uint8_t b1, uint8_t b0);
// The same result without floating point for the bytes that allow it.
uint8_t Luminance(uint8_t b2, uint8_t b1, uint8_t b0);

struct TVisibleStats {
    int32_t ML = 0, M0 = 0, M1 = 0, M2 = 0;  // means, each at most 200
};

// The window's choices a run composes with, the weave's and the mirage's alike.
struct TComposeOptions {
    int QualityPosition = 12;  // slider position 2..25
    bool Greyscale = false;
    bool Colored = true;
};

// Q from the slider position: 27 - position.
int QualityLevel(int position);

TVisibleStats MeasureVisible(const TFastDIB& visible);
void ApplyFirstToneChain(TFastDIB& invisible, int quality);
// result is sized here to the visible picture's size.
void Weave(const TFastDIB& visible, const TFastDIB& invisible, const TVisibleStats& stats, bool greyscale, bool colored,
           TFastDIB& result);
void ApplySecondToneChain(TFastDIB& result);
// The darkened band near the top-left corner with the caption in it.
void DrawCaptionBand(TFastDIB& result);
std::string CaptionText();
// Throws velorin::Exception naming the caption's font file when it cannot be
// opened. Front ends call it at start, so that a missing font stops the
// program there instead of the first run.
void CheckCaptionFont();

// The tones a run gives each kind of pixel, from the run's own tables: what a
// page needs to pull the hidden picture back out. Per byte (0 blue, 1 green,
// 2 red), the values an invisible-carrying pixel takes for the darkest and the
// lightest hidden tone, and the range of the visible-carrying pixels.
struct THiddenTones {
    uint8_t Low[3] = {255, 255, 255}, High[3] = {0, 0, 0};
    uint8_t ShownLow = 255, ShownHigh = 0;
};

// Everything from the two pictures at output size to the finished result
// picture; returns the tones of that result, from the same tables.
THiddenTones ComposeHidden(const TFastDIB& visible, const TFastDIB& invisible, const TComposeOptions& options,
                           TFastDIB& result);

// The tones of a run with these statistics, without composing a picture.
THiddenTones HiddenTones(const TVisibleStats& stats, const TComposeOptions& options);

// Band darkening of one byte: Trunc(b * 0.8 + 10) in extended precision.
uint8_t DarkenBandByte(uint8_t b);

}  // namespace velorin
