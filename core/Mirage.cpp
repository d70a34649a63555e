// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/Mirage.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/Composer.h"
#include "imaging/Exception.h"

namespace velorin {

namespace {

// Colour byte for alpha a whose black view should be x (0 <= x <= a):
// x * 255 / a rounded, half up. Then a * c / 255 lies within a / 510 < 0.5
// of x (for a < 255; a = 255 gives c = x), so viewers that round get x back.
using TColourTable = std::array<std::array<uint8_t, 256>, 256>;

const TColourTable& ColourTable() {
    static const TColourTable table = [] {
        TColourTable t{};
        for (int a = 1; a < 256; ++a)
            for (int x = 0; x <= a; ++x) t[a][x] = static_cast<uint8_t>((2 * x * 255 + a) / (2 * a));
        return t;
    }();
    return table;
}

void CheckInputs(const TFastDIB& visible, const TFastDIB& invisible, const TFastDIB& result) {
    if (visible.BitCount() != 24 || invisible.BitCount() != 24)
        throw Exception("Mirage pictures must have 24 bits per pixel");
    if (visible.Width() != invisible.Width() || visible.Height() != invisible.Height())
        throw Exception("Mirage pictures must have the same size");
    if (&result == &visible || &result == &invisible) throw Exception("Mirage result must be a buffer of its own");
}

}  // namespace

int MirageSplit(int qualityPosition) { return 248 - 8 * QualityLevel(qualityPosition); }

uint8_t MirageUpper(uint8_t v, int split) { return static_cast<uint8_t>(split + (v * (255 - split) + 127) / 255); }

uint8_t MirageLower(uint8_t h, int split) { return static_cast<uint8_t>((h * split + 127) / 255); }

bool MirageIsGrey(const TComposeOptions& options) { return options.Greyscale || !options.Colored; }

namespace {

// Brightness weights as the eye has them (0.11 blue, 0.59 green, 0.3 red), in
// hundredths: the colour mirage hides the other picture from the eye, so this
// is the brightness it keeps.
constexpr int kWeight[3] = {11, 59, 30};

// Below this split the visible picture's colour is scaled down with it.
constexpr int kFullColourSplit = 128;

}  // namespace

int MirageViewDifference(TPixelBGR upper, TPixelBGR lower) {
    const int weighted =
        kWeight[0] * (upper.b - lower.b) + kWeight[1] * (upper.g - lower.g) + kWeight[2] * (upper.r - lower.r);
    // Rounded half up; the offset keeps the division on non-negative numbers.
    return std::clamp((weighted + 50 + 25500) / 100 - 255, 0, 255);
}

int MirageHiddenDifference(TPixelBGR upper, TPixelBGR lower) {
    return std::min({MirageViewDifference(upper, lower), int{upper.b}, int{upper.g}, int{upper.r}});
}

TMiragePixel SolveMiragePixel(TPixelBGR upper, TPixelBGR lower) {
    const int d = MirageHiddenDifference(upper, lower);
    const int a = 255 - d;
    if (a == 0) return {0, 0, 0, 0};
    // The black view is the white view less d in every channel.
    const TColourTable& colour = ColourTable();
    return {colour[a][upper.b - d], colour[a][upper.g - d], colour[a][upper.r - d], static_cast<uint8_t>(a)};
}

TPixelBGR MirageColourTarget(TPixelBGR upper, int split) {
    if (split >= kFullColourSplit) return upper;
    const int grey = MirageGrey(upper);
    // The share (split / kFullColourSplit)^2, rounded half away from zero.
    constexpr int kWhole = kFullColourSplit * kFullColourSplit;
    auto toward = [grey, split](uint8_t v) {
        const int scaled = (v - grey) * split * split * 2;
        const int q = scaled >= 0 ? (scaled + kWhole) / (2 * kWhole) : -((-scaled + kWhole) / (2 * kWhole));
        return static_cast<uint8_t>(std::clamp(grey + q, 0, 255));
    };
    return {toward(upper.b), toward(upper.g), toward(upper.r)};
}

uint8_t MirageGrey(TPixelBGR p) {
    return static_cast<uint8_t>((kWeight[0] * p.b + kWeight[1] * p.g + kWeight[2] * p.r + 50) / 100);
}

void ComposeMirage(const TFastDIB& visible, const TFastDIB& invisible, const TComposeOptions& options,
                   TFastDIB& result) {
    CheckInputs(visible, invisible, result);
    const int32_t w = visible.Width(), h = visible.Height();
    result.SetSize(w, h, 32);

    const int split = MirageSplit(options.QualityPosition);
    uint8_t upper[256], lower[256];
    for (int v = 0; v < 256; ++v) {
        upper[v] = MirageUpper(static_cast<uint8_t>(v), split);
        lower[v] = MirageLower(static_cast<uint8_t>(v), split);
    }
    const TColourTable& colour = ColourTable();
    const bool grey = MirageIsGrey(options);

    for (int32_t y = 0; y < result.RowCount; ++y) {
        const uint8_t* vp = visible.RowTable[y];
        const uint8_t* ip = invisible.RowTable[y];
        uint8_t* out = result.RowTable[y];
        if (grey) {
            // Grey targets: D = upper - lower and the black view is the lower
            // target itself, exactly what SolveMiragePixel gives for them.
            for (int32_t x = 0; x < w; ++x, vp += 3, ip += 3, out += 4) {
                const uint8_t u = upper[MirageGrey({vp[0], vp[1], vp[2]})];
                const uint8_t l = lower[MirageGrey({ip[0], ip[1], ip[2]})];
                const int a = 255 - (u - l);
                const uint8_t c = colour[a][l];
                out[0] = out[1] = out[2] = c;
                out[3] = static_cast<uint8_t>(a);
            }
        } else {
            for (int32_t x = 0; x < w; ++x, vp += 3, ip += 3, out += 4) {
                const TPixelBGR target = MirageColourTarget({upper[vp[0]], upper[vp[1]], upper[vp[2]]}, split);
                const TMiragePixel p = SolveMiragePixel(target, {lower[ip[0]], lower[ip[1]], lower[ip[2]]});
                out[0] = p.b;
                out[1] = p.g;
                out[2] = p.r;
                out[3] = p.a;
            }
        }
    }
}

}  // namespace velorin
