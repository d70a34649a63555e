// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/Generator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Composer.h"
#include "core/Mirage.h"
#include "core/PictureImport.h"
#include "core/RevealPage.h"
#include "imaging/Exception.h"
#include "imaging/FastSize.h"
#include "imaging/FormatStr.h"
#include "writers/ImageWriters.h"

namespace velorin {

// Output ----------------------------------------------------------------------

int EvenFieldValue(int value, int minimum, int maximum) {
    int v = std::clamp(value, minimum, maximum);
    if (v % 2 != 0) v = std::clamp(v + 1, minimum, maximum);
    return v;
}

std::string AddTrailingBackslash(const std::string& path) {
    if (!path.empty() && path.back() != '/') return path + '/';
    return path;
}

bool PictureFileExists(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "no picture chosen";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = path + ": " + std::strerror(EISDIR);
        return false;
    }
    return true;
}

bool PictureFileExists(const std::string& path) {
    std::string why;
    return PictureFileExists(path, why);
}

std::optional<TSizeFields> SizeFieldsFor(int width, int height) {
    if (width <= 20 || height <= 20) return std::nullopt;
    return TSizeFields{std::clamp(width, kWidthMin, kWidthMax), std::clamp(height, kHeightMin, kHeightMax)};
}

void SetSizeFromVisiblePicture(TGenerateRequest& request, std::optional<int> width, std::optional<int> height) {
    TSizeFields fields{640, 480};
    if ((!width || !height) && PictureFileExists(request.VisibleFile)) {
        auto picture = std::make_unique<TFastDIB>();
        try {
            LoadPictureToDIBChecked(request.VisibleFile, *picture, request.LoadHooks);
            if (const auto size = SizeFieldsFor(picture->Width(), picture->Height())) fields = *size;
            request.VisiblePicture = std::move(picture);
        } catch (const std::exception&) {
            // The run reads it again and reports why it cannot, as for the invisible picture.
        }
    }
    request.Width = width ? std::clamp(*width, kWidthMin, kWidthMax) : fields.Width;
    request.Height = height ? std::clamp(*height, kHeightMin, kHeightMax) : fields.Height;
}

// A picture to look at, not a result: zlib's fastest level writes a large
// picture in seconds where level 9 takes minutes, for a somewhat larger file.
void SavePNG(const std::string& path, const TFastDIB& picture) {
    WritePNGFile(path, picture, TPNGOptions{.CompressionLevel = 1});
}

namespace {

class TBusyCursor {
public:
    explicit TBusyCursor(const TGeneratorHooks& hooks) : hooks_(hooks) {
        if (hooks_.SetBusyCursor) hooks_.SetBusyCursor(true);
    }
    ~TBusyCursor() {
        try {
            if (hooks_.SetBusyCursor) hooks_.SetBusyCursor(false);
        } catch (...) {}
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    const TGeneratorHooks& hooks_;
};

void WriteOutput(const TFastDIB& result, const THiddenTones& tones, const TGenerateRequest& request,
                 TGenerateResult& report) {
    // Every run asks for quality 500, which the compressor takes as 100.
    const TJPEGSettings jpeg{.JPEGQuality = 500, .JPEGProgressive = true};
    const std::string folder = AddTrailingBackslash(request.OutputFolder);
    std::string name;
    if (request.Format == TOutputFormat::JPEG) {
        name = "invisible.jpg";
        report.OutputFile = folder + name;
        WriteJPEGFile(report.OutputFile, result, jpeg);
    }
    if (request.Format == TOutputFormat::PNG) {
        name = "invisible.png";
        report.OutputFile = folder + name;
        WritePNGFile(report.OutputFile, result);
    }
    const std::string page = folder + "demo.html";
    WriteTextFile(page, DemoPageText(name));
    report.DemoPage = page;
    const std::string reveal = folder + "reveal.html";
    WriteTextFile(reveal, RevealPageText(name, result.Width(), result.Height(), tones, request.Format));
    report.RevealPage = reveal;
}

void WriteMirageOutput(const TFastDIB& mirage, const TGenerateRequest& request, TGenerateResult& report) {
    const std::string folder = AddTrailingBackslash(request.OutputFolder);
    report.OutputFile = folder + "mirage.png";
    // Stored as it is to be shown: browsers composite the colours as they
    // are only when the gAMA says so.
    WritePNGFile(report.OutputFile, mirage, TPNGOptions{.Alpha = true, .Gamma = PNGDisplayGamma});
    const std::string page = folder + "mirage.html";
    WriteTextFile(page, MiragePageText("mirage.png", mirage.Width(), mirage.Height()));
    report.RevealPage = page;
}

// One picture loaded and brought to the output size; one that cannot be read
// ends the run with its name (two pictures are in play) and the loader's
// message.
void LoadAtSize(const std::string& fileName, const TImportHooks& hooks, int w, int h, TFastDIB& picture) {
    try {
        LoadPictureToDIBChecked(fileName, picture, hooks);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        if (message.find(fileName) != std::string::npos) throw;
        throw Exception(fileName + ": " + message);
    }
    if (picture.Width() != w || picture.Height() != h) ResizeInPlace(picture, w, h);
}

void LoadVisibleAtSize(TGenerateRequest& request, int w, int h, TFastDIB& picture) {
    if (!request.VisiblePicture) return LoadAtSize(request.VisibleFile, request.LoadHooks, w, h, picture);
    picture.TakeOver(*request.VisiblePicture);
    request.VisiblePicture.reset();
    if (picture.Width() != w || picture.Height() != h) ResizeInPlace(picture, w, h);
}

// Both pictures at once, the visible one on a second thread: decoding is
// most of a run's time and the two decodes share nothing.
void LoadBothAtSize(TGenerateRequest& request, int w, int h, TFastDIB& visible, TFastDIB& invisible) {
    std::exception_ptr failure;
    std::thread second;
    try {
        second = std::thread([&] {
            try {
                LoadVisibleAtSize(request, w, h, visible);
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        LoadVisibleAtSize(request, w, h, visible);  // no second thread to be had
    }
    try {
        LoadAtSize(request.InvisibleFile, request.LoadHooks, w, h, invisible);
    } catch (...) {
        if (second.joinable()) second.join();
        throw;
    }
    if (second.joinable()) second.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

TGenerateResult Generate(TGenerateRequest request, const TGeneratorHooks& hooks) {
    TGenerateResult report;
    auto show = [&hooks](const std::string& message, const std::string& cause) {
        if (hooks.ShowError) hooks.ShowError(message, cause);
    };
    std::string why;
    if (!PictureFileExists(request.VisibleFile, why)) {
        show("Select visible image, please", why);
        return report;
    }
    if (!PictureFileExists(request.InvisibleFile, why)) {
        show("Select invisible image, please", why);
        return report;
    }

    std::string cause;
    bool failed = false;
    try {
        const TBusyCursor busy(hooks);
        TFastDIB visible, invisible, result;
        const int w = EvenFieldValue(request.Width, kWidthMin, kWidthMax);
        const int h = EvenFieldValue(request.Height, kHeightMin, kHeightMax);
        report.Width = w;
        report.Height = h;
        LoadBothAtSize(request, w, h, visible, invisible);

        const TComposeOptions options{request.QualityPosition, request.Greyscale, request.Colored};
        if (request.Format == TOutputFormat::Mirage) {
            ComposeMirage(visible, invisible, options, result);
            WriteMirageOutput(result, request, report);
        } else {
            const THiddenTones tones = ComposeHidden(visible, invisible, options, result);
            WriteOutput(result, tones, request, report);
        }
        // The page that shows the hidden picture in today's browsers; demo.html
        // looks the same but needs a browser that dithers its selection.
        if (hooks.OpenDocument) hooks.OpenDocument(report.RevealPage);
        report.Success = true;
    } catch (const std::exception& e) {
        failed = true;
        cause = e.what();
    } catch (...) {
        failed = true;
        cause = "unexpected failure";
    }
    if (failed) {
        report.Success = false;
        show("Unknown error !", cause);
    }
    return report;
}

}  // namespace velorin
