// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Making the folder a run writes into.
#include <string>

namespace velorin {

// Makes folder, with its parents, unless it is there already. One that cannot
// be made throws EInOutError "Cannot make the folder <folder>: <the system's
// reason>".
void MakeFolder(const std::string& folder);

}  // namespace velorin
