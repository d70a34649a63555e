// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/Stream.h"

#include <cstring>

#include "import/common/Bytes.h"

namespace velorin {

void TStream::ReadBuffer(void* dest, size_t count) {
    // Comparing with Remaining rather than adding to pos_ cannot overflow; a failed read leaves
    // the position and dest unchanged.
    if (count > Remaining()) throw EReadError("Stream read error");
    if (count != 0) std::memcpy(dest, data_.data() + pos_, count);
    pos_ += count;
}

uint8_t TStream::ReadByte() {
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}

uint16_t TStream::ReadWord() {
    uint8_t b[2];
    ReadBuffer(b, 2);
    // Assembled from the bytes, so the result does not depend on host byte order.
    return LoadLE16(b);
}

uint32_t TStream::ReadDWord() {
    uint8_t b[4];
    ReadBuffer(b, 4);
    return LoadLE32(b);
}

}  // namespace velorin
