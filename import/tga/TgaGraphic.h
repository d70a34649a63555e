// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Truevision Targa pictures (tga, vst, afi).
#include "import/Graphic.h"

namespace velorin {

class TTgaGraphic final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    void Read(TStream& stream, const TImportHooks& hooks) override;
};

}  // namespace velorin
