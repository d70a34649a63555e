// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/OutputPlace.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velorin {

// The process id and a counter shared by every thread give each call in this process a probe name
// of its own, so two probes running at once never collide on O_EXCL.
bool CanCreateFilesIn(const std::string& folder, std::string* why) {
    static std::atomic<unsigned> serial{0};
    // An empty folder is probed as the current directory.
    const std::string probe = (folder.empty() ? std::string(".") : folder) + "/.velorin-probe-" +
                              std::to_string(::getpid()) + "-" + std::to_string(serial++);
    // O_EXCL creates a new file or fails, so the unlink below removes only the file this call made
    // and never one that was already there.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why) *why = folder + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string UserPicturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return (pictures.isEmpty() ? QDir::homePath() : pictures).toStdString();
}

std::string ChooseOutputFolder(const std::string& programFolder, const std::string& picturesFolder) {
    // An empty programFolder is probed as the current directory and, when that is writable,
    // returned still empty.
    if (CanCreateFilesIn(programFolder)) return programFolder;
    const std::filesystem::path folder = std::filesystem::path(picturesFolder) / "Velorin";
    std::error_code ignored;  // the write that follows reports a folder that could not be made
    std::filesystem::create_directories(folder, ignored);
    return folder.string();
}

}  // namespace velorin
