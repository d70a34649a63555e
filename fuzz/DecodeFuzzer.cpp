// SPDX-License-Identifier: GPL-2.0-or-later
// One decoder, chosen at build time by VELORIN_FUZZ_EXT, fed from memory.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velorin::fuzz::DecodeBytes(VELORIN_FUZZ_EXT, {data, size});
    return 0;
}
