// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Shared by the window tests: fixture pictures and a window whose modal parts
// (picture dialog, message boxes) and desktop requests are answered by the test.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/Generator.h"
#include "core/PictureImport.h"
#include "imaging/FastDIB.h"
#include "window/MainForm.h"
#include "window/OpenPictureDialog.h"
#include "writers/ImageWriters.h"

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace velorin::test {

using TPixelFn = std::function<TPixelBGR(int x, int y)>;  // y counted from the top line

// Writes a 24-bit PNG through the program's own writer.
inline void WritePng(const std::string& path, int w, int h, const TPixelFn& pixel) {
    TFastDIB dib;
    dib.SetSize(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dib.SetPixel(h - 1 - y, x, pixel(x, y));
    WritePNGFile(path, dib);
}

inline void WritePng(const std::string& path, int w, int h, TPixelBGR colour = {40, 90, 160}) {
    WritePng(path, w, h, [colour](int, int) { return colour; });
}

struct TShownBox {
    QMessageBox::Icon Icon;
    QString Title;
    QString Text;
    QMessageBox::StandardButtons Buttons;
    bool Modal;
};

// The real window with its seams answered.
class TTestForm : public TForm1 {
public:
    // Answers for the picture dialog, in order: a path to accept, or none to cancel.
    std::deque<std::optional<std::string>> DialogAnswers;
    int DialogRuns = 0;
    QStringList DialogFilters;
    QString DialogDirectory;
    bool DialogNonNative = false;
    QString DialogTypedName;       // the file name field as the dialog opened
    qsizetype DialogSelected = 0;  // files selected in the list as it opened

    std::vector<TShownBox> Boxes;
    std::vector<QUrl> Opened;
    std::vector<bool> BusyWhenOpened;

protected:
    bool RunPictureDialog(TOpenPictureDialog& dialog) override {
        ++DialogRuns;
        DialogFilters = dialog.nameFilters();
        DialogDirectory = dialog.directory().absolutePath();
        DialogNonNative = dialog.testOption(QFileDialog::DontUseNativeDialog);
        if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) DialogTypedName = edit->text();
        DialogSelected = 0;
        for (const QString& f : dialog.selectedFiles())
            if (QFileInfo(f).isFile()) ++DialogSelected;
        if (DialogAnswers.empty()) ADD_FAILURE() << "the picture dialog was not expected";
        const std::optional<std::string> answer = DialogAnswers.empty() ? std::nullopt : DialogAnswers.front();
        if (!DialogAnswers.empty()) DialogAnswers.pop_front();
        if (!answer) {
            dialog.reject();
            return false;
        }
        // The dialog's own accept decides, as when the user presses "Open"; one
        // that refuses leaves it open, which ends here as a cancel.
        dialog.setResult(QDialog::Rejected);
        dialog.selectFile(QString::fromStdString(*answer));
        QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
        return dialog.result() == QDialog::Accepted;
    }
    void RunMessageBox(QMessageBox& box) override {
        Boxes.push_back(
            {box.icon(), box.windowTitle(), box.text(), box.standardButtons(), box.windowModality() != Qt::NonModal});
    }
    void OpenUrl(const QUrl& url) override {
        Opened.push_back(url);
        const QCursor* c = QApplication::overrideCursor();
        BusyWhenOpened.push_back(c && c->shape() == Qt::WaitCursor);
    }
};

// Runs action from the event loop and keeps the loop turning until done()
// (or the timeout); returns the longest time the loop stood still, in ms.
struct TLoopGaps {
    qint64 Longest = 0;
    qint64 Total = 0;
    bool Done = false;
    // The longest gap allowed: work done on the loop's thread shows as one
    // gap about as long as the whole work, while a loaded machine stretches
    // every gap and the work alike.
    qint64 StandStillBound() const { return std::max<qint64>(150, Total / 4); }
};
inline TLoopGaps MeasureLoopGaps(const std::function<void()>& action, const std::function<bool()>& done,
                                 int timeoutMs = 60000) {
    TLoopGaps gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        gaps.Longest = std::max(gaps.Longest, now - last);
        last = now;
    });
    tick.start();
    QTimer::singleShot(0, action);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if ((clock.elapsed() > 50 && done()) || clock.elapsed() > timeoutMs) loop.quit();
    });
    poll.start(1);
    loop.exec();
    gaps.Longest = std::max(gaps.Longest, clock.elapsed() - last);
    gaps.Total = clock.elapsed();
    gaps.Done = done();
    return gaps;
}

// Resident memory of this process, in MB.
inline double ResidentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// A scratch folder whose paths come as std::string.
class TScratch {
public:
    std::string Path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    std::string Root() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

// A folder in which no file can be created. Permission bits do not stop
// root; sysfs refuses new files to everyone.
inline std::string UnwritableFolder(const TScratch& scratch) {
    if (::geteuid() == 0) return "/sys";
    const std::string path = scratch.Path("read-only");
    std::filesystem::create_directory(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    return path;
}

// Sets an environment variable for the life of the object.
class TEnvironment {
public:
    TEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Files the loader cannot read, as a new user met them: a damaged PNG, a JPEG
// cut short, a PNG of 8 bytes, a text file dropped by mistake; each with the
// loader's message.
struct TUnreadable {
    std::string Name, Path, Message;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<TUnreadable> UnreadablePictures(const TScratch& scratch) {
    const std::string png = scratch.Path("source.png");
    WritePng(png, 64, 48, [](int x, int y) { return TPixelBGR{uint8_t(x * 4), uint8_t(y * 5), 90}; });
    // A JPEG of our own making: a run's result.
    TGenerateRequest request;
    request.VisibleFile = request.InvisibleFile = png;
    request.Width = 200;
    request.Height = 100;
    request.Format = TOutputFormat::JPEG;
    request.OutputFolder = scratch.Path("jpeg");
    std::filesystem::create_directory(request.OutputFolder);
    const std::string folder = request.OutputFolder;
    Generate(std::move(request), {});
    const std::string pngBytes = ReadBytes(png), jpegBytes = ReadBytes(folder + "/invisible.jpg");
    const std::pair<const char*, std::string> files[] = {
        {"corrupt.png", pngBytes.substr(0, 33) + std::string(200, '\x5a')},
        {"truncated.jpg", jpegBytes.substr(0, 200)},              // cut short in its tables
        {"half.jpg", jpegBytes.substr(0, jpegBytes.size() / 2)},  // an interrupted download
        {"eight.png", pngBytes.substr(0, 8)},
        {"notes.txt", "shopping list"},
    };
    std::vector<TUnreadable> out;
    for (const auto& [name, bytes] : files) {
        TUnreadable u{name, scratch.Path(name), {}};
        std::ofstream(u.Path, std::ios::binary) << bytes;
        try {
            TFastDIB probe;
            LoadPictureToDIBChecked(u.Path, probe);
            ADD_FAILURE() << name << " can be read: not a fixture";
        } catch (const std::exception& e) {
            u.Message = e.what();
        }
        out.push_back(u);
    }
    return out;
}

}  // namespace velorin::test
