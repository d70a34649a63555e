#pragma once
// Shared by the window tests: fixture pictures and a window whose modal parts
// (picture dialog, message boxes) and desktop requests are answered by the test.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrl>
#include <QFileInfo>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/MainForm.h"
#include "window/OpenPictureDialog.h"
#include "imaging/FastDIB.h"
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
    bool DialogAcceptsMissing = false;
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
        DialogAcceptsMissing = dialog.fileMode() == QFileDialog::AnyFile;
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
        // The dialog's own accept decides, as when the user presses "Open".
        dialog.selectFile(QString::fromStdString(*answer));
        QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
        return dialog.result() == QDialog::Accepted;
    }
    void RunMessageBox(QMessageBox& box) override {
        Boxes.push_back({box.icon(), box.windowTitle(), box.text(), box.standardButtons(),
                         box.windowModality() != Qt::NonModal});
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
    std::string Path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
    std::string Root() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

}  // namespace velorin::test
