// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// AVX-512 VBMI building blocks for the byte loops that pick them at run time
// (VELORIN_X86_DISPATCH is defined where they exist). A build with
// VELORIN_PLAIN_KERNELS leaves them out, so that the plain loops can be tested
// on a processor that would pick the vector ones.
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(VELORIN_PLAIN_KERNELS)
#include <immintrin.h>
#define VELORIN_X86_DISPATCH 1
#define VELORIN_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace velorin::vbmi {

// Whether this processor runs VELORIN_VBMI code.
bool Available();

// A 256-entry byte table as four 64-byte registers: bit 6 of an index picks
// within a pair, bit 7 picks the pair.
struct Table {
    __m512i t0, t1, t2, t3;
};

VELORIN_VBMI inline Table LoadTable(const uint8_t* t) {
    return {_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
            _mm512_loadu_si512(t + 192)};
}

// 64 lookups at once.
VELORIN_VBMI inline __m512i Lookup(const Table& t, __m512i index) {
    const __m512i lo = _mm512_permutex2var_epi8(t.t0, index, t.t1);
    const __m512i hi = _mm512_permutex2var_epi8(t.t2, index, t.t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), lo, hi);
}

// The sum of the eight 64-bit lanes (GCC 12's own reduction reads an
// "uninitialised" vector under -Werror).
VELORIN_VBMI inline int64_t SumLanes64(__m512i v) {
    alignas(64) int64_t lanes[8];
    _mm512_store_si512(lanes, v);
    int64_t sum = 0;
    for (int64_t lane : lanes) sum += lane;
    return sum;
}

// Bit i set where byte i of a run of 3-byte pixels starting `offset` bytes
// into it is channel `channel` (0 blue, 1 green, 2 red).
constexpr uint64_t ChannelMask(unsigned offset, unsigned channel) {
    uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i)
        if ((offset + i) % 3 == channel) m |= uint64_t{1} << i;
    return m;
}

// Green and red bytes of the three 64-byte chunks of a 192-byte run of
// pixels (64 pixels; blue is the rest).
inline constexpr uint64_t kGreenChunks[3] = {ChannelMask(0, 1), ChannelMask(64, 1), ChannelMask(128, 1)};
inline constexpr uint64_t kRedChunks[3] = {ChannelMask(0, 2), ChannelMask(64, 2), ChannelMask(128, 2)};

}  // namespace velorin::vbmi
#endif
