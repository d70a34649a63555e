// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Two views of a finished result picture, to check the hidden picture without
// a browser that dithers its selection.
#include <cstdint>

#include "core/PictureImport.h"
#include "imaging/FastDIB.h"

namespace velorin {

enum class TRevealMode { Normal, Selected, Hidden };

constexpr TColorRef kDefaultHighlight = RGB(0, 0, 0x80);  // navy

// What of the hidden picture a result file still holds. A JPEG result keeps
// its colours only at half the resolution (the writer's 2 x 2 colour
// subsampling), each shared by hidden- and visible-carrying pixels, so only
// its brightness is the hidden picture's own.
enum class THiddenColours { Kept, BrightnessOnly };
THiddenColours HiddenColoursOf(const TLoadedPicture& result);

// Returns into `out` (24 bits, same size as `result`) the chosen view of a
// 24-bit result picture: Normal copies it; Selected paints every
// visible-carrying pixel (column + line from the top even) in the highlight;
// Hidden shows the invisible picture alone, stretched back to full range, in
// grey when only its brightness is left.
void RevealView(const TFastDIB& result, TRevealMode mode, TColorRef highlight, TFastDIB& out,
                THiddenColours colours = THiddenColours::Kept);

}  // namespace velorin
