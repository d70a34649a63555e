// SPDX-License-Identifier: GPL-2.0-or-later
// The engine of the web build: the command line's three commands as C
// functions over files in the module's in-memory file system. The script
// around it writes the input files, calls one function, reads the written
// files back and removes them; every call starts afresh. Each function
// returns 0 on success; on failure the program's message and its cause (the
// two lines the command line prints) wait in velorin_message() and
// velorin_cause().
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "core/Generator.h"
#include "core/MirageView.h"
#include "core/PictureImport.h"
#include "core/Reveal.h"

namespace velorin {
namespace {

struct TOutcome {
    std::string Message, Cause, Warnings;
    int Width = 0, Height = 0;
};
TOutcome outcome;

int Fail(const std::string& message, const std::string& cause) {
    outcome.Message = message;
    outcome.Cause = cause;
    return 1;
}

// What the decoders report without stopping, collected as the command line
// prints it to stderr.
TImportHooks CollectedMessages() {
    TImportHooks hooks;
    hooks.PngWarning = [](const std::string& text) { outcome.Warnings += "PNG warning: " + text + '\n'; };
    hooks.ShowError = [](const std::string& text) { outcome.Warnings += text + '\n'; };
    return hooks;
}

// One step of decode or reveal; a failure is the step's message and then what
// could not be done, as the command line reports it.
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

template <class Fn>
int Run(Fn&& fn) {
    outcome = TOutcome{};
    try {
        return fn();
    } catch (const std::exception& e) {
        return Fail("Unknown error !", e.what());
    }
}

}  // namespace
}  // namespace velorin

using namespace velorin;

extern "C" {

// format: 0 PNG, 1 JPEG, 2 mirage. hasWidth/hasHeight: whether the caller
// gave the size; what is not given comes from the visible picture as the
// window's fields take it, else 640 x 480.
EMSCRIPTEN_KEEPALIVE int velorin_generate(const char* visibleFile, const char* invisibleFile, int hasWidth, int width,
                                          int hasHeight, int height, int quality, int format, int greyscale,
                                          int colored, const char* outputFolder) {
    return Run([&] {
        TGenerateRequest request;
        request.VisibleFile = visibleFile;
        request.InvisibleFile = invisibleFile;
        request.LoadHooks = CollectedMessages();
        request.Format = format == 1 ? TOutputFormat::JPEG : format == 2 ? TOutputFormat::Mirage : TOutputFormat::PNG;
        SetSizeFromVisiblePicture(request, hasWidth ? std::optional<int>(width) : std::nullopt,
                                  hasHeight ? std::optional<int>(height) : std::nullopt);
        request.QualityPosition = std::clamp(quality, kQualityMin, kQualityMax);
        request.Greyscale = greyscale != 0;
        request.Colored = colored != 0;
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
        if (mirage) {
            const bool overWhite = mode == 2;
            if (!Step("cannot show " + in + " on " + (overWhite ? "white" : "black"), [&] {
                    LoadTransparentPicture(in, picture);
                    MirageView(picture, overWhite, view);
                }))
                return 1;
        } else if (!Step("cannot decode " + in, [&] { LoadPictureToDIBChecked(in, picture, CollectedMessages()); })) {
            return 1;
        }
        outcome.Width = picture.Width();
        outcome.Height = picture.Height();
        if (!Step("cannot write " + std::string(pngFile), [&] {
                if (!mirage)
                    RevealView(picture, mode == 1 ? TRevealMode::Selected : TRevealMode::Hidden,
                               RGB(static_cast<uint8_t>(highlight >> 16), static_cast<uint8_t>(highlight >> 8),
                                   static_cast<uint8_t>(highlight)),
                               view);
                SavePNG(pngFile, view);
            }))
            return 1;
        return 0;
    });
}

EMSCRIPTEN_KEEPALIVE const char* velorin_message() { return outcome.Message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velorin_cause() { return outcome.Cause.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* velorin_warnings() { return outcome.Warnings.c_str(); }
EMSCRIPTEN_KEEPALIVE int velorin_width() { return outcome.Width; }
EMSCRIPTEN_KEEPALIVE int velorin_height() { return outcome.Height; }

// Bytes the allocator hands out at the moment: what a leak would make grow.
EMSCRIPTEN_KEEPALIVE unsigned velorin_heap_in_use() { return static_cast<unsigned>(mallinfo().uordblks); }

}  // extern "C"
