// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/png/PngGraphic.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <png.h>

#include "imaging/ColorMath.h"
#include "imaging/FormatStr.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/Bytes.h"
#include "import/common/PngReader.h"

namespace velorin {

const TGraphicClass TPngGraphic::Class{"TPngGraphic", &TDibGraphic::Class,
                                       [] { return std::unique_ptr<TGraphic>(new TPngGraphic); }};
const TGraphicClass& PngGraphicClass() { return TPngGraphic::Class; }

namespace {

// The header checks with this decoder's own messages; anything else about
// the header is left to libpng.
void CheckHeader(std::span<const uint8_t> data) {
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) throw EPNGError("PNG file is not valid or corrupted !");
    if (data.size() < 8 + 8 + 13 || LoadBE32(&data[8]) != 13 || std::memcmp(&data[12], "IHDR", 4) != 0) return;
    const uint8_t depth = data[24], colorType = data[25], interlace = data[28];
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) throw EPNGError("Invalid bit depth !");
    bool valid;
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: valid = true; break;
    case PNG_COLOR_TYPE_PALETTE: valid = depth <= 8; break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA: valid = depth >= 8; break;
    default: valid = false;
    }
    if (!valid) throw EPNGError("Invalid color type for bit depth");
    if (interlace > PNG_INTERLACE_ADAM7) throw EPNGError("Interlace type not valid");
}

// The file's background as 8-bit red, green, blue (grey files: grey); black
// when it has none.
TRgbLevels Background(png_structp png, png_infop info, int depth, int colorType) {
    TRgbLevels bg{0, 0, 0};
    png_color_16p bkgd = nullptr;
    if (!png_get_bKGD(png, info, &bkgd)) return bg;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int paletteSize = 0;
        if (png_get_PLTE(png, info, &palette, &paletteSize) && bkgd->index < paletteSize)
            bg = {palette[bkgd->index].red, palette[bkgd->index].green, palette[bkgd->index].blue};
        return bg;
    }
    const auto scale = [depth](png_uint_16 v) -> uint8_t {
        if (depth == 16) return static_cast<uint8_t>(v >> 8);
        const unsigned max = (1u << depth) - 1;
        return static_cast<uint8_t>((v & max) * 255 / max);
    };
    if (colorType & PNG_COLOR_MASK_COLOR) return {scale(bkgd->red), scale(bkgd->green), scale(bkgd->blue)};
    const uint8_t grey = scale(bkgd->gray);
    return {grey, grey, grey};
}

// Reads every row, each into the address rowOf(y) gives; interlaced files
// come back to each row once per pass. No table of row addresses: for a very
// tall picture that table alone would be as large as its pixels.
template <class RowOf>
void ReadRows(png_structp png, int32_t height, int passes, RowOf&& rowOf) {
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < height; ++y) png_read_row(png, rowOf(y), nullptr);
}

// How one file's pixels reach the picture.
struct TPngLayout {
    png_uint_32 Width = 0, Height = 0;
    int Depth = 0, ColorType = 0, Interlace = 0;
    bool Grey = false;
    bool HasTrns = false;
    png_bytep TrnsAlpha = nullptr;
    int TrnsCount = 0;
    png_color_16p TrnsColor = nullptr;
    TRgbLevels Bg{0, 0, 0};
    // Alpha (or a transparent colour turned into alpha) is flattened onto the
    // background from rows of grey+alpha or BGRA; other pictures take the
    // rows as they are (a palette, grey levels or BGR).
    bool Flatten = false;
};

TPngLayout ReadLayout(png_structp png, png_infop info) {
    TPngLayout l;
    png_get_IHDR(png, info, &l.Width, &l.Height, &l.Depth, &l.ColorType, &l.Interlace, nullptr, nullptr);
    l.Grey = !(l.ColorType & PNG_COLOR_MASK_COLOR);
    l.Bg = Background(png, info, l.Depth, l.ColorType);
    l.HasTrns = png_get_tRNS(png, info, &l.TrnsAlpha, &l.TrnsCount, &l.TrnsColor) != 0;
    l.Flatten = (l.ColorType & PNG_COLOR_MASK_ALPHA) != 0;
    return l;
}

// The picture of a file whose rows go straight into it, or that is flattened
// from a work row: a palette (made opaque over the background), grey levels
// or true colour.
void MakePicture(png_structp png, png_infop info, const TPngLayout& l, TPngGraphic& g) {
    const auto w = static_cast<int32_t>(l.Width), h = static_cast<int32_t>(l.Height);
    const int outDepth = l.Depth == 16 ? 8 : l.Depth;
    if (l.ColorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int paletteSize = 0;
        if (!png_get_PLTE(png, info, &palette, &paletteSize)) throw EPNGError("png_get_PLTE failed");
        const uint8_t bits = l.Depth == 2 ? 4 : static_cast<uint8_t>(l.Depth);
        g.NewDib(w, h, bits, l.Depth == 1 ? "Black and white" : l.Depth == 8 ? "256 color" : "16 color");
        for (int i = 0; i < paletteSize && i < (1 << l.Depth); ++i) {
            const uint8_t a = (l.HasTrns && i < l.TrnsCount) ? l.TrnsAlpha[i] : 255;
            g.SetPaletteEntry(i, BlendOver(palette[i].red, a, l.Bg.R), BlendOver(palette[i].green, a, l.Bg.G),
                              BlendOver(palette[i].blue, a, l.Bg.B));
        }
    } else if (l.Grey && !l.Flatten) {
        const uint8_t bits = outDepth == 2 ? 4 : static_cast<uint8_t>(outDepth);
        g.NewDib(w, h, bits, bits == 1 ? "Black and white" : bits == 4 ? "16 shades of gray" : "256 shades of gray");
        g.SetGreyPalette();
        if (l.HasTrns) {
            const unsigned key = l.TrnsColor->gray;
            if (key < (1u << l.Depth)) {
                const unsigned index = l.Depth == 2 ? key * 5 : key;  // where the widened level lands
                g.SetPaletteEntry(static_cast<int>(index), l.Bg.R, l.Bg.G, l.Bg.B);
            }
        }
    } else if (l.Grey) {
        g.NewDib(w, h, 8, "256 shades of gray");
        g.SetGreyPalette();
    } else {
        g.NewDib(w, h, 24, "True color");
    }
    g.Dib.UpdateColorTable();
}

// One work row into the picture's row y: 2-bit pixels widened to the 4-bit
// layout, grey+alpha and BGRA flattened onto the background.
void PlaceRow(const uint8_t* in, const TPngLayout& l, uint8_t* out) {
    const auto w = static_cast<int32_t>(l.Width);
    if (l.Depth == 2) {
        // Two 2-bit pixels per output byte; grey levels land on the 16-level ramp.
        const int mul = l.Grey ? 5 : 1;
        for (int32_t x = 0; x < w; ++x) {
            const int v = ((in[x / 4] >> (6 - 2 * (x % 4))) & 3) * mul;
            out[x / 2] = static_cast<uint8_t>(x % 2 == 0 ? v << 4 : out[x / 2] | v);
        }
    } else if (l.Grey) {
        for (int32_t x = 0; x < w; ++x, in += 2) out[x] = BlendOver(in[0], in[1], l.Bg.R);
    } else {
        for (int32_t x = 0; x < w; ++x, in += 4, out += 3) {
            out[0] = BlendOver(in[0], in[3], l.Bg.B);
            out[1] = BlendOver(in[1], in[3], l.Bg.G);
            out[2] = BlendOver(in[2], in[3], l.Bg.R);
        }
    }
}

// The picture as 24 bits plus its opacity (KeepAlpha on a file with
// transparency): every kind of file expanded to BGRA, kept beside the
// picture, which is those rows flattened.
void DecodeWithAlpha(TPngReader& r, const TPngLayout& l, TPngGraphic& g, TFastDIB& straight) {
    png_structp png = r.Png();
    png_infop info = r.Info();
    png_set_expand(png);
    if (l.Depth == 16) png_set_strip_16(png);
    if (l.Grey) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    r.Gate<EPNGError>("PNG", 32);
    const auto w = static_cast<int32_t>(l.Width), h = static_cast<int32_t>(l.Height);
    straight.SetSize(w, h, 32);
    g.NewDib(w, h, 24, "True color");
    const auto top = [&](int32_t y) { return straight.RowTable[static_cast<size_t>(h - 1 - y)]; };
    ReadRows(png, h, passes, top);
    png_read_end(png, nullptr);
    const TPngLayout bgra = [&] {
        TPngLayout c = l;
        c.Grey = false;
        c.Depth = 8;
        return c;
    }();
    for (int32_t y = 0; y < h; ++y) PlaceRow(top(y), bgra, g.TopRow(y));
}

// Runs under the reader's guard: no object with a destructor may live here
// while libpng runs.
void Decode(TPngReader& r, TPngGraphic& g, bool keepAlpha) {
    png_structp png = r.Png();
    png_infop info = r.Info();
    r.ReadInfo<EPNGError>("PNG");
    TPngLayout l = ReadLayout(png, info);
    if (keepAlpha && (l.Flatten || l.HasTrns)) return DecodeWithAlpha(r, l, g, g.Straight);

    if (l.HasTrns && l.ColorType != PNG_COLOR_TYPE_PALETTE && (l.Depth == 16 || !l.Grey)) {
        png_set_tRNS_to_alpha(png);
        l.Flatten = true;
    }
    if (l.Depth == 16) png_set_strip_16(png);
    if (!l.Grey) png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const unsigned pictureBits = l.ColorType == PNG_COLOR_TYPE_PALETTE ? (l.Depth == 2 ? 4u : unsigned(l.Depth))
                                 : l.Grey && !l.Flatten                ? (l.Depth == 2    ? 4u
                                                                          : l.Depth == 16 ? 8u
                                                                                          : unsigned(l.Depth))
                                 : l.Grey                              ? 8u
                                                                       : 24u;
    r.Gate<EPNGError>("PNG", pictureBits);
    // Rows that need work pass through one work row; an interlaced file needs
    // all of them until its last pass.
    const bool direct = !l.Flatten && l.Depth != 2, whole = passes > 1;
    if (!direct && whole)
        r.Gate<EPNGError>("PNG", png_get_channels(png, info) * unsigned(png_get_bit_depth(png, info)));
    MakePicture(png, info, l, g);
    const auto h = static_cast<int32_t>(l.Height);
    if (direct) {
        ReadRows(png, h, passes, [&](int32_t y) { return g.TopRow(y); });
    } else {
        const size_t rowBytes = png_get_rowbytes(png, info);
        r.Pixels.resize(rowBytes * (whole ? static_cast<size_t>(h) : 1));
        const auto work = [&](int32_t y) { return r.Pixels.data() + (whole ? rowBytes * static_cast<size_t>(y) : 0); };
        for (int pass = 0; pass < passes; ++pass)
            for (int32_t y = 0; y < h; ++y) {
                png_read_row(png, work(y), nullptr);
                if (pass == passes - 1) PlaceRow(work(y), l, g.TopRow(y));
            }
    }
    png_read_end(png, nullptr);
}

}  // namespace

void TPngGraphic::Read(TStream& stream, const TImportHooks& hooks) {
    const std::span<const uint8_t> data = stream.Rest();
    CheckHeader(data);
    TPngReader reader(data, &hooks);
    TFastDIB none;
    Straight.TakeOver(none);
    reader.Run<EPNGError>([&] { Decode(reader, *this, Options.KeepAlpha); });
    stream.Seek(stream.Size());
}

bool TPngGraphic::TakeTransparency(TFastDIB& target) {
    if (!Straight.PixelData) return false;
    target.TakeOver(Straight);
    return true;
}

}  // namespace velorin
