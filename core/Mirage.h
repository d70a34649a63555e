// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The mirage picture: one 32-bit picture with alpha that shows the visible
// picture over a white backdrop and the hidden picture over a black one.
//
// A pixel of colour c and alpha a shows a*c/255 over black and that plus
// 255 - a over white, so the two views differ by D = 255 - a in every
// channel. Both pictures are first mapped into disjoint brightness ranges,
// the hidden one into 0..s and the visible one into s..255, so that D is
// never negative; the slider moves s.
//
// Since D is the same in all three channels, the black view is the white
// view darkened evenly: it cannot carry colour of its own. The white view is
// what hides the secret, so it is kept exact and the hidden picture shows on
// black as brightness. "Greyscale" (the hidden picture grey, as in the weave)
// and an unticked "Colored" (the visible picture without its colour) both give
// the grey mirage, which takes both pictures as their brightness as the eye
// weighs it (MirageGrey); otherwise the visible picture keeps its colour, which then also
// tints the hidden picture on black.
#include <cstdint>

#include "core/Composer.h"
#include "imaging/ColorMath.h"  // BlendOver: what a viewer shows over a backdrop
#include "imaging/FastDIB.h"

namespace velorin {

// One mirage pixel, in the byte order of a 32-bit buffer.
struct TMiragePixel {
    uint8_t b, g, r, a;
    bool operator==(const TMiragePixel&) const = default;
};

// The brightness where the two ranges meet: 248 - 8 * QualityLevel(position),
// i.e. 48 at "Low" (position 2), 128 at the default 12, 232 at "High" (25).
int MirageSplit(int qualityPosition);
// Visible bytes into split..255, hidden bytes into 0..split, rounded.
uint8_t MirageUpper(uint8_t v, int split);
uint8_t MirageLower(uint8_t h, int split);

// Both pictures as luminance ("Greyscale" ticked or "Colored" unticked).
bool MirageIsGrey(const TComposeOptions& options);

// The pixel for one pair of mapped targets, upper (visible) and lower
// (hidden), per channel. The views' wanted difference D is the
// brightness-weighted mean of the channels' differences (0.3 red, 0.59 green,
// 0.11 blue), rounded half up, so that the black view has the hidden
// picture's brightness; it is capped by the white view's darkest channel,
// since the black view cannot go below black. Over white the pixel shows the
// upper target exactly, over black the upper target less D.
TMiragePixel SolveMiragePixel(TPixelBGR upper, TPixelBGR lower);
// The wanted D, and D after the cap.
int MirageViewDifference(TPixelBGR upper, TPixelBGR lower);
int MirageHiddenDifference(TPixelBGR upper, TPixelBGR lower);

// The colour mirage's white view: the visible picture's mapped colour, taken
// towards its grey below a split of 128, by the square of split / 128. Where the hidden
// picture is dark, the black view keeps what of that colour lies below the
// grey; with little room for the hidden picture ("Low") the colour would
// drown it.
TPixelBGR MirageColourTarget(TPixelBGR upper, int split);

// A pixel's brightness as the eye weighs it (0.3 red, 0.59 green, 0.11 blue),
// rounded: the grey of the grey mirage.
uint8_t MirageGrey(TPixelBGR p);

// visible and invisible: 24 bits, the same size. result becomes a 32-bit
// buffer of that size, bytes blue, green, red, alpha, rows as in the inputs.
// Throws Exception when the inputs do not fit that.
void ComposeMirage(const TFastDIB& visible, const TFastDIB& invisible, const TComposeOptions& options,
                   TFastDIB& result);

}  // namespace velorin
