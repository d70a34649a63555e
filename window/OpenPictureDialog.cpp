// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/OpenPictureDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/PictureImport.h"
#include "imaging/FastDIB.h"
#include "imaging/FastSize.h"
#include "imaging/FormatStr.h"
#include "window/Background.h"
#include "window/Controls.h"

namespace velorin {

QStringList TranslateFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        // The description repeats the masks in parentheses; Qt reads them from there.
        const qsizetype open = description.lastIndexOf(QLatin1String(" ("));
        if (open >= 0 && description.endsWith(QLatin1Char(')'))) description.truncate(open);
        QString masks = parts[i + 1];
        masks.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << description + QLatin1String(" (") + masks + QLatin1Char(')');
    }
    return out;
}

bool LoadPreviewPicture(const std::string& path, TFastDIB& dib, std::string* why) {
    try {
        LoadPictureToDIBChecked(path, dib);
        return true;
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
}

std::string NamingFile(const std::string& path, const std::string& why) {
    return why.find(path) != std::string::npos ? why : path + ": " + why;
}

QString CannotReadText(const std::string& path, const std::string& why, const QFontMetrics& metrics, int width) {
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    const QString head = QStringLiteral("Cannot read %1:").arg(name);
    return metrics.elidedText(head, Qt::ElideMiddle, width) + QLatin1Char('\n') + QString::fromStdString(why);
}

QImage FittedImage(const TFastDIB& picture, int boxW, int boxH, qreal ratio) {
    const int w = picture.Width(), h = picture.RowCount;
    if (w < 1 || h < 1) return {};
    int fw = w, fh = h;
    if (w > boxW || h > boxH) {
        if (static_cast<int64_t>(w) * boxH >= static_cast<int64_t>(h) * boxW) {
            fw = boxW;
            fh = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * boxW / w)));
        } else {
            fh = boxH;
            fw = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * boxH / h)));
        }
    }
    const int dw = std::max(1, static_cast<int>(std::lround(fw * ratio)));
    const int dh = std::max(1, static_cast<int>(std::lround(fh * ratio)));
    QImage image;
    if (dw == w && dh == h && picture.BitCount() == 24) {
        image = DibToImage(picture);
    } else {
        // The loader's pictures are 24-bit; the resampler keeps the bit count.
        TFastDIB fitted;
        fitted.SetSize(dw, dh, static_cast<uint8_t>(picture.BitCount()));
        ResizeBilinear(picture, fitted);
        image = DibToImage(fitted);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

namespace {

constexpr int kBoxWidth = 160;
constexpr int kBoxHeight = 160;
constexpr int kSmallestBox = 64;
constexpr int kPanelLane = 0;

QLineEdit* FileNameEdit(const QFileDialog& dialog) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

}  // namespace

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);  // ours has a preview panel
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile);  // a typed path need not exist
    setWindowTitle(tr("Open"));
    resize(820, 460);

    background_ = new TBackground(this);
    connect(background_, &TBackground::busyChanged, this, [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    });

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("PreviewPanel"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(6, 0, 0, 0);
    pictureLabel_ = new QLabel(QStringLiteral("Picture:"), panel_);
    pictureLabel_->setObjectName(QStringLiteral("PictureLabel"));
    pictureBox_ = new QLabel(panel_);
    pictureBox_->setObjectName(QStringLiteral("PictureBox"));
    pictureBox_->setFixedSize(kBoxWidth + 4, kBoxHeight + 4);
    pictureBox_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pictureBox_->setAlignment(Qt::AlignCenter);
    pictureBox_->setWordWrap(true);  // a picture that cannot be read says why here
    previewButton_ = new QPushButton(QIcon(), tr("Preview"), panel_);
    previewButton_->setObjectName(QStringLiteral("PreviewButton"));
    previewButton_->setEnabled(false);
    column->addWidget(pictureLabel_);
    column->addWidget(pictureBox_);
    column->addWidget(previewButton_, 0, Qt::AlignLeft);
    column->addStretch(1);

    // Qt's widget-based dialog lays itself out in a grid: the panel becomes a
    // new column to the right of everything.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(panel_, 0, grid->columnCount(), grid->rowCount(), 1);

    // The detail view's columns are sized once from bare sample texts; let
    // every column follow what it holds (the list scrolls sideways where the
    // window is narrow) and the last one take what is left.
    if (auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        for (int c = 0; c < 4; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        header->setStretchLastSection(true);
    }

    connect(this, &QFileDialog::currentChanged, this, &TOpenPictureDialog::ShowPreview);
    connect(previewButton_, &QPushButton::clicked, this, &TOpenPictureDialog::ShowFullPicture);
}

TOpenPictureDialog::~TOpenPictureDialog() { background_->CancelAll(); }

bool TOpenPictureDialog::PreviewPending() const { return background_->Busy(); }

void TOpenPictureDialog::WaitForPreview() { background_->WaitIdle(); }

void TOpenPictureDialog::ShowFullPicture() {
    if (shownPath_.isEmpty() || full_.isNull()) return;
    auto* view = new QDialog(this);
    view->setObjectName(QStringLiteral("PicturePreview"));
    view->setAttribute(Qt::WA_DeleteOnClose);
    QString title = pictureLabel_->text();
    if (full_.width() < shownWidth_)
        title += QStringLiteral(", shown at %1 %").arg(std::max(1, full_.width() * 100 / shownWidth_));
    view->setWindowTitle(title);
    auto* box = new QVBoxLayout(view);
    auto* picture = new TPictureView(view);
    picture->SetImage(full_);
    box->addWidget(picture);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, view);
    connect(buttons, &QDialogButtonBox::rejected, view, &QDialog::reject);
    box->addWidget(buttons);
    const qreal ratio = picture->devicePixelRatioF();
    QSize want(static_cast<int>(std::ceil(full_.width() / ratio)) + 40,
               static_cast<int>(std::ceil(full_.height() / ratio)) + 80);
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        want = want.boundedTo(s->availableGeometry().size());
    view->resize(want);
    view->show();
}

void TOpenPictureDialog::accept() {
    // A wildcard typed as the file name filters the list, as file dialogs do.
    if (QLineEdit* edit = FileNameEdit(*this)) {
        const QString text = edit->text().trimmed();
        if (text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'))) {
            QString patterns = text;
            const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
            if (slash >= 0) {
                const QString folder = text.left(slash + 1);
                const QFileInfo where(QDir(directory()).absoluteFilePath(folder));
                if (where.isDir()) setDirectory(where.absoluteFilePath());
                patterns = text.mid(slash + 1);
            }
            QStringList masks = patterns.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
            if (auto* model = findChild<QFileSystemModel*>(QStringLiteral("qt_filesystem_model"));
                model && !masks.isEmpty())
                model->setNameFilters(masks);
            edit->clear();
            return;
        }
    }
    // A path that names nothing keeps the dialog open and says so; a folder
    // is opened in the list, as file dialogs do.
    if (const QStringList files = selectedFiles(); !files.isEmpty() && !QFileInfo::exists(files.first())) {
        ShowMissing(files.first());
        return;
    }
    QFileDialog::accept();
}

void TOpenPictureDialog::done(int result) {
    // Full-size previews opened from here close with the dialog.
    for (QDialog* view : findChildren<QDialog*>(QStringLiteral("PicturePreview"), Qt::FindDirectChildrenOnly))
        view->close();
    // A completion list must not outlive the dialog: the folder of a typed
    // path may finish loading after Enter and would pop the list up again
    // below a dialog that is gone, where it swallows the next click.
    if (QLineEdit* edit = FileNameEdit(*this); edit && edit->completer()) {
        completer_ = edit->completer();
        completer_->popup()->hide();
        edit->setCompleter(nullptr);
    }
    background_->CancelAll();
    ShowPicture(QImage(), 0, 0);
    QFileDialog::done(result);
    GiveBackMemory();
}

void TOpenPictureDialog::showEvent(QShowEvent* event) {
    if (QLineEdit* edit = FileNameEdit(*this); edit && completer_ && !edit->completer()) edit->setCompleter(completer_);
    QFileDialog::showEvent(event);
    FitOnScreen();
    // The window manager's frame is known only once the window is up.
    QMetaObject::invokeMethod(this, &TOpenPictureDialog::FitOnScreen, Qt::QueuedConnection);
}

void TOpenPictureDialog::FitOnScreen() {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    // Room for the window frame, which the window manager adds outside.
    const QMargins frame(frameGeometry().left() - geometry().left(), frameGeometry().top() - geometry().top(),
                         frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    // On a small screen the side bar of places goes first; the preview panel stays.
    boxSide_ = kBoxWidth;
    pictureBox_->setFixedSize(boxSide_ + 4, boxSide_ + 4);
    if (auto* sidebar = findChild<QWidget*>(QStringLiteral("sidebar"))) {
        sidebar->setVisible(true);
        layout()->activate();
        if (minimumSizeHint().width() > room.width()) sidebar->setVisible(false);
        layout()->activate();
    }
    // Then the preview box gives up what is still missing, down to a thumbnail.
    if (const int missing = minimumSizeHint().width() - room.width(); missing > 0) {
        boxSide_ = std::max(kSmallestBox, kBoxWidth - missing);
        pictureBox_->setFixedSize(boxSide_ + 4, boxSide_ + 4);
        layout()->activate();
    }
    QSize want = size().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
    if (want != size()) resize(want);
    QRect placed(pos(), frameGeometry().size());
    placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height())));
    if (placed.topLeft() != pos()) move(placed.topLeft());
}

void TOpenPictureDialog::SetFilter(const std::string& filter) { setNameFilters(TranslateFilter(filter)); }

void TOpenPictureDialog::SetInitialDir(const std::string& dir) {
    // An empty folder means the current one, as at program start.
    setDirectory(dir.empty() ? QDir::currentPath() : QString::fromStdString(dir));
}

void TOpenPictureDialog::Reset() {
    background_->CancelAll();
    selectFile(QString());
    if (QLineEdit* edit = FileNameEdit(*this)) edit->clear();
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
        if (view->selectionModel()) view->selectionModel()->clearSelection();
    ShowPicture(QImage(), 0, 0);
}

std::string TOpenPictureDialog::FileName() const {
    const QStringList files = selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

void TOpenPictureDialog::ShowPreview(const QString& path) {
    // A decode for the file selected before is of no use any more.
    background_->Cancel(kPanelLane);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        ShowPicture(QImage(), 0, 0);
        return;
    }
    // The panel shows nothing until the new picture is there: an old one
    // beside a new name would mislead.
    ShowPicture(QImage(), 0, 0);
    const std::string file = path.toStdString();
    const qreal ratio = pictureBox_->devicePixelRatioF();
    const int side = boxSide_;
    // The full view fits the screen, in device pixels, with its window's frame,
    // margins and Close button.
    QSize screenRoom(1024, 768);
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        screenRoom = s->availableGeometry().size() - QSize(80, 140);
    const QSize fullRoom(std::max(1, static_cast<int>(screenRoom.width() * ratio)),
                         std::max(1, static_cast<int>(screenRoom.height() * ratio)));
    background_->Start(kPanelLane, [this, file, path, ratio, side, fullRoom]() -> std::function<void()> {
        auto dib = std::make_unique<TFastDIB>();
        std::string why;
        if (!LoadPreviewPicture(file, *dib, &why)) return [this, file, why] { ShowUnreadable(file, why); };
        const int w = dib->Width(), h = dib->Height();
        QImage thumbnail = FittedImage(*dib, side, side, ratio);
        QImage full = FittedImage(*dib, fullRoom.width(), fullRoom.height(), 1.0);
        dib.reset();  // the full-size picture goes before the window gets the small ones
        return [this, thumbnail, full, w, h, path] {
            ShowPicture(thumbnail, w, h, full);
            shownPath_ = path;
        };
    });
}

void TOpenPictureDialog::ShowPicture(const QImage& thumbnail, int width, int height, const QImage& full) {
    shownPath_.clear();
    pictureBox_->setText(QString());
    pictureBox_->setToolTip(QString());
    full_ = full;
    shownWidth_ = width;
    shownHeight_ = height;
    if (thumbnail.isNull()) {
        pictureLabel_->setText(QStringLiteral("Picture:"));
        pictureBox_->setPixmap(QPixmap());
    } else {
        pictureLabel_->setText(QString::fromStdString(std::string("Picture:") + Format(" (%dx%d)", {width, height})));
        pictureBox_->setPixmap(QPixmap::fromImage(thumbnail));
    }
    previewButton_->setEnabled(!thumbnail.isNull() && !full.isNull());
}

void TOpenPictureDialog::ShowUnreadable(const std::string& path, const std::string& why) {
    ShowPicture(QImage(), 0, 0);
    pictureBox_->setText(CannotReadText(path, why, pictureBox_->fontMetrics(), pictureBox_->contentsRect().width()));
    pictureBox_->setToolTip(QString::fromStdString(NamingFile(path, why)));
}

void TOpenPictureDialog::ShowMissing(const QString& path) {
    background_->Cancel(kPanelLane);  // a picture still decoding would cover the message
    ShowPicture(QImage(), 0, 0);
    const QString name = pictureBox_->fontMetrics().elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle,
                                                               pictureBox_->contentsRect().width());
    pictureBox_->setText(QStringLiteral("No such file:\n") + name);
    pictureBox_->setToolTip(path);
}

}  // namespace velorin
