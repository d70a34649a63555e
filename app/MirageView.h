#pragma once
// A transparent picture as a viewer shows it over a plain backdrop: how a
// mirage result looks on white and on black.
#include <string>

#include "imaging/FastDIB.h"

namespace velorin {

// Reads a PNG file with its alpha channel and composites it over white or
// black into `out` (24 bits). A picture without transparency (or not a PNG)
// cannot be shown either way and throws Exception saying so; the loader's
// other failures throw with their own text.
void MirageView(const std::string& fileName, bool overWhite, TFastDIB& out);

}  // namespace velorin
