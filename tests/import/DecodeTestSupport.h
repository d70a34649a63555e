// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Helpers shared by the decoder tests: reference PNGs read with plain libpng,
// decoding bytes with a given decoder, and drawing the result as the loader does.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "import/Errors.h"
#include "import/Graphic.h"

namespace velorin::testsupport {

struct TRgba {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;  // top-down RGBA
};

// Reference PNGs through plain libpng: expanded to 8-bit RGBA, no gamma.
inline TRgba ReadPng(const std::string& path) {
    TRgba out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return TRgba{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    out.Width = static_cast<int>(png_get_image_width(png, info));
    out.Height = static_cast<int>(png_get_image_height(png, info));
    out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height * 4);
    rows.resize(static_cast<size_t>(out.Height));
    for (int y = 0; y < out.Height; ++y) rows[y] = out.Pixels.data() + static_cast<size_t>(y) * out.Width * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), {});
}

inline std::unique_ptr<TGraphic> DecodeAs(const TGraphicClass& cls, const std::vector<uint8_t>& bytes,
                                          const TImportHooks& hooks = {}, TDecodeOptions options = {}) {
    std::unique_ptr<TGraphic> g = cls.Create();
    TStream stream(bytes);
    g->LoadFromStream(stream, hooks, options);
    return g;
}

// The decoder's error message, or "(loaded)".
inline std::string DecodeMessage(const TGraphicClass& cls, const std::vector<uint8_t>& bytes) {
    try {
        DecodeAs(cls, bytes);
    } catch (const Exception& e) {
        return e.what();
    }
    return "(loaded)";
}

// As LoadPictureToDIB does it: a buffer of the picture's size, filled with
// the given grey (black there), and the picture drawn into it.
inline std::unique_ptr<TFastDIB> Render(const TGraphic& g, uint8_t background = 0) {
    auto dib = std::make_unique<TFastDIB>();
    dib->SetSize(g.Width(), g.Height(), 24);
    for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x) dib->SetPixel(y, x, {background, background, background});
    g.DrawInto(*dib);
    return dib;
}

// Pixel at column x of line y counted from the top.
inline TPixelBGR At(const TFastDIB& dib, int x, int y) { return dib.GetPixel(dib.Height() - 1 - y, x); }

// Orientation fixtures: a 32 x 16 picture in four quadrants, one level per
// stored corner (top left 30, top right 90, bottom left 150, bottom right 210).
inline int QuadrantLevel(int x, int y) { return 30 + 60 * ((x >= 16) + 2 * (y >= 8)); }

// The stored corner that lands top left, top right, bottom left and bottom
// right of the upright picture, for each of the eight orientations.
enum TCorner { TL, TR, BL, BR };
inline constexpr TCorner kUpright[9][4] = {
    {},
    {TL, TR, BL, BR},
    {TR, TL, BR, BL},
    {BR, BL, TR, TL},
    {BL, BR, TL, TR},
    {TL, BL, TR, BR},
    {BL, TL, BR, TR},
    {BR, TR, BL, TL},
    {TR, BR, TL, BL},
};

// The four corners of a decoded picture, in the order of kUpright, and the
// stored level each should show for an orientation.
inline std::array<TPixelBGR, 4> Corners(const TFastDIB& out) {
    const int r = out.Width() - 1, b = out.Height() - 1;
    return {At(out, 0, 0), At(out, r, 0), At(out, 0, b), At(out, r, b)};
}
inline int UprightLevel(int orientation, int corner) { return 30 + 60 * kUpright[orientation][corner]; }

// ---- Pictures decoded through a library, against its own tool's decode.

// A file decoded as the program loads it, transparency asked for.
struct TDecoded {
    TFastDIB Pixels;        // 24 bits, alpha flattened onto black
    TFastDIB Transparency;  // blue, green, red, alpha; empty for an opaque picture
};

inline std::unique_ptr<TDecoded> DecodeFile(const std::string& path) {
    const TGraphicClass* cls = FindPictureDecoder(PictureFileExtension(path));
    auto d = std::make_unique<TDecoded>();
    if (!cls) return d;
    auto g = DecodeAs(*cls, ReadFile(path), {}, TDecodeOptions{true, true});
    g->TakeTrueColor(d->Pixels);
    g->TakeTransparency(d->Transparency);
    return d;
}

// The largest difference of any channel between the decoded picture and the
// reference placed with its top left corner at (left, top): the pixels
// against the reference flattened onto black, and, where the picture kept
// its transparency, its colours and alpha. 256 when the reference does not
// fit into the picture.
inline int LargestDifference(const TDecoded& d, const TRgba& ref, int left = 0, int top = 0) {
    const TFastDIB& p = d.Pixels;
    if (ref.Width == 0 || left + ref.Width > p.Width() || top + ref.Height > p.Height()) return 256;
    const bool straight = d.Transparency.PixelData != nullptr;
    if (straight && (d.Transparency.Width() != p.Width() || d.Transparency.Height() != p.Height())) return 256;
    int largest = 0;
    const auto note = [&](int a, int b) { largest = std::max(largest, std::abs(a - b)); };
    for (int y = 0; y < ref.Height; ++y)
        for (int x = 0; x < ref.Width; ++x) {
            const uint8_t* want = &ref.Pixels[(static_cast<size_t>(y) * ref.Width + x) * 4];
            const TPixelBGR got = At(p, left + x, top + y);
            note(got.r, (want[0] * want[3] + 127) / 255);
            note(got.g, (want[1] * want[3] + 127) / 255);
            note(got.b, (want[2] * want[3] + 127) / 255);
            if (straight) {
                const uint8_t* s =
                    d.Transparency.RowTable[static_cast<size_t>(p.Height() - 1 - top - y)] + 4 * (left + x);
                note(s[2], want[0]), note(s[1], want[1]), note(s[0], want[2]), note(s[3], want[3]);
            }
        }
    return largest;
}

inline bool HasTransparentPixel(const TRgba& ref) {
    for (size_t i = 3; i < ref.Pixels.size(); i += 4)
        if (ref.Pixels[i] != 255) return true;
    return false;
}

// Damaged copies of a good file: cut short at every eighth of its length,
// each is refused with a message; with one bit flipped at positions spread
// through it, each decodes or is refused with a message. (The sanitizer and
// valgrind passes watch for worse.)
inline void ExpectDamageHandled(const std::string& path) {
    const std::vector<uint8_t> good = ReadFile(path);
    const TGraphicClass& cls = *FindPictureDecoder(PictureFileExtension(path));
    const auto load = [&](const std::vector<uint8_t>& bytes) {
        auto g = DecodeAs(cls, bytes, {}, TDecodeOptions{true, true});
        TFastDIB pixels;
        g->TakeTrueColor(pixels);
    };
    for (size_t eighth = 0; eighth < 8; ++eighth) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * eighth / 8));
        try {
            load(cut);
            ADD_FAILURE() << path << " cut to " << cut.size() << " bytes was read";
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().empty()) << cut.size();
        }
    }
    for (size_t k = 0; k < 64; ++k) {
        std::vector<uint8_t> flipped = good;
        const size_t at = good.size() * k / 64 + k % 7;
        if (at >= good.size()) continue;
        flipped[at] ^= static_cast<uint8_t>(1u << (k % 8));
        try {
            load(flipped);
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().empty()) << "bit " << k % 8 << " of byte " << at;
        }
    }
}

// An AVIF or HEIF file with another picture size in its 'ispe' property
// (big-endian), the size a decoder is told before anything is decoded.
inline std::vector<uint8_t> WithIspeSize(std::vector<uint8_t> file, uint32_t width, uint32_t height) {
    const std::string bytes(file.begin(), file.end());
    const size_t at = bytes.find("ispe");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no ispe";
        return file;
    }
    for (int i = 0; i < 4; ++i) {
        file[at + 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(width >> (24 - 8 * i));
        file[at + 12 + static_cast<size_t>(i)] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    return file;
}

}  // namespace velorin::testsupport
