// The engine of the web build: the command line's three commands as C
// functions over files in the module's in-memory file system. The script
// around it writes the input files, calls one function, reads the written
// files back and removes them; every call starts afresh. Each function
// returns 0 on success; on failure the program's message and its cause (the
// two lines the command line prints) wait in Message() and Cause().
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/Generator.h"
#include "core/MirageView.h"
#include "core/PictureImport.h"
#include "core/Reveal.h"
#include "imaging/Exception.h"
#include "import/Graphic.h"
#include "writers/ImageWriters.h"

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

// A decoder's warnings and messages during one call, collected as the command
// line prints them to stderr.
class TImportMessagesCollected {
public:
    TImportMessagesCollected() : saved_(ImportHooks()) {
        ImportHooks().PngWarning = [](const std::string& text) { outcome.Warnings += "PNG warning: " + text + '\n'; };
        ImportHooks().ShowError = [](const std::string& text) { outcome.Warnings += text + '\n'; };
    }
    ~TImportMessagesCollected() { ImportHooks() = saved_; }
    TImportMessagesCollected(const TImportMessagesCollected&) = delete;
    TImportMessagesCollected& operator=(const TImportMessagesCollected&) = delete;

private:
    TImportHooks saved_;
};

void WritePng(const std::string& path, const TFastDIB& dib) {
    BeginPNG(path, dib.Width(), dib.Height());
    WritePNGRows(dib);
    EndPNG();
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

// This build has no metafile renderer; a metafile the generator met would
// pass for an unreadable picture and come out blank, so the stand-in
// decoder's message stops the run first.
bool RefusedMetafile(const std::string& file) {
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || file.find('/', dot) != std::string::npos) return false;
    std::string ext = file.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext != "wmf" && ext != "emf") return false;
    TFastDIB picture;
    return !Step("cannot decode " + file, [&] { LoadPictureToDIBChecked(file, picture); });
}

template <class Fn>
int Run(Fn&& fn) {
    outcome = TOutcome{};
    const TImportMessagesCollected messages;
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
// window's fields take it (more than 20 pixels in both directions), else
// 640 x 480.
EMSCRIPTEN_KEEPALIVE int velorin_generate(const char* visibleFile, const char* invisibleFile, int hasWidth, int width,
                                          int hasHeight, int height, int quality, int format, int greyscale,
                                          int colored, const char* outputFolder) {
    return Run([&] {
        if (RefusedMetafile(visibleFile) || RefusedMetafile(invisibleFile)) return 1;
        TGenerateRequest request;
        request.VisibleFile = visibleFile;
        request.InvisibleFile = invisibleFile;
        request.Format = format == 1 ? TOutputFormat::JPEG : format == 2 ? TOutputFormat::Mirage : TOutputFormat::PNG;
        int fieldWidth = 640, fieldHeight = 480;
        if (!hasWidth || !hasHeight) {
            auto picture = std::make_shared<TFastDIB>();
            LoadPictureToDIB(request.VisibleFile, *picture, 24);
            if (picture->Width() > 20 && picture->Height() > 20) {
                fieldWidth = std::clamp(picture->Width(), kWidthMin, kWidthMax);
                fieldHeight = std::clamp(picture->Height(), kHeightMin, kHeightMax);
            }
            request.VisiblePicture = std::move(picture);
        }
        if (hasWidth) fieldWidth = std::clamp(width, kWidthMin, kWidthMax);
        if (hasHeight) fieldHeight = std::clamp(height, kHeightMin, kHeightMax);
        request.Width = fieldWidth;
        request.Height = fieldHeight;
        request.QualityPosition = std::clamp(quality, kQualityMin, kQualityMax);
        request.Greyscale = greyscale != 0;
        request.Colored = colored != 0;
        request.OutputFolder = outputFolder;
        TGeneratorHooks hooks;
        hooks.ShowError = [](const std::string& message, const std::string& cause) { Fail(message, cause); };
        const TGenerateResult result = Generate(request, hooks);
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
        if (!Step("cannot decode " + in, [&] { LoadPictureToDIBChecked(in, picture); })) return 1;
        outcome.Width = picture.Width();
        outcome.Height = picture.Height();
        if (!Step("cannot write " + std::string(pngFile), [&] { WritePng(pngFile, picture); })) return 1;
        return 0;
    });
}

// mode: 0 hidden, 1 selected, 2 on white, 3 on black; highlight 0xRRGGBB.
EMSCRIPTEN_KEEPALIVE int velorin_reveal(const char* pictureFile, const char* pngFile, int mode, unsigned highlight) {
    return Run([&] {
        const std::string in = pictureFile;
        TFastDIB picture, view;
        if (mode == 2 || mode == 3) {
            const bool overWhite = mode == 2;
            if (!Step("cannot show " + in + " on " + (overWhite ? "white" : "black"), [&] {
                    LoadTransparentPicture(in, picture);
                    MirageView(picture, overWhite, view);
                }))
                return 1;
        } else if (!Step("cannot decode " + in, [&] { LoadPictureToDIBChecked(in, picture); })) {
            return 1;
        }
        outcome.Width = picture.Width();
        outcome.Height = picture.Height();
        if (!Step("cannot write " + std::string(pngFile), [&] {
                if (mode != 2 && mode != 3)
                    RevealView(picture, mode == 1 ? TRevealMode::Selected : TRevealMode::Hidden,
                               RGB(static_cast<uint8_t>(highlight >> 16), static_cast<uint8_t>(highlight >> 8),
                                   static_cast<uint8_t>(highlight)),
                               view);
                WritePng(pngFile, view);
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
