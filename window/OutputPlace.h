// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where "Generate" puts its files. The program's own folder, as always, when
// files can be created there; an installed copy sits in a system folder that
// only root may write, so everyone else gets `Velorin` in their pictures folder.
#include <string>

namespace velorin {

// True when a file can be created in folder: tried for real with a probe file,
// since permission bits say nothing for root or on a read-only mount. Otherwise
// why holds the system's reason.
bool CanCreateFilesIn(const std::string& folder, std::string* why = nullptr);

// The user's pictures folder (the desktop's setting), else the home folder.
std::string UserPicturesFolder();

// programFolder when files can be created there; otherwise `Velorin` inside
// picturesFolder, created with its parents when missing. A folder that cannot
// be created is still returned: the write that follows names the failure.
std::string ChooseOutputFolder(const std::string& programFolder, const std::string& picturesFolder);

}  // namespace velorin
