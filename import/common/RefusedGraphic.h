// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A format a build knows by its extensions but cannot read: its pictures are
// refused with a message that says why, instead of passing for broken ones.
// Traits gives the class's Name and Refuse(), which throws.
#include <memory>

#include "import/Graphic.h"

namespace velorin {

template <class Traits>
class TRefusedGraphic final : public TGraphic {
public:
    static inline const TGraphicClass Class{Traits::Name, &TGraphic::Class,
                                            [] { return std::unique_ptr<TGraphic>(new TRefusedGraphic); }};
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 0; }
    int32_t Height() const override { return 0; }
    void Read(TStream&, const TImportHooks&) override { Traits::Refuse(); }
};

}  // namespace velorin
