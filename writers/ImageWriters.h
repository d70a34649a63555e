#pragma once
// Writing a finished 24-bit TFastDIB as a progressive JPEG or a PNG file.
// The writer state is shared by both formats: one image at a time.
#include <cstdint>
#include <string>

#include "imaging/FastDIB.h"

namespace velorin {

// Settings, read by the begin operations.
extern int32_t JPEGQuality;     // 0 at start; clamped to 1..100 by libjpeg
extern bool JPEGProgressive;    // false at start
extern int32_t OutputDPI;       // 0 at start

class TOutputFile;  // the open output file (writers/OutputFile.h)

// Shared writer state.
struct TWriterState {
    TOutputFile* OutputStream = nullptr;  // owned; none when idle
    int32_t RowsTotal = 0;
    int32_t RowsWritten = 0;
};
TWriterState& WriterState();

void BeginJPEG(const std::string& fileName, int32_t width, int32_t height);
void WriteJPEGRows(const TFastDIB& dib);
void EndJPEG();

void BeginPNG(const std::string& fileName, int32_t width, int32_t height);
void WritePNGRows(const TFastDIB& dib);
void EndPNG();

}  // namespace velorin
