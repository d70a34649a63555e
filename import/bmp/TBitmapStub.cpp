// Temporary until the decoder lands: fails every file cleanly.
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {
// A bitmap graphic that holds no pixels: its size is always 0 x 0, and every attempt to load it
// throws EInvalidGraphic, so each bitmap file fails as an invalid picture.
class TBitmap final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 0; }
    int32_t Height() const override { return 0; }
    void LoadFromStream(TStream&) override { throw EInvalidGraphic("Bitmap image is not valid"); }
};
// The class record names the type "TBitmap", gives TGraphic::Class as its parent and a factory
// that creates an empty instance.
const TGraphicClass TBitmap::Class{"TBitmap", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TBitmap); }};
}  // namespace
const TGraphicClass& BitmapClass() { return TBitmap::Class; }
}  // namespace velorin
