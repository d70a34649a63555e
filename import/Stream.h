// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A read-only stream over the bytes of a picture file held in memory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "import/Errors.h"

namespace velorin {

class TStream {
public:
    explicit TStream(std::span<const uint8_t> data) : data_(data) {}

    size_t Size() const { return data_.size(); }
    size_t Position() const { return pos_; }
    size_t Remaining() const { return data_.size() - pos_; }
    void Seek(size_t pos) {
        if (pos > data_.size()) throw EReadError("Stream read error");
        pos_ = pos;
    }
    // Reads exactly count bytes or throws EReadError("Stream read error").
    void ReadBuffer(void* dest, size_t count);
    uint8_t ReadByte();
    uint16_t ReadWord();   // little-endian
    uint32_t ReadDWord();  // little-endian
    // The bytes from the current position to the end, without copying.
    std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }
    std::span<const uint8_t> Data() const { return data_; }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace velorin
