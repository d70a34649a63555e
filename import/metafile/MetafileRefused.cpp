// SPDX-License-Identifier: GPL-2.0-or-later
// Builds without the metafile renderers (the web build) still know the wmf
// and emf extensions, so that a metafile is refused with a message that says
// where it can be read instead of passing for a broken picture.
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {

class TMetafile final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 0; }
    int32_t Height() const override { return 0; }
    void Read(TStream&, const TImportHooks&) override {
        throw EInvalidGraphic("Metafiles (WMF, EMF) can be read by the desktop program only");
    }
};

}  // namespace

const TGraphicClass TMetafile::Class{"TMetafile", &TGraphic::Class,
                                     [] { return std::unique_ptr<TGraphic>(new TMetafile); }};
const TGraphicClass& MetafileClass() { return TMetafile::Class; }

}  // namespace velorin
