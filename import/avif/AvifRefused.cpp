// SPDX-License-Identifier: GPL-2.0-or-later
// A build made where libavif could not be had (the web build, when its
// source package cannot be fetched) still knows the avif extension, so that
// an AVIF picture is refused with a message that says why instead of passing
// for a broken picture.
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/RefusedGraphic.h"

namespace velorin {
namespace {

struct TAvifRefusal {
    static constexpr const char* Name = "TAvifRefused";
    [[noreturn]] static void Refuse() {
        throw EAVIFError("AVIF pictures cannot be read by this build (it was made without libavif)");
    }
};

}  // namespace

const TGraphicClass& AvifGraphicClass() { return TRefusedGraphic<TAvifRefusal>::Class; }

}  // namespace velorin
