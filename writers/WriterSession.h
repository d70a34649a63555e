// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to the writers: what a running write holds between its begin and
// end operations, and the way library errors get back into our code.
#include <cstddef>
#include <memory>
#include <string>

#include "imaging/LibraryGuard.h"
#include "writers/ImageWriters.h"
#include "writers/OutputFile.h"

namespace velorin {

class TCodecSession {
public:
    enum class TFormat { JPEG, PNG };

    TCodecSession(TFormat format, TOutputFile& file) : format_(format), file_(file) {}
    virtual ~TCodecSession() = default;
    TCodecSession(const TCodecSession&) = delete;
    TCodecSession& operator=(const TCodecSession&) = delete;

    TFormat Format() const { return format_; }
    TOutputFile& File() { return file_; }
    bool Failed() const { return failed_; }

    // Runs fn, which calls into the library. The library's error callbacks
    // record what went wrong and come back here with Jump(); the failure is then
    // thrown from this frame, never through the library's. fn and everything it
    // calls must hold no objects with destructors when Jump() can happen.
    template <class Fn>
    void Guard(Fn&& fn) {
        guard_.Run(static_cast<Fn&&>(fn), [this] {
            failed_ = true;
            ThrowFailure();
        });
    }
    [[noreturn]] void Jump() { guard_.Jump(); }

    // Called from the callbacks; noexcept and allocation-free. A write failure
    // reported through the library keeps its own text.
    void NoteLibraryError(const char* text) noexcept;
    void NoteWriteError(int error) noexcept;

    // Fails outside Guard (checks of our own); marks the session failed.
    [[noreturn]] void Fail(const char* text);
    // Throws what stopped this write.
    [[noreturn]] void ThrowFailure() const;

private:
    enum class TKind { None, Library, File };

    TFormat format_;
    TOutputFile& file_;
    TLibraryGuard guard_;
    bool failed_ = false;
    TKind kind_ = TKind::None;
    int error_ = 0;
    char text_[256] = {};
};

// Takes the running write out of the state for an end operation: the state
// is idle afterwards. Holds null when no write is open; throws, after
// releasing everything, when the write stopped with an error.
struct TFinishingWrite {
    std::unique_ptr<TOutputFile> File;
    std::unique_ptr<TCodecSession> Codec;  // released before the file
};
TFinishingWrite TakeForEnd(TWriterState& state);

// The session of the running write for a rows operation; throws when there is
// none or it stopped with an error.
TCodecSession& SessionForRows(TWriterState& state, TCodecSession::TFormat format, const char* operation);

}  // namespace velorin
