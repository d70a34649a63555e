// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/MainForm.h"

#include <sys/stat.h>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpacerItem>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "core/Generator.h"
#include "core/OutputFolder.h"
#include "core/PictureImport.h"
#include "imaging/FastSize.h"
#include "window/Background.h"
#include "window/Controls.h"
#include "window/OpenPictureDialog.h"
#include "window/OutputPlace.h"
#include "window/RevealWindow.h"

namespace velorin {

const char* const kContactAddress = "contact@velorin.example";
const char* const kWindowCaption = "Velorin - Hidden image creator   (version 1.0)";

TForm1* Form1 = nullptr;

namespace {

bool FileExists(const std::string& path) { return PictureFileExists(path); }

// The folder part of a path, without its trailing separator unless it is the root.
std::string ExtractFileDir(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

template <typename T, typename... Args>
T* Make(QWidget* parent, const char* name, QRect geometry, Args&&... args) {
    T* w = new T(std::forward<Args>(args)..., parent);
    w->setObjectName(QLatin1String(name));
    if (geometry.isValid()) w->setGeometry(geometry);
    return w;
}

// The one local file a drag carries, or empty.
std::string DraggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
    const std::string path = urls.first().toLocalFile().toStdString();
    return FileExists(path) ? path : std::string();
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint at) {
    auto* label = Make<QLabel>(parent, name, QRect(), text);
    label->adjustSize();
    label->move(at);
    return label;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kWindowCaption));
    // "MS Sans Serif", 8 points: an 11-pixel em; fontconfig finds the nearest face.
    QFont face(QStringLiteral("MS Sans Serif"));
    face.setPixelSize(11);
    setFont(face);
    setFixedSize(624, 357);

    Panel2 = Make<TPanel>(this, "Panel2", QRect(0, 0, 624, 316), QString());
    BuildPictureSides();
    BuildParameters();
    BuildNotice();
    BuildButtons();
    OpenPictureDialog = new TOpenPictureDialog(this);
    OpenPictureDialog->setObjectName(QStringLiteral("OpenPictureDialog"));

    WireHandlers();
    WireDecodeMessages();
    FormCreate();
}

// The two boxes for the visible and the invisible picture.
void TForm1::BuildPictureSides() {
    gbLogo = Make<QGroupBox>(Panel2, "gbLogo", QRect(16, 16, 201, 217), QStringLiteral("Visble image"));
    Panel12 = Make<TPanel>(gbLogo, "Panel12", QRect(11, 22, 174, 131), QStringLiteral("Click to select"));
    Panel12->SetInnerLowered(true);
    pLogo = Make<TPaintBox>(Panel12, "pLogo", QRect(2, 2, 170, 127));
    Button3 = Make<QPushButton>(gbLogo, "Button3", QRect(11, 166, 75, 25), QStringLiteral("Select"));

    GroupBox1 = Make<QGroupBox>(Panel2, "GroupBox1", QRect(232, 16, 201, 217), QStringLiteral("Invisble image"));
    Panel1 = Make<TPanel>(GroupBox1, "Panel1", QRect(11, 22, 174, 131), QStringLiteral("Click to select"));
    Panel1->SetInnerLowered(true);
    pLogo2 = Make<TPaintBox>(Panel1, "pLogo2", QRect(2, 2, 170, 127));
    Button4 = Make<QPushButton>(GroupBox1, "Button4", QRect(11, 166, 75, 25), QStringLiteral("Select"));
    cbGreyscale = Make<QCheckBox>(GroupBox1, "cbGreyscale", QRect(100, 169, 90, 19), QStringLiteral("Greyscale"));
    cbGreyscale->setChecked(false);
}

// Size, quality, format and colour.
void TForm1::BuildParameters() {
    GroupBox2 = Make<QGroupBox>(Panel2, "GroupBox2", QRect(447, 17, 162, 216), QStringLiteral("Parameters"));
    Label6 = MakeLabel(GroupBox2, "Label6", QStringLiteral("Image Width"), QPoint(12, 20));
    seX = Make<TSpinEdit>(GroupBox2, "seX", QRect(12, 34, 138, 21));
    seX->SetRange(kWidthMin, kWidthMax);
    seX->SetIncrement(2);
    seX->SetValue(640);
    Label7 = MakeLabel(GroupBox2, "Label7", QStringLiteral("Image Height"), QPoint(12, 60));
    seY = Make<TSpinEdit>(GroupBox2, "seY", QRect(12, 74, 138, 21));
    seY->SetRange(kHeightMin, kHeightMax);
    seY->SetIncrement(2);
    seY->SetValue(480);
    Label8 = MakeLabel(GroupBox2, "Label8", QStringLiteral("Quality of invisible"), QPoint(12, 101));
    tbQuality = Make<QSlider>(GroupBox2, "tbQuality", QRect(6, 117, 150, 24), Qt::Horizontal);
    tbQuality->setRange(kQualityMin, kQualityMax);
    tbQuality->setValue(kQualityDefault);
    tbQuality->setTickInterval(1);
    tbQuality->setTickPosition(QSlider::TicksBelow);
    tbQuality->setSingleStep(1);
    tbQuality->setPageStep(2);
    Label10 = MakeLabel(GroupBox2, "Label10", QStringLiteral("Low"), QPoint(10, 143));
    Label9 = MakeLabel(GroupBox2, "Label9", QStringLiteral("High"), QPoint(0, 143));
    Label9->move(152 - Label9->width(), 143);
    rbJPEG = Make<QRadioButton>(GroupBox2, "rbJPEG", QRect(12, 163, 62, 19), QStringLiteral("JPEG"));
    rbPNG = Make<QRadioButton>(GroupBox2, "rbPNG", QRect(84, 163, 62, 19), QStringLiteral("PNG"));
    rbPNG->setChecked(true);
    cbColored = Make<QCheckBox>(GroupBox2, "cbColored", QRect(12, 187, 110, 19), QStringLiteral("Colored"));
    cbColored->setChecked(true);
    // The third output kind shares the row of "Colored", under "PNG"; the
    // check box keeps its place and look, its reach ends where its text does.
    cbColored->resize(std::min(cbColored->sizeHint().width(), 72 - 2), cbColored->height());
    rbMirage = Make<QRadioButton>(GroupBox2, "rbMirage", QRect(84, 187, 72, 19), QStringLiteral("Mirage"));
    rbMirage->setToolTip(
        QStringLiteral("One transparent picture: the visible picture on white, the hidden one on black"));
}

// The notice with the contact links, and the hint how to look at the result.
void TForm1::BuildNotice() {
    Panel4 = Make<TPanel>(Panel2, "Panel4", QRect(16, 240, 593, 65), QString());
    Label4 = Make<QLabel>(Panel4, "Label4", QRect(8, 6, 290, 30),
                          QStringLiteral("Velorin is made by the Velorin project.\n"
                                         "Questions and ideas are welcome:"));
    Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    {
        QPalette pal = Label4->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        Label4->setPalette(pal);
    }
    Label5 = Make<TLinkLabel>(Panel4, "Label5", QRect(), QString::fromLatin1(kContactAddress));
    Label2 = Make<TLinkLabel>(Panel4, "Label2", QRect(), QString::fromLatin1(kWebAddress));
    Label5->adjustSize();
    Label2->adjustSize();
    {
        const int gap = 24;
        const int x0 = 8 + (290 - (Label5->width() + gap + Label2->width())) / 2;
        Label5->move(x0, 42);
        Label2->move(x0 + Label5->width() + gap, 42);
    }
    Label1 = Make<QLabel>(Panel4, "Label1", QRect(306, 17, 279, 14), QStringLiteral("Generate image and view"));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label3 = Make<QLabel>(Panel4, "Label3", QRect(306, 33, 279, 14),
                          QStringLiteral("in Internet Explorer and press CTRL+A"));
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void TForm1::BuildButtons() {
    Panel3 = Make<TPanel>(this, "Panel3", QRect(0, 316, 624, 41), QString());
    bGenerate = Make<QPushButton>(Panel3, "bGenerate", QRect(364, 8, 75, 25), QStringLiteral("Generate"));
    {
        QFont bold;  // only the weight is ours
        bold.setBold(true);
        bGenerate->setFont(bold);
    }
    Button2 = Make<QPushButton>(Panel3, "Button2", QRect(449, 8, 75, 25), QStringLiteral("Close"));
    bReveal = Make<QPushButton>(Panel3, "bReveal", QRect(534, 8, 75, 25), QStringLiteral("Reveal"));
    bReveal->setEnabled(false);
    bReveal->setToolTip(QStringLiteral("Shows the last result and its hidden picture"));

    // Where the files went, on the free left of the button row.
    lOutput = Make<QLabel>(Panel3, "lOutput", QRect(12, 8, 340, 25), QString());
    lOutput->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TForm1::WireHandlers() {
    // A picture file dropped on a side's box chooses it.
    for (QGroupBox* side : {gbLogo, GroupBox1}) {
        side->setAcceptDrops(true);
        side->installEventFilter(this);
    }
    pLogo->OnPaint = [this] { pLogoPaint(); };
    pLogo2->OnPaint = [this] { pLogo2Paint(); };
    connect(pLogo, &TPaintBox::clicked, this, &TForm1::pLogoClick);
    connect(Button3, &QPushButton::clicked, this, &TForm1::pLogoClick);
    connect(pLogo2, &TPaintBox::clicked, this, &TForm1::pLogo2Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::pLogo2Click);
    connect(Label5, &TLinkLabel::clicked, this, &TForm1::Label5Click);
    connect(Label2, &TLinkLabel::clicked, this, &TForm1::Label2Click);
    connect(bGenerate, &QPushButton::clicked, this, &TForm1::bGenerateClick);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(bReveal, &QPushButton::clicked, this, &TForm1::bRevealClick);
}

// The decode threads' plumbing: previews decode on workers, the busy cursor
// shows while they do, and their messages reach the user through this window.
void TForm1::WireDecodeMessages() {
    previews_ = new TBackground(this);
    connect(previews_, &TBackground::busyChanged, this, [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    // Messages raised while a picture decodes reach the user through this
    // window. Decoding runs on worker threads: their messages are queued to
    // the window's thread without waiting, so that a worker never waits for
    // the window (which may itself be waiting for the worker).
    auto onWindow = [this](std::function<void()> fn) {
        if (QThread::currentThread() == thread())
            fn();
        else
            QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    };
    loadHooks_.PngWarning = [this, onWindow](const std::string& text) {
        onWindow([this, text] {
            auto box = MakeMessageBox(QMessageBox::Warning, QStringLiteral("PNG Error"), QString::fromStdString(text));
            RunMessageBox(*box);
        });
    };
    loadHooks_.ShowError = [this, onWindow](const std::string& text) { onWindow([this, text] { ShowError(text); }); };
}

TForm1::~TForm1() {
    previews_->CancelAll();
    delete previews_;  // waits for decodes still running, which may raise messages
    previews_ = nullptr;
    FormDestroy();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate() {
    dibLogo = std::make_unique<TFastDIB>();
    dibLogo2 = std::make_unique<TFastDIB>();
}

void TForm1::FormDestroy() {
    dibLogo.reset();
    dibLogo2.reset();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_) return;
    centred_ = true;
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (generating_) {
        // The run's work cannot be left behind half done: close after it.
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    // The preview window belongs to this one and goes with it.
    if (revealWindow_) revealWindow_->close();
    QWidget::closeEvent(event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (PressFocusedButton(*this, *event)) return;
    QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    const int kind = watched == gbLogo ? 1 : watched == GroupBox1 ? 2 : 0;
    if (kind != 0) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (!generating_ && !DraggedFile(drag->mimeData()).empty() && (drag->possibleActions() & Qt::CopyAction)) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::string path = DraggedFile(drop->mimeData());
            if (generating_ || path.empty()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            ChooseFile(kind, path);
            return true;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::unique_ptr<QMessageBox> TForm1::MakeMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
    auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok, this);
    box->setWindowModality(Qt::ApplicationModal);
    // A short text makes a narrow box, and the window manager then cuts the
    // title short ("PNG...ror"): leave room for the title in a title bar's
    // bold, larger face, and for the title bar's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        QFont titleFont = box->font();
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() > 0 ? titleFont.pointSizeF() * 1.5 : 15);
        const int room = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarButtonsRoom;
        grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    return box;
}

void TForm1::ShowError(const std::string& text, const std::string& cause) {
    QString shown = QString::fromStdString(text);
    if (!cause.empty()) shown += QLatin1Char('\n') + QString::fromStdString(cause);
    auto box = MakeMessageBox(QMessageBox::Critical, QStringLiteral("Error"), shown);
    RunMessageBox(*box);
}

bool TForm1::RunPictureDialog(TOpenPictureDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

void TForm1::RunMessageBox(QMessageBox& box) { box.exec(); }

void TForm1::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

std::string TForm1::OutputFolder() const {
    if (!outputFolder_.empty()) return outputFolder_;
    const std::string program =
        programFolder_.empty() ? QCoreApplication::applicationDirPath().toStdString() : programFolder_;
    return ChooseOutputFolder(program, UserPicturesFolder());
}

void TForm1::ShowOutputFolder(const std::string& folder) {
    if (folder.empty()) {
        lOutput->clear();
        lOutput->setToolTip(QString());
        return;
    }
    const QString path = QString::fromStdString(folder);
    const QString text = QStringLiteral("Saved in ") + path;
    lOutput->setText(lOutput->fontMetrics().elidedText(text, Qt::ElideMiddle, lOutput->width()));
    lOutput->setToolTip(path);
}

// Handlers -------------------------------------------------------------------

void TForm1::Button2Click() { close(); }

void TForm1::Label5Click() { OpenUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kContactAddress))); }

void TForm1::Label2Click() { OpenUrl(QUrl(QString::fromLatin1(kWebLink))); }

void TForm1::pLogoClick() { ChoosePicture(1); }

void TForm1::pLogo2Click() { ChoosePicture(2); }

void TForm1::ChoosePicture(int kind) {
    if (generating_) return;
    OpenPictureDialog->SetFilter(PictureOpenFilter());
    OpenPictureDialog->SetInitialDir(sLastDir);
    // Each side starts from its folder, not from the other side's file.
    OpenPictureDialog->Reset();
    if (!RunPictureDialog(*OpenPictureDialog)) return;
    const std::string path = OpenPictureDialog->FileName();
    if (path.empty()) return;
    ChooseFile(kind, path);
}

void TForm1::ChooseFile(int kind, const std::string& path) {
    sLastDir = ExtractFileDir(path);
    (kind == 1 ? sVisibleFile : sInvisibleFile) = path;
    UpdatePreview(kind);
    (kind == 1 ? pLogo : pLogo2)->repaint();
}

void TForm1::WaitForPreviews() { previews_->WaitIdle(); }

bool TForm1::PreviewPending() const { return previews_->Busy(); }

namespace {

// A side's new preview, made on a worker thread.
struct TPreviewResult {
    int Width = 0, Height = 0;  // the picture's own size
    std::string Error;          // why the picture could not be read
    bool Fitted = false;        // false: the fitting failed, the old preview stays
    TFastDIB Shown;             // fitted into the box
    QImage Sharp;               // the same at device resolution, when that is finer
};

}  // namespace

void TForm1::UpdatePreview(int kind) {
    try {
        const std::string path = kind == 1 ? sVisibleFile : sInvisibleFile;
        const TPaintBox* box = kind == 1 ? pLogo : pLogo2;
        if (!FileExists(path)) {
            previews_->Cancel(kind);  // a decode still under way would bring an older choice back
            return;
        }
        const int bw = box->width(), bh = box->height();
        const qreal ratio = box->devicePixelRatioF();
        previews_->Start(kind, [this, kind, path, bw, bh, ratio]() -> std::function<void()> {
            auto made = std::make_shared<TPreviewResult>();
            TFastDIB& dib = made->Shown;
            try {
                LoadPictureToDIBChecked(path, dib, loadHooks_);
            } catch (const std::exception& e) {
                // The box says why instead of showing a black picture.
                made->Error = e.what();
                return [this, kind, made, path] {
                    (kind == 1 ? dibLogo : dibLogo2) = std::make_unique<TFastDIB>();
                    (kind == 1 ? sharpLogo_ : sharpLogo2_) = QImage();
                    (kind == 1 ? logoError_ : logo2Error_) = made->Error;
                    (kind == 1 ? logoErrorFile_ : logo2ErrorFile_) = path;
                    TPaintBox* box = kind == 1 ? pLogo : pLogo2;
                    box->setToolTip(QString::fromStdString(NamingFile(path, made->Error)));
                    box->update();
                };
            }
            const int w = dib.Width(), h = dib.Height();
            made->Width = w;
            made->Height = h;
            try {
                // Fit into the box keeping the aspect ratio; the ratios are kept as
                // doubles and the new size divided out in extended precision, so the
                // filling side can come out one pixel short.
                const double rw = static_cast<double>(static_cast<long double>(w) / bw);
                const double rh = static_cast<double>(static_cast<long double>(h) / bh);
                const double s = rh > rw ? rh : rw;
                const int nw = static_cast<int>(std::trunc(static_cast<long double>(w) / static_cast<long double>(s)));
                const int nh = static_cast<int>(std::trunc(static_cast<long double>(h) / static_cast<long double>(s)));
                if (ratio != 1.0 && nw > 0 && nh > 0) {
                    TFastDIB fine;
                    fine.SetSize(static_cast<int>(std::lround(nw * ratio)), static_cast<int>(std::lround(nh * ratio)),
                                 24);
                    ResizeBilinear(dib, fine);
                    made->Sharp = DibToImage(fine);
                    made->Sharp.setDevicePixelRatio(ratio);
                }
                ResizeInPlace(dib, nw, nh);
                made->Fitted = true;
            } catch (...) {
                // A preview that cannot be made leaves the old one; nothing to report.
                dib.SetSize(1, 1, 24);
                made->Sharp = QImage();
            }
            return [this, kind, made] {
                if (kind == 1 && SizeFieldsFor(made->Width, made->Height)) {
                    seX->SetValue(made->Width);
                    seY->SetValue(made->Height);
                }
                if (!made->Fitted) return;
                (kind == 1 ? logoError_ : logo2Error_).clear();
                (kind == 1 ? pLogo : pLogo2)->setToolTip(QString());
                (kind == 1 ? dibLogo : dibLogo2)->TakeOver(made->Shown);
                (kind == 1 ? sharpLogo_ : sharpLogo2_) = std::move(made->Sharp);
                const TPaintBox* box = kind == 1 ? pLogo : pLogo2;
                const TFastDIB& dib = kind == 1 ? *dibLogo : *dibLogo2;
                (kind == 1 ? xLogo : xLogo2) = (box->width() - dib.Width()) / 2;
                (kind == 1 ? yLogo : yLogo2) = (box->height() - dib.Height()) / 2;
                (kind == 1 ? pLogo : pLogo2)->update();
            };
        });
    } catch (...) {
        // A preview that cannot be made leaves the old one; nothing to report.
    }
}

namespace {

// The preview as the paint handler draws it; on a finer screen from the
// picture at device resolution rather than pixel-doubled.
void PaintPreview(TPaintBox& box, const TFastDIB& dib, const QImage& sharp, int x, int y, const std::string& file,
                  const std::string& error) {
    QPainter* painter = box.Painter();
    if (!error.empty()) {
        if (!painter) return;
        // Over the panel's "Click to select", which still holds: another file can be chosen.
        painter->fillRect(box.rect(), box.palette().color(QPalette::Window));
        painter->setPen(box.palette().color(QPalette::WindowText));
        const QRect inside = box.rect().adjusted(6, 4, -6, -4);
        painter->drawText(inside, Qt::AlignCenter | Qt::TextWordWrap,
                          CannotReadText(file, error, painter->fontMetrics(), inside.width()));
        return;
    }
    if (painter && !sharp.isNull() && sharp.devicePixelRatio() == box.devicePixelRatioF()) {
        painter->drawImage(QPoint(x, y), sharp);
        return;
    }
    if (IDrawTarget* canvas = box.Canvas()) dib.Draw(*canvas, x, y);
}

}  // namespace

void TForm1::pLogoPaint() { PaintPreview(*pLogo, *dibLogo, sharpLogo_, xLogo, yLogo, logoErrorFile_, logoError_); }

void TForm1::pLogo2Paint() {
    PaintPreview(*pLogo2, *dibLogo2, sharpLogo2_, xLogo2, yLogo2, logo2ErrorFile_, logo2Error_);
}

// While "Generate" runs, the window keeps painting but takes no input: the
// run reads its controls once and would not see later changes.
class TForm1::TInputBlock : public QObject {
public:
    explicit TInputBlock(TForm1& form) : form_(form) {
        form_.generating_ = true;
        qApp->installEventFilter(this);
    }
    ~TInputBlock() override {
        qApp->removeEventFilter(this);
        form_.generating_ = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::Drop: {
            auto* w = qobject_cast<QWidget*>(watched);
            return w && w->window() == &form_;
        }
        default: return false;
        }
    }

private:
    TForm1& form_;
};

void TForm1::OnWindowThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void TForm1::bGenerateClick() {
    if (generating_) return;
    const TInputBlock block(*this);
    // The size fields follow the visible picture's preview: let it arrive.
    WaitForPreviews();

    TGenerateRequest request;
    request.VisibleFile = sVisibleFile;
    request.InvisibleFile = sInvisibleFile;
    request.LoadHooks = loadHooks_;
    request.Width = seX->Value();
    request.Height = seY->Value();
    request.QualityPosition = tbQuality->value();
    request.Greyscale = cbGreyscale->isChecked();
    request.Colored = cbColored->isChecked();
    if (rbJPEG->isChecked()) request.Format = TOutputFormat::JPEG;
    if (rbPNG->isChecked()) request.Format = TOutputFormat::PNG;
    if (rbMirage->isChecked()) request.Format = TOutputFormat::Mirage;
    request.OutputFolder = OutputFolder();
    const std::string outputFolder = request.OutputFolder;  // the run takes the request
    // Made for a run that can start only: a picture not chosen is told first.
    if (PictureFileExists(request.VisibleFile) && PictureFileExists(request.InvisibleFile)) {
        try {
            MakeFolder(outputFolder);
        } catch (const std::exception& e) {
            ShowOutputFolder({});
            ShowError("Unknown error !", e.what());
            return;
        }
    }

    // The run works on threads of its own; what it shows goes through the
    // window's thread, each step waiting for it, so the hourglass and the
    // messages come in the run's order.
    TGeneratorHooks hooks;
    hooks.ShowError = [this](const std::string& message, const std::string& cause) {
        // "Select ... image, please" says it all; a run that failed says why.
        const bool choose = message == "Select visible image, please" || message == "Select invisible image, please";
        OnWindowThread([this, &message, &cause, choose] { ShowError(message, choose ? std::string() : cause); });
    };
    hooks.SetBusyCursor = [this](bool busy) {
        OnWindowThread([busy] {
            if (busy)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        });
    };
    hooks.OpenDocument = [this](const std::string& path) {
        OnWindowThread([this, &path] { OpenUrl(QUrl::fromLocalFile(QString::fromStdString(path))); });
    };

    TGenerateResult result;
    {
        QEventLoop loop;
        std::thread worker;
        try {
            worker = std::thread([&] {
                result = Generate(std::move(request), hooks);
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
        } catch (const std::system_error&) {
            result = Generate(std::move(request), hooks);  // no thread to be had: run here
        }
        if (worker.joinable()) {
            loop.exec();
            worker.join();
        }
    }
    if (result.Width > 0 && result.Height > 0) {
        seX->SetValue(result.Width);
        seY->SetValue(result.Height);
    }
    if (!result.OutputFile.empty()) sOutputFile = result.OutputFile;
    if (result.Success) {
        lastResult_ = result.OutputFile;
        lastPage_ = result.RevealPage;
        bReveal->setEnabled(true);
        ShowOutputFolder(outputFolder);
        // An open preview shows the new result, not the one before it.
        if (revealWindow_ && revealWindow_->isVisible()) revealWindow_->Load(lastResult_, lastPage_);
    } else {
        ShowOutputFolder({});  // the line would name the files of a run before
    }
    GiveBackMemory();
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TForm1::bRevealClick() {
    if (lastResult_.empty()) return;
    if (!revealWindow_) {
        revealWindow_ = new TRevealWindow(this);
        revealWindow_->setObjectName(QStringLiteral("RevealWindow"));
        revealWindow_->OpenPage = [this](const std::string& page) {
            OpenUrl(QUrl::fromLocalFile(QString::fromStdString(page)));
        };
        revealWindow_->OpenFolder = [this](const std::string& folder) {
            OpenUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
        };
    }
    revealWindow_->Load(lastResult_, lastPage_);
    if (!revealWindow_->isVisible()) PlaceRevealWindow();
    revealWindow_->show();
    revealWindow_->raise();
    revealWindow_->activateWindow();
}

void TForm1::PlaceRevealWindow() {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    // The window manager's frame is known only for a window that is up: the
    // main window's stands in for the Reveal window's.
    const QRect main = frameGeometry(), inner = geometry();
    const QMargins frame(inner.left() - main.left(), inner.top() - main.top(), main.right() - inner.right(),
                         main.bottom() - inner.bottom());
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize minimum = revealWindow_->minimumSizeHint().expandedTo(QSize(360, 200)) + extra;
    const QRect placed = PlaceRevealFrame(main, revealWindow_->WantedSize() + extra, revealWindow_->PictureSize(),
                                          minimum, s->availableGeometry());
    revealWindow_->resize(placed.size() - extra);
    revealWindow_->move(placed.topLeft());
}

}  // namespace velorin
