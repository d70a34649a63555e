// SPDX-License-Identifier: GPL-2.0-or-later
// ZSoft PC Paintbrush reader (pcx, pcc): versions 0 to 5, raw or RLE rows,
// 1, 2, 4 and 8 bits per plane in the layouts that painting programs wrote.
#include "import/pcx/PcxGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/Bytes.h"

namespace velorin {
namespace {

// Every header problem raises kHeaderFailed and every shortage of pixel data raises kDataFailed,
// both as EGBMError.
constexpr const char* kHeaderFailed = "gbm_read_header failed.";
constexpr const char* kDataFailed = "gbm_read_data failed.";
// The fixed header. Its fields are read by offset from h in Read, for example the EGA palette at
// 16, the plane count at 65 and the bytes per line at 66.
constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteSize = 769;  // the 0x0C marker and 256 RGB triples

// The colours a version 3 file (written without palette) is shown with.
constexpr uint8_t kDefaultEga[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                        {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                        {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                        {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// Chosen in Read from bits per pixel and plane count. Planar1 and Packed2 are widened into 4-bit
// rows, so only Mono, Indexed8 and Rgb keep their own depth.
enum class TLayout { Mono, Planar1, Packed2, Packed4, Indexed8, Rgb };

// Unpacks the RLE (or raw) stream into consecutive scan lines. Runs may carry
// over into the next line, as several writers produce them; a run past the
// last line is cut off. Running out of data before the image is complete is
// an error.
class TPcxSource {
public:
    TPcxSource(std::span<const uint8_t> data, bool rle) : data_(data), rle_(rle) {}
    // A pending run is spent before a new byte is read. For example, a line of 3 bytes fed 0xC5
    // 0x20 takes three 0x20 bytes and leaves runLeft_ at 2 for the next call.
    void NextLine(uint8_t* line, size_t size) {
        size_t filled = 0;
        while (filled < size) {
            if (runLeft_ > 0) {
                const size_t n = std::min(runLeft_, size - filled);
                std::memset(line + filled, runValue_, n);
                filled += n;
                runLeft_ -= n;
                continue;
            }
            // Data ran out while this line still needs bytes.
            if (pos_ >= data_.size()) throw EGBMError(kDataFailed);
            if (!rle_) {
                // Raw data copies what is left. If that is less than the line needs, the next pass
                // of the loop throws above.
                const size_t n = std::min(size - filled, data_.size() - pos_);
                std::memcpy(line + filled, data_.data() + pos_, n);
                filled += n;
                pos_ += n;
                continue;
            }
            const uint8_t b = data_[pos_++];
            // The two top bits mark a run whose length is the low six bits, 0 to 63. A count of 0
            // (byte 0xC0) adds nothing, and the loop reads on.
            if ((b & 0xC0) == 0xC0) {
                // A run marker with no value byte after it.
                if (pos_ >= data_.size()) throw EGBMError(kDataFailed);
                runLeft_ = b & 0x3F;
                runValue_ = data_[pos_++];
            } else {
                line[filled++] = b;
            }
        }
    }

private:
    std::span<const uint8_t> data_;
    bool rle_;
    size_t pos_ = 0;
    // Run state outlives each call, which is how a run crosses from one line into the next.
    size_t runLeft_ = 0;
    uint8_t runValue_ = 0;
};

}  // namespace

void TPcxGraphic::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> file = stream.Rest();
    if (file.size() < kHeaderSize) throw EGBMError(kHeaderFailed);
    const uint8_t* h = file.data();
    const uint8_t version = h[1], encoding = h[2], bits = h[3], planes = h[65];
    // Byte 0 must be 0x0A. Versions 0 and 2 to 5 are taken. Encoding 0 is raw and 1 is RLE.
    if (h[0] != 0x0A || version > 5 || version == 1 || encoding > 1) throw EGBMError(kHeaderFailed);
    const int xmin = LoadLE16(h + 4), ymin = LoadLE16(h + 6), xmax = LoadLE16(h + 8), ymax = LoadLE16(h + 10);
    const size_t bytesPerLine = LoadLE16(h + 66);
    if (xmax < xmin || ymax < ymin) throw EGBMError(kHeaderFailed);
    // The bounds are inclusive, so xmin 0 and xmax 639 give a width of 640.
    const int width = xmax - xmin + 1, height = ymax - ymin + 1;

    TLayout layout;
    if (bits == 1 && planes == 1)
        layout = TLayout::Mono;
    else if (bits == 1 && planes >= 2 && planes <= 4)
        layout = TLayout::Planar1;
    else if (bits == 2 && planes == 1)
        layout = TLayout::Packed2;
    else if (bits == 4 && planes == 1)
        layout = TLayout::Packed4;
    else if (bits == 8 && planes == 1)
        layout = TLayout::Indexed8;
    else if (bits == 8 && (planes == 3 || planes == 4))
        layout = TLayout::Rgb;  // a fourth plane is alpha
    else
        throw EGBMError(kHeaderFailed);

    // One plane's line must fit in bytesPerLine. For example, width 640 at 1 bit needs 80 bytes.
    if ((static_cast<uint64_t>(width) * bits + 7) / 8 > bytesPerLine) throw EGBMError(kHeaderFailed);
    const unsigned dibBits = layout == TLayout::Rgb        ? 24
                             : layout == TLayout::Indexed8 ? 8
                             : layout == TLayout::Mono     ? 1
                                                           : 4;
    GatePictureSize<EGBMError>("PCX", static_cast<uint64_t>(width), static_cast<uint64_t>(height), dibBits);

    std::span<const uint8_t> data = file.subspan(kHeaderSize);
    // Entries left unset stay black. In particular, Mono index 0 is black.
    std::array<TRGBQuad, 256> palette{};
    int colours = 0;
    if (layout == TLayout::Indexed8) {
        // The 256-colour palette is the file's last 769 bytes, opened by the 0x0C marker.
        if (file.size() < kHeaderSize + kPaletteSize || file[file.size() - kPaletteSize] != 0x0C)
            throw EGBMError(kDataFailed);
        const uint8_t* p = file.data() + file.size() - kPaletteSize + 1;
        // The file's red, green, blue triples are stored reversed into TRGBQuad's blue, green, red
        // order.
        for (int i = 0; i < 256; ++i) palette[i] = {p[3 * i + 2], p[3 * i + 1], p[3 * i], 0};
        colours = 256;
        // The palette is trimmed off, so the RLE decoder never reads it as pixels.
        data = data.first(data.size() - kPaletteSize);
    } else if (layout != TLayout::Mono && layout != TLayout::Rgb) {
        // Planar1 with 3 planes uses 8 colours, with 4 planes 16. The header's palette holds 16
        // triples from byte 16.
        colours = layout == TLayout::Packed2 ? 4 : layout == TLayout::Planar1 ? (1 << planes) : 16;
        for (int i = 0; i < colours; ++i) {
            const uint8_t* c = version == 3 ? kDefaultEga[i] : h + 16 + 3 * i;
            palette[i] = {c[2], c[1], c[0], 0};
        }
    } else if (layout == TLayout::Mono) {
        palette[1] = {255, 255, 255, 0};
        colours = 2;
    }

    // Refuse a picture the file cannot hold before allocating it: a raw line
    // takes its bytes, an RLE pair of bytes yields at most 63, a lone byte 1.
    const uint64_t lineBytes = static_cast<uint64_t>(bytesPerLine) * planes;
    const uint64_t needed = lineBytes * static_cast<uint64_t>(height);
    // For example, 1001 RLE bytes can yield at most 500 × 63 + 1 = 31501 bytes.
    const uint64_t capacity = encoding == 1 ? (data.size() / 2) * 63 + data.size() % 2 : data.size();
    if (needed > capacity) throw EGBMError(kDataFailed);

    const char* kind = dibBits == 24  ? "True color"
                       : dibBits == 8 ? "256 color"
                       : dibBits == 4 ? "16 color"
                                      : "Black and white";

    TFastDIB& dib = Dib;
    SizeDib(width, height, static_cast<uint8_t>(dibBits));
    if (dibBits <= 8) {
        // All 256 entries are copied, but biClrUsed limits the table to the colours set above.
        std::memcpy(dib.Info.bmiColors, palette.data(), sizeof(TRGBQuad) * 256);
        dib.Info.bmiHeader.biClrUsed = static_cast<uint32_t>(colours);
        dib.UpdateColorTable();
    }

    TPcxSource source(data, encoding == 1);
    // One buffer holds every plane of a scan line, one plane after another, each bytesPerLine
    // long.
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    for (int y = 0; y < height; ++y) {
        source.NextLine(line.data(), line.size());
        // DIB rows run bottom-up while the file runs top-down.
        uint8_t* row = dib.RowTable[static_cast<size_t>(height - 1 - y)];
        switch (layout) {
        case TLayout::Mono: std::memcpy(row, line.data(), (static_cast<size_t>(width) + 7) / 8); break;
        case TLayout::Planar1:
            // Bit x of plane p becomes bit p of the index. For example, bits 1, 0, 1, 1 in planes
            // 0 to 3 give 13. Even x goes to the high nibble.
            for (int x = 0; x < width; ++x) {
                uint8_t index = 0;
                for (int p = 0; p < planes; ++p)
                    index |= static_cast<uint8_t>(((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << p);
                row[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
            }
            break;
        case TLayout::Packed2:
            for (int x = 0; x < width; ++x) {
                // Four pixels per byte, leftmost in the top two bits. Their 0 to 3 index is stored
                // unchanged as a 4-bit value.
                const uint8_t index = (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
                row[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
            }
            break;
        case TLayout::Packed4: std::memcpy(row, line.data(), (static_cast<size_t>(width) + 1) / 2); break;
        case TLayout::Indexed8: std::memcpy(row, line.data(), static_cast<size_t>(width)); break;
        // Red, green and blue planes follow one another and are written as blue, green, red. A
        // fourth plane is never read.
        case TLayout::Rgb:
            for (int x = 0; x < width; ++x) {
                row[3 * x + 2] = line[x];
                row[3 * x + 1] = line[bytesPerLine + x];
                row[3 * x] = line[2 * bytesPerLine + x];
            }
            break;
        }
    }
    Kind = kind;
}

// Registered under TDibGraphic, with a factory making an empty TPcxGraphic.
const TGraphicClass TPcxGraphic::Class{"TPcxGraphic", &TDibGraphic::Class,
                                       [] { return std::unique_ptr<TGraphic>(new TPcxGraphic); }};
const TGraphicClass& PcxGraphicClass() { return TPcxGraphic::Class; }

}  // namespace velorin
