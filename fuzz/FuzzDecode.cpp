#include "fuzz/FuzzDecode.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "imaging/DrawContext.h"
#include "imaging/Exception.h"
#include "import/Graphic.h"
#include "import/gif/GifGraphic.h"

namespace velorin::fuzz {

void Fail(const std::string& what) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

void CheckPixelSource(const TFastDIB& source) {
    switch (source.BitCount()) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: Fail("pixel source with " + std::to_string(source.BitCount()) + " bits per pixel");
    }
    if (source.Width() < 0 || source.RowCount < 0 || source.RowTable.size() != static_cast<size_t>(source.RowCount))
        Fail("pixel source with an inconsistent row table");
}

}  // namespace

void CheckAndDraw(TGraphic& graphic) {
    if (const TFastDIB* source = graphic.PixelSource()) CheckPixelSource(*source);
    // As the program copies a picture: a GIF as its current image at that
    // image's size, every other picture at its own size through DrawInto.
    const TFastDIB* gifBitmap = nullptr;
    if (auto* gif = dynamic_cast<TGIFImage*>(&graphic)) {
        try {
            gifBitmap = &gif->CurrentBitmap();
        } catch (const Exception&) {
            return;  // a GIF without an image: the program falls back to 1 x 1
        }
        CheckPixelSource(*gifBitmap);
    }
    const int64_t w = gifBitmap ? gifBitmap->Width() : graphic.Width();
    const int64_t h = gifBitmap ? gifBitmap->RowCount : graphic.Height();
    if (w < 0 || h < 0) Fail("negative picture size");
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > MaxPicturePixels)
        Fail("decoder accepted a picture above the pixel limit: " + std::to_string(w) + " x " + std::to_string(h));
    if (w == 0 || h == 0 || static_cast<uint64_t>(w * h) > kMaxDrawPixels) return;

    TFastDIB target;
    target.SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h), 24);
    if (gifBitmap)
        target.DeviceContext->BitBlt(0, 0, target.Width(), target.RowCount, *gifBitmap, 0, 0);
    else
        try {
            graphic.DrawInto(target);
        } catch (const Exception&) {
            return;  // a picture that cannot be drawn (a metafile its renderer refuses) is refused
        }
    // Let every byte decide a branch so that memory checkers see uninitialised
    // pixels the decoder left behind.
    unsigned sum = 0;
    for (int32_t y = 0; y < target.RowCount; ++y)
        for (int32_t x = 0; x < target.RowSize; ++x) sum += target.RowTable[y][x];
    if (sum == 0xFFFFFFFFu) std::fputs("", stderr);
}

bool DecodeBytes(std::string_view extension, std::span<const uint8_t> bytes) {
    const TGraphicClass* cls = FindPictureDecoder(extension);
    if (!cls || !cls->Create) Fail("no decoder registered for " + std::string(extension));
    std::unique_ptr<TGraphic> graphic = cls->Create();
    TStream stream(bytes);
    try {
        graphic->LoadFromStream(stream);
    } catch (const Exception&) {
        return false;  // a clean refusal
    }
    CheckAndDraw(*graphic);
    return true;
}

namespace {
struct TScratch {
    std::string path;
    TScratch() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(base) + "/velorin-fuzz-" + std::to_string(getpid());
        std::filesystem::create_directories(path);
    }
    ~TScratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
}  // namespace

const std::string& ScratchFolder() {
    static TScratch scratch;
    return scratch.path;
}

}  // namespace velorin::fuzz
