// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Small helpers shared by the generator, reveal and command-line tests.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Composer.h"
#include "core/PictureImport.h"
#include "imaging/FastDIB.h"
#include "writers/ImageWriters.h"

namespace velorin::testing {

// Pixel at column x of line `top` counted from the top line.
inline TPixelBGR At(const TFastDIB& dib, int top, int x) { return dib.GetPixel(dib.RowCount - 1 - top, x); }
inline void Put(TFastDIB& dib, int top, int x, TPixelBGR p) { dib.SetPixel(dib.RowCount - 1 - top, x, p); }

// A 24-bit picture whose pixel at (top, x) is fill(top, x).
inline void MakePicture(TFastDIB& dib, int w, int h, const std::function<TPixelBGR(int, int)>& fill) {
    dib.SetSize(w, h, 24);
    for (int top = 0; top < h; ++top)
        for (int x = 0; x < w; ++x) Put(dib, top, x, fill(top, x));
}

inline void MakeUniform(TFastDIB& dib, int w, int h, TPixelBGR p) {
    MakePicture(dib, w, h, [p](int, int) { return p; });
}

inline void WritePngFile(const std::string& path, const TFastDIB& dib) { WritePNGFile(path, dib); }

inline void ReadPicture(const std::string& path, TFastDIB& dib) { LoadPictureToDIBChecked(path, dib); }

// The checkerboard phase of a result: the top-left pixel carries the visible picture.
inline bool CarriesVisible(int top, int x) { return velorin::CarriesVisible(x, top); }

// The caption band (top lines 7..26, columns 25..180).
inline bool InBand(int top, int x) { return velorin::kCaptionBand.Contains(x, top); }

inline double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return (saa == 0 || sbb == 0) ? 0 : sab / std::sqrt(saa * sbb);
}

// Brightness of every pixel outside the caption band, top line first.
inline std::vector<double> Brightness(const TFastDIB& dib) {
    std::vector<double> v;
    for (int top = 0; top < dib.RowCount; ++top)
        for (int x = 0; x < dib.Width(); ++x) {
            if (InBand(top, x)) continue;
            const TPixelBGR p = At(dib, top, x);
            v.push_back(0.3 * p.r + 0.59 * p.g + 0.11 * p.b);
        }
    return v;
}

}  // namespace velorin::testing
