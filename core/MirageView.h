// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A transparent picture as a viewer shows it over a plain backdrop: how a
// mirage result looks on white and on black.
#include <string>

#include "imaging/FastDIB.h"

namespace velorin {

// Reads a picture with its transparency into `picture` (32 bits: blue,
// green, red, alpha), through the same decoders as every other load. A
// picture without transparency cannot look different on white and on black,
// and throws Exception saying so; one that cannot be read throws the
// loader's exception.
void LoadTransparentPicture(const std::string& fileName, TFastDIB& picture);

// `picture` (32 bits) composited over white or black into `out` (24 bits).
void MirageView(const TFastDIB& picture, bool overWhite, TFastDIB& out);

}  // namespace velorin
