// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/bmp/BmpGraphic.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/BmpPixels.h"
#include "import/common/Bytes.h"

namespace velorin {

namespace {

constexpr uint32_t kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6;

[[noreturn]] void NotValid() { throw EInvalidGraphic("Bitmap image is not valid"); }

struct Header {
    uint32_t size = 0;
    int32_t width = 0, height = 0;
    uint16_t planes = 0, bits = 0;
    uint32_t compression = kRGB;
    uint32_t colorsUsed = 0;
    bool core = false;  // 3-byte palette entries
    bool os2v2 = false;
};

// Decodes RLE4/RLE8 data into an index bitmap (bottom-up, as the file).
// Skipped pixels keep index 0. A run past the row end is clipped (odd widths
// in RLE4 do that); a delta out of the bitmap, pixels after the last row, or
// data that ends before the last row is done make the file invalid.
void DecodeRLE(std::span<const uint8_t> data, TFastDIB& dib, bool four) {
    const int32_t width = dib.Width(), height = dib.RowCount;
    size_t i = 0;
    int32_t x = 0, y = 0;
    auto put = [&](uint8_t index) {
        if (x < width && y < height) dib.SetIndex(y, x, index);
        ++x;
    };
    auto byte = [&]() -> uint8_t {
        if (i >= data.size()) NotValid();
        return data[i++];
    };
    for (;;) {
        if (i >= data.size()) {
            if (y >= height) return;  // every row written; end marker missing
            NotValid();
        }
        const uint8_t count = byte();
        const uint8_t value = byte();
        if (count > 0) {
            if (y >= height) NotValid();
            for (int k = 0; k < count; ++k)
                put(four ? static_cast<uint8_t>((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of bitmap
            return;
        case 2: {  // delta
            const uint8_t dx = byte();
            const uint8_t dy = byte();
            x += dx;
            y += dy;
            if (x > width || y > height) NotValid();
            break;
        }
        default: {  // absolute run, padded to 16 bits
            if (y >= height) NotValid();
            const int n = value;
            const size_t bytes = four ? static_cast<size_t>((n + 1) / 2) : static_cast<size_t>(n);
            if (data.size() - i < bytes) NotValid();
            for (int k = 0; k < n; ++k) {
                const uint8_t b = data[i + static_cast<size_t>(four ? k / 2 : k)];
                put(four ? static_cast<uint8_t>((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            i += bytes + (bytes & 1);
            if (i > data.size()) i = data.size();
            break;
        }
        }
    }
}

}  // namespace

const TGraphicClass TBitmap::Class{"TBitmap", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TBitmap); }};

void TBitmap::Read(TStream& stream, const TImportHooks&) {
    const std::span<const uint8_t> file = stream.Rest();
    stream.Seek(stream.Size());
    if (file.size() < 14 + 12 || file[0] != 'B' || file[1] != 'M') NotValid();
    // The file-size field is not trusted; the data offset is.
    const uint32_t dataOffset = LoadLE32(&file[10]);

    Header h;
    h.size = LoadLE32(&file[14]);
    switch (h.size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124: break;
    default: NotValid();
    }
    if (file.size() < 14 + static_cast<size_t>(h.size)) NotValid();
    const uint8_t* p = &file[18];
    if (h.size == 12) {
        h.core = true;
        h.width = static_cast<int16_t>(LoadLE16(p));
        h.height = static_cast<int16_t>(LoadLE16(p + 2));
        h.planes = LoadLE16(p + 4);
        h.bits = LoadLE16(p + 6);
    } else {
        h.os2v2 = h.size == 16 || h.size == 64;
        h.width = static_cast<int32_t>(LoadLE32(p));
        h.height = static_cast<int32_t>(LoadLE32(p + 4));
        h.planes = LoadLE16(p + 8);
        h.bits = LoadLE16(p + 10);
        if (h.size >= 40) {
            h.compression = LoadLE32(p + 12);
            h.colorsUsed = LoadLE32(p + 28);
        }
    }
    if (h.planes != 1 || h.width <= 0 || h.height == 0 || h.height == INT32_MIN) NotValid();
    const bool topDown = h.height < 0;
    const int32_t height = topDown ? -h.height : h.height;
    // The allocation gate; 16- and 32-bit pictures are held at 24 bits. Like
    // every other failure of this decoder, a refusal is "not valid".
    if (!PictureSizeRefusal("Bitmap", static_cast<uint64_t>(h.width), static_cast<uint64_t>(height),
                            h.bits > 8 ? 24 : h.bits)
             .empty())
        NotValid();

    switch (h.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: NotValid();
    }
    // OS/2 2.x gives 3 and 4 to Huffman and RLE24, which we do not read.
    const uint32_t c = h.compression;
    const bool fields = c == kBitFields || c == kAlphaBitFields;
    if (h.os2v2 && c != kRGB && c != kRLE8 && c != kRLE4) NotValid();
    if (!(c == kRGB || (c == kRLE8 && h.bits == 8) || (c == kRLE4 && h.bits == 4) ||
          (fields && (h.bits == 16 || h.bits == 32))))
        NotValid();
    if (topDown && (c == kRLE8 || c == kRLE4)) NotValid();

    // Bit-field masks: inside headers from 52 bytes on, after a 40-byte one.
    size_t paletteStart = 14 + h.size;
    TBmpMasks masks;
    if (fields) {
        uint32_t m[3];
        if (h.size >= 52) {
            for (int k = 0; k < 3; ++k) m[k] = LoadLE32(p + 36 + 4 * k);
        } else {
            const size_t n = c == kAlphaBitFields ? 16 : 12;
            if (file.size() < paletteStart + n) NotValid();
            for (int k = 0; k < 3; ++k) m[k] = LoadLE32(&file[paletteStart + 4 * static_cast<size_t>(k)]);
            paletteStart += n;
        }
        if (!masks.Set(m[0], m[1], m[2], h.bits)) NotValid();
    } else if (h.bits == 16 || h.bits == 32) {
        masks = TBmpMasks::Default(h.bits);
    }

    // The palette: as many entries as the header asks for, as far as the file
    // holds them (the rest stay black). The pixels start where the header
    // says, even inside the palette, as Windows reads them; without an
    // offset they follow the palette.
    const size_t entry = h.core ? 3 : 4;
    size_t paletteCount = 0;
    if (h.bits <= 8) {
        paletteCount = size_t{1} << h.bits;
        if (h.colorsUsed != 0 && h.colorsUsed < paletteCount) paletteCount = h.colorsUsed;
    }
    const size_t pixelStart = dataOffset != 0 ? dataOffset : paletteStart + paletteCount * entry;
    if (pixelStart > file.size() || pixelStart < paletteStart) NotValid();
    paletteCount = std::min(paletteCount, (file.size() - paletteStart) / entry);

    const std::span<const uint8_t> data = file.subspan(pixelStart);
    const size_t rowBytes = BmpRowBytes(static_cast<uint64_t>(h.width), h.bits);
    const bool rle = c == kRLE8 || c == kRLE4;
    if (!rle && data.size() / rowBytes < static_cast<size_t>(height)) NotValid();  // truncated
    if (rle && static_cast<uint64_t>(h.width) * static_cast<uint64_t>(height) >
                   PixelsFreeOfData + RlePixelsPerByte * static_cast<uint64_t>(data.size()))
        NotValid();

    TFastDIB& dib = Dib;
    if (h.bits <= 8) {
        SizeDib(h.width, height, static_cast<uint8_t>(h.bits));
        std::memset(dib.Palette, 0, sizeof(dib.Info.bmiColors));
        for (size_t k = 0; k < paletteCount; ++k) {
            const uint8_t* e = &file[paletteStart + k * entry];
            dib.Palette[k] = TRGBQuad{e[0], e[1], e[2], 0};
        }
        dib.Info.bmiHeader.biClrUsed = static_cast<uint32_t>(size_t{1} << h.bits);
        dib.UpdateColorTable();
    } else {
        dib.SetSize(h.width, height, 24);
    }

    if (rle) {
        DecodeRLE(data, dib, c == kRLE4);
    } else {
        for (int32_t r = 0; r < height; ++r) {
            // Memory row 0 of ours is the bottom row, as in a bottom-up file.
            const uint8_t* src = data.data() + rowBytes * static_cast<size_t>(topDown ? height - 1 - r : r);
            uint8_t* dst = dib.RowTable[static_cast<size_t>(r)];
            if (h.bits <= 8 || h.bits == 24)
                std::memcpy(dst, src, std::min(rowBytes, static_cast<size_t>(dib.RowSize)));
            else
                DecodeBmpRow(src, h.width, h.bits, masks, nullptr, dst, 3);
        }
    }
}

const TGraphicClass& BitmapClass() { return TBitmap::Class; }

}  // namespace velorin
