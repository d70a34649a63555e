// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FastSize.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/Exception.h"
#include "imaging/FormatStr.h"
#include "imaging/Vbmi.h"

namespace velorin {

// The steps are kept in 64 bits: for sources below 32768 (nearest) or up to
// 65536 (bilinear) pixels they equal the 16.16 / 17.15 values of the 32-bit
// arithmetic exactly, and larger sources still resample instead of overflowing.

namespace {

void CheckPair(const TFastDIB& source, const TFastDIB& destination) {
    if (destination.Width() <= 0 || destination.RowCount <= 0 || destination.RowTable.empty())
        throw Exception(Format("Cannot resample into a %d x %d picture", {destination.Width(), destination.Height()}));
    if (source.Width() <= 0 || source.RowCount <= 0 || source.RowTable.empty())
        throw Exception(Format("Cannot resample a %d x %d picture", {source.Width(), source.Height()}));
    if (source.BitCount() != destination.BitCount())
        throw Exception(Format("Cannot resample %d-bit pixels into a %d-bit picture",
                               {int(source.BitCount()), int(destination.BitCount())}));
}

// Equal sizes: a plain copy of the pixel memory.
bool CopyIfSameSize(const TFastDIB& source, TFastDIB& destination) {
    if (source.Width() != destination.Width() || source.Height() != destination.Height()) return false;
    const size_t n = std::min(source.Info.bmiHeader.biSizeImage, destination.Info.bmiHeader.biSizeImage);
    std::memcpy(destination.PixelData, source.PixelData, n);
    return true;
}

template <int Bytes>
void NearestRows(const TFastDIB& source, TFastDIB& destination, const std::vector<size_t>& offsets, uint64_t ystep) {
    const int32_t dh = destination.RowCount;
    const size_t dw = offsets.size();
    uint64_t yacc = 0;
    for (int32_t y = 0; y < dh; ++y, yacc += ystep) {
        const uint8_t* src = source.RowTable[yacc >> 16];
        uint8_t* dst = destination.RowTable[y];
        for (size_t x = 0; x < dw; ++x, dst += Bytes) std::memcpy(dst, src + offsets[x], Bytes);
    }
}

#ifdef VELORIN_X86_DISPATCH
// GCC 12's intrinsic headers start some results from an "undefined" vector,
// which -Wmaybe-uninitialized reports falsely.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

inline void BilinearPixels24(const uint8_t* a, const uint8_t* b, uint8_t* out, const uint32_t* offsets,
                             const uint32_t* fxs, size_t count, uint32_t fy) {
    const uint32_t gy = 32768 - fy;
    for (size_t x = 0; x < count; ++x, out += 3) {
        const uint8_t* p = a + offsets[x];
        const uint8_t* q = b + offsets[x];
        const uint32_t w01 = (fxs[x] * gy) >> 15, w00 = gy - w01;
        const uint32_t w11 = (fxs[x] * fy) >> 15, w10 = fy - w11;
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<uint8_t>((p[c] * w00 + p[3 + c] * w01 + q[c] * w10 + q[3 + c] * w11) >> 15);
    }
}

// Sixteen destination pixels at a time with the same integer arithmetic.
// When their source pixels lie within 64 bytes (scales down to about 1:1.2),
// one masked load per source row brings them in, and a byte permute puts each
// pixel's left and right channel value into the two 16-bit halves of a lane,
// ready for a multiply-add with the two weights. Every weight but w00 stays
// below 32768 and fits a signed 16-bit lane; w00 (at least 1) enters as
// w00 - 1 with the left value added once more. The sums are exact. Wider
// spans go through the scalar formula. Returns the number of pixels done.
VELORIN_VBMI size_t BilinearRow24Avx512(const uint8_t* a, const uint8_t* b, uint8_t* out, const uint32_t* offsets,
                                        const uint32_t* fxs, size_t dw, uint32_t fy) {
    const __m512i gy = _mm512_set1_epi32(static_cast<int>(32768 - fy));
    const __m512i fyv = _mm512_set1_epi32(static_cast<int>(fy));
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i lowByte = _mm512_set1_epi32(0xFF);
    const __mmask64 pairBytes = 0x5555555555555555ull;  // bytes 0 and 2 of every lane
    // Byte j of the 48 output bytes is byte j % 3 of dword j / 3.
    alignas(64) uint8_t packIndex[64];
    for (int j = 0; j < 64; ++j) packIndex[j] = static_cast<uint8_t>(j < 48 ? (j / 3) * 4 + j % 3 : 0);
    const __m512i pack = _mm512_load_si512(packIndex);
    const __mmask64 store48 = (__mmask64{1} << 48) - 1;
    size_t x = 0;
    for (; x + 16 <= dw; x += 16, out += 48) {
        const uint32_t base = offsets[x];
        const uint32_t span = offsets[x + 15] - base + 6;
        if (span > 64) {
            BilinearPixels24(a, b, out, offsets + x, fxs + x, 16, fy);
            continue;
        }
        const __mmask64 window = span == 64 ? ~__mmask64{0} : (__mmask64{1} << span) - 1;
        const __m512i rel =
            _mm512_sub_epi32(_mm512_loadu_si512(offsets + x), _mm512_set1_epi32(static_cast<int>(base)));
        // Lane k: byte 0 indexes channel c of the left pixel, byte 2 the right one.
        const __m512i pairIndex =
            _mm512_or_si512(rel, _mm512_slli_epi32(_mm512_add_epi32(rel, _mm512_set1_epi32(3)), 16));
        const __m512i fx = _mm512_loadu_si512(fxs + x);
        const __m512i w01 = _mm512_srli_epi32(_mm512_mullo_epi32(fx, gy), 15);
        const __m512i w00 = _mm512_sub_epi32(gy, w01);
        const __m512i wa = _mm512_or_si512(_mm512_sub_epi32(w00, one), _mm512_slli_epi32(w01, 16));
        const __m512i rowA = _mm512_maskz_loadu_epi8(window, a + base);
        __m512i sum[3];
        for (int c = 0; c < 3; ++c) {
            const __m512i index = _mm512_add_epi32(pairIndex, _mm512_set1_epi32(c | (c << 16)));
            const __m512i pa = _mm512_maskz_permutexvar_epi8(pairBytes, index, rowA);
            sum[c] = _mm512_add_epi32(_mm512_madd_epi16(pa, wa), _mm512_and_si512(pa, lowByte));
        }
        if (fy != 0) {
            const __m512i w11 = _mm512_srli_epi32(_mm512_mullo_epi32(fx, fyv), 15);
            const __m512i w10 = _mm512_sub_epi32(fyv, w11);
            const __m512i wb = _mm512_or_si512(w10, _mm512_slli_epi32(w11, 16));
            const __m512i rowB = _mm512_maskz_loadu_epi8(window, b + base);
            for (int c = 0; c < 3; ++c) {
                const __m512i index = _mm512_add_epi32(pairIndex, _mm512_set1_epi32(c | (c << 16)));
                const __m512i pb = _mm512_maskz_permutexvar_epi8(pairBytes, index, rowB);
                sum[c] = _mm512_add_epi32(sum[c], _mm512_madd_epi16(pb, wb));
            }
        }
        const __m512i bgr = _mm512_or_si512(_mm512_srli_epi32(sum[0], 15),
                                            _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(sum[1], 15), 8),
                                                            _mm512_slli_epi32(_mm512_srli_epi32(sum[2], 15), 16)));
        _mm512_mask_storeu_epi8(out, store48, _mm512_permutexvar_epi8(pack, bgr));
    }
    return x;
}

#pragma GCC diagnostic pop
#endif

// One destination row: 8 bits (one channel), 24 bits, or 32 bits (three
// channels, the fourth byte untouched).
template <int Bytes, int Channels>
void BilinearRowGeneric(const uint8_t* a, const uint8_t* b, uint8_t* out, const uint32_t* offsets, const uint32_t* fxs,
                        size_t dw, uint32_t fy) {
    const uint32_t gy = 32768 - fy;
    for (size_t x = 0; x < dw; ++x, out += Bytes) {
        const uint32_t o = offsets[x];
        const uint8_t* p = a + o;
        const uint8_t* q = b + o;
        const uint32_t fx = fxs[x];
        const uint32_t w01 = (fx * gy) >> 15;
        const uint32_t w00 = gy - w01;
        const uint32_t w11 = (fx * fy) >> 15;
        const uint32_t w10 = fy - w11;
        for (int c = 0; c < Channels; ++c)
            out[c] = static_cast<uint8_t>((p[c] * w00 + p[Bytes + c] * w01 + q[c] * w10 + q[Bytes + c] * w11) >> 15);
    }
}

// One destination row of 3-byte pixels. When the row falls exactly on a
// source row (fy = 0) the lower neighbours have weight 0 and are skipped.
void BilinearRow24(const uint8_t* a, const uint8_t* b, uint8_t* out, const uint32_t* offsets, const uint32_t* fxs,
                   size_t dw, uint32_t fy, bool vector) {
#ifdef VELORIN_X86_DISPATCH
    if (vector) {
        const size_t done = BilinearRow24Avx512(a, b, out, offsets, fxs, dw, fy);
        out += 3 * done;
        offsets += done;
        fxs += done;
        dw -= done;
    }
#else
    (void)vector;
#endif
    const uint32_t gy = 32768 - fy;
    if (fy == 0) {
        for (size_t x = 0; x < dw; ++x, out += 3) {
            const uint8_t* p = a + offsets[x];
            const uint32_t w01 = (fxs[x] * gy) >> 15;
            const uint32_t w00 = gy - w01;
            out[0] = static_cast<uint8_t>((p[0] * w00 + p[3] * w01) >> 15);
            out[1] = static_cast<uint8_t>((p[1] * w00 + p[4] * w01) >> 15);
            out[2] = static_cast<uint8_t>((p[2] * w00 + p[5] * w01) >> 15);
        }
        return;
    }
    BilinearRowGeneric<3, 3>(a, b, out, offsets, fxs, dw, fy);
}

}  // namespace

void ResizeNearest(const TFastDIB& source, TFastDIB& destination) {
    CheckPair(source, destination);
    if (CopyIfSameSize(source, destination)) return;

    const int64_t sw = source.Width(), sh = source.RowCount;
    const int64_t dw = destination.Width(), dh = destination.RowCount;
    const uint16_t bits = source.BitCount();

    if (bits == 1) {
        const double rx = static_cast<double>(sw) / static_cast<double>(dw);
        const double ry = static_cast<double>(sh) / static_cast<double>(dh);
        for (int32_t y = 0; y < dh; ++y) {
            const int32_t sy = static_cast<int32_t>(y * ry);
            for (int32_t x = 0; x < dw; ++x)
                destination.SetIndex(y, x, source.GetIndex(sy, static_cast<int32_t>(x * rx)));
        }
        return;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return;

    const uint64_t xstep = static_cast<uint64_t>((sw << 16) / dw);
    const uint64_t ystep = static_cast<uint64_t>((sh << 16) / dh);
    const size_t bytes = bits / 8;
    std::vector<size_t> offsets(static_cast<size_t>(dw));
    uint64_t xacc = 0;
    for (auto& o : offsets) {
        o = static_cast<size_t>(xacc >> 16) * bytes;
        xacc += xstep;
    }
    switch (bits) {
    case 8: NearestRows<1>(source, destination, offsets, ystep); break;
    case 16: NearestRows<2>(source, destination, offsets, ystep); break;
    case 24: NearestRows<3>(source, destination, offsets, ystep); break;
    case 32: NearestRows<4>(source, destination, offsets, ystep); break;
    }
}

void ResizeBilinear(const TFastDIB& source, TFastDIB& destination) {
    CheckPair(source, destination);
    // A one-pixel-wide source has no right-hand neighbour.
    if (source.Width() == 1) {
        ResizeNearest(source, destination);
        return;
    }
    if (CopyIfSameSize(source, destination)) return;

    const uint16_t bits = source.BitCount();
    if (bits != 8 && bits != 24 && bits != 32) return;

    const int64_t sw = source.Width(), sh = source.RowCount;
    const int64_t dw = destination.Width(), dh = destination.RowCount;
    const uint64_t xstep = static_cast<uint64_t>(((sw - 1) << 15) / dw);
    const uint64_t ystep = static_cast<uint64_t>(((sh - 1) << 15) / dh);
    const uint32_t bytes = bits / 8;

    // Column positions once per call; a byte offset fits 32 bits because a
    // row never exceeds the 4 GiB image limit.
    std::vector<uint32_t> offsets(static_cast<size_t>(dw)), fxs(static_cast<size_t>(dw));
    uint64_t xacc = 0;
    for (size_t x = 0; x < offsets.size(); ++x, xacc += xstep) {
        offsets[x] = static_cast<uint32_t>((xacc >> 15) * bytes);
        fxs[x] = static_cast<uint32_t>(xacc & 0x7FFF);
    }

    // The vector rows pay off where sixteen pixels draw on one 64-byte window.
    bool vector = false;
#ifdef VELORIN_X86_DISPATCH
    vector = bits == 24 && vbmi::Available() && dw >= 16 && offsets[15] - offsets[0] + 6 <= 64;
#endif

    uint64_t yacc = 0;
    for (int32_t y = 0; y < dh; ++y, yacc += ystep) {
        const size_t iy = static_cast<size_t>(yacc >> 15);
        const uint32_t fy = static_cast<uint32_t>(yacc & 0x7FFF);
        const uint8_t* a = source.RowTable[iy];
        const uint8_t* b = sh == 1 ? a : source.RowTable[iy + 1];
        uint8_t* out = destination.RowTable[y];
        switch (bits) {
        case 24: BilinearRow24(a, b, out, offsets.data(), fxs.data(), offsets.size(), fy, vector); break;
        case 32: BilinearRowGeneric<4, 3>(a, b, out, offsets.data(), fxs.data(), offsets.size(), fy); break;
        case 8: BilinearRowGeneric<1, 1>(a, b, out, offsets.data(), fxs.data(), offsets.size(), fy); break;
        }
    }
}

void ResizeInPlace(TFastDIB& dib, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) throw Exception(Format("Cannot resize a picture to %d x %d", {width, height}));
    const uint8_t bits = static_cast<uint8_t>(dib.BitCount());
    TFastDIB temporary;
    if (bits == 4 || bits == 8) {
        // Keep the colours: the indices are carried over as they are.
        std::memcpy(temporary.Palette, dib.Palette, sizeof(dib.Info.bmiColors));
    }
    if ((bits == 16 || bits == 32) && dib.Info.bmiHeader.biCompression == BI_BITFIELDS)
        temporary.SetSizeEx(width, height, bits, dib.RedBits, dib.GreenBits, dib.BlueBits);
    else
        temporary.SetSize(width, height, bits);
    if (bits == 1) {
        temporary.Palette[0] = TRGBQuad{0, 0, 0, 0};
        temporary.Palette[1] = TRGBQuad{255, 255, 255, 0};
        temporary.UpdateColorTable();
        ResizeNearest(dib, temporary);
    } else {
        ResizeBilinear(dib, temporary);
    }
    dib.CopyFrom(temporary);
}

}  // namespace velorin
