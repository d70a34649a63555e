// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/Reveal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Composer.h"
#include "imaging/DrawContext.h"

namespace velorin {

namespace {

// The caption band's darkened pixels and light letters would spoil the stretch.
bool InBand(int x, int top) { return kCaptionBand.Contains(x, top); }

void ShowSelected(TFastDIB& out, TColorRef highlight) {
    const uint8_t r = highlight & 0xFF, g = (highlight >> 8) & 0xFF, b = (highlight >> 16) & 0xFF;
    const int w = out.Width(), h = out.RowCount;
    for (int row = 0; row < h; ++row) {
        const int top = h - 1 - row;
        uint8_t* p = out.RowTable[row];
        for (int x = CarriesVisible(0, top) ? 0 : 1; x < w; x += 2) {
            p[3 * x] = b;
            p[3 * x + 1] = g;
            p[3 * x + 2] = r;
        }
    }
}

// Every pixel's brightness in all three channels (the weights JPEG files
// store it with).
void ToBrightness(TFastDIB& out) {
    const int w = out.Width(), h = out.RowCount;
    for (int row = 0; row < h; ++row) {
        uint8_t* p = out.RowTable[row];
        for (int x = 0; x < w; ++x, p += 3) {
            const int y = (114 * p[0] + 587 * p[1] + 299 * p[2] + 500) / 1000;
            p[0] = p[1] = p[2] = static_cast<uint8_t>(y);
        }
    }
}

void ShowHidden(TFastDIB& out, THiddenColours colours) {
    const int w = out.Width(), h = out.RowCount;
    if (w == 0 || h == 0) return;
    if (colours == THiddenColours::BrightnessOnly) ToBrightness(out);
    // Neighbours are read from an untouched copy of the rows.
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    std::vector<uint8_t> source(rowBytes * h);
    for (int row = 0; row < h; ++row) std::memcpy(&source[rowBytes * row], out.RowTable[row], rowBytes);
    auto at = [&](int row, int x) { return &source[rowBytes * row + 3 * static_cast<size_t>(x)]; };

    for (int row = 0; row < h; ++row) {
        const int top = h - 1 - row;
        uint8_t* p = out.RowTable[row];
        for (int x = CarriesVisible(0, top) ? 0 : 1; x < w; x += 2) {
            // Every 4-neighbour of a visible-carrying pixel carries the hidden one.
            int sum[3] = {0, 0, 0}, count = 0;
            const bool inBand = InBand(x, top);
            auto add = [&](int nrow, int nx) {
                if (nrow < 0 || nrow >= h || nx < 0 || nx >= w) return;
                // The caption band's darkened pixels are no part of the hidden picture around it.
                if (!inBand && InBand(nx, h - 1 - nrow)) return;
                const uint8_t* q = at(nrow, nx);
                for (int k = 0; k < 3; ++k) sum[k] += q[k];
                ++count;
            };
            add(row - 1, x);
            add(row + 1, x);
            add(row, x - 1);
            add(row, x + 1);
            if (count == 0) continue;
            for (int k = 0; k < 3; ++k) p[3 * x + k] = static_cast<uint8_t>((sum[k] + count / 2) / count);
        }
    }

    // The hidden picture sits in a narrow band of light tones, one band per
    // channel: the bands are equally wide, each where the visible picture's
    // means put it. Every channel is stretched from its own darkest value by
    // one gain, the widest channel's: a channel the hidden picture hardly uses
    // (a red-to-blue gradient has no green) stays as low as it is, where a
    // stretch of its own would blow its few levels up to the full range.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    bool any = false;
    for (int row = 0; row < h; ++row) {
        const int top = h - 1 - row;
        const uint8_t* p = out.RowTable[row];
        // The pixels that carry the hidden picture; the others are their neighbours' means.
        for (int x = CarriesVisible(0, top) ? 1 : 0; x < w; x += 2) {
            if (InBand(x, top)) continue;
            any = true;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min<int>(lo[k], p[3 * x + k]);
                hi[k] = std::max<int>(hi[k], p[3 * x + k]);
            }
        }
    }
    if (!any) return;
    const int widest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (widest == 0) return;
    uint8_t map[3][256];
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 256; ++v) {
            const int s = ((v - lo[k]) * 255 + widest / 2) / widest;
            map[k][v] = static_cast<uint8_t>(std::clamp(s, 0, 255));
        }
    for (int row = 0; row < h; ++row) {
        uint8_t* p = out.RowTable[row];
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) p[3 * x + k] = map[k][p[3 * x + k]];
    }
}

}  // namespace

THiddenColours HiddenColoursOf(const TLoadedPicture& result) {
    return result.FromJPEG ? THiddenColours::BrightnessOnly : THiddenColours::Kept;
}

void RevealView(const TFastDIB& result, TRevealMode mode, TColorRef highlight, TFastDIB& out, THiddenColours colours) {
    if (&out == &result) {
        TFastDIB copy;
        copy.CopyFrom(result);
        RevealView(copy, mode, highlight, out, colours);
        return;
    }
    // A plain copy at 24 bits, top line on top whatever the source's layout.
    out.SetSize(result.Width(), result.RowCount, 24);
    if (out.PixelData) std::memset(out.PixelData, 0, out.Info.bmiHeader.biSizeImage);
    if (out.DeviceContext) out.DeviceContext->BitBlt(0, 0, out.Width(), out.RowCount, result, 0, 0);
    switch (mode) {
    case TRevealMode::Normal: return;
    case TRevealMode::Selected: ShowSelected(out, highlight); return;
    case TRevealMode::Hidden: ShowHidden(out, colours); return;
    }
}

}  // namespace velorin
