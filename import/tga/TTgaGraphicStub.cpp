// Temporary until the decoder lands: fails every file cleanly.
#include "import/Decoders.h"
#include "import/Errors.h"

namespace velorin {
namespace {
// Placeholder graphic: it reports a size of 0 by 0 and throws EInvalidGraphic for any stream,
// using the message of a failed file-type guess.
class TTgaGraphic final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 0; }
    int32_t Height() const override { return 0; }
    void LoadFromStream(TStream&) override { throw EInvalidGraphic("gbm_guess_filetype failed."); }
};
const TGraphicClass TTgaGraphic::Class{"TTgaGraphic", &TGraphic::Class, [] { return std::unique_ptr<TGraphic>(new TTgaGraphic); }};
}  // namespace
// Hands out the placeholder's class, so Targa lookups reach the always-failing graphic.
const TGraphicClass& TgaGraphicClass() { return TTgaGraphic::Class; }
}  // namespace velorin
