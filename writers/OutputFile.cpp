// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "imaging/Exception.h"
#include "imaging/FormatStr.h"
#include "writers/ImageWriters.h"

namespace velorin {

namespace {

std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, sizeof(kChars) - 2);
    std::string s(8, ' ');
    for (char& c : s) c = kChars[pick(device)];
    return s;
}

}  // namespace

TOutputFile::TOutputFile(std::string fileName) : fileName_(std::move(fileName)) {
    // The final name is looked at first, so that what a plain create would
    // refuse (a directory, a write-protected file) is refused here too and not
    // only when the finished file is renamed.
    mode_t keepMode = 0;
    bool replacing = false;
    struct stat st;
    if (::stat(fileName_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) ThrowCreateError(EISDIR);
        if (::faccessat(AT_FDCWD, fileName_.c_str(), W_OK, AT_EACCESS) != 0) ThrowCreateError(errno);
        if (S_ISREG(st.st_mode)) {
            keepMode = st.st_mode & 0777;
            replacing = true;
        }
    } else if (errno != ENOENT) {
        ThrowCreateError(errno);
    }

    // A name nobody else can hold: O_EXCL with a random part, retried on a clash.
    // A long final name is shortened so that the temporary one still fits.
    const std::size_t slash = fileName_.rfind('/');
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = fileName_.substr(0, baseStart + std::min<std::size_t>(fileName_.size() - baseStart, 200));
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string candidate = stem + "." + RandomSuffix() + ".tmp";
        int fd;
        do {
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            tempName_ = std::move(candidate);
            // A replaced file keeps its permissions, as if it had been overwritten;
            // a new one gets 0666 less the umask from open().
            if (replacing) (void)::fchmod(fd_, keepMode);
            return;
        }
        if (errno != EEXIST) ThrowCreateError(errno);
    }
    ThrowCreateError(EEXIST);
}

TOutputFile::~TOutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !tempName_.empty()) ::unlink(tempName_.c_str());
}

int TOutputFile::Write(const void* data, std::size_t count) noexcept {
    if (fd_ < 0) return EBADF;
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

void TOutputFile::Commit() {
    if (committed_) return;
    if (fd_ < 0) throw EInOutError(WriteErrorText(EBADF));
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close() reports EINTR; only real
    // failures (a delayed write that did not make it) count.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(tempName_.c_str());
        tempName_.clear();
        throw EInOutError(WriteErrorText(error));
    }
    if (::rename(tempName_.c_str(), fileName_.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempName_.c_str());
        tempName_.clear();
        ThrowCreateError(error);
    }
    committed_ = true;
}

std::string TOutputFile::WriteErrorText(int error) const {
    return Format("Stream write error on %s: %s", {fileName_, std::strerror(error)});
}

void TOutputFile::ThrowCreateError(int error) const {
    throw EInOutError(Format("Cannot create file %s: %s", {fileName_, std::strerror(error)}));
}

void WriteTextFile(const std::string& fileName, const std::string& text) {
    TOutputFile file(fileName);
    if (const int error = file.Write(text.data(), text.size())) throw EInOutError(file.WriteErrorText(error));
    file.Commit();
}

}  // namespace velorin
