// SPDX-License-Identifier: GPL-2.0-or-later
#include "AllocProbe.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// GCC marks AddressSanitizer builds with this macro and Clang reports it through __has_feature. In
// those builds the sanitizer owns malloc, so counting goes through its hooks.
#define VELORIN_HOOKED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORIN_HOOKED_HEAP 1
#endif
#endif

namespace {

// When armed is off, every counter is left alone. live is the bytes held since arming and can fall
// below zero when earlier blocks are freed. peak only ever rises from zero.
std::atomic<bool> armed{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
std::atomic<uint64_t> largest{0};

void Requested(uint64_t bytes) {
    if (!armed.load(std::memory_order_relaxed)) return;
    // On failure compare_exchange_weak reloads big with the current value. The loop ends once this
    // request is stored or a larger one is already there.
    uint64_t big = largest.load();
    while (bytes > big && !largest.compare_exchange_weak(big, bytes)) {}
}

void Took(uint64_t bytes) {
    if (!armed.load(std::memory_order_relaxed)) return;
    // fetch_add returns the old total, so the bytes are added again to get the new one.
    const int64_t now = live.fetch_add(static_cast<int64_t>(bytes)) + static_cast<int64_t>(bytes);
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
}

void Gave(uint64_t bytes) {
    if (armed.load(std::memory_order_relaxed)) live.fetch_sub(static_cast<int64_t>(bytes));
}

}  // namespace

#ifdef VELORIN_HOOKED_HEAP

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {
// The sanitizer passes the requested size, which counts as both the request and the bytes held.
// FreeHook asks the sanitizer for the block's size, so the two sides match.
void MallocHook(const volatile void*, size_t size) {
    Requested(size);
    Took(size);
}
void FreeHook(const volatile void* p) {
    if (p) Gave(__sanitizer_get_allocated_size(p));
}
// Installed by a static initializer when the program starts.
[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
}  // namespace

#else

// glibc lets a program replace malloc; these forward to glibc's own.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) noexcept {
    Requested(size);
    // Held bytes are counted by usable size, the same measure free subtracts, so a malloc and its
    // free cancel out. A failed call still records its request.
    void* p = __libc_malloc(size);
    if (p) Took(malloc_usable_size(p));
    return p;
}
void* calloc(size_t count, size_t size) noexcept {
    size_t total;
    // An overflowing count × size is recorded as SIZE_MAX, the largest possible request.
    Requested(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
    void* p = __libc_calloc(count, size);
    if (p) Took(malloc_usable_size(p));
    return p;
}
void* realloc(void* old, size_t size) noexcept {
    Requested(size);
    // The old block's size is read before the call, because a successful realloc may free it. On
    // failure nothing changes.
    const size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    if (p) {
        Gave(before);
        Took(malloc_usable_size(p));
    }
    return p;
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    Requested(size);
    void* p = __libc_memalign(alignment, size);
    // On failure the error code is returned and the out pointer is left untouched.
    if (!p) return ENOMEM;
    Took(malloc_usable_size(p));
    *out = p;
    return 0;
}
void free(void* p) noexcept {
    // A null pointer still goes to glibc's free but changes no count.
    if (p) Gave(malloc_usable_size(p));
    __libc_free(p);
}
}

#endif

namespace velorin::hardening {

// The counters are reset before arming, so no allocation is counted against old values.
TAllocProbe::TAllocProbe() {
    live = 0;
    peak = 0;
    largest = 0;
    armed = true;
}

// Only disarms, so PeakBytes and LargestBytes still report the finished run.
TAllocProbe::~TAllocProbe() { armed = false; }

// Clamps at zero before converting to unsigned.
uint64_t TAllocProbe::PeakBytes() const { return static_cast<uint64_t>(std::max<int64_t>(peak.load(), 0)); }
uint64_t TAllocProbe::LargestBytes() const { return largest.load(); }

}  // namespace velorin::hardening
