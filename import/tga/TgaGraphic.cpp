// SPDX-License-Identifier: GPL-2.0-or-later
// Truevision Targa reader (tga, vst, afi): colour-mapped, true-colour and grey
// images, raw or run-length encoded, in any of the four origins. Alpha and
// attribute bits are ignored.
#include "import/tga/TgaGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/Bytes.h"

namespace velorin {
namespace {

constexpr const char* kHeaderFailed = "gbm_read_header failed.";
constexpr const char* kDataFailed = "gbm_read_data failed.";
constexpr size_t kHeaderSize = 18;

// 15- and 16-bit values hold x RRRRR GGGGG BBBBB; 5-bit channels are scaled
// to 0..255, rounded.
TRGBQuad Colour(const uint8_t* p, int bytes) {
    switch (bytes) {
    case 2: {
        const uint16_t v = LoadLE16(p);
        auto widen = [](unsigned c) { return static_cast<uint8_t>((c * 255 + 15) / 31); };
        return {widen(v & 31), widen((v >> 5) & 31), widen((v >> 10) & 31), 0};
    }
    case 3:
    case 4: return {p[0], p[1], p[2], 0};
    default: return {};
    }
}

// Hands out the stored pixel values one after the other. RLE packets may run
// on into the next scan line; a packet past the last pixel is cut off.
class TTgaSource {
public:
    TTgaSource(std::span<const uint8_t> data, size_t pixelBytes, bool rle)
        : data_(data), bytes_(pixelBytes), rle_(rle) {}
    const uint8_t* Next() {
        if (!rle_) return Take();
        if (left_ == 0) {
            if (pos_ >= data_.size()) throw EGBMError(kDataFailed);
            const uint8_t packet = data_[pos_++];
            left_ = (packet & 0x7F) + 1u;
            repeat_ = (packet & 0x80) != 0;
            if (repeat_) value_ = Take();
        }
        --left_;
        return repeat_ ? value_ : Take();
    }

private:
    const uint8_t* Take() {
        if (data_.size() - pos_ < bytes_) throw EGBMError(kDataFailed);
        const uint8_t* p = data_.data() + pos_;
        pos_ += bytes_;
        return p;
    }
    std::span<const uint8_t> data_;
    size_t bytes_;
    bool rle_;
    size_t pos_ = 0;
    size_t left_ = 0;
    bool repeat_ = false;
    const uint8_t* value_ = nullptr;
};

}  // namespace

void TTgaGraphic::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> file = stream.Rest();
    if (file.size() < kHeaderSize) throw EGBMError(kHeaderFailed);
    const uint8_t* h = file.data();
    const uint8_t idLength = h[0], mapType = h[1], imageType = h[2];
    const size_t mapFirst = LoadLE16(h + 3), mapLength = LoadLE16(h + 5);
    const uint8_t mapBits = h[7];
    const int width = LoadLE16(h + 12), height = LoadLE16(h + 14);
    const uint8_t depth = h[16], descriptor = h[17];

    const bool rle = imageType >= 9;
    const int kind = rle ? imageType - 8 : imageType;  // 1 mapped, 2 true colour, 3 grey
    if (kind < 1 || kind > 3 || (rle && imageType > 11) || mapType > 1) throw EGBMError(kHeaderFailed);
    if (width == 0 || height == 0) throw EGBMError(kHeaderFailed);
    if (kind == 1 && (mapType != 1 || depth != 8)) throw EGBMError(kHeaderFailed);
    if (kind == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32) throw EGBMError(kHeaderFailed);
    if (kind == 3 && depth != 8 && depth != 16) throw EGBMError(kHeaderFailed);  // 16: grey and alpha
    if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
        throw EGBMError(kHeaderFailed);
    GatePictureSize<EGBMError>("Targa", static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                               kind == 2 ? 24 : 8);

    const size_t mapEntryBytes = mapType == 1 ? (mapBits + 7u) / 8u : 0;
    const size_t mapStart = kHeaderSize + idLength;
    const size_t dataStart = mapStart + mapLength * mapEntryBytes;
    if (dataStart > file.size()) throw EGBMError(kDataFailed);  // ID field or colour map cut short
    const std::span<const uint8_t> data = file.subspan(dataStart);

    const size_t pixelBytes = (depth + 7u) / 8u;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Refuse a picture the file cannot hold before allocating it: a raw pixel
    // takes its bytes, an RLE packet of 1 + pixelBytes bytes at most 128 pixels.
    const uint64_t capacity = rle ? data.size() / (1 + pixelBytes) * 128 : data.size() / pixelBytes;
    if (pixels > capacity) throw EGBMError(kDataFailed);

    TFastDIB& dib = Dib;
    if (kind == 2) {
        dib.SetSize(width, height, 24);
        Kind = "True color";
    } else {
        SizeDib(width, height, 8);
        // Entry i of the file's map is the colour of pixel value mapFirst + i;
        // values beyond what the map covers stay black.
        for (size_t i = 0; kind == 1 && i < mapLength && mapFirst + i < 256; ++i)
            dib.Info.bmiColors[mapFirst + i] =
                Colour(file.data() + mapStart + i * mapEntryBytes, static_cast<int>(mapEntryBytes));
        for (int i = 0; kind == 3 && i < 256; ++i)
            dib.Info.bmiColors[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        dib.Info.bmiHeader.biClrUsed = 256;
        dib.UpdateColorTable();
        Kind = "256 color";
    }

    const bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
    TTgaSource source(data, pixelBytes, rle);
    for (int r = 0; r < height; ++r) {
        // Memory rows run bottom-up, so a bottom-up file fills them in order.
        uint8_t* row = dib.RowTable[static_cast<size_t>(topDown ? height - 1 - r : r)];
        for (int c = 0; c < width; ++c) {
            const int x = rightToLeft ? width - 1 - c : c;
            const uint8_t* p = source.Next();
            if (kind == 2) {
                const TRGBQuad q = Colour(p, static_cast<int>(pixelBytes));
                row[3 * x] = q.rgbBlue;
                row[3 * x + 1] = q.rgbGreen;
                row[3 * x + 2] = q.rgbRed;
            } else {
                row[x] = p[0];
            }
        }
    }
}

const TGraphicClass TTgaGraphic::Class{"TTgaGraphic", &TDibGraphic::Class,
                                       [] { return std::unique_ptr<TGraphic>(new TTgaGraphic); }};
const TGraphicClass& TgaGraphicClass() { return TTgaGraphic::Class; }

}  // namespace velorin
