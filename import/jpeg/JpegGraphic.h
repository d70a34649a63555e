// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// JPEG pictures through libjpeg.
#include "import/Graphic.h"

namespace velorin {

class TJpegGraphic final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    // Grey files become "256 shades of gray", all others "True color".
    void Read(TStream& stream, const TImportHooks& hooks) override;
};

}  // namespace velorin
