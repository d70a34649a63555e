// SPDX-License-Identifier: GPL-2.0-or-later
// JPEG side of the writers: libjpeg with a destination manager of our own that
// hands 4096-byte blocks to the output file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// After <cstdio>: jpeglib.h uses FILE and size_t without including them.
#include <jpeglib.h>

#include "imaging/FormatStr.h"
#include "writers/ImageWriters.h"
#include "writers/OutputFile.h"
#include "writers/WriterSession.h"

namespace velorin {

namespace {

constexpr std::size_t kBlockSize = 4096;

class TJPEGSession final : public TCodecSession {
public:
    explicit TJPEGSession(TOutputFile& file);
    // Safe in any state the compressor reached, also when it was never created.
    ~TJPEGSession() override { jpeg_destroy_compress(&cinfo); }

    jpeg_error_mgr err{};
    jpeg_compress_struct cinfo{};
    jpeg_destination_mgr dest{};
    JOCTET block[kBlockSize];
};

TJPEGSession& SessionOf(j_common_ptr cinfo) { return *static_cast<TJPEGSession*>(cinfo->client_data); }
TJPEGSession& SessionOf(j_compress_ptr cinfo) { return *static_cast<TJPEGSession*>(cinfo->client_data); }

// error_exit must not return to libjpeg: we jump back into the operation.
void ErrorExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    TJPEGSession& s = SessionOf(cinfo);
    s.NoteLibraryError(text);
    s.Jump();
}

// Warnings and trace messages are not shown.
void OutputMessage(j_common_ptr) {}

void InitDestination(j_compress_ptr cinfo) {
    TJPEGSession& s = SessionOf(cinfo);
    s.dest.next_output_byte = s.block;
    s.dest.free_in_buffer = kBlockSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    TJPEGSession& s = SessionOf(cinfo);
    if (const int error = s.File().Write(s.block, kBlockSize)) {
        s.NoteWriteError(error);
        s.Jump();
    }
    s.dest.next_output_byte = s.block;
    s.dest.free_in_buffer = kBlockSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    TJPEGSession& s = SessionOf(cinfo);
    const std::size_t used = kBlockSize - s.dest.free_in_buffer;
    if (used == 0) return;
    if (const int error = s.File().Write(s.block, used)) {
        s.NoteWriteError(error);
        s.Jump();
    }
}

TJPEGSession::TJPEGSession(TOutputFile& file) : TCodecSession(TFormat::JPEG, file) {
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = ErrorExit;
    err.output_message = OutputMessage;
    cinfo.client_data = this;  // kept by jpeg_create_compress
    dest.init_destination = InitDestination;
    dest.empty_output_buffer = EmptyOutputBuffer;
    dest.term_destination = TermDestination;
}

}  // namespace

void TJPEGWriter::BeginJPEG(const std::string& fileName, int32_t width, int32_t height, const TJPEGSettings& settings) {
    state_.CloseLeftOver();
    state_.OutputStream = std::make_unique<TOutputFile>(fileName);
    state_.RowsTotal = height;
    state_.RowsWritten = 0;

    auto owned = std::make_unique<TJPEGSession>(*state_.OutputStream);
    TJPEGSession& s = *owned;
    state_.Codec = std::move(owned);
    s.Guard([&s, width, height, &settings] {
        jpeg_compress_struct& c = s.cinfo;
        jpeg_create_compress(&c);
        c.dest = &s.dest;
        // Negative sizes wrap to huge ones, which libjpeg refuses with its own text.
        c.image_width = static_cast<JDIMENSION>(width);
        c.image_height = static_cast<JDIMENSION>(height);
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        c.density_unit = 1;  // dots per inch
        c.X_density = static_cast<UINT16>(settings.OutputDPI & 0xFFFF);
        c.Y_density = static_cast<UINT16>(settings.OutputDPI & 0xFFFF);
        jpeg_set_quality(&c, settings.JPEGQuality, TRUE);
        if (settings.JPEGProgressive) jpeg_simple_progression(&c);
        c.optimize_coding = TRUE;
        jpeg_start_compress(&c, TRUE);
    });
}

void TJPEGWriter::WriteJPEGRows(const TFastDIB& dib) {
    TWriterState& state = state_;
    auto& s = static_cast<TJPEGSession&>(SessionForRows(state, TCodecSession::TFormat::JPEG, "WriteJPEGRows"));
    // libjpeg reads image_width pixels from every row we hand over.
    if (dib.BitCount() != 24 || static_cast<int64_t>(dib.Width()) < static_cast<int64_t>(s.cinfo.image_width))
        throw Exception(Format("WriteJPEGRows needs a 24-bit buffer at least %u pixels wide",
                               {static_cast<unsigned>(s.cinfo.image_width)}));

    const std::size_t rowBytes = static_cast<std::size_t>(dib.Width()) * 3;
    const std::unique_ptr<JSAMPLE[]> scratch(new JSAMPLE[rowBytes]);
    JSAMPLE* const row = scratch.get();
    s.Guard([&s, &state, &dib, row, rowBytes] {
        // Bottom-up buffer: the last row in memory is the top of the picture.
        for (int32_t i = dib.Height() - 1; i >= 0; --i) {
            const uint8_t* src = dib.RowTable[i];
            for (std::size_t x = 0; x < rowBytes; x += 3) {  // blue, green, red -> red, green, blue
                row[x] = src[x + 2];
                row[x + 1] = src[x + 1];
                row[x + 2] = src[x];
            }
            JSAMPROW rows[1] = {row};
            jpeg_write_scanlines(&s.cinfo, rows, 1);
            if (++state.RowsWritten == state.RowsTotal) break;
        }
    });
}

void TJPEGWriter::EndJPEG() {
    TFinishingWrite w = TakeForEnd(state_);
    if (!w.Codec) return;
    auto& s = static_cast<TJPEGSession&>(*w.Codec);
    // With progressive mode or optimised tables the whole entropy-coded stream
    // is produced here, so this is where a full disk shows.
    s.Guard([&s] { jpeg_finish_compress(&s.cinfo); });
    w.Codec.reset();
    w.File->Commit();
}

void WriteJPEGFile(const std::string& fileName, const TFastDIB& dib, const TJPEGSettings& settings) {
    TJPEGWriter writer;
    writer.BeginJPEG(fileName, dib.Width(), dib.Height(), settings);
    writer.WriteJPEGRows(dib);
    writer.EndJPEG();
}

}  // namespace velorin
