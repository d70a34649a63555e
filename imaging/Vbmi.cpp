// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/Vbmi.h"

namespace velorin {

#ifdef VELORIN_X86_DISPATCH
// The three processor features are tested once, on the first call; the static then returns that
// result for the rest of the process.
bool vbmi::Available() {
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has;
}
#endif

}  // namespace velorin
