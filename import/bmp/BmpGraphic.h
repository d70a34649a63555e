// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The Windows bitmap reader: core (OS/2 1.x), OS/2 2.x, info, V2 to V5
// headers; 1, 4, 8, 16, 24 and 32 bits; uncompressed, RLE4, RLE8 and bit
// fields. Palette pictures keep their bit count; 16 and 32 bits become 24.
#include "imaging/FastDIB.h"
#include "import/Graphic.h"

namespace velorin {

// Its pixels are one device-independent bitmap, as the other pixel decoders'
// (its class reference still names the framework's TGraphic as its parent).
class TBitmap final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    // Fails with EInvalidGraphic "Bitmap image is not valid" for anything it
    // cannot read.
    void Read(TStream& stream, const TImportHooks& hooks) override;

    // Run-length pictures leave skipped pixels at index 0, so a few bytes could
    // claim any size: beyond PixelsFreeOfData, each byte of pixel data may
    // stand for RlePixelsPerByte pixels (a run gives at most 255 for 2 bytes).
    static constexpr uint64_t RlePixelsPerByte = 4096;
};

}  // namespace velorin
