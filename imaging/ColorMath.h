// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Colour arithmetic shared by the decoders and the core.
#include <cmath>
#include <cstdint>

namespace velorin {

// One channel of a colour of opacity alpha as it shows over a backdrop:
// (colour * alpha + backdrop * (255 - alpha)) / 255, rounded.
constexpr uint8_t BlendOver(unsigned colour, unsigned alpha, unsigned backdrop) {
    return static_cast<uint8_t>((colour * alpha + backdrop * (255 - alpha) + 127) / 255);
}

// A linear light level (0..1) encoded with the sRGB transfer curve (0..1).
inline double SrgbEncoded(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Red, green and blue levels of one colour.
struct TRgbLevels {
    uint8_t R, G, B;
};

}  // namespace velorin
