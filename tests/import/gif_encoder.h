// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Small GIF writer for building test files byte by byte: an LZW encoder that
// keeps the decoder's code-width and table-full rules, packing of hand-picked
// codes, and the block layout.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace giftest {

using Bytes = std::vector<uint8_t>;

// Packs (code, width) pairs least significant bit first.
inline Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
    Bytes out;
    uint32_t buffer = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        buffer |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(buffer));
            buffer >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(buffer));
    return out;
}

// Real LZW compression (Clear first, Clear again before the table is full,
// End last).
inline Bytes LzwEncode(const Bytes& pixels, int minCodeSize) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    std::vector<std::pair<int, int>> codes;
    int width = minCodeSize + 1, next = end + 1;
    std::unordered_map<uint32_t, int> table;
    codes.push_back({clear, width});
    if (pixels.empty()) {
        codes.push_back({end, width});
        return PackCodes(codes);
    }
    int w = pixels[0];
    for (size_t i = 1; i <= pixels.size(); ++i) {
        const bool last = i == pixels.size();
        if (!last) {
            const uint32_t key = (static_cast<uint32_t>(w) << 8) | pixels[i];
            auto it = table.find(key);
            if (it != table.end()) {
                w = it->second;
                continue;
            }
            codes.push_back({w, width});
            table[key] = next;
        } else {
            codes.push_back({w, width});
        }
        // The decoder makes its entry one code later; its width grows when
        // its next free code reaches 2^width.
        ++next;
        if (next - 1 == (1 << width) && width < 12) ++width;
        if (!last && next == 4096) {
            codes.push_back({clear, width});
            table.clear();
            width = minCodeSize + 1;
            next = end + 1;
        }
        if (!last) w = pixels[i];
    }
    codes.push_back({end, width});
    return PackCodes(codes);
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void Word(Bytes& out, int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Data in sub-blocks of up to 255 bytes, with the terminator.
inline Bytes SubBlocks(const Bytes& data) {
    Bytes out;
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

// A colour table of 2^(sizeField+1) entries of r, g, b; `colors` fills the front.
inline Bytes Table(const std::vector<uint32_t>& rgb, int sizeField) {
    Bytes out(3u * (2u << sizeField), 0);
    for (size_t i = 0; i < rgb.size(); ++i) {
        out[3 * i] = static_cast<uint8_t>(rgb[i] >> 16);
        out[3 * i + 1] = static_cast<uint8_t>(rgb[i] >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(rgb[i]);
    }
    return out;
}

// Header and logical screen, with a global table when sizeField >= 0.
inline Bytes Screen(int width, int height, const std::vector<uint32_t>& rgb, int sizeField,
                    const std::string& signature = "GIF89a") {
    Bytes out(signature.begin(), signature.end());
    Word(out, width);
    Word(out, height);
    out.push_back(static_cast<uint8_t>(sizeField >= 0 ? 0x80 | sizeField : 0));
    out.push_back(0);
    out.push_back(0);
    if (sizeField >= 0) Append(out, Table(rgb, sizeField));
    return out;
}

// An image descriptor, optional local table (flags carry the rest), raster data.
inline Bytes Image(int left, int top, int width, int height, uint8_t flags, const Bytes& localTable, int minCodeSize,
                   const Bytes& lzw) {
    Bytes out{0x2C};
    Word(out, left);
    Word(out, top);
    Word(out, width);
    Word(out, height);
    out.push_back(flags);
    Append(out, localTable);
    out.push_back(static_cast<uint8_t>(minCodeSize));
    Append(out, SubBlocks(lzw));
    return out;
}

}  // namespace giftest
