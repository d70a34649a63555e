// Temporary until the decoder lands: fails every file cleanly.
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {
// A graphic class whose size is always zero and whose every load throws EInvalidGraphic, so any
// file routed to it fails with an error instead of giving a picture.
class TGIFImage final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 0; }
    int32_t Height() const override { return 0; }
    void LoadFromStream(TStream&) override { throw EInvalidGraphic("GIF reader not built yet"); }
};
const TGraphicClass TGIFImage::Class{"TGIFImage", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TGIFImage); }};
}  // namespace
// Gives callers the class registered above.
const TGraphicClass& GIFImageClass() { return TGIFImage::Class; }
}  // namespace velorin
