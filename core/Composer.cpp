// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/Composer.h"

#include <algorithm>

#include "core/Generator.h"
#include "imaging/DrawContext.h"
#include "imaging/FastFX.h"
#include "imaging/Vbmi.h"

namespace velorin {
// Luminance -------------------------------------------------------------------

uint8_t LuminanceExtended(uint8_t b2, uint8_t b1, uint8_t b0) {
    const long double sum = ((static_cast<long double>(b2) * 0.11L) + (static_cast<long double>(b1) * 0.59L)) +
                            (static_cast<long double>(b0) * 0.3L);
    return static_cast<uint8_t>(static_cast<int>(sum));
}

namespace {

// A number in extended precision (a 64-bit significand, rounded to nearest,
// ties to even), worked out in integers: WebAssembly's long double is wider
// than the processor's extended format, and would truncate some whole sums
// the other way.
struct TExtended {
    unsigned __int128 m = 0;  // value m * 2^e, m < 2^64
    int e = 0;
};

TExtended Rounded(unsigned __int128 m, int e) {
    int bits = 0;
    for (unsigned __int128 v = m; v; v >>= 1) ++bits;
    while (bits > 64) {
        const int shift = bits - 64;
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        const unsigned __int128 rest = m & ((half << 1) - 1);
        m >>= shift;
        e += shift;
        if (rest > half || (rest == half && (m & 1))) ++m;
        bits = (m >> 64) ? 65 : 64;  // a carry out of the top bit needs one more step
    }
    return {m, e};
}

// num / den in extended precision.
TExtended Fraction(unsigned num, unsigned den) {
    int e = 0;
    unsigned __int128 scaled = num;
    while ((scaled << 1) / den < (static_cast<unsigned __int128>(1) << 64)) scaled <<= 1, --e;
    // Two more bits and a sticky one decide the rounding.
    const unsigned __int128 wide = (scaled << 2) / den;
    const bool sticky = (scaled << 2) % den != 0;
    return Rounded((wide << 1) | (sticky ? 1 : 0), e - 3);
}

TExtended Times(const TExtended& x, unsigned k) { return k == 0 ? TExtended{} : Rounded(x.m * k, x.e); }

TExtended Plus(const TExtended& x, const TExtended& y) {
    if (x.m == 0) return y;
    if (y.m == 0) return x;
    const int e = std::min(x.e, y.e);  // the operands differ by a few bits of magnitude only
    return Rounded((x.m << (x.e - e)) + (y.m << (y.e - e)), e);
}

bool Below(const TExtended& x, unsigned q) {
    if (x.e >= 0) return (x.m << x.e) < q;
    return x.m < (static_cast<unsigned __int128>(q) << -x.e);
}

// Extended sum of a pixel whose exact luminance is the whole number q: it lies
// a hair above or below q, and truncates to q or q - 1 accordingly.
[[gnu::noinline]] uint8_t WholeLuminance(uint8_t b2, uint8_t b1, uint8_t b0, unsigned q) {
    static const TExtended k11 = Fraction(11, 100), k59 = Fraction(59, 100), k30 = Fraction(3, 10);
    const TExtended sum = Plus(Plus(Times(k11, b2), Times(k59, b1)), Times(k30, b0));
    return static_cast<uint8_t>(Below(sum, q) ? q - 1 : q);
}

// The exact value is s / 100. Unless it is a whole number its fraction is at
// least 0.01, far beyond the rounding error of the extended sum, so the
// truncation is s / 100; whole numbers (about 1 % of the pixels) take the
// extended path.
inline uint8_t FastLuminance(uint8_t b2, uint8_t b1, uint8_t b0) {
    const unsigned s = 11u * b2 + 59u * b1 + 30u * b0;
    const unsigned q = s / 100;
    if (__builtin_expect(q * 100 != s, 1)) return static_cast<uint8_t>(q);
    return WholeLuminance(b2, b1, b0, q);
}

}  // namespace

uint8_t Luminance(uint8_t b2, uint8_t b1, uint8_t b0) { return FastLuminance(b2, b1, b0); }

// Composer steps ----------------------------------------------------------------

int QualityLevel(int position) { return kQualityMax + kQualityMin - std::clamp(position, kQualityMin, kQualityMax); }

namespace {

struct TSums {
    int64_t l = 0, c0 = 0, c1 = 0, c2 = 0;
};

#ifdef VELORIN_X86_DISPATCH
// The sums of the leading multiple of 32 pixels of a row; returns the number
// of pixels done. Whole-number luminances get the scalar correction.
VELORIN_VBMI int32_t MeasureRowVbmi(const uint8_t* row, int32_t w, TSums& sums) {
    // Pixel i's blue and green bytes into word i, and its red byte alone.
    alignas(64) static constexpr auto kIndex = [] {
        struct {
            uint8_t blueGreen[64], red[64];
        } t{};
        for (int i = 0; i < 32; ++i) {
            t.blueGreen[2 * i] = static_cast<uint8_t>(3 * i);
            t.blueGreen[2 * i + 1] = static_cast<uint8_t>(3 * i + 1);
            t.red[2 * i] = static_cast<uint8_t>(3 * i + 2);
        }
        return t;
    }();
    const __m512i blueGreenIndex = _mm512_load_si512(kIndex.blueGreen);
    const __m512i redIndex = _mm512_load_si512(kIndex.red);
    constexpr __mmask64 kEven = 0x5555555555555555ull;
    const __m512i weights = _mm512_set1_epi16(static_cast<int16_t>(30 | (59 << 8)));  // blue 30, green 59
    const __m512i zero = _mm512_setzero_si512();
    __m512i luminance = zero, blue = zero, green = zero, red = zero;
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        const __m512i v0 = _mm512_loadu_si512(p);
        const __m512i v1 = _mm512_maskz_loadu_epi8(0xFFFFFFFFull, p + 64);
        const __m512i bg = _mm512_permutex2var_epi8(v0, blueGreenIndex, v1);
        const __m512i r = _mm512_maskz_permutex2var_epi8(kEven, v0, redIndex, v1);
        // 30 b0 + 59 b1 + 11 b2 <= 25500, and s / 100 = (s * 5243) >> 19 up to there.
        const __m512i s =
            _mm512_add_epi16(_mm512_maddubs_epi16(bg, weights), _mm512_mullo_epi16(r, _mm512_set1_epi16(11)));
        const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(s, _mm512_set1_epi16(5243)), 3);
        luminance = _mm512_add_epi64(luminance, _mm512_sad_epu8(q, zero));
        blue = _mm512_add_epi64(blue, _mm512_sad_epu8(_mm512_maskz_mov_epi8(kEven, bg), zero));
        green = _mm512_add_epi64(green, _mm512_sad_epu8(_mm512_maskz_mov_epi8(~kEven, bg), zero));
        red = _mm512_add_epi64(red, _mm512_sad_epu8(r, zero));
        for (__mmask32 whole = _mm512_cmpeq_epi16_mask(_mm512_mullo_epi16(q, _mm512_set1_epi16(100)), s); whole;
             whole &= whole - 1) {
            const uint8_t* px = p + 3 * __builtin_ctz(whole);
            const unsigned exact = (11u * px[2] + 59u * px[1] + 30u * px[0]) / 100;
            sums.l -= exact - WholeLuminance(px[2], px[1], px[0], exact);
        }
    }
    sums.l += vbmi::SumLanes64(luminance);
    sums.c0 += vbmi::SumLanes64(blue);
    sums.c1 += vbmi::SumLanes64(green);
    sums.c2 += vbmi::SumLanes64(red);
    return x;
}
#endif

}  // namespace

TVisibleStats MeasureVisible(const TFastDIB& visible) {
    // 1000 x 800 x 255 fits a 32-bit sum; 64 bits keep larger callers safe.
    TSums sums;
    const int32_t w = visible.Width(), h = visible.RowCount;
#ifdef VELORIN_X86_DISPATCH
    const bool vector = visible.BitCount() == 24 && vbmi::Available();
#endif
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* p = visible.RowTable[r];
        int32_t x = 0;
#ifdef VELORIN_X86_DISPATCH
        if (vector) {
            x = MeasureRowVbmi(p, w, sums);
            p += 3 * static_cast<size_t>(x);
        }
#endif
        for (; x < w; ++x, p += 3) {
            sums.l += FastLuminance(p[2], p[1], p[0]);
            sums.c0 += p[0];
            sums.c1 += p[1];
            sums.c2 += p[2];
        }
    }
    TVisibleStats st;
    const int64_t n = static_cast<int64_t>(w) * h;
    if (n == 0) return st;
    auto mean = [n](int64_t s) { return static_cast<int32_t>(std::min<int64_t>(s / n, 200)); };
    st.ML = mean(sums.l);
    st.M0 = mean(sums.c0);
    st.M1 = mean(sums.c1);
    st.M2 = mean(sums.c2);
    return st;
}

namespace {

// Gamma 1.0 costs 255 extended-precision powers; every run needs it twice.
const TToneTable& UnitGamma() {
    static const struct TUnit {
        TToneTable table{};
        TUnit() { GammaTable(table, 1.0); }
    } unit;
    return unit.table;
}

// The first chain: blue is lowered by 20 more than green and red.
void FirstChainTables(int quality, TToneTable& blue, TToneTable& greenRed) {
    TToneTable lightness{}, contrast{}, darker{}, same{};
    const TToneTable& gamma = UnitGamma();
    LightnessTable(2 * quality + 200, lightness);
    ContrastTable(0, contrast);
    BrightnessTable(-20, darker);
    BrightnessTable(0, same);
    ChainTables({&lightness, &contrast, &darker, &gamma}, blue);
    ChainTables({&lightness, &contrast, &same, &gamma}, greenRed);
}

void SecondChainTable(TToneTable& chain) {
    TToneTable lightness{}, contrast{}, same{};
    const TToneTable& gamma = UnitGamma();
    LightnessTable(-5, lightness);
    ContrastTable(-20, contrast);
    BrightnessTable(0, same);
    ChainTables({&lightness, &contrast, &same, &gamma}, chain);
}

// Every byte operation of the weave maps one byte to one byte.
void WeaveTables(const TVisibleStats& stats, bool colored, TToneTable& darken, TToneTable (&lift)[3]) {
    const int base = colored ? stats.ML / 2 + 40 : stats.ML / 2 + 60;
    const int channelMean[3] = {stats.M0, stats.M1, stats.M2};
    for (int v = 0; v < 256; ++v) {
        darken[v] = static_cast<uint8_t>(v >= 80 ? v - 80 : 0);
        for (int k = 0; k < 3; ++k)
            lift[k][v] = static_cast<uint8_t>((v + 56 + base + (colored ? channelMean[k] / 4 : 0)) & 0xFF);
    }
}

#ifdef VELORIN_X86_DISPATCH
// Bit i set where byte i of a 64-byte chunk `offset` bytes into a row belongs
// to a visible-carrying pixel, for rows whose first such column is `first`.
constexpr uint64_t VisibleMask(unsigned offset, unsigned first) {
    uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i)
        if ((offset + i) / 3 % 2 == first) m |= uint64_t{1} << i;
    return m;
}

// The coloured weave: visible-carrying bytes through `shown`, invisible-
// carrying ones through their channel's table. 192 bytes are 64 pixels, so
// the masks repeat every three chunks.
VELORIN_VBMI void WeaveVbmi(const TFastDIB& visible, const TFastDIB& invisible, const TToneTable& shownBytes,
                            const TToneTable (&channelBytes)[3], TFastDIB& result) {
    static constexpr __mmask64 kVisible[2][3] = {{VisibleMask(0, 0), VisibleMask(64, 0), VisibleMask(128, 0)},
                                                 {VisibleMask(0, 1), VisibleMask(64, 1), VisibleMask(128, 1)}};
    const vbmi::Table shown = vbmi::LoadTable(shownBytes);
    const vbmi::Table channel[3] = {vbmi::LoadTable(channelBytes[0]), vbmi::LoadTable(channelBytes[1]),
                                    vbmi::LoadTable(channelBytes[2])};
    const size_t n = 3 * static_cast<size_t>(result.Width());
    for (int32_t r = 0; r < result.RowCount; ++r) {
        const uint8_t* vp = visible.RowTable[r];
        const uint8_t* ip = invisible.RowTable[r];
        uint8_t* out = result.RowTable[r];
        const __mmask64* visibleMask = kVisible[FirstVisibleColumn(r)];
        unsigned phase = 0;
        for (size_t o = 0; o < n; o += 64, phase = phase == 2 ? 0 : phase + 1) {
            const __mmask64 valid = n - o >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - o)) - 1;
            const __mmask64 fromVisible = visibleMask[phase];
            const __m512i source = _mm512_mask_blend_epi8(fromVisible, _mm512_maskz_loadu_epi8(valid, ip + o),
                                                          _mm512_maskz_loadu_epi8(valid, vp + o));
            __m512i bytes = vbmi::Lookup(channel[0], source);
            bytes = _mm512_mask_blend_epi8(vbmi::kGreenChunks[phase], bytes, vbmi::Lookup(channel[1], source));
            bytes = _mm512_mask_blend_epi8(vbmi::kRedChunks[phase], bytes, vbmi::Lookup(channel[2], source));
            bytes = _mm512_mask_blend_epi8(fromVisible, bytes, vbmi::Lookup(shown, source));
            _mm512_mask_storeu_epi8(out + o, valid, bytes);
        }
    }
}
#endif

// The weave with byte tables around it: a visible-carrying pixel maps each
// byte through `shown`; an invisible-carrying one through `before` (per
// channel), then the grey value when asked, then `after` (per channel).
void WeaveKernel(const TFastDIB& visible, const TFastDIB& invisible, const TToneTable& shown,
                 const TToneTable (&before)[3], const TToneTable (&after)[3], bool greyscale, TFastDIB& result) {
    const int32_t w = visible.Width(), h = visible.Height();
    result.SetSize(w, h, 24);
#ifdef VELORIN_X86_DISPATCH
    if (!greyscale && vbmi::Available()) {
        TToneTable composed[3];
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v) composed[k][v] = after[k][before[k][v]];
        WeaveVbmi(visible, invisible, shown, composed, result);
        return;
    }
#endif
    auto visiblePixel = [&shown](const uint8_t* v, uint8_t* out) {
        out[0] = shown[v[0]];
        out[1] = shown[v[1]];
        out[2] = shown[v[2]];
    };
    auto invisiblePixel = [&before, &after, greyscale](const uint8_t* i, uint8_t* out) {
        const uint8_t b0 = before[0][i[0]], b1 = before[1][i[1]], b2 = before[2][i[2]];
        if (greyscale) {
            const uint8_t g = FastLuminance(b2, b1, b0);
            out[0] = after[0][g];
            out[1] = after[1][g];
            out[2] = after[2][g];
        } else {
            out[0] = after[0][b0];
            out[1] = after[1][b1];
            out[2] = after[2][b2];
        }
    };
    for (int32_t r = 0; r < result.RowCount; ++r) {
        const uint8_t* vp = visible.RowTable[r];
        const uint8_t* ip = invisible.RowTable[r];
        uint8_t* out = result.RowTable[r];
        int32_t x = 0;
        if (FirstVisibleColumn(r) == 0) {
            visiblePixel(vp, out);
            x = 1;
        }
        for (; x + 1 < w; x += 2) {
            const size_t o = 3 * static_cast<size_t>(x);
            invisiblePixel(ip + o, out + o);
            visiblePixel(vp + o + 3, out + o + 3);
        }
        if (x < w) invisiblePixel(ip + 3 * static_cast<size_t>(x), out + 3 * static_cast<size_t>(x));
    }
}

void IdentityTable(TToneTable& t) {
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(v);
}

}  // namespace

void ApplyFirstToneChain(TFastDIB& invisible, int quality) {
    TToneTable blue{}, greenRed{};
    FirstChainTables(quality, blue, greenRed);
    ApplyTables(invisible, greenRed, greenRed, blue);
}

void Weave(const TFastDIB& visible, const TFastDIB& invisible, const TVisibleStats& stats, bool greyscale, bool colored,
           TFastDIB& result) {
    TToneTable darken{}, lift[3]{}, identity[3]{};
    WeaveTables(stats, colored, darken, lift);
    for (TToneTable& t : identity) IdentityTable(t);
    WeaveKernel(visible, invisible, darken, identity, lift, greyscale, result);
}

void ApplySecondToneChain(TFastDIB& result) {
    TToneTable chain{};
    SecondChainTable(chain);
    ApplyTables(result, chain, chain, chain);
}

// b * 0.8 + 10 truncated, in extended precision, is the whole-number quotient
// for every byte (the tests compare the two), here without floating point.
uint8_t DarkenBandByte(uint8_t b) { return static_cast<uint8_t>(4 * b / 5 + 10); }

std::string CaptionText() { return std::string("Velorin - ") + kWebAddress; }

void CheckCaptionFont() { TFont::CheckFontFile(); }

void DrawCaptionBand(TFastDIB& result) {
    static const struct TDarken {
        TToneTable table{};
        TDarken() {
            for (int v = 0; v < 256; ++v) table[v] = DarkenBandByte(static_cast<uint8_t>(v));
        }
    } band;
    const TToneTable& darken = band.table;
    result.SetTextColor(0xEEEEEE);
    result.SetFont("Arial", 15);
    result.SetTransparent(true);
    const int32_t w = result.Width(), h = result.Height();
    for (int32_t x = kCaptionBand.Left; x <= kCaptionBand.Right; ++x) {
        if (x >= w) break;
        for (int32_t top = kCaptionBand.Top; top <= kCaptionBand.Bottom; ++top) {
            const int32_t row = h - 1 - top;
            if (row < 0) break;  // below the bottom line of a low picture
            TPixelBGR p = result.GetPixel(row, x);
            p = {darken[p.b], darken[p.g], darken[p.r]};
            result.SetPixel(row, x, p);
        }
    }
    result.DrawText(CaptionText(), kCaptionTextRect, 0);
}

namespace {

// The first chain, the weave and the second chain are byte mappings, so they
// are composed into tables: a visible-carrying byte goes through `shown`, an
// invisible-carrying one through `before`, the grey value when asked, `after`.
struct TComposedTables {
    TToneTable shown{}, before[3]{}, after[3]{};
};

TComposedTables ComposedTables(const TVisibleStats& stats, const TComposeOptions& options) {
    TToneTable blue{}, greenRed{}, second{}, darken{}, lift[3]{};
    FirstChainTables(QualityLevel(options.QualityPosition), blue, greenRed);
    SecondChainTable(second);
    WeaveTables(stats, options.Colored, darken, lift);
    TComposedTables t;
    for (int v = 0; v < 256; ++v) {
        t.shown[v] = second[darken[v]];
        t.before[0][v] = blue[v];
        t.before[1][v] = t.before[2][v] = greenRed[v];
        for (int k = 0; k < 3; ++k) t.after[k][v] = second[lift[k][v]];
    }
    return t;
}

// The bounds of the hidden picture's tones in a result made with tables t.
THiddenTones ToneBounds(const TComposedTables& t, bool greyscale) {
    THiddenTones tones;
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = t.shown[v];
        tones.ShownLow = std::min(tones.ShownLow, s);
        tones.ShownHigh = std::max(tones.ShownHigh, s);
    }
    // Every table on the way rises with the hidden tone (the lift's sum
    // modulo 256 wraps the whole band or none of it at the means' clamp), so
    // the darkest and the lightest hidden tone bound each channel.
    auto hiddenByte = [&](int k, int tone) {
        if (!greyscale) return t.after[k][t.before[k][tone]];
        return t.after[k][Luminance(t.before[2][tone], t.before[1][tone], t.before[0][tone])];
    };
    for (int k = 0; k < 3; ++k) {
        tones.Low[k] = hiddenByte(k, 0);
        tones.High[k] = hiddenByte(k, 255);
    }
    return tones;
}

}  // namespace

THiddenTones ComposeHidden(const TFastDIB& visible, const TFastDIB& invisible, const TComposeOptions& options,
                           TFastDIB& result) {
    // Composing first and weaving once gives the same result as applying
    // the steps one after the other.
    const TVisibleStats stats = MeasureVisible(visible);
    const TComposedTables t = ComposedTables(stats, options);
    WeaveKernel(visible, invisible, t.shown, t.before, t.after, options.Greyscale, result);
    DrawCaptionBand(result);
    return ToneBounds(t, options.Greyscale);
}

THiddenTones HiddenTones(const TVisibleStats& stats, const TComposeOptions& options) {
    return ToneBounds(ComposedTables(stats, options), options.Greyscale);
}

}  // namespace velorin
