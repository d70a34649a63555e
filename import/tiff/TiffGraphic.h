// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TIFF pictures through libtiff: the first image of the file.
#include "import/Graphic.h"

namespace velorin {

class TTiffGraphic final : public TDibGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    void Read(TStream& stream, const TImportHooks& hooks) override;
};

}  // namespace velorin
