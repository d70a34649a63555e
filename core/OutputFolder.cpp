// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/OutputFolder.h"

#include <filesystem>
#include <system_error>

#include "imaging/Exception.h"

namespace velorin {

void MakeFolder(const std::string& folder) {
    std::error_code failed;
    // The error_code overload reports failure instead of throwing, and a folder that already
    // exists is not an error.
    std::filesystem::create_directories(folder, failed);
    if (failed) throw EInOutError("Cannot make the folder " + folder + ": " + failed.message());
}

}  // namespace velorin
