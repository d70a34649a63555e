// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What every fuzz target does with one input: decode it the way the program
// does and treat anything but a clean velorin::Exception as a finding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velorin {
class TGraphic;
}

namespace velorin::fuzz {

// Pictures up to this many pixels are also drawn into a 24-bit buffer; larger
// ones only decode (the draw would only measure the machine's memory).
constexpr uint64_t kMaxDrawPixels = 1u << 22;

// Decodes the bytes with the decoder registered for the extension, from
// memory, then draws the picture into a 24-bit buffer of its size. Returns
// false when the decoder refused the input with a velorin::Exception; any
// other outcome (crash, another exception, a picture that breaks the
// decoders' contract) aborts.
bool DecodeBytes(std::string_view extension, std::span<const uint8_t> bytes);

// Checks a decoded picture against what every decoder promises and draws it.
void CheckAndDraw(TGraphic& graphic);

// Stops the program with a message: a finding.
[[noreturn]] void Fail(const std::string& what);

// A private scratch folder for files the targets write (removed at exit).
const std::string& ScratchFolder();

}  // namespace velorin::fuzz
