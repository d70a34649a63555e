// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Helpers shared by the writer tests: scratch folders, buffers, independent
// decoders (the libraries' read side) and the stream walkers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without including them.
#include <jpeglib.h>

#include "imaging/FastDIB.h"
#include "writers/ImageWriters.h"

namespace velorin::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under /tmp, removed with everything in it.
class TTempDir {
public:
    TTempDir() {
        char pattern[] = "/tmp/velorin-writers-XXXXXX";
        const char* p = ::mkdtemp(pattern);
        if (!p) throw std::runtime_error("mkdtemp failed");
        path_ = p;
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names in the folder, sorted.
    std::vector<std::string> List() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct RGB {
    uint8_t r, g, b;
    bool operator==(const RGB&) const = default;
};

inline void PrintTo(const RGB& c, std::ostream* os) { *os << "rgb(" << +c.r << "," << +c.g << "," << +c.b << ")"; }

// A 24-bit buffer filled by pixel(x, yFromTop).
inline std::unique_ptr<TFastDIB> MakeDib(int w, int h, const std::function<RGB(int, int)>& pixel) {
    auto dib = std::make_unique<TFastDIB>();
    dib->SetSize(w, h, 24);
    for (int top = 0; top < h; ++top)
        for (int x = 0; x < w; ++x) {
            const RGB c = pixel(x, top);
            dib->SetPixel(h - 1 - top, x, TPixelBGR{c.b, c.g, c.r});
        }
    return dib;
}

// Deterministic noise with some smooth structure, hard to compress.
inline RGB Noise(int x, int y) {
    uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return RGB{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
}

struct TImage {
    int Width = 0;
    int Height = 0;
    std::vector<RGB> Pixels;  // top row first
    RGB At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// --- independent decoders -------------------------------------------------

struct TJpegReadError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

inline void JpegReadErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TJpegReadError*>(cinfo->err)->jump, 1);
}

// Decodes to RGB; false when libjpeg refuses the data.
inline bool DecodeJPEG(const Bytes& data, TImage& out) {
    jpeg_decompress_struct cinfo{};
    TJpegReadError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegReadErrorExit;
    out.Pixels.clear();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.do_fancy_upsampling = FALSE;  // each chroma sample covers its 2 x 2 pixels, no blending
    jpeg_start_decompress(&cinfo);
    out.Width = static_cast<int>(cinfo.output_width);
    out.Height = static_cast<int>(cinfo.output_height);
    out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height);  // before any further library call
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(&out.Pixels[static_cast<size_t>(cinfo.output_scanline) * out.Width]);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct TPngReader {
    const Bytes* data;
    size_t pos = 0;
};

inline void PngReadFn(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<TPngReader*>(png_get_io_ptr(png));
    if (r->pos + n > r->data->size()) png_error(png, "read past end");
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
}

// Decodes an 8-bit RGB PNG without any transform (no gamma handling); false on error.
inline bool DecodePNG(const Bytes& data, TImage& out) {
    TPngReader reader{&data};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    out.Pixels.clear();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, PngReadFn);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB)
        png_error(png, "not 8-bit RGB");
    out.Width = static_cast<int>(png_get_image_width(png, info));
    out.Height = static_cast<int>(png_get_image_height(png, info));
    out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height);
    for (int y = 0; y < out.Height; ++y)
        png_read_row(png, reinterpret_cast<png_bytep>(&out.Pixels[static_cast<size_t>(y) * out.Width]), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// --- stream walkers -------------------------------------------------------

struct TJpegSegment {
    uint8_t Marker = 0;  // the byte after 0xFF
    Bytes Payload;       // without the length field; empty for SOI and EOI
};

// Splits a JPEG stream into its markers; entropy-coded data after SOS is
// skipped. Any byte that is not part of a marker or a scan ends the walk with
// a segment of marker 0, so "nothing else" can be checked.
inline std::vector<TJpegSegment> WalkJPEG(const Bytes& d) {
    std::vector<TJpegSegment> out;
    size_t i = 0;
    while (i + 1 < d.size()) {
        if (d[i] != 0xFF) break;
        const uint8_t m = d[i + 1];
        i += 2;
        if (m == 0xD8 || m == 0xD9) {
            out.push_back({m, {}});
            if (m == 0xD9) {
                if (i != d.size()) out.push_back({0, {}});
                return out;
            }
            continue;
        }
        if (i + 2 > d.size()) break;
        const size_t len = (static_cast<size_t>(d[i]) << 8) | d[i + 1];
        if (len < 2 || i + len > d.size()) break;
        out.push_back({m, Bytes(d.begin() + static_cast<long>(i) + 2, d.begin() + static_cast<long>(i + len))});
        i += len;
        if (m == 0xDA) {  // entropy-coded data: up to the next marker other than a stuffed zero
            while (i + 1 < d.size() && !(d[i] == 0xFF && d[i + 1] != 0x00)) ++i;
            if (i + 1 < d.size() && d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7) break;  // restart markers are not expected
        }
    }
    out.push_back({0, {}});
    return out;
}

struct TPngChunk {
    std::string Type;
    Bytes Data;
    bool CrcOk = false;
};

inline uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Chunks after the signature; an empty type marks a broken or missing signature
// or trailing bytes.
inline std::vector<TPngChunk> WalkPNG(const Bytes& d) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<TPngChunk> out;
    if (d.size() < 8 || std::memcmp(d.data(), kSignature, 8) != 0) return {{"", {}, false}};
    size_t i = 8;
    while (i < d.size()) {
        if (i + 12 > d.size()) return out.push_back({"", {}, false}), out;
        const uint32_t len = BE32(&d[i]);
        if (i + 12 + len > d.size()) return out.push_back({"", {}, false}), out;
        TPngChunk c;
        c.Type.assign(reinterpret_cast<const char*>(&d[i + 4]), 4);
        c.Data.assign(d.begin() + static_cast<long>(i) + 8, d.begin() + static_cast<long>(i + 8 + len));
        const uLong crc = crc32(0, &d[i + 4], 4 + len);
        c.CrcOk = crc == BE32(&d[i + 8 + len]);
        out.push_back(std::move(c));
        i += 12 + len;
    }
    return out;
}

// The settings the generator writes with; a test changes its own copy.
class WriterTest : public ::testing::Test {
protected:
    void WriteJPEGFile(const std::string& path, const TFastDIB& dib) const { velorin::WriteJPEGFile(path, dib, jpeg); }
    void WritePNGFile(const std::string& path, const TFastDIB& dib) const { velorin::WritePNGFile(path, dib, png); }

    TTempDir dir;
    TJPEGSettings jpeg{.JPEGQuality = 500, .JPEGProgressive = true, .OutputDPI = 0};
    TPNGOptions png;
};

}  // namespace velorin::test
