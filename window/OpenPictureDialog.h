// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The picture-open dialog: Qt's own (non-native) file dialog with a preview
// panel beside the file list. Pictures are decoded for the panel off the
// window's thread; a newer choice supersedes an older one.
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <string>

class QCompleter;
class QFontMetrics;
class QLabel;
class QPushButton;

namespace velorin {

class TBackground;
class TFastDIB;

// Turns a "Description (*.a;*.b)|*.a;*.b|..." filter into Qt's name filters,
// same entries in the same order: "Description (*.a *.b)".
QStringList TranslateFilter(const std::string& filter);

// Loads a picture at its own size into a 24-bit buffer for the preview; false
// when the file cannot be decoded or holds no picture, with the loader's
// message in why.
bool LoadPreviewPicture(const std::string& path, TFastDIB& dib, std::string* why = nullptr);

// The loader's message why with the file's path in front, unless it names it.
std::string NamingFile(const std::string& path, const std::string& why);

// What a box of the given width says about a file it cannot show:
// "Cannot read <name>:" and why; a name too long for the box keeps its ends.
QString CannotReadText(const std::string& path, const std::string& why, const QFontMetrics& metrics, int width);

// The picture fitted into a box of boxW x boxH logical pixels (a smaller one
// keeps its size), drawn from the whole picture at device resolution.
QImage FittedImage(const TFastDIB& picture, int boxW, int boxH, qreal ratio);

class TOpenPictureDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenPictureDialog(QWidget* parent = nullptr);
    ~TOpenPictureDialog() override;

    void SetFilter(const std::string& filter);
    void SetInitialDir(const std::string& dir);
    // Forgets the last run's file name, selection and preview.
    void Reset();
    std::string FileName() const;

    // The preview panel, for the ones who look at it.
    QLabel* PictureLabel() const { return pictureLabel_; }
    QLabel* PictureBox() const { return pictureBox_; }
    QPushButton* PreviewButton() const { return previewButton_; }
    // A picture is still being decoded for the panel or the full view.
    bool PreviewPending() const;
    // Turns the event loop until nothing is being decoded for the dialog.
    void WaitForPreview();

public slots:
    void ShowPreview(const QString& path);
    // The preview button: the picture in a window of its own, at its own
    // size where the screen has room, else scaled down to the screen.
    void ShowFullPicture();

public:
    void accept() override;

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowPicture(const QImage& thumbnail, int width, int height, const QImage& full = {});
    void ShowUnreadable(const std::string& path, const std::string& why);
    void ShowMissing(const QString& path);
    void FitOnScreen();
    QLabel* pictureLabel_ = nullptr;
    QLabel* pictureBox_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    QWidget* panel_ = nullptr;
    int boxSide_ = 160;  // the preview box's inside, smaller on a small screen
    QString shownPath_;  // the file the panel shows
    // That file for the preview button, made with the thumbnail: never larger
    // than the screen, so a huge picture costs neither a second decode nor a
    // full-size pixmap.
    QImage full_;
    int shownWidth_ = 0, shownHeight_ = 0;
    TBackground* background_ = nullptr;
    QPointer<QCompleter> completer_;  // taken off the file name field while the dialog is closed
};

}  // namespace velorin
