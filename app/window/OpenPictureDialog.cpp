/*
 * Builds Qt's widget-based file dialog with a preview column added to its grid. Each
 * currentChanged signal runs ShowPreview, which decodes the file, keeps it in image_, updates the
 * caption and the Preview button, and lets RenderBox draw a thumbnail. The Preview button opens
 * ShowFullPicture's child window, and done() closes every such window with the dialog.
 * TranslateFilter turns the program's filter string into the list SetFilter hands to Qt.
 */
#include "app/window/OpenPictureDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/PictureImport.h"
#include "app/window/Controls.h"
#include "imaging/FastDIB.h"
#include "imaging/FormatStr.h"

namespace velorin {

QStringList TranslateFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    // Entries come in description/mask pairs; a trailing part without a partner is dropped. For
    // example "Pictures (*.png;*.jpg)|*.png;*.jpg" becomes "Pictures (*.png *.jpg)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        // The description repeats the masks in parentheses; Qt reads them from there.
        const qsizetype open = description.lastIndexOf(QLatin1String(" ("));
        // The description is cut only when it both holds " (" and ends with ')'; one without
        // parentheses is kept whole before the masks are added.
        if (open >= 0 && description.endsWith(QLatin1Char(')'))) description.truncate(open);
        QString masks = parts[i + 1];
        masks.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << description + QLatin1String(" (") + masks + QLatin1Char(')');
    }
    return out;
}

bool LoadPreviewPicture(const std::string& path, TFastDIB& dib) {
    try {
        LoadPictureToDIBChecked(path, dib);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The box label is made 4 pixels larger than this in each direction, leaving room for its sunken
// frame.
constexpr int kBoxWidth = 160;
constexpr int kBoxHeight = 160;

}  // namespace

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);  // ours has a preview panel
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile);  // a typed path need not exist
    setWindowTitle(tr("Open"));
    resize(820, 460);

    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(6, 0, 0, 0);
    pictureLabel_ = new QLabel(QStringLiteral("Picture:"), panel);
    pictureLabel_->setObjectName(QStringLiteral("PictureLabel"));
    pictureBox_ = new QLabel(panel);
    pictureBox_->setObjectName(QStringLiteral("PictureBox"));
    pictureBox_->setFixedSize(kBoxWidth + 4, kBoxHeight + 4);
    pictureBox_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pictureBox_->setAlignment(Qt::AlignCenter);
    previewButton_ = new QPushButton(QIcon(), tr("Preview"), panel);
    previewButton_->setObjectName(QStringLiteral("PreviewButton"));
    // Stays disabled until ShowPreview has a decoded picture.
    previewButton_->setEnabled(false);
    column->addWidget(pictureLabel_);
    column->addWidget(pictureBox_);
    column->addWidget(previewButton_, 0, Qt::AlignLeft);
    column->addStretch(1);

    // Qt's widget-based dialog lays itself out in a grid: the panel becomes a
    // new column to the right of everything.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1);

    // Fires for every file the selection passes over, and each one is decoded in full.
    connect(this, &QFileDialog::currentChanged, this, &TOpenPictureDialog::ShowPreview);
    connect(previewButton_, &QPushButton::clicked, this, &TOpenPictureDialog::ShowFullPicture);
}

void TOpenPictureDialog::ShowFullPicture() {
    if (image_.isNull()) return;
    auto* view = new QDialog(this);
    view->setObjectName(QStringLiteral("PicturePreview"));
    // The window deletes itself when closed; its object name is what done() searches for.
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Copies the caption, which carries the size when one is known, for example "Picture:
    // (640x480)".
    view->setWindowTitle(pictureLabel_->text());
    auto* box = new QVBoxLayout(view);
    auto* picture = new TPictureView(view);
    picture->SetImage(image_);
    box->addWidget(picture);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, view);
    connect(buttons, &QDialogButtonBox::rejected, view, &QDialog::reject);
    box->addWidget(buttons);
    // Leaves 40 pixels across and 80 down for margins and the Close button, capped at 800 x 600; a
    // 1000 x 300 picture gets an 800 x 380 window.
    view->resize(std::min(image_.width() + 40, 800), std::min(image_.height() + 80, 600));
    view->show();
}

TOpenPictureDialog::~TOpenPictureDialog() = default;

// Runs on accept and on reject alike; only direct children are searched, since the preview windows
// are parented to this dialog.
void TOpenPictureDialog::done(int result) {
    // Full-size previews opened from here close with the dialog.
    for (QDialog* view : findChildren<QDialog*>(QStringLiteral("PicturePreview"), Qt::FindDirectChildrenOnly))
        view->close();
    QFileDialog::done(result);
}

void TOpenPictureDialog::SetFilter(const std::string& filter) { setNameFilters(TranslateFilter(filter)); }

void TOpenPictureDialog::SetInitialDir(const std::string& dir) {
    // An empty folder means the current one, as at program start.
    setDirectory(dir.empty() ? QDir::currentPath() : QString::fromStdString(dir));
}

std::string TOpenPictureDialog::FileName() const {
    const QStringList files = selectedFiles();
    // Empty when nothing is selected.
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

void TOpenPictureDialog::ShowPreview(const QString& path) {
    // Cleared first, so a folder, an empty path or a failed load leaves no earlier picture on
    // show.
    image_ = QImage();
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isFile()) {
        TFastDIB dib;
        if (LoadPreviewPicture(path.toStdString(), dib)) image_ = DibToImage(dib);
    }
    if (image_.isNull()) {
        pictureLabel_->setText(QStringLiteral("Picture:"));
    } else {
        pictureLabel_->setText(QString::fromStdString(
            std::string("Picture:") + Format(" (%dx%d)", {image_.width(), image_.height()})));
    }
    previewButton_->setEnabled(!image_.isNull());
    RenderBox();
}

void TOpenPictureDialog::RenderBox() {
    if (image_.isNull()) {
        pictureBox_->setPixmap(QPixmap());
        return;
    }
    // Small pictures stay at their size, large ones shrink to fit.
    QImage shown = image_;
    // Only a picture larger than the box in either direction is scaled, keeping its aspect ratio:
    // 640 x 480 becomes 160 x 120, while 100 x 50 stays as it is.
    if (shown.width() > kBoxWidth || shown.height() > kBoxHeight)
        shown = shown.scaled(kBoxWidth, kBoxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pictureBox_->setPixmap(QPixmap::fromImage(shown));
}

}  // namespace velorin
