#pragma once
// The steps of a generation run on buffers already at the output size, one by
// one, so that each can be checked (and timed) on its own. Generate() runs
// them in this order.
#include <cstdint>
#include <string>

#include "imaging/FastDIB.h"

namespace velorin {

// Luminance of a pixel (bytes b0 blue, b1 green, b2 red), with the weights
// 0.11 for red and 0.3 for blue, in extended precision, truncated.
uint8_t LuminanceExtended(uint8_t b2, uint8_t b1, uint8_t b0);
// The same result without floating point for the bytes that allow it.
uint8_t Luminance(uint8_t b2, uint8_t b1, uint8_t b0);

struct TVisibleStats {
    int32_t ML = 0, M0 = 0, M1 = 0, M2 = 0;  // means, each at most 200
};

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
void Weave(const TFastDIB& visible, const TFastDIB& invisible, const TVisibleStats& stats, bool greyscale,
           bool colored, TFastDIB& result);
void ApplySecondToneChain(TFastDIB& result);
// The darkened band near the top-left corner with the caption in it.
void DrawCaptionBand(TFastDIB& result);
std::string CaptionText();

// Everything from the two pictures at output size to the finished result
// picture; the invisible picture is changed on the way.
void ComposeHidden(const TFastDIB& visible, const TFastDIB& invisible, const TComposeOptions& options,
                   TFastDIB& result);

// Band darkening of one byte: Trunc(b * 0.8 + 10) in extended precision.
uint8_t DarkenBandByte(uint8_t b);

// A size field's reading as "Generate" makes it even: clamped to its range,
// an odd value set to value + 1 (clamped again).
int EvenFieldValue(int value, int minimum, int maximum);

// Appends this platform's folder separator unless empty or already there.
std::string AddTrailingBackslash(const std::string& path);

// The three-line page that shows the picture beside it (CRLF line ends).
std::string DemoPageText(const std::string& pictureFileName);

}  // namespace velorin
