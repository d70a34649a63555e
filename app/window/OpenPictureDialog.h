#pragma once
// The picture-open dialog: Qt's own (non-native) file dialog with a preview
// panel beside the file list.
#include <QDialog>
#include <QFileDialog>
#include <QStringList>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace velorin {

class TFastDIB;

// Turns a "Description (*.a;*.b)|*.a;*.b|..." filter into Qt's name filters,
// same entries in the same order: "Description (*.a *.b)".
QStringList TranslateFilter(const std::string& filter);

// Loads a picture at its own size into a 24-bit buffer for the preview; false
// when the file cannot be decoded or holds no picture.
bool LoadPreviewPicture(const std::string& path, TFastDIB& dib);

class TOpenPictureDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenPictureDialog(QWidget* parent = nullptr);
    ~TOpenPictureDialog() override;

    void SetFilter(const std::string& filter);
    void SetInitialDir(const std::string& dir);
    std::string FileName() const;

    // The preview panel, for the ones who look at it.
    QLabel* PictureLabel() const { return pictureLabel_; }
    QLabel* PictureBox() const { return pictureBox_; }
    QPushButton* PreviewButton() const { return previewButton_; }
    const QImage& PreviewImage() const { return image_; }

public slots:
    void ShowPreview(const QString& path);
    // The preview button: the picture at its own size in a window of its own.
    void ShowFullPicture();

protected:
    void done(int result) override;

private:
    void RenderBox();
    QLabel* pictureLabel_ = nullptr;
    QLabel* pictureBox_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    QImage image_;
};

}  // namespace velorin
