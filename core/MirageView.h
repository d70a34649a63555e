#pragma once
// A transparent picture as a viewer shows it over a plain backdrop: how a
// mirage result looks on white and on black.
#include <string>

#include "imaging/FastDIB.h"

namespace velorin {

// Reads a PNG file with its alpha channel into `picture` (32 bits: blue,
// green, red, alpha). A picture without transparency (or not a PNG) cannot
// look different on white and on black, and throws Exception saying so.
void LoadTransparentPicture(const std::string& fileName, TFastDIB& picture);

// `picture` (32 bits) composited over white or black into `out` (24 bits).
void MirageView(const TFastDIB& picture, bool overWhite, TFastDIB& out);

}  // namespace velorin
