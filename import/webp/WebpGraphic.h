// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// WebP pictures through libwebp: lossy, lossless, with alpha, and the first
// frame of an animation.
#include "import/Graphic.h"

namespace velorin {

class TWebpGraphic final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    // Always "True color"; alpha is flattened onto black. The EXIF
    // orientation is not applied: browsers show a WebP as it is stored.
    void Read(TStream& stream, const TImportHooks& hooks) override;
    bool TakeTransparency(TFastDIB& target) override;

    // With KeepAlpha, of a picture with alpha: its colours and opacity.
    TFastDIB Straight;
};

}  // namespace velorin
