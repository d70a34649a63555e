// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one libpng reader of the import: a whole file held in memory, the
// library's errors back through the guard, chunk limits, unused ancillary
// chunks skipped. The PNG decoder and PNG entries of icons both use it.
#include <png.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/LibraryGuard.h"
#include "import/Graphic.h"

namespace velorin {

class TPngReader {
public:
    // warnings: whose PngWarning hears libpng's warnings; none: dropped.
    TPngReader(std::span<const uint8_t> data, const TImportHooks* warnings);
    ~TPngReader();
    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;

    // Runs fn (which calls libpng) under the guard; a library error throws E
    // with libpng's text.
    template <class E, class Fn>
    void Run(Fn&& fn) {
        guard_.Run<E>(fn);
    }
    // Reads up to the image data (inside Run); throws E(refusal) when no
    // picture of that size passes the allocation gate or when its rows need
    // more data than the file could inflate to.
    template <class E>
    void ReadInfo(std::string_view format) {
        png_read_info(png_, info_);
        GatePictureSize<E>(format, Width(), Height(), FileBits());
        if (!Encodable()) throw E(PictureDataRefusal(format, Width(), Height(), data_.size()));
    }
    // The gate for a buffer of the picture's size at bitCount bits per pixel.
    template <class E>
    void Gate(std::string_view format, unsigned bitCount) const {
        GatePictureSize<E>(format, Width(), Height(), bitCount);
    }
    png_structp Png() const { return png_; }
    png_infop Info() const { return info_; }
    uint32_t Width() const { return png_get_image_width(png_, info_); }
    uint32_t Height() const { return png_get_image_height(png_, info_); }

    // Row addresses and, where rows need work before they reach the
    // picture, their buffer: kept here so the guarded code holds none.
    std::vector<png_bytep> Rows;
    std::vector<uint8_t> Pixels;

private:
    bool Encodable() const;
    // Bits per pixel as the file holds them, up to what a decoded picture
    // keeps (8 for grey and palette files, 24 for colour).
    unsigned FileBits() const;
    static void Read(png_structp png, png_bytep out, size_t count);
    static void OnError(png_structp png, png_const_charp message);
    static void OnWarning(png_structp png, png_const_charp message);
    static void Quiet(png_structp, png_const_charp) {}

    TLibraryGuard guard_;
    const TImportHooks* warnings_;
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace velorin
