// SPDX-License-Identifier: GPL-2.0-or-later
// A build made where libavif could not be had (the web build, when its
// source package cannot be fetched) still knows the avif extension, so that
// an AVIF picture is refused with a message that says why instead of passing
// for a broken picture.
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {

class TAvifRefused final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 0; }
    int32_t Height() const override { return 0; }
    void Read(TStream&, const TImportHooks&) override {
        throw EAVIFError("AVIF pictures cannot be read by this build (it was made without libavif)");
    }
};

}  // namespace

const TGraphicClass TAvifRefused::Class{"TAvifRefused", &TGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TAvifRefused); }};
const TGraphicClass& AvifGraphicClass() { return TAvifRefused::Class; }

}  // namespace velorin
