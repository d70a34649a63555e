// Temporary until the decoder lands: fails every file cleanly.
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {
// Placeholder graphic: it reports a size of 0 by 0 and throws EInvalidGraphic from LoadFromStream
// for every stream, so any PNG input fails with the invalid-file message.
class TPngGraphic final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 0; }
    int32_t Height() const override { return 0; }
    void LoadFromStream(TStream&) override { throw EInvalidGraphic("PNG file is not valid or corrupted !"); }
};
const TGraphicClass TPngGraphic::Class{"TPngGraphic", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TPngGraphic); }};
}  // namespace
// Hands out the placeholder's class, whose factory builds the always-failing graphic above.
const TGraphicClass& PngGraphicClass() { return TPngGraphic::Class; }
}  // namespace velorin
