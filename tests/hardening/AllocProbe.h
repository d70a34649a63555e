// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Watches the heap while a piece of code runs: the most memory it held at
// once and its largest single request. Counts every allocation of the
// process (C++ and the C libraries), through the sanitizer's hooks in a
// sanitizer build and by wrapping the C allocator otherwise.
#include <cstddef>
#include <cstdint>

namespace velorin::hardening {

class TAllocProbe {
public:
    TAllocProbe();   // starts counting from zero
    ~TAllocProbe();  // stops
    TAllocProbe(const TAllocProbe&) = delete;
    TAllocProbe& operator=(const TAllocProbe&) = delete;

    uint64_t PeakBytes() const;     // most bytes held at once above the start
    uint64_t LargestBytes() const;  // the largest single request
};

}  // namespace velorin::hardening
