#pragma once
// Shared by the window tests: fixture pictures and a window whose modal parts
// (picture dialog, message boxes) and desktop requests are answered by the test.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window/MainForm.h"
#include "app/window/OpenPictureDialog.h"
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
    BeginPNG(path, w, h);
    WritePNGRows(dib);
    EndPNG();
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

// A scratch folder whose paths come as std::string.
class TScratch {
public:
    std::string Path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
    std::string Root() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

}  // namespace velorin::test
