// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The file a writer produces. The bytes go to a fresh temporary file beside
// the final name, which is replaced only by Commit(): a write that stops half
// way never leaves a truncated picture where the previous one stood.
#include <cstddef>
#include <string>

namespace velorin {

class TOutputFile {
public:
    // Creates the temporary file. Fails with EInOutError "Cannot create file ..."
    // when the final name is a directory or a write-protected file, or the
    // folder does not exist or is not writable.
    explicit TOutputFile(std::string fileName);
    // Closes the file; removes the temporary file unless Commit() succeeded.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Writes all bytes. Returns 0 or the errno of the failure; never throws,
    // as it runs inside library callbacks.
    int Write(const void* data, std::size_t count) noexcept;

    // Closes the file and moves it over the final name. Throws EInOutError;
    // after a failure the temporary file is gone.
    void Commit();

    // The text of a failed Write, naming the final file.
    std::string WriteErrorText(int error) const;

    const std::string& FileName() const { return fileName_; }
    const std::string& TempName() const { return tempName_; }

private:
    [[noreturn]] void ThrowCreateError(int error) const;

    std::string fileName_;
    std::string tempName_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace velorin
