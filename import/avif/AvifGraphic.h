// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// AVIF pictures through libavif (and the AV1 decoder it uses): the primary
// image or an animation's first frame, at any bit depth, with alpha.
#include "import/Graphic.h"

namespace velorin {

class TAvifGraphic final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    // Always "True color", 8 bits per channel as libavif converts them; alpha
    // is flattened onto black; the file's rotation and mirroring are applied.
    void Read(TStream& stream, const TImportHooks& hooks) override;
    bool TakeTransparency(TFastDIB& target) override;

    // With KeepAlpha, of a picture with alpha: its colours and opacity.
    TFastDIB Straight;
};

}  // namespace velorin
