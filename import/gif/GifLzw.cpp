// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/gif/GifLzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/FormatStr.h"
#include "import/Errors.h"

namespace velorin {

// Rows of an image in the order the data fills them.
std::vector<int32_t> GifRowOrder(int32_t height, bool interlaced) {
    std::vector<int32_t> rows;
    rows.reserve(static_cast<size_t>(height));
    if (!interlaced) {
        for (int32_t y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

namespace {

constexpr int kMaxCodes = 4096;

// Codes of a given width from the image data, least significant bit first.
class TLzwBitReader {
public:
    explicit TLzwBitReader(const std::vector<uint8_t>& data) : in_(data.data()), end_(data.data() + data.size()) {}

    // False when the data ends before the code does.
    bool Next(int width, int& code) {
        if (count_ < width) {
            if (end_ - in_ >= 8) {
                uint64_t v;
                std::memcpy(&v, in_, 8);
                const int take = (63 - count_) >> 3;
                bits_ |= (v & ((uint64_t{1} << (take * 8)) - 1)) << count_;
                in_ += take;
                count_ += take * 8;
            } else {
                while (count_ < width) {
                    if (in_ == end_) return false;
                    bits_ |= static_cast<uint64_t>(*in_++) << count_;
                    count_ += 8;
                }
            }
        }
        code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        count_ -= width;
        return true;
    }

private:
    const uint8_t* in_;
    const uint8_t* const end_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// The string table: each entry is a prefix entry plus one byte; its first
// byte and length are kept so that a string is written back to front at once.
class TLzwTable {
public:
    explicit TLzwTable(int literals) {
        for (int i = 0; i < literals; ++i) {
            suffix_[i] = first_[i] = static_cast<uint8_t>(i);
            length_[i] = 1;
            prefix_[i] = 0;
        }
    }
    int Length(int code) const { return length_[code]; }
    // The entry at `at`: the previous string and the first byte of the code's
    // string (of the previous one when the code is the entry being made).
    void Add(int at, int previous, int code) {
        prefix_[at] = static_cast<uint16_t>(previous);
        suffix_[at] = first_[code == at ? previous : code];
        first_[at] = first_[previous];
        length_[at] = static_cast<uint16_t>(length_[previous] + 1);
    }
    // Writes the code's string so that it ends at last (inclusive).
    void Write(int code, uint8_t* last) const {
        for (int c = code, k = length_[code]; k > 0; --k) {
            *last-- = suffix_[c];
            c = prefix_[c];
        }
    }

private:
    uint16_t prefix_[kMaxCodes];
    uint16_t length_[kMaxCodes];
    uint8_t suffix_[kMaxCodes];
    uint8_t first_[kMaxCodes];
};

// Where decoded pixels go: along the current row, rows in the order the
// data fills them; pixels beyond the last row are dropped.
class TRowPlacement {
public:
    TRowPlacement(TFastDIB& bitmap, bool interlaced)
        : bitmap_(bitmap),
          width_(bitmap.Width()),
          height_(bitmap.RowCount),
          total_(static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_)),
          interlaced_(interlaced),
          rows_(interlaced ? GifRowOrder(height_, true) : std::vector<int32_t>()) {
        if (total_) row_ = bitmap_.RowTable[height_ - 1 - (interlaced_ ? rows_[0] : 0)];
    }
    uint64_t Total() const { return total_; }
    uint64_t Written() const { return written_; }

    void Put(const TLzwTable& table, int code) {
        if (written_ >= total_) return;
        const int len = table.Length(code);
        if (len <= width_ - x_) {
            table.Write(code, row_ + x_ + len - 1);
            x_ += len;
            written_ += static_cast<uint64_t>(len);
            if (x_ == width_) NextRow();
            return;
        }
        // A string that runs over the row's end: through the spare buffer.
        table.Write(code, string_ + len - 1);
        const uint8_t* s = string_;
        int left = len;
        while (left > 0 && written_ < total_) {
            const int n = std::min(left, width_ - x_);
            std::memcpy(row_ + x_, s, static_cast<size_t>(n));
            s += n;
            left -= n;
            x_ += n;
            written_ += static_cast<uint64_t>(n);
            if (x_ == width_) NextRow();
        }
    }

private:
    void NextRow() {
        x_ = 0;
        if (++rowIndex_ < height_)
            row_ = bitmap_.RowTable[height_ - 1 - (interlaced_ ? rows_[static_cast<size_t>(rowIndex_)] : rowIndex_)];
    }

    TFastDIB& bitmap_;
    const int32_t width_, height_;
    const uint64_t total_;
    const bool interlaced_;
    const std::vector<int32_t> rows_;
    int32_t rowIndex_ = 0;
    int32_t x_ = 0;
    uint64_t written_ = 0;
    uint8_t* row_ = nullptr;
    uint8_t string_[kMaxCodes];
};

}  // namespace

// TDecoder ------------------------------------------------------------------------

uint64_t TDecoder::Decode(const TRasterData& raster, TFastDIB& bitmap, bool interlaced) {
    const int minCodeSize = raster.MinCodeSize;
    if (minCodeSize < 2 || minCodeSize > 9)
        throw EInvalidGraphicOperation(Format("Invalid LZW Code Size: %d", {minCodeSize}));
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;

    const auto table = std::make_unique<TLzwTable>(clearCode);
    const auto out = std::make_unique<TRowPlacement>(bitmap, interlaced);
    const uint64_t limit = IterationLimit(out->Total());
    TLzwBitReader codes(raster.Data);

    // Data that does not begin with a Clear code starts in the state it sets.
    int codeWidth = minCodeSize + 1;
    int nextCode = endCode + 1;
    int widthLimit = 1 << codeWidth;
    int previous = -1;
    uint64_t iterations = 0;
    int code;
    while (codes.Next(codeWidth, code)) {
        if (++iterations > limit) throw Exception("Error loading GIF");
        if (nextCode == kMaxCodes && code != clearCode) throw Exception("Code size overflow");
        if (code == endCode) break;
        if (code == clearCode || previous < 0) {
            if (code == clearCode) {
                codeWidth = minCodeSize + 1;
                nextCode = endCode + 1;
                widthLimit = 1 << codeWidth;
                do {
                    if (!codes.Next(codeWidth, code)) return out->Written();
                } while (code == clearCode);
                if (code == endCode) throw EStreamError("Invalid stream format");
            }
            if (code >= nextCode) code = 0;
            out->Put(*table, code);
            previous = code;
            continue;
        }
        if (code > nextCode) throw EStreamError("Invalid stream format");
        table->Add(nextCode, previous, code);
        ++nextCode;
        out->Put(*table, code);
        previous = code;
        if (nextCode == widthLimit && codeWidth < 12) {
            ++codeWidth;
            widthLimit <<= 1;
        }
    }
    return out->Written();
}

}  // namespace velorin
