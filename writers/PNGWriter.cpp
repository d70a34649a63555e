// SPDX-License-Identifier: GPL-2.0-or-later
// PNG side of the writers: libpng with write and error callbacks of our own.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/FormatStr.h"
#include "writers/ImageWriters.h"
#include "writers/OutputFile.h"
#include "writers/WriterSession.h"

namespace velorin {

namespace {

class TPNGSession final : public TCodecSession {
public:
    explicit TPNGSession(TOutputFile& file) : TCodecSession(TFormat::PNG, file) {}
    ~TPNGSession() override {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }

    png_structp png = nullptr;
    png_infop info = nullptr;
    bool alpha = false;
};

TPNGSession& SessionOf(void* p) { return *static_cast<TPNGSession*>(p); }

// Must not return to libpng: we jump back into the operation.
void ErrorFn(png_structp png, png_const_charp message) {
    TPNGSession& s = SessionOf(png_get_error_ptr(png));
    s.NoteLibraryError(message);
    s.Jump();
}

void WarningFn(png_structp, png_const_charp) {}

void WriteFn(png_structp png, png_bytep data, std::size_t length) {
    TPNGSession& s = SessionOf(png_get_io_ptr(png));
    if (const int error = s.File().Write(data, length)) {
        // libpng expects a failed write to be reported through png_error; the
        // session keeps the file error, which is what the operation throws.
        s.NoteWriteError(error);
        png_error(png, "Stream write error");
    }
}

void FlushFn(png_structp) {}

}  // namespace

void TPNGWriter::BeginPNG(const std::string& fileName, int32_t width, int32_t height, const TPNGOptions& options) {
    TWriterState& state = state_;
    state.CloseLeftOver();
    state.OutputStream = std::make_unique<TOutputFile>(fileName);

    auto owned = std::make_unique<TPNGSession>(*state.OutputStream);
    TPNGSession& s = *owned;
    s.alpha = options.Alpha;
    state.Codec = std::move(owned);
    s.Guard([&s, width, height, &options] {
        s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, ErrorFn, WarningFn);
        if (!s.png) s.Fail("png_create_write_struct failed");
        s.info = png_create_info_struct(s.png);
        if (!s.info) {
            png_destroy_write_struct(&s.png, nullptr);
            s.Fail("png_create_info_struct failed");
        }
        png_set_write_fn(s.png, &s, WriteFn, FlushFn);
        // Negative sizes wrap to huge ones, which libpng refuses with its own text.
        png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     options.Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        // Dots per inch to pixels per metre, nearest integer with ties to even.
        const long double perMetre =
            std::nearbyint(static_cast<long double>(options.OutputDPI) * 39.370078740157480317L);
        const auto p = static_cast<png_uint_32>(static_cast<int64_t>(perMetre));
        png_set_pHYs(s.png, s.info, p, p, PNG_RESOLUTION_METER);
        png_set_gAMA(s.png, s.info, options.Gamma);
        const int level = std::clamp(options.CompressionLevel, 0, 9);
        png_set_compression_level(s.png, level);
        if (level == 0) png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_write_info(s.png, s.info);
        png_set_bgr(s.png);
    });
    state.RowsTotal = height;
    state.RowsWritten = 0;
}

void TPNGWriter::WritePNGRows(const TFastDIB& dib) {
    TWriterState& state = state_;
    auto& s = static_cast<TPNGSession&>(SessionForRows(state, TCodecSession::TFormat::PNG, "WritePNGRows"));
    // libpng reads a full row of the image's width from every row we hand over.
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const int bits = s.alpha ? 32 : 24;
    if (dib.BitCount() != bits || static_cast<int64_t>(dib.Width()) < static_cast<int64_t>(width))
        throw Exception(Format("WritePNGRows needs a %d-bit buffer at least %u pixels wide", {bits, width}));

    s.Guard([&s, &state, &dib] {
        // Rows go in place: libpng copies each one before filtering and swapping.
        for (int32_t i = dib.Height() - 1; i >= 0; --i) {
            png_write_row(s.png, dib.RowTable[i]);
            if (++state.RowsWritten == state.RowsTotal) break;
        }
    });
}

void TPNGWriter::EndPNG() {
    TFinishingWrite w = TakeForEnd(state_);
    if (!w.Codec) return;
    auto& s = static_cast<TPNGSession&>(*w.Codec);
    // libpng would end a stream that lacks rows without complaint once image
    // data has gone out, leaving a broken picture.
    const TWriterState& state = state_;
    if (state.RowsWritten < state.RowsTotal)
        throw EPNGWriteError(Format("Only %d of %d rows were written", {state.RowsWritten, state.RowsTotal}));
    s.Guard([&s] { png_write_end(s.png, s.info); });
    w.Codec.reset();
    w.File->Commit();
}

void WritePNGFile(const std::string& fileName, const TFastDIB& dib, const TPNGOptions& options) {
    TPNGWriter writer;
    writer.BeginPNG(fileName, dib.Width(), dib.Height(), options);
    writer.WritePNGRows(dib);
    writer.EndPNG();
}

}  // namespace velorin
