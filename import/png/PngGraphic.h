// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// PNG pictures through libpng.
#include "import/Graphic.h"

namespace velorin {

class TPngGraphic final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    // Alpha and the transparent colour are flattened onto the file's
    // background colour, or black; 16-bit samples keep their high byte.
    void Read(TStream& stream, const TImportHooks& hooks) override;
    bool TakeTransparency(TFastDIB& target) override;

    // With KeepAlpha, of a file with transparency: its colours and opacity.
    TFastDIB Straight;
};

}  // namespace velorin
