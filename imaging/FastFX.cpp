// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FastFX.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/Vbmi.h"

namespace velorin {

namespace {

// Shifts that give 0 instead of undefined behaviour when a broken channel
// layout asks for 32 bits or more.
inline uint32_t Shr(uint32_t v, unsigned s) { return s < 32 ? v >> s : 0; }
inline uint32_t Shl(uint32_t v, unsigned s) { return s < 32 ? v << s : 0; }

// x mod 256 in the range 0..255.
inline uint8_t Mod256(int64_t x) { return static_cast<uint8_t>(((x % 256) + 256) % 256); }

// Each byte of p[0..n) is replaced by t[byte]. Eight bytes at a time go through one 64-bit word,
// loaded and stored with memcpy so p needs no alignment. The last n % 8 bytes are mapped one by
// one.
inline void MapBytes(uint8_t* p, size_t n, const uint8_t* t) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        uint64_t o = 0;
        // On the little-endian layout the header requires, byte b of the word is p[i + b], so each
        // mapped byte goes back to the position it came from.
        for (unsigned b = 0; b < 8; ++b) o |= static_cast<uint64_t>(t[(v >> (8 * b)) & 0xFF]) << (8 * b);
        std::memcpy(p + i, &o, 8);
    }
    for (; i < n; ++i) p[i] = t[p[i]];
}

// One row of 3-byte pixels, blue, green, red. Eight pixels (three 64-bit
// words) at a time: one load, eight lookups and one store per word.
void MapRow24(uint8_t* p, size_t pixels, const uint8_t* blue, const uint8_t* green, const uint8_t* red) {
    const uint8_t* const t[3] = {blue, green, red};
    const size_t n = pixels * 3;
    size_t i = 0;
    for (; i + 24 <= n; i += 24) {
        uint64_t w[3];
        std::memcpy(w, p + i, 24);
        for (unsigned j = 0; j < 3; ++j) {
            const uint64_t v = w[j];
            uint64_t o = 0;
            for (unsigned b = 0; b < 8; ++b)
                o |= static_cast<uint64_t>(t[(j * 8 + b) % 3][(v >> (8 * b)) & 0xFF]) << (8 * b);
            w[j] = o;
        }
        std::memcpy(p + i, w, 24);
    }
    // n is a multiple of 3, so this tail only ever meets whole pixels.
    for (; i < n; i += 3) {
        p[i] = blue[p[i]];
        p[i + 1] = green[p[i + 1]];
        p[i + 2] = red[p[i + 2]];
    }
}

#ifdef VELORIN_X86_DISPATCH
// Maps the leading multiple of 192 bytes (three channel phases) of a row of
// 3-byte pixels; returns the number of bytes done.
VELORIN_VBMI size_t MapRow24Vbmi(uint8_t* p, size_t n, const uint8_t* blue, const uint8_t* green, const uint8_t* red) {
    // One 192-byte step is 64 pixels in three 64-byte vectors. Since 64 % 3 = 1, the channel at a
    // vector's first byte changes with k, and the masks for k choose which bytes take the green
    // and red lookups.
    const vbmi::Table b = vbmi::LoadTable(blue), g = vbmi::LoadTable(green), r = vbmi::LoadTable(red);
    size_t i = 0;
    for (; i + 192 <= n; i += 192) {
        for (unsigned k = 0; k < 3; ++k) {
            uint8_t* q = p + i + 64 * k;
            const __m512i v = _mm512_loadu_si512(q);
            __m512i out = _mm512_mask_blend_epi8(vbmi::kGreenChunks[k], vbmi::Lookup(b, v), vbmi::Lookup(g, v));
            out = _mm512_mask_blend_epi8(vbmi::kRedChunks[k], out, vbmi::Lookup(r, v));
            _mm512_storeu_si512(q, out);
        }
    }
    return i;
}

// Only whole 64-byte blocks are mapped here; the returned count tells the caller where MapBytes
// must go on.
VELORIN_VBMI size_t MapBytesVbmi(uint8_t* p, size_t n, const uint8_t* table) {
    const vbmi::Table t = vbmi::LoadTable(table);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(p + i, vbmi::Lookup(t, _mm512_loadu_si512(p + i)));
    return i;
}

#endif

}  // namespace

// Writes a straight line from (si, sv) to (ei, ev) into entries si..ei, in 16.16 fixed point with
// truncation. For example, with sv 0, ei 255 and ev 128, step = 128*65536/255 = 32896, and entry
// 255 = (255*32896) >> 16 = 127. If si equals ei, or ei is below si, nothing is written.
void FillRamp(TToneTable& table, uint8_t si, uint8_t sv, uint8_t ei, uint8_t ev) {
    const int32_t n = static_cast<int32_t>(ei) - static_cast<int32_t>(si);
    if (n == 0) return;
    const int32_t step = ((static_cast<int32_t>(ev) - static_cast<int32_t>(sv)) * 65536) / n;
    if (n < 0) return;
    const int32_t start = static_cast<int32_t>(sv) * 65536;
    for (int32_t k = 0; k <= n; ++k) table[si + k] = static_cast<uint8_t>((start + k * step) >> 16);
}

// A negative amount squeezes the output toward mid-grey: with -50, input 0 maps to 50 and 255 maps
// to 205. A positive amount of 64 sets entries 0..63 to 0, ramps 64..191 from 0 to 255, and sets
// 192..255 to 255.
void ContrastTable(int32_t amount, TToneTable& table) {
    if (amount < 0) {
        FillRamp(table, 0, Mod256(-static_cast<int64_t>(amount)), 255, Mod256(static_cast<int64_t>(amount) + 255));
        return;
    }
    if (amount > 255) amount = 255;
    for (int32_t i = 0; i < amount; ++i) table[i] = 0;
    FillRamp(table, static_cast<uint8_t>(amount), 0, static_cast<uint8_t>(255 - amount), 255);
    for (int32_t i = 256 - amount; i <= 255; ++i) table[i] = 255;
}

// Negative amounts lower the top of the ramp (-55 maps 255 to 200). Positive amounts raise its
// foot (100 maps 0 to 100).
void LightnessTable(int32_t amount, TToneTable& table) {
    if (amount < 0) {
        FillRamp(table, 0, 0, 255, Mod256(static_cast<int64_t>(amount) + 255));
        return;
    }
    if (amount > 255) amount = 255;
    FillRamp(table, 0, static_cast<uint8_t>(amount), 255, 255);
}

// Each entry is i + amount, clamped to 0..255.
void BrightnessTable(int32_t amount, TToneTable& table) {
    if (amount < -255) amount = -255;
    if (amount > 255) amount = 255;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t v = i + amount;
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// Entry i is 255 * (i/255)^(1/gamma). With gamma 2, i = 64 gives 255 * 0.501 = 127.75, which
// rounds to 128. A gamma of zero or less, or NaN, leaves the table untouched. Entry 0 is set
// directly so that log(0) is never taken.
void GammaTable(TToneTable& table, double gamma) {
    if (!(gamma > 0)) return;  // also NaN
    const long double g = gamma;
    table[0] = 0;
    for (int i = 1; i < 256; ++i) {
        const long double v = 255.0L * std::exp(std::log(static_cast<long double>(i) / 255.0L) / g);
        // The default rounding mode: to nearest, ties to even.
        long double r = std::nearbyint(v);
        if (r < 0) r = 0;
        if (r > 255) r = 255;
        table[i] = static_cast<uint8_t>(r);
    }
}

// Builds out[i] = last[...second[first[i]]]. An empty list leaves result unchanged.
void ChainTables(std::initializer_list<const TToneTable*> list, TToneTable& result) {
    if (list.size() == 0) return;
    // Read the whole list first: result may be one of its tables.
    std::vector<std::array<uint8_t, 256>> copies;
    copies.reserve(list.size());
    for (const TToneTable* t : list) {
        std::array<uint8_t, 256> c;
        std::memcpy(c.data(), *t, 256);
        copies.push_back(c);
    }
    uint8_t out[256];
    std::memcpy(out, copies[0].data(), 256);
    for (size_t k = 1; k < copies.size(); ++k)
        for (int i = 0; i < 256; ++i) out[i] = copies[k][out[i]];
    std::memcpy(result, out, 256);
}

void ApplyTables(TFastDIB& dib, const TToneTable& red, const TToneTable& green, const TToneTable& blue) {
    const uint16_t bits = dib.BitCount();
    // Without pixel memory only the palette formats can proceed, because they change nothing but
    // Palette.
    if (!dib.PixelData && bits != 1 && bits != 4 && bits != 8) return;
    switch (bits) {
    case 24: {
        const size_t width = static_cast<size_t>(dib.Width());
        uint8_t* p = dib.PixelData;
        // When one table serves all three channels, the row is mapped byte by byte with no regard
        // to channel.
        const bool same = (&red == &green && &green == &blue);
        for (int32_t y = 0; y < dib.RowCount; ++y) {
            size_t done = 0;
#ifdef VELORIN_X86_DISPATCH
            if (vbmi::Available())
                done = same ? MapBytesVbmi(p, width * 3, red) : MapRow24Vbmi(p, width * 3, blue, green, red);
#endif
            if (same)
                MapBytes(p + done, width * 3 - done, red);
            else
                MapRow24(p + done, width - done / 3, blue, green, red);
            p += width * 3 + static_cast<size_t>(dib.RowPadding);
        }
        return;
    }
    case 32: {
        // The 32-bit case walks RowCount * Width pixels as one run with no padding step. The
        // fourth byte of each pixel is left as it is.
        const size_t count = static_cast<size_t>(dib.RowCount) * static_cast<size_t>(dib.Width());
        uint8_t* p = dib.PixelData;
        for (size_t i = 0; i < count; ++i, p += 4) {
            p[0] = blue[p[0]];
            p[1] = green[p[1]];
            p[2] = red[p[2]];
        }
        return;
    }
    case 16: {
        // The whole word table once, then one lookup per pixel.
        std::vector<uint16_t> words(65536);
        for (uint32_t w = 0; w < 65536; ++w) {
            // A channel is widened to 8 bits by shifting left by its loss; the cast to uint8_t
            // drops the bits of higher channels. For example, with red at shift 10 and loss 3,
            // word 0x7C00 gives ri = 31 << 3 = 248. After the lookup, each value is narrowed and
            // shifted back into place.
            const uint8_t ri = static_cast<uint8_t>(Shl(Shr(w, dib.RedShift), dib.RedLoss));
            const uint8_t gi = static_cast<uint8_t>(Shl(Shr(w, dib.GreenShift), dib.GreenLoss));
            const uint8_t bi = static_cast<uint8_t>(Shl(w, dib.BlueLoss));
            words[w] =
                static_cast<uint16_t>(Shl(Shr(red[ri], dib.RedLoss), dib.RedShift) |
                                      Shl(Shr(green[gi], dib.GreenLoss), dib.GreenShift) | Shr(blue[bi], dib.BlueLoss));
        }
        const size_t width = static_cast<size_t>(dib.Width());
        uint8_t* p = dib.PixelData;
        for (int32_t y = 0; y < dib.RowCount; ++y) {
            for (size_t x = 0; x < width; ++x, p += 2) {
                uint16_t w;
                std::memcpy(&w, p, 2);
                w = words[w];
                std::memcpy(p, &w, 2);
            }
            p += dib.RowPadding;
        }
        return;
    }
    case 1:
    case 4:
    case 8: {
        // This gives 2, 16 or 256 palette entries. The pixel indices stay as they are; only the
        // colours change.
        const int n = 1 << bits;
        for (int i = 0; i < n; ++i) {
            TRGBQuad& q = dib.Palette[i];
            q.rgbBlue = blue[q.rgbBlue];
            q.rgbGreen = green[q.rgbGreen];
            q.rgbRed = red[q.rgbRed];
        }
        // The changed palette is handed on to the drawing context, which is skipped if no context
        // has been made yet.
        if (dib.DeviceContext) dib.UpdateColorTable();
        return;
    }
    default: return;
    }
}

}  // namespace velorin
