// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a front end does with the messages a picture raises while it decodes
// but that do not stop it: a PNG warning ("PNG Error" box in the window,
// stderr in the command line) and an error while drawing a GIF plain-text
// extension (the standard error box). One object travels with each load, so
// that loads on several threads each report to their own caller.
#include <cstdint>
#include <functional>
#include <string>

namespace velorin {

class TFastDIB;

// A caller that shows the picture small before it has it whole (a page's
// preview) asks for a copy of at least Longest pixels on its longer side. A
// decoder that can make one for a fraction of the whole decode's cost (JPEG,
// by its DCT scaling) hands it to Ready before it decodes the whole picture:
// 24 bits, upright, with the whole picture's upright size beside it. The
// others do not call it; the whole picture stays exactly what it is without
// the request.
struct TPreviewRequest {
    int Longest = 0;
    std::function<void(const TFastDIB& copy, int32_t width, int32_t height)> Ready;
};

struct TImportHooks {
    std::function<void(const std::string&)> PngWarning;
    std::function<void(const std::string&)> ShowError;
    TPreviewRequest Preview;
};

}  // namespace velorin
