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

// TDecoder ------------------------------------------------------------------------

uint64_t TDecoder::Decode(const TRasterData& raster, TFastDIB& bitmap, bool interlaced) {
    const int minCodeSize = raster.MinCodeSize;
    if (minCodeSize < 2 || minCodeSize > 9)
        throw EInvalidGraphicOperation(Format("Invalid LZW Code Size: %d", {minCodeSize}));

    constexpr int kMaxCodes = 4096;
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;

    const int32_t width = bitmap.Width();
    const int32_t height = bitmap.RowCount;
    const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t limit = IterationLimit(total);

    struct Tables {
        uint16_t prefix[kMaxCodes];
        uint16_t length[kMaxCodes];
        uint8_t suffix[kMaxCodes];
        uint8_t first[kMaxCodes];
        uint8_t string[kMaxCodes];
    };
    auto tables = std::make_unique<Tables>();
    uint16_t* const prefix = tables->prefix;
    uint16_t* const length = tables->length;
    uint8_t* const suffix = tables->suffix;
    uint8_t* const first = tables->first;
    uint8_t* const string = tables->string;
    for (int i = 0; i < clearCode; ++i) {
        suffix[i] = first[i] = static_cast<uint8_t>(i);
        length[i] = 1;
        prefix[i] = 0;
    }

    // Output position.
    const std::vector<int32_t> rows = interlaced ? GifRowOrder(height, true) : std::vector<int32_t>();
    int32_t rowIndex = 0;
    int32_t x = 0;
    uint64_t written = 0;
    uint8_t* row = total ? bitmap.RowTable[height - 1 - (interlaced ? rows[0] : 0)] : nullptr;
    auto nextRow = [&] {
        x = 0;
        if (++rowIndex < height) row = bitmap.RowTable[height - 1 - (interlaced ? rows[rowIndex] : rowIndex)];
    };
    auto emit = [&](int code) {
        if (written >= total) return;  // pixels beyond the last row are dropped
        const int len = length[code];
        if (len <= width - x) {
            uint8_t* d = row + x + len - 1;
            for (int c = code, k = len; k > 0; --k) {
                *d-- = suffix[c];
                c = prefix[c];
            }
            x += len;
            written += static_cast<uint64_t>(len);
            if (x == width) nextRow();
            return;
        }
        uint8_t* d = string + len - 1;
        for (int c = code, k = len; k > 0; --k) {
            *d-- = suffix[c];
            c = prefix[c];
        }
        const uint8_t* s = string;
        int left = len;
        while (left > 0 && written < total) {
            const int n = std::min(left, width - x);
            std::memcpy(row + x, s, static_cast<size_t>(n));
            s += n;
            left -= n;
            x += n;
            written += static_cast<uint64_t>(n);
            if (x == width) nextRow();
        }
    };

    // Codes, least significant bit first.
    const uint8_t* in = raster.Data.data();
    const uint8_t* const inEnd = in + raster.Data.size();
    uint64_t bitBuffer = 0;
    int bitCount = 0;
    int codeWidth = minCodeSize + 1;
    auto readCode = [&](int& code) -> bool {
        if (bitCount < codeWidth) {
            if (inEnd - in >= 8) {
                uint64_t v;
                std::memcpy(&v, in, 8);
                const int take = (63 - bitCount) >> 3;
                bitBuffer |= (v & ((uint64_t{1} << (take * 8)) - 1)) << bitCount;
                in += take;
                bitCount += take * 8;
            } else {
                while (bitCount < codeWidth) {
                    if (in == inEnd) return false;  // the data ends here
                    bitBuffer |= static_cast<uint64_t>(*in++) << bitCount;
                    bitCount += 8;
                }
            }
        }
        code = static_cast<int>(bitBuffer & ((1u << codeWidth) - 1));
        bitBuffer >>= codeWidth;
        bitCount -= codeWidth;
        return true;
    };

    // Data that does not begin with a Clear code starts in the state it sets.
    int nextCode = endCode + 1;
    int widthLimit = 1 << codeWidth;
    int previous = -1;
    uint64_t iterations = 0;
    int code;
    while (readCode(code)) {
        if (++iterations > limit) throw Exception("Error loading GIF");
        if (nextCode == kMaxCodes && code != clearCode) throw Exception("Code size overflow");
        if (code == endCode) break;
        if (code == clearCode || previous < 0) {
            if (code == clearCode) {
                codeWidth = minCodeSize + 1;
                nextCode = endCode + 1;
                widthLimit = 1 << codeWidth;
                do {
                    if (!readCode(code)) return written;
                } while (code == clearCode);
                if (code == endCode) throw EStreamError("Invalid stream format");
            }
            if (code >= nextCode) code = 0;
            emit(code);
            previous = code;
            continue;
        }
        if (code > nextCode) throw EStreamError("Invalid stream format");
        // New entry: the previous string and the first byte of this one (of
        // the previous one when the code is the entry being made).
        prefix[nextCode] = static_cast<uint16_t>(previous);
        suffix[nextCode] = first[code == nextCode ? previous : code];
        first[nextCode] = first[previous];
        length[nextCode] = static_cast<uint16_t>(length[previous] + 1);
        ++nextCode;
        emit(code);
        previous = code;
        if (nextCode == widthLimit && codeWidth < 12) {
            ++codeWidth;
            widthLimit <<= 1;
        }
    }
    return written;
}

}  // namespace velorin
