// SPDX-License-Identifier: GPL-2.0-or-later
// Builds without the metafile renderers (the web build) still know the wmf
// and emf extensions, so that a metafile is refused with a message that says
// where it can be read instead of passing for a broken picture.
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/common/RefusedGraphic.h"

namespace velorin {
namespace {

struct TMetafileRefusal {
    static constexpr const char* Name = "TMetafile";
    [[noreturn]] static void Refuse() {
        throw EInvalidGraphic("Metafiles (WMF, EMF) can be read by the desktop program only");
    }
};

}  // namespace

const TGraphicClass& MetafileClass() { return TRefusedGraphic<TMetafileRefusal>::Class; }

}  // namespace velorin
