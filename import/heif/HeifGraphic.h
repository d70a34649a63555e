// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// HEIF pictures (HEIC photos) through libheif and its HEVC decoder: the
// primary image, at any bit depth, with alpha.
#include "import/Graphic.h"

namespace velorin {

class THeifGraphic final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    // Always "True color", 8 bits per channel as libheif converts them; alpha
    // is flattened onto black; libheif applies the file's cropping, rotation
    // and mirroring.
    void Read(TStream& stream, const TImportHooks& hooks) override;
    bool TakeTransparency(TFastDIB& target) override;

    // With KeepAlpha, of a picture with alpha: its colours and opacity.
    TFastDIB Straight;
};

}  // namespace velorin
