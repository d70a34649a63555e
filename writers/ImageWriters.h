#pragma once
// Writing a finished 24-bit TFastDIB as a progressive JPEG or a PNG file.
// The writer state is shared by both formats: one image at a time.
//
// Each write is begin, rows, end. A begin or rows operation that fails leaves
// its file and library objects open; the next begin of either format releases
// them. The picture reaches its final name only when the end operation has
// succeeded; until then it lives in a temporary file beside it, so a failed
// write leaves the previous file of that name as it was.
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

// Settings, read by the begin operations.
extern int32_t JPEGQuality;   // 0 at start; clamped to 1..100 by libjpeg
extern bool JPEGProgressive;  // false at start
extern int32_t OutputDPI;     // 0 at start

// The gAMA a PNG picture is written with: browsers show its values brighter.
constexpr double PNGFileGamma = 0.5;

class TOutputFile;    // writers/OutputFile.h
class TCodecSession;  // the library objects of the running write

// Shared writer state.
struct TWriterState {
    TWriterState();
    ~TWriterState();
    TWriterState(const TWriterState&) = delete;
    TWriterState& operator=(const TWriterState&) = delete;

    std::unique_ptr<TOutputFile> OutputStream;  // none when idle
    int32_t RowsTotal = 0;
    int32_t RowsWritten = 0;
    std::unique_ptr<TCodecSession> Codec;  // released before the file
};
TWriterState& WriterState();

// Begin and rows operations throw EInOutError, EJPEGWriteError or
// EPNGWriteError. End operations always release the library objects and close
// the file; they throw when the picture could not be completed (the file is
// then not created or replaced).
void BeginJPEG(const std::string& fileName, int32_t width, int32_t height);
void WriteJPEGRows(const TFastDIB& dib);
void EndJPEG();

// A PNG picture is 24-bit with the writers' gAMA unless asked otherwise: with
// alpha it is written from a 32-bit buffer (blue, green, red, alpha).
struct TPNGOptions {
    bool Alpha = false;
    double Gamma = PNGFileGamma;
};
// The gAMA of data meant to be shown as stored (what browsers assume for
// untagged pictures).
constexpr double PNGDisplayGamma = 1 / 2.2;
void BeginPNG(const std::string& fileName, int32_t width, int32_t height, const TPNGOptions& options = {});
void WritePNGRows(const TFastDIB& dib);
void EndPNG();

}  // namespace velorin
