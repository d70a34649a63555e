// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The command line velorin-cli, callable in-process.
#include <iosfwd>
#include <string>
#include <vector>

namespace velorin {

// args without the program name. Returns the exit code: 0 success,
// 1 failure, 2 usage error.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Opens a document with the desktop's default handler (xdg-open), without a
// shell and without waiting for it; failures are not reported.
void OpenWithDesktop(const std::string& path);

}  // namespace velorin
