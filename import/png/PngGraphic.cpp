#include "import/png/PngGraphic.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <png.h>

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

inline uint8_t Over(uint8_t c, uint8_t a, uint8_t bg) {
    return static_cast<uint8_t>((c * a + bg * (255 - a) + 127) / 255);
}

// Runs under the reader's guard: no object with a destructor may live here
// while libpng runs.
void Decode(TPngReader& r, TPngGraphic& g) {
    png_structp png = r.Png();
    png_infop info = r.Info();
    r.ReadInfo<EPNGError>("PNG");

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);

    // The background, as 8-bit red, green, blue (grey files: grey).
    uint8_t bgR = 0, bgG = 0, bgB = 0;
    png_color_16p bkgd = nullptr;
    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE && !png_get_PLTE(png, info, &palette, &paletteSize))
        throw EPNGError("png_get_PLTE failed");
    if (png_get_bKGD(png, info, &bkgd)) {
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            if (bkgd->index < paletteSize) {
                bgR = palette[bkgd->index].red;
                bgG = palette[bkgd->index].green;
                bgB = palette[bkgd->index].blue;
            }
        } else {
            const auto scale = [depth](png_uint_16 v) -> uint8_t {
                if (depth == 16) return static_cast<uint8_t>(v >> 8);
                const unsigned max = (1u << depth) - 1;
                return static_cast<uint8_t>((v & max) * 255 / max);
            };
            if (colorType & PNG_COLOR_MASK_COLOR) {
                bgR = scale(bkgd->red);
                bgG = scale(bkgd->green);
                bgB = scale(bkgd->blue);
            } else {
                bgR = bgG = bgB = scale(bkgd->gray);
            }
        }
    }

    png_bytep trnsAlpha = nullptr;
    int trnsCount = 0;
    png_color_16p trnsColor = nullptr;
    const bool hasTrns = png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColor) != 0;

    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    const bool grey = !(colorType & PNG_COLOR_MASK_COLOR);
    // Pictures whose pixels go straight into Dib keep a palette (or are plain
    // RGB); those with alpha are flattened from a buffer of RGBA or grey+alpha.
    bool flatten = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (hasTrns && colorType != PNG_COLOR_TYPE_PALETTE && (depth == 16 || !grey)) {
        png_set_tRNS_to_alpha(png);
        flatten = true;
    }
    if (depth == 16) png_set_strip_16(png);
    if (!grey) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // The picture, and the buffer of rows that need work before they reach it.
    const unsigned pictureBits = colorType == PNG_COLOR_TYPE_PALETTE ? (depth == 2 ? 4u : unsigned(depth))
                                 : grey && !flatten ? (depth == 2 ? 4u : depth == 16 ? 8u : unsigned(depth))
                                 : grey ? 8u : 24u;
    r.Gate<EPNGError>("PNG", pictureBits);
    const bool direct = !flatten && depth != 2;
    if (!direct) r.Gate<EPNGError>("PNG", png_get_channels(png, info) * unsigned(png_get_bit_depth(png, info)));

    const int outDepth = depth == 16 ? 8 : depth;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        const uint8_t bits = depth == 2 ? 4 : static_cast<uint8_t>(depth);
        g.NewDib(w, h, bits, depth == 1 ? "Black and white" : depth == 8 ? "256 color" : "16 color");
        for (int i = 0; i < paletteSize && i < (1 << depth); ++i) {
            const uint8_t a = (hasTrns && i < trnsCount) ? trnsAlpha[i] : 255;
            g.SetPaletteEntry(i, Over(palette[i].red, a, bgR), Over(palette[i].green, a, bgG),
                              Over(palette[i].blue, a, bgB));
        }
    } else if (grey && !flatten) {
        const uint8_t bits = outDepth == 2 ? 4 : static_cast<uint8_t>(outDepth);
        g.NewDib(w, h, bits, bits == 1 ? "Black and white" : bits == 4 ? "16 shades of gray" : "256 shades of gray");
        g.SetGreyPalette();
        if (hasTrns) {
            const unsigned key = trnsColor->gray;
            if (key < (1u << depth)) {
                const unsigned index = depth == 2 ? key * 5 : key;  // where the widened level lands
                g.SetPaletteEntry(static_cast<int>(index), bgR, bgG, bgB);
            }
        }
    } else if (grey) {
        g.NewDib(w, h, 8, "256 shades of gray");
        g.SetGreyPalette();
    } else {
        g.NewDib(w, h, 24, "True color");
    }
    g.Dib.UpdateColorTable();

    const size_t rowBytes = png_get_rowbytes(png, info);
    r.Rows.resize(static_cast<size_t>(h));
    if (direct) {
        for (int32_t y = 0; y < h; ++y) r.Rows[static_cast<size_t>(y)] = g.TopRow(y);
    } else {
        r.Pixels.resize(rowBytes * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) r.Rows[static_cast<size_t>(y)] = r.Pixels.data() + rowBytes * static_cast<size_t>(y);
    }
    png_read_image(png, r.Rows.data());
    png_read_end(png, nullptr);
    if (direct) return;

    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = r.Rows[static_cast<size_t>(y)];
        uint8_t* out = g.TopRow(y);
        if (depth == 2) {
            // Two 2-bit pixels per output byte; grey levels land on the 16-level ramp.
            const int mul = grey ? 5 : 1;
            for (int32_t x = 0; x < w; ++x) {
                const int v = ((in[x / 4] >> (6 - 2 * (x % 4))) & 3) * mul;
                out[x / 2] = static_cast<uint8_t>(x % 2 == 0 ? v << 4 : out[x / 2] | v);
            }
        } else if (grey) {
            for (int32_t x = 0; x < w; ++x, in += 2) out[x] = Over(in[0], in[1], bgR);
        } else {
            for (int32_t x = 0; x < w; ++x, in += 4, out += 3) {
                out[0] = Over(in[0], in[3], bgB);
                out[1] = Over(in[1], in[3], bgG);
                out[2] = Over(in[2], in[3], bgR);
            }
        }
    }
    }

}  // namespace

void TPngGraphic::LoadFromStream(TStream& stream) {
    const std::span<const uint8_t> data = stream.Rest();
    CheckHeader(data);
    TPngReader reader(data, true);
    reader.Run<EPNGError>([&] { Decode(reader, *this); });
    stream.Seek(stream.Size());
}

}  // namespace velorin
