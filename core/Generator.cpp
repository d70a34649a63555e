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

namespace {

// a * b / c rounded to the nearest whole number (halves up), for positive
// values whose product fits 64 bits.
int64_t ScaledRounded(int64_t a, int64_t b, int64_t c) { return (2 * a * b + c) / (2 * c); }

}  // namespace

std::optional<TSizeFields> ProportionalSizeFieldsFor(int width, int height, std::optional<int> givenWidth,
                                                     std::optional<int> givenHeight) {
    if (width <= 20 || height <= 20) return std::nullopt;
    const int64_t w = width, h = height;
    const auto clampW = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, kWidthMin, kWidthMax)); };
    const auto clampH = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, kHeightMin, kHeightMax)); };
    if (givenWidth && givenHeight) return TSizeFields{clampW(*givenWidth), clampH(*givenHeight)};
    if (givenWidth) {
        const int fw = clampW(*givenWidth);
        return TSizeFields{fw, clampH(ScaledRounded(h, fw, w))};
    }
    if (givenHeight) {
        const int fh = clampH(*givenHeight);
        return TSizeFields{clampW(ScaledRounded(w, fh, h)), fh};
    }
    int64_t fw = w, fh = h;
    if (fw > kWidthMax || fh > kHeightMax) {
        // Shrunk by the side that reaches its maximum first.
        if (w * kHeightMax >= h * kWidthMax) {
            fw = kWidthMax;
            fh = ScaledRounded(h, kWidthMax, w);
        } else {
            fh = kHeightMax;
            fw = ScaledRounded(w, kHeightMax, h);
        }
    }
    if (fw < kWidthMin) {
        fh = ScaledRounded(h, kWidthMin, w);
        fw = kWidthMin;
    } else if (fh < kHeightMin) {
        fw = ScaledRounded(w, kHeightMin, h);
        fh = kHeightMin;
    }
    return TSizeFields{clampW(fw), clampH(fh)};
}

TSizeFields SizeFromVisiblePicture(int pictureWidth, int pictureHeight, std::optional<int> width,
                                   std::optional<int> height, bool keepProportions) {
    if (keepProportions) {
        if (const auto size = ProportionalSizeFieldsFor(pictureWidth, pictureHeight, width, height)) return *size;
    }
    TSizeFields fields{640, 480};
    if (const auto size = SizeFieldsFor(pictureWidth, pictureHeight)) fields = *size;
    return {width ? std::clamp(*width, kWidthMin, kWidthMax) : fields.Width,
            height ? std::clamp(*height, kHeightMin, kHeightMax) : fields.Height};
}

void SetSizeFromVisiblePicture(TGenerateRequest& request, std::optional<int> width, std::optional<int> height,
                               bool keepProportions) {
    if ((!width || !height) && !request.VisiblePicture && PictureFileExists(request.VisibleFile)) {
        auto picture = std::make_shared<TFastDIB>();
        try {
            LoadPictureToDIBChecked(request.VisibleFile, *picture, request.LoadHooks);
            request.VisiblePicture = std::move(picture);
        } catch (const std::exception&) {
            // The run reads it again and reports why it cannot, as for the invisible picture.
        }
    }
    const TFastDIB* picture = request.VisiblePicture.get();
    const TSizeFields size = SizeFromVisiblePicture(picture ? picture->Width() : 0, picture ? picture->Height() : 0,
                                                    width, height, keepProportions);
    request.Width = size.Width;
    request.Height = size.Height;
}

// A picture to look at, not a result: zlib's fastest level writes a large
// picture in seconds where level 9 takes minutes, for a somewhat larger file.
void SavePNG(const std::string& path, const TFastDIB& picture) {
    WritePNGFile(path, picture, TPNGOptions{.CompressionLevel = 1});
}

std::shared_ptr<const TFastDIB> PictureAtSize(const std::shared_ptr<const TFastDIB>& picture, int width, int height) {
    if (picture->Width() == width && picture->Height() == height) return picture;
    // What ResizeInPlace leaves, without touching the picture.
    auto resized = std::make_shared<TFastDIB>();
    resized->SetSize(width, height, static_cast<uint8_t>(picture->BitCount()));
    ResizeBilinear(*picture, *resized);
    return resized;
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
        WritePNGFile(report.OutputFile, result, TPNGOptions{.CompressionLevel = request.UncompressedPNG ? 0 : 9});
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
    WritePNGFile(
        report.OutputFile, mirage,
        TPNGOptions{.Alpha = true, .Gamma = PNGDisplayGamma, .CompressionLevel = request.UncompressedPNG ? 0 : 9});
    const std::string page = folder + "mirage.html";
    WriteTextFile(page, MiragePageText("mirage.png", mirage.Width(), mirage.Height()));
    report.RevealPage = page;
}

// A picture at the output size: a given one as PictureAtSize gives it; without
// one, the file decoded and brought to the size in place. A picture that
// cannot be read ends the run with its name (two pictures are in play) and
// the loader's message.
std::shared_ptr<const TFastDIB> AtSize(const std::shared_ptr<const TFastDIB>& given, const std::string& fileName,
                                       const TImportHooks& hooks, int w, int h) {
    if (given) return PictureAtSize(given, w, h);
    auto picture = std::make_shared<TFastDIB>();
    try {
        LoadPictureToDIBChecked(fileName, *picture, hooks);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        if (message.find(fileName) != std::string::npos) throw;
        throw Exception(fileName + ": " + message);
    }
    if (picture->Width() != w || picture->Height() != h) ResizeInPlace(*picture, w, h);
    return picture;
}

struct TPicturesAtSize {
    std::shared_ptr<const TFastDIB> Visible, Invisible;
};

// Both pictures at once, the visible one on a second thread: decoding is
// most of a run's time and the two decodes share nothing.
TPicturesAtSize BothAtSize(const TGenerateRequest& request, int w, int h) {
    TPicturesAtSize out;
    const auto loadVisible = [&] {
        out.Visible = AtSize(request.VisiblePicture, request.VisibleFile, request.LoadHooks, w, h);
    };
    const auto loadInvisible = [&] {
        out.Invisible = AtSize(request.InvisiblePicture, request.InvisibleFile, request.LoadHooks, w, h);
    };
    // Two pictures at hand are only resampled: not worth a thread.
    if (request.VisiblePicture && request.InvisiblePicture) {
        loadVisible();
        loadInvisible();
        return out;
    }
    std::exception_ptr failure;
    std::thread second;
    try {
        second = std::thread([&] {
            try {
                loadVisible();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        loadVisible();  // no second thread to be had
    }
    try {
        loadInvisible();
    } catch (...) {
        if (second.joinable()) second.join();
        throw;
    }
    if (second.joinable()) second.join();
    if (failure) std::rethrow_exception(failure);
    return out;
}

}  // namespace

TGenerateResult Generate(TGenerateRequest request, const TGeneratorHooks& hooks) {
    TGenerateResult report;
    auto show = [&hooks](const std::string& message, const std::string& cause) {
        if (hooks.ShowError) hooks.ShowError(message, cause);
    };
    std::string why;
    if (!request.VisiblePicture && !PictureFileExists(request.VisibleFile, why)) {
        show("Select visible image, please", why);
        return report;
    }
    if (!request.InvisiblePicture && !PictureFileExists(request.InvisibleFile, why)) {
        show("Select invisible image, please", why);
        return report;
    }

    std::string cause;
    bool failed = false;
    try {
        const TBusyCursor busy(hooks);
        TFastDIB result;
        const int w = EvenFieldValue(request.Width, kWidthMin, kWidthMax);
        const int h = EvenFieldValue(request.Height, kHeightMin, kHeightMax);
        report.Width = w;
        report.Height = h;
        const TPicturesAtSize pictures = BothAtSize(request, w, h);
        // The run's share of pictures at their own size goes now, not after the writing.
        request.VisiblePicture.reset();
        request.InvisiblePicture.reset();

        const TComposeOptions options{request.QualityPosition, request.Greyscale, request.Colored};
        if (request.Format == TOutputFormat::Mirage) {
            ComposeMirage(*pictures.Visible, *pictures.Invisible, options, result);
            WriteMirageOutput(result, request, report);
        } else {
            const THiddenTones tones = ComposeHidden(*pictures.Visible, *pictures.Invisible, options, result);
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
