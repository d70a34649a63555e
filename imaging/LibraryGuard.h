// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The way back from a C library's error callback (libpng, libjpeg): the
// callback notes the text and jumps back to the guard, which throws it from
// its own frame, never through the library's.
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <string>

namespace velorin {

class TLibraryGuard {
public:
    TLibraryGuard() = default;
    TLibraryGuard(const TLibraryGuard&) = delete;
    TLibraryGuard& operator=(const TLibraryGuard&) = delete;

    // Runs fn, which calls into the library; a jump back throws E with the
    // noted text. fn and everything it calls must hold no object with a
    // destructor wherever the library can jump (exceptions of our own may
    // leave fn as usual).
    template <class E, class Fn>
    void Run(Fn&& fn) {
        Run(static_cast<Fn&&>(fn), [this] { throw E(std::string(text_)); });
    }
    // The same with a failure of the caller's making: onJump must throw.
    template <class Fn, class OnJump>
    void Run(Fn&& fn, OnJump&& onJump) {
        if (setjmp(jump_) != 0) {
            onJump();
            __builtin_unreachable();
        }
        fn();
    }

    // For the callbacks: noexcept and allocation-free.
    void Note(const char* text) noexcept {
        std::strncpy(text_, text ? text : "", sizeof(text_) - 1);
        text_[sizeof(text_) - 1] = '\0';
    }
    [[noreturn]] void Jump() noexcept { std::longjmp(jump_, 1); }
    [[noreturn]] void Fail(const char* text) noexcept {
        Note(text);
        Jump();
    }
    char* Text() noexcept { return text_; }
    static constexpr size_t TextSize = 256;

private:
    std::jmp_buf jump_{};
    char text_[TextSize] = {};
};

}  // namespace velorin
