// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Writing a finished 24-bit TFastDIB as a progressive JPEG or a PNG file.
//
// Each write is begin, rows, end on a writer object of its own, with the
// settings handed to the begin operation; nothing is shared between writes,
// so writes on different objects may run at the same time on different
// threads. A begin or rows operation that fails leaves its file and library
// objects open in the writer; the writer's next begin or its destruction
// releases them. The picture reaches its final name only when the end
// operation has succeeded; until then it lives in a temporary file beside it,
// so a failed write leaves the previous file of that name as it was.
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/Exception.h"
#include "imaging/FastDIB.h"

namespace velorin {

// A fatal error of libjpeg or libpng, carrying the library's own text.
VELORIN_DECLARE_ERROR(EJPEGWriteError, Exception);
VELORIN_DECLARE_ERROR(EPNGWriteError, Exception);
// File errors ("Cannot create file ...", "Stream write error ...") are EInOutError.

// The gAMA a PNG picture is written with: browsers show its values brighter.
constexpr double PNGFileGamma = 0.5;
// The gAMA of data meant to be shown as stored (what browsers assume for
// untagged pictures).
constexpr double PNGDisplayGamma = 1 / 2.2;

struct TJPEGSettings {
    int32_t JPEGQuality = 0;  // clamped to 1..100 by libjpeg
    bool JPEGProgressive = false;
    int32_t OutputDPI = 0;  // JFIF density: its low 16 bits
};

// A PNG picture is 24-bit with the writers' gAMA unless asked otherwise: with
// alpha it is written from a 32-bit buffer (blue, green, red, alpha).
struct TPNGOptions {
    bool Alpha = false;
    double Gamma = PNGFileGamma;
    int32_t OutputDPI = 0;  // pHYs, in pixels per metre
    // zlib's, 1 (fastest) .. 9 (smallest, slowest); 0 stores the rows
    // unfiltered: the same picture, written many times faster and several
    // times larger (to be shown at once, not kept).
    int32_t CompressionLevel = 9;
};

class TOutputFile;    // writers/OutputFile.h
class TCodecSession;  // the library objects of the running write

// What one writer holds between its begin and end operations.
struct TWriterState {
    TWriterState();
    ~TWriterState();
    TWriterState(const TWriterState&) = delete;
    TWriterState& operator=(const TWriterState&) = delete;

    // Releases what a stopped write left open: library objects, the file and
    // its temporary name.
    void CloseLeftOver();

    std::unique_ptr<TOutputFile> OutputStream;  // none when idle
    int32_t RowsTotal = 0;
    int32_t RowsWritten = 0;
    std::unique_ptr<TCodecSession> Codec;  // released before the file
};

// Begin and rows operations throw EInOutError, EJPEGWriteError or
// EPNGWriteError. End operations always release the library objects and close
// the file; they throw when the picture could not be completed (the file is
// then not created or replaced). An end without an open write does nothing.
class TJPEGWriter {
public:
    TJPEGWriter() = default;
    TJPEGWriter(const TJPEGWriter&) = delete;
    TJPEGWriter& operator=(const TJPEGWriter&) = delete;

    void BeginJPEG(const std::string& fileName, int32_t width, int32_t height, const TJPEGSettings& settings);
    void WriteJPEGRows(const TFastDIB& dib);
    void EndJPEG();

    const TWriterState& State() const { return state_; }

private:
    TWriterState state_;
};

class TPNGWriter {
public:
    TPNGWriter() = default;
    TPNGWriter(const TPNGWriter&) = delete;
    TPNGWriter& operator=(const TPNGWriter&) = delete;

    void BeginPNG(const std::string& fileName, int32_t width, int32_t height, const TPNGOptions& options = {});
    void WritePNGRows(const TFastDIB& dib);
    void EndPNG();

    const TWriterState& State() const { return state_; }

private:
    TWriterState state_;
};

// The whole buffer as one picture: begin, rows and end on a writer of its own.
void WriteJPEGFile(const std::string& fileName, const TFastDIB& dib, const TJPEGSettings& settings);
void WritePNGFile(const std::string& fileName, const TFastDIB& dib, const TPNGOptions& options = {});

// A text file, bytes as given, through the same temporary file and rename.
void WriteTextFile(const std::string& fileName, const std::string& text);

}  // namespace velorin
