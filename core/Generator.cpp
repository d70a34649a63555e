#include "core/Generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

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

std::string DemoPageText(const std::string& pictureFileName) {
    std::string page;
    page += "<html><head><title>Invisible Image</title><meta http-equiv=\"Content-Type\" content=\"text/html; "
            "charset=iso-8859-1\"></head>\r\n";
    page += "<body bgcolor=\"#FFFFFF\" text=\"#000000\"><table width=\"150\" border=\"0\" cellspacing=\"5\" "
            "cellpadding=\"5\"><tr><td bgcolor=\"#FFFFFF\">Press CTRL + A</td>\r\n";
    page += "</tr><tr><td><a href=\"";
    page += kWebLink;
    page += "\" target=\"_blank\"><img src=\"";
    page += pictureFileName;
    page += "\" border=\"0\"></a></td></tr></table><div align=\"center\"></div></body></html>\r\n";
    return page;
}

namespace {

std::string SystemReason(int err) { return std::strerror(err); }

// True when path names a file (anything but a folder); otherwise why not.
bool FileExists(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "no picture chosen";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = path + ": " + SystemReason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = path + ": " + SystemReason(EISDIR);
        return false;
    }
    return true;
}

// Writes the whole text under a temporary name beside the target and renames
// it over the target, so that a failed write never leaves half a page.
void SaveTextFile(const std::string& path, const std::string& text) {
    static std::atomic<unsigned> serial{0};
    const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw EInOutError(Format("Cannot create file %s", {path}) + ": " + SystemReason(errno));
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw EInOutError(Format("Cannot write file %s", {path}) + ": " + SystemReason(err));
    }
}

class TBusyCursor {
public:
    explicit TBusyCursor(const TGeneratorHooks& hooks) : hooks_(hooks) {
        if (hooks_.SetBusyCursor) hooks_.SetBusyCursor(true);
    }
    ~TBusyCursor() {
        try {
            if (hooks_.SetBusyCursor) hooks_.SetBusyCursor(false);
        } catch (...) {
        }
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    const TGeneratorHooks& hooks_;
};

void WriteOutput(const TFastDIB& result, const THiddenTones& tones, const TGenerateRequest& request,
                 TGenerateResult& report) {
    JPEGQuality = 500;
    JPEGProgressive = true;
    const std::string folder = AddTrailingBackslash(request.OutputFolder);
    std::string name;
    if (request.Format == TOutputFormat::JPEG) {
        name = "invisible.jpg";
        report.OutputFile = folder + name;
        BeginJPEG(report.OutputFile, result.Width(), result.Height());
        WriteJPEGRows(result);
        EndJPEG();
    }
    if (request.Format == TOutputFormat::PNG) {
        name = "invisible.png";
        report.OutputFile = folder + name;
        BeginPNG(report.OutputFile, result.Width(), result.Height());
        WritePNGRows(result);
        EndPNG();
    }
    const std::string page = folder + "demo.html";
    SaveTextFile(page, DemoPageText(name));
    report.DemoPage = page;
    const std::string reveal = folder + "reveal.html";
    SaveTextFile(reveal, RevealPageText(name, result.Width(), result.Height(), tones,
                                        request.Format == TOutputFormat::PNG ? PNGFileGamma : 0));
    report.RevealPage = reveal;
}

void WriteMirageOutput(const TFastDIB& mirage, const TGenerateRequest& request, TGenerateResult& report) {
    const std::string folder = AddTrailingBackslash(request.OutputFolder);
    report.OutputFile = folder + "mirage.png";
    // Stored as it is to be shown: browsers composite the colours as they
    // are only when the gAMA says so.
    BeginPNG(report.OutputFile, mirage.Width(), mirage.Height(), TPNGOptions{true, PNGDisplayGamma});
    WritePNGRows(mirage);
    EndPNG();
    const std::string page = folder + "mirage.html";
    SaveTextFile(page, MiragePageText("mirage.png", mirage.Width(), mirage.Height()));
    report.RevealPage = page;
}

// One picture loaded and brought to the output size; one that cannot be read
// ends the run with the loader's message.
void LoadAtSize(const std::string& fileName, const TImportHooks& hooks, int w, int h, TFastDIB& picture) {
    LoadPictureToDIBChecked(fileName, picture, hooks);
    if (picture.Width() != w || picture.Height() != h) ResizeInPlace(picture, w, h);
}

void LoadVisibleAtSize(const TGenerateRequest& request, int w, int h, TFastDIB& picture) {
    if (!request.VisiblePicture) return LoadAtSize(request.VisibleFile, request.LoadHooks, w, h, picture);
    picture.TakeOver(*request.VisiblePicture);
    if (picture.Width() != w || picture.Height() != h) ResizeInPlace(picture, w, h);
}

// Both pictures at once, the visible one on a second thread: decoding is
// most of a run's time and the two decodes share nothing.
void LoadBothAtSize(const TGenerateRequest& request, int w, int h, TFastDIB& visible, TFastDIB& invisible) {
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

TGenerateResult Generate(const TGenerateRequest& request, const TGeneratorHooks& hooks) {
    TGenerateResult report;
    auto show = [&hooks](const std::string& message, const std::string& cause) {
        if (hooks.ShowError) hooks.ShowError(message, cause);
    };
    std::string why;
    if (!FileExists(request.VisibleFile, why)) {
        show("Select visible image, please", why);
        return report;
    }
    if (!FileExists(request.InvisibleFile, why)) {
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

        if (request.Format == TOutputFormat::Mirage) {
            ComposeMirage(visible, invisible,
                          TMirageOptions{request.QualityPosition, request.Greyscale, request.Colored}, result);
            WriteMirageOutput(result, request, report);
        } else {
            TComposeOptions options;
            options.QualityPosition = request.QualityPosition;
            options.Greyscale = request.Greyscale;
            options.Colored = request.Colored;
            const TVisibleStats stats = ComposeHidden(visible, invisible, options, result);
            WriteOutput(result, HiddenTones(stats, options), request, report);
        }
        if (hooks.OpenDocument) hooks.OpenDocument(report.DemoPage.empty() ? report.RevealPage : report.DemoPage);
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
