// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a front end does with the messages a picture raises while it decodes
// but that do not stop it: a PNG warning ("PNG Error" box in the window,
// stderr in the command line) and an error while drawing a GIF plain-text
// extension (the standard error box). One object travels with each load, so
// that loads on several threads each report to their own caller.
#include <functional>
#include <string>

namespace velorin {

struct TImportHooks {
    std::function<void(const std::string&)> PngWarning;
    std::function<void(const std::string&)> ShowError;
};

}  // namespace velorin
