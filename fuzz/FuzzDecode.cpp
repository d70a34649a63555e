// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz/FuzzDecode.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "imaging/Exception.h"
#include "import/Graphic.h"

namespace velorin::fuzz {

void Fail(const std::string& what) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

void CheckPixelSource(const TFastDIB& source) {
    switch (source.BitCount()) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: Fail("pixel source with " + std::to_string(source.BitCount()) + " bits per pixel");
    }
    if (source.Width() < 0 || source.RowCount < 0 || source.RowTable.size() != static_cast<size_t>(source.RowCount))
        Fail("pixel source with an inconsistent row table");
}

}  // namespace

void CheckAndDraw(TGraphic& graphic) {
    const TFastDIB* source = graphic.PixelSource();
    if (source) CheckPixelSource(*source);
    if (graphic.Width() < 0 || graphic.Height() < 0) Fail("negative picture size");
    // Pictures that draw themselves (metafiles, icons) are drawn only up to a size.
    if (!source && static_cast<uint64_t>(graphic.Width()) * static_cast<uint64_t>(graphic.Height()) > kMaxDrawPixels)
        return;
    // As the program takes a picture: 24 bits at the size a caller receives
    // (a GIF: its current image), widened in the decoder's own memory.
    TFastDIB target;
    try {
        if (!graphic.TakeTrueColor(target)) return;
    } catch (const Exception&) {
        return;  // a GIF without an image, or a drawing its renderer refuses
    }
    CheckPixelSource(target);
    if (target.BitCount() != 24) Fail("picture handed over with " + std::to_string(target.BitCount()) + " bits");
    if (static_cast<uint64_t>(target.Width()) * static_cast<uint64_t>(target.RowCount) > MaxPicturePixels)
        Fail("decoder accepted a picture above the pixel limit: " + std::to_string(target.Width()) + " x " +
             std::to_string(target.RowCount));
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
        graphic->LoadFromStream(stream, {}, TDecodeOptions{true, false});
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
