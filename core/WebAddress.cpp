// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/Generator.h"

namespace velorin {

// The bare host name. kWebLink, the full link, goes unescaped into demo.html.
const char* const kWebAddress = "velorin.example";
const char* const kWebLink = "https://velorin.example/";

}  // namespace velorin
