// SPDX-License-Identifier: GPL-2.0-or-later
// The engine of the web build: the command line's steps as C functions over
// files in the module's in-memory file system, and pictures kept decoded
// between calls (by handle) so that a page can make result after result
// without decoding them again. The script around it writes the input files,
// calls one function, reads the written files back and removes them. Each
// function reports success (0, or a handle); on failure the program's
// message and its cause (the two lines the command line prints) wait in
// velorin_message() and velorin_cause().
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/Generator.h"
#include "core/MirageView.h"
#include "core/PictureImport.h"
#include "core/Reveal.h"

// Tells the script around the engine, in the middle of a read, that the
// preview is ready (velorin_preview()): it can be shown before the whole
// picture is decoded. The script's handler must not throw.
EM_JS(void, velorin_tell_preview, (), {
    if (Module["onPreview"]) Module["onPreview"]();
});

namespace velorin {
namespace {

struct TOutcome {
    std::string Message, Cause, Warnings;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Preview;  // RGBA, top row first
    int PreviewWidth = 0, PreviewHeight = 0;
};
TOutcome outcome;

// A picture kept between calls, and its last copy at an output size: a
// change of quality or format makes the next result without resampling.
struct TKept {
    std::shared_ptr<const TFastDIB> Picture;
    std::shared_ptr<const TFastDIB> AtSize;
};
std::map<int, TKept> kept;
int lastHandle = 0;

void Fail(const std::string& message, const std::string& cause) {
    outcome.Message = message;
    outcome.Cause = cause;
}

// What the decoders report without stopping, collected as the command line
// prints it to stderr.
TImportHooks CollectedMessages() {
    TImportHooks hooks;
    hooks.PngWarning = [](const std::string& text) { outcome.Warnings += "PNG warning: " + text + '\n'; };
    hooks.ShowError = [](const std::string& text) { outcome.Warnings += text + '\n'; };
    return hooks;
}

// One step of decode, read or reveal; a failure is the step's message and
// then what could not be done, as the command line reports it.
template <class Fn>
bool Step(const std::string& cause, Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        Fail(e.what(), cause);
        return false;
    }
}

// Functions returning a status give 0 for success, 1 for failure.
template <class Fn>
int Run(Fn&& fn) {
    outcome = TOutcome{};
    try {
        return fn();
    } catch (const std::exception& e) {
        Fail("Unknown error !", e.what());
        return 1;
    }
}

int Keep(std::shared_ptr<const TFastDIB> picture) {
    const int handle = ++lastHandle;
    kept[handle] = TKept{std::move(picture), nullptr};
    return handle;
}

const TKept* Kept(int handle) {
    const auto it = kept.find(handle);
    return it == kept.end() ? nullptr : &it->second;
}

// The picture scaled down to fit a square of `longest` pixels (never up),
// each pixel the mean of the pixels it covers, as RGBA for a canvas.
void MakePreview(const TFastDIB& picture, int longest) {
    const int64_t w = picture.Width(), h = picture.Height();
    int64_t pw = w, ph = h;
    if (w > longest || h > longest) {
        if (w >= h) {
            pw = longest;
            ph = std::max<int64_t>(1, (h * longest + w / 2) / w);
        } else {
            ph = longest;
            pw = std::max<int64_t>(1, (w * longest + h / 2) / h);
        }
    }
    outcome.Preview.assign(static_cast<size_t>(pw * ph * 4), 255);
    outcome.PreviewWidth = static_cast<int>(pw);
    outcome.PreviewHeight = static_cast<int>(ph);
    std::vector<uint64_t> sums(static_cast<size_t>(pw * 3));
    for (int64_t py = 0; py < ph; ++py) {
        const int64_t top0 = py * h / ph, top1 = std::max(top0 + 1, (py + 1) * h / ph);
        std::fill(sums.begin(), sums.end(), 0);
        for (int64_t top = top0; top < top1; ++top) {
            const uint8_t* row = picture.RowTable[static_cast<size_t>(h - 1 - top)];
            for (int64_t px = 0; px < pw; ++px) {
                const int64_t x0 = px * w / pw, x1 = std::max(x0 + 1, (px + 1) * w / pw);
                uint64_t b = 0, g = 0, r = 0;
                for (int64_t x = x0; x < x1; ++x) {
                    b += row[3 * x];
                    g += row[3 * x + 1];
                    r += row[3 * x + 2];
                }
                sums[3 * px] += r;
                sums[3 * px + 1] += g;
                sums[3 * px + 2] += b;
            }
        }
        uint8_t* out = outcome.Preview.data() + py * pw * 4;
        for (int64_t px = 0; px < pw; ++px) {
            const int64_t x0 = px * w / pw, x1 = std::max(x0 + 1, (px + 1) * w / pw);
            const auto n = static_cast<uint64_t>((x1 - x0) * (top1 - top0));
            for (int c = 0; c < 3; ++c) out[4 * px + c] = static_cast<uint8_t>((sums[3 * px + c] + n / 2) / n);
        }
    }
}

TOutputFormat FormatOf(int format) {
    return format == 1 ? TOutputFormat::JPEG : format == 2 ? TOutputFormat::Mirage : TOutputFormat::PNG;
}

}  // namespace
}  // namespace velorin

using namespace velorin;

extern "C" {

// Decodes a picture file and keeps it: returns its handle, or 0 when it
// cannot be read (the message as `decode` gives it). The picture's size is in
// velorin_width/height(); a preview that fits previewLongest pixels (none
// for 0) in velorin_preview(). The preview is told as soon as it is there:
// a JPEG's comes from a reduced decode before the whole one, with the
// picture's size already known.
EMSCRIPTEN_KEEPALIVE int velorin_read(const char* pictureFile, int previewLongest) {
    outcome = TOutcome{};
    const std::string in = pictureFile;
    int handle = 0;
    Step("cannot decode " + in, [&] {
        auto picture = std::make_shared<TFastDIB>();
        TImportHooks hooks = CollectedMessages();
        bool previewed = false;
        if (previewLongest > 0) {
            hooks.Preview.Longest = previewLongest;
            hooks.Preview.Ready = [&](const TFastDIB& copy, int32_t width, int32_t height) {
                MakePreview(copy, previewLongest);
                outcome.Width = width;
                outcome.Height = height;
                previewed = true;
                velorin_tell_preview();
            };
        }
        LoadPictureToDIBChecked(in, *picture, hooks);
        outcome.Width = picture->Width();
        outcome.Height = picture->Height();
        if (previewLongest > 0 && !previewed) {
            MakePreview(*picture, previewLongest);
            velorin_tell_preview();
        }
        handle = Keep(std::move(picture));
    });
    return handle;
}

// A kept picture of this size whose pixels the caller writes at
// velorin_pixels() (another engine's velorin_pixels, copied): returns its
// handle, or 0 when it cannot be had.
EMSCRIPTEN_KEEPALIVE int velorin_adopt(int width, int height) {
    outcome = TOutcome{};
    int handle = 0;
    Step("cannot keep a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels", [&] {
        auto picture = std::make_shared<TFastDIB>();
        picture->SetSize(width, height, 24);
        outcome.Width = width;
        outcome.Height = height;
        handle = Keep(std::move(picture));
    });
    return handle;
}

// A kept picture's pixels as they lie in memory (24 bits, rows bottom-up,
// each padded to 4 bytes), velorin_pixel_bytes() of them; null for no such
// picture. Only velorin_adopt's pictures are written there, before use.
EMSCRIPTEN_KEEPALIVE uint8_t* velorin_pixels(int handle) {
    const TKept* k = Kept(handle);
    return k ? k->Picture->PixelData : nullptr;
}
EMSCRIPTEN_KEEPALIVE unsigned velorin_pixel_bytes(int handle) {
    const TKept* k = Kept(handle);
    return k ? static_cast<unsigned>(static_cast<uint64_t>(k->Picture->RowSize) * k->Picture->RowCount) : 0;
}
EMSCRIPTEN_KEEPALIVE int velorin_picture_width(int handle) {
    const TKept* k = Kept(handle);
    return k ? k->Picture->Width() : 0;
}
EMSCRIPTEN_KEEPALIVE int velorin_picture_height(int handle) {
    const TKept* k = Kept(handle);
    return k ? k->Picture->Height() : 0;
}

// Lets a kept picture go; 1 when there was one.
EMSCRIPTEN_KEEPALIVE int velorin_release(int handle) { return kept.erase(handle) ? 1 : 0; }

// What `generate` does, from two kept pictures. format: 0 PNG, 1 JPEG,
// 2 mirage. hasWidth/hasHeight: whether the caller gave the size; what is
// not given comes from the visible picture as the window's fields take it
// (keepProportions: in its proportions), else 640 x 480. uncompressed: a PNG
// picture to show at once (the same pixels, stored without compression).
EMSCRIPTEN_KEEPALIVE int velorin_generate_from(int visibleHandle, int invisibleHandle, int hasWidth, int width,
                                               int hasHeight, int height, int keepProportions, int quality, int format,
                                               int greyscale, int colored, int uncompressed, const char* outputFolder) {
    return Run([&] {
        const auto v = kept.find(visibleHandle), i = kept.find(invisibleHandle);
        if (v == kept.end() || i == kept.end()) {
            Fail("Unknown error !", "no such picture");
            return 1;
        }
        TKept& visible = v->second;
        TKept& invisible = i->second;
        const TSizeFields fields = SizeFromVisiblePicture(
            visible.Picture->Width(), visible.Picture->Height(), hasWidth ? std::optional<int>(width) : std::nullopt,
            hasHeight ? std::optional<int>(height) : std::nullopt, keepProportions != 0);
        const int w = EvenFieldValue(fields.Width, kWidthMin, kWidthMax);
        const int h = EvenFieldValue(fields.Height, kHeightMin, kHeightMax);
        for (TKept* k : {&visible, &invisible})
            if (!k->AtSize || k->AtSize->Width() != w || k->AtSize->Height() != h) {
                k->AtSize.reset();  // the old copy goes before the new one is made
                k->AtSize = PictureAtSize(k->Picture, w, h);
            }

        TGenerateRequest request;
        request.VisiblePicture = visible.AtSize;
        request.InvisiblePicture = invisible.AtSize;
        request.Width = w;
        request.Height = h;
        request.Format = FormatOf(format);
        request.QualityPosition = std::clamp(quality, kQualityMin, kQualityMax);
        request.Greyscale = greyscale != 0;
        request.Colored = colored != 0;
        request.UncompressedPNG = uncompressed != 0;
        request.OutputFolder = outputFolder;
        TGeneratorHooks hooks;
        hooks.ShowError = [](const std::string& message, const std::string& cause) { Fail(message, cause); };
        const TGenerateResult result = Generate(std::move(request), hooks);
        outcome.Width = result.Width;
        outcome.Height = result.Height;
        return result.Success ? 0 : 1;
    });
}

// The picture as the generator reads it, 24 bits, written as a PNG file.
EMSCRIPTEN_KEEPALIVE int velorin_decode(const char* pictureFile, const char* pngFile) {
    return Run([&] {
        TFastDIB picture;
        const std::string in = pictureFile;
        if (!Step("cannot decode " + in, [&] { LoadPictureToDIBChecked(in, picture, CollectedMessages()); })) return 1;
        outcome.Width = picture.Width();
        outcome.Height = picture.Height();
        if (!Step("cannot write " + std::string(pngFile), [&] { SavePNG(pngFile, picture); })) return 1;
        return 0;
    });
}

// mode: 0 hidden, 1 selected, 2 on white, 3 on black; highlight 0xRRGGBB.
EMSCRIPTEN_KEEPALIVE int velorin_reveal(const char* pictureFile, const char* pngFile, int mode, unsigned highlight) {
    return Run([&] {
        const std::string in = pictureFile;
        const bool mirage = mode == 2 || mode == 3;
        TFastDIB picture, view;
        TLoadedPicture loaded;
        if (mirage) {
            const bool overWhite = mode == 2;
            if (!Step("cannot show " + in + " on " + (overWhite ? "white" : "black"), [&] {
                    LoadTransparentPicture(in, picture);
                    MirageView(picture, overWhite, view);
                }))
                return 1;
        } else if (!Step("cannot decode " + in, [&] { LoadPicture(in, loaded, CollectedMessages()); })) {
            return 1;
        }
        const TFastDIB& shown = mirage ? picture : loaded.Pixels;
        outcome.Width = shown.Width();
        outcome.Height = shown.Height();
        if (!Step("cannot write " + std::string(pngFile), [&] {
                // A JPEG result's hidden picture survives as brightness only.
                if (!mirage)
                    RevealView(loaded.Pixels, mode == 1 ? TRevealMode::Selected : TRevealMode::Hidden,
                               RGB(static_cast<uint8_t>(highlight >> 16), static_cast<uint8_t>(highlight >> 8),
                                   static_cast<uint8_t>(highlight)),
                               view, HiddenColoursOf(loaded));
                SavePNG(pngFile, view);
            }))
            return 1;
        return 0;
    });
}

// Grows the engine's memory to hold `bytes` more now and has every page of
// it touched, so that a read later finds it ready: memory first used in the
// middle of a decode costs the decode that much more.
EMSCRIPTEN_KEEPALIVE int velorin_reserve(unsigned bytes) {
    auto* block = static_cast<volatile uint8_t*>(malloc(bytes));
    if (!block) return 0;
    for (unsigned at = 0; at < bytes; at += 4096) block[at] = 0;
    free(const_cast<uint8_t*>(block));
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* velorin_message() { return outcome.Message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velorin_cause() { return outcome.Cause.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velorin_warnings() { return outcome.Warnings.c_str(); }
EMSCRIPTEN_KEEPALIVE int velorin_width() { return outcome.Width; }
EMSCRIPTEN_KEEPALIVE int velorin_height() { return outcome.Height; }
EMSCRIPTEN_KEEPALIVE const uint8_t* velorin_preview() { return outcome.Preview.data(); }
EMSCRIPTEN_KEEPALIVE int velorin_preview_width() { return outcome.PreviewWidth; }
EMSCRIPTEN_KEEPALIVE int velorin_preview_height() { return outcome.PreviewHeight; }

// 1 when AVIF pictures are read, 0 when this build refuses them.
EMSCRIPTEN_KEEPALIVE int velorin_reads_avif() { return VELORIN_READS_AVIF; }

// Bytes the allocator hands out at the moment: what a leak would make grow.
EMSCRIPTEN_KEEPALIVE unsigned velorin_heap_in_use() { return static_cast<unsigned>(mallinfo().uordblks); }

}  // extern "C"
