// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Windows icons (ico): the largest, deepest entry, drawn with its mask or alpha.
#include <cstdint>
#include <vector>

#include "import/Graphic.h"

namespace velorin {

// One decoded entry: top-down BGRA pixels and, for bitmap entries without
// alpha, the AND mask (1 = the target shows through). Colours under a set
// mask bit are not drawn: a picture has no screen to invert.
struct TIconImage {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Bgra;
    std::vector<uint8_t> Mask;  // one byte per pixel; empty when Alpha
    bool Alpha = false;
};

class TIcon final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return image_.Width; }
    int32_t Height() const override { return image_.Height; }
    void Read(TStream& stream, const TImportHooks& hooks) override;
    void DrawInto(TFastDIB& target) const override;

private:
    TIconImage image_;
};

}  // namespace velorin
