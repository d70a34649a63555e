// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Windows metafiles (wmf, emf), drawn on white paper.
#include <cstdint>
#include <vector>

#include "import/Graphic.h"

namespace velorin {

// Unlike the DIB-backed readers, this graphic keeps its own size and draws itself into a TFastDIB
// target through DrawInto rather than holding a Dib.
class TMetafile final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    void Read(TStream& stream, const TImportHooks& hooks) override;
    void DrawInto(TFastDIB& target) const override;

private:
    std::vector<uint8_t> bytes_;
    bool enhanced_ = false;
    // Width() and Height() return these directly, and both start at zero.
    int32_t width_ = 0, height_ = 0;
};

}  // namespace velorin
