// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/RevealWindow.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/MirageView.h"
#include "core/PictureImport.h"
#include "imaging/FastDIB.h"
#include "window/Controls.h"

namespace velorin {

QRect PlaceBeside(const QRect& mainFrame, const QSize& wanted, const QSize& minimum, const QRect& area) {
    const QSize want = wanted.boundedTo(area.size());
    const QSize least = minimum.boundedTo(want);
    enum TSide { Right, Below, Left, Above };
    struct TFree {
        TSide side;
        QRect room;
    };
    const TFree sides[] = {
        {Right, QRect(QPoint(mainFrame.right() + 1, area.top()), area.bottomRight()) & area},
        {Below, QRect(QPoint(area.left(), mainFrame.bottom() + 1), area.bottomRight()) & area},
        {Left, QRect(area.topLeft(), QPoint(mainFrame.left() - 1, area.bottom())) & area},
        {Above, QRect(area.topLeft(), QPoint(area.right(), mainFrame.top() - 1)) & area},
    };
    // Beside the main window, level with it where the room allows.
    auto put = [&](const TFree& free, const QSize& size) {
        const QRect& r = free.room;
        auto clampX = [&](int x) { return std::clamp(x, r.left(), r.right() + 1 - size.width()); };
        auto clampY = [&](int y) { return std::clamp(y, r.top(), r.bottom() + 1 - size.height()); };
        switch (free.side) {
        case Right: return QRect(QPoint(r.left(), clampY(mainFrame.top())), size);
        case Below: return QRect(QPoint(clampX(mainFrame.left()), r.top()), size);
        case Left: return QRect(QPoint(r.right() + 1 - size.width(), clampY(mainFrame.top())), size);
        case Above: break;
        }
        return QRect(QPoint(clampX(mainFrame.left()), r.bottom() + 1 - size.height()), size);
    };
    for (const TFree& free : sides)
        if (free.room.width() >= want.width() && free.room.height() >= want.height()) return put(free, want);
    const TFree* best = nullptr;
    int64_t bestShown = 0;
    for (const TFree& free : sides) {
        if (free.room.width() < least.width() || free.room.height() < least.height()) continue;
        const QSize s = want.boundedTo(free.room.size());
        const int64_t shown = static_cast<int64_t>(s.width()) * s.height();
        if (shown > bestShown) {
            best = &free;
            bestShown = shown;
        }
    }
    if (best) return put(*best, want.boundedTo(best->room.size()));
    // No side has room: cascaded from the main window's corner, whose title
    // stays in sight, and as large as the area allows from there.
    const QPoint at = mainFrame.topLeft() + QPoint(kRevealCascade, kRevealCascade);
    QRect placed(at, want.boundedTo(QSize(area.right() + 1 - at.x(), area.bottom() + 1 - at.y())).expandedTo(least));
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.bottom() + 1 - placed.height()));
    return placed;
}

TRevealWindow::TRevealWindow(QWidget* parent) : QWidget(parent, Qt::Window), picture_(std::make_unique<TFastDIB>()) {
    setWindowTitle(QStringLiteral("Reveal"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    auto* row = new QHBoxLayout;
    rbNormal = new QRadioButton(QStringLiteral("Normal"), this);
    rbSelected = new QRadioButton(QStringLiteral("Selected"), this);
    rbHidden = new QRadioButton(QStringLiteral("Hidden picture"), this);
    rbNormal->setChecked(true);
    group_ = new QButtonGroup(this);
    group_->addButton(rbNormal, static_cast<int>(TRevealMode::Normal));
    group_->addButton(rbSelected, static_cast<int>(TRevealMode::Selected));
    group_->addButton(rbHidden, static_cast<int>(TRevealMode::Hidden));
    row->addWidget(rbNormal);
    row->addWidget(rbSelected);
    row->addWidget(rbHidden);
    rbOnWhite = new QRadioButton(QStringLiteral("On white"), this);
    rbOnBlack = new QRadioButton(QStringLiteral("On black"), this);
    rbOnWhite->setChecked(true);
    mirageGroup_ = new QButtonGroup(this);
    mirageGroup_->addButton(rbOnWhite, 0);
    mirageGroup_->addButton(rbOnBlack, 1);
    row->addWidget(rbOnWhite);
    row->addWidget(rbOnBlack);
    rbOnWhite->hide();
    rbOnBlack->hide();
    row->addStretch(1);
    column->addLayout(row);
    View = new TPictureView(this);
    column->addWidget(View, 1);
    lGreyNote = new QLabel(QStringLiteral("In grey: a JPEG keeps only the brightness of the hidden picture."), this);
    lGreyNote->setObjectName(QStringLiteral("lGreyNote"));
    lGreyNote->setWordWrap(true);
    lGreyNote->hide();
    column->addWidget(lGreyNote);
    lFolder = new QLabel(this);
    lFolder->setObjectName(QStringLiteral("lFolder"));
    lFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the window: it is cut, the tool tip has it whole.
    lFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(lFolder);
    auto* bottom = new QHBoxLayout;
    bOpenPage = new QPushButton(QStringLiteral("Open in browser"), this);
    bOpenPage->setObjectName(QStringLiteral("bOpenPage"));
    bOpenPage->setToolTip(QStringLiteral("Opens the page that shows the hidden picture on CTRL+A or a tap"));
    bOpenPage->setEnabled(false);
    bottom->addWidget(bOpenPage);
    bOpenFolder = new QPushButton(QStringLiteral("Open folder"), this);
    bOpenFolder->setObjectName(QStringLiteral("bOpenFolder"));
    bOpenFolder->setToolTip(QStringLiteral("Opens the folder with the result and its pages"));
    bOpenFolder->setEnabled(false);
    bottom->addWidget(bOpenFolder);
    bottom->addStretch(1);
    bClose = new QPushButton(QStringLiteral("Close"), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bottom->addWidget(bClose);
    column->addLayout(bottom);
    connect(bClose, &QPushButton::clicked, this, &QWidget::close);
    connect(bOpenPage, &QPushButton::clicked, this, [this] {
        if (OpenPage && !page_.empty()) OpenPage(page_);
    });
    connect(bOpenFolder, &QPushButton::clicked, this, [this] {
        if (OpenFolder && !folder_.empty()) OpenFolder(folder_);
    });
    connect(mirageGroup_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) SetOnBlack(id == 1);
    });
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) SetMode(static_cast<TRevealMode>(id));
    });
}

TRevealWindow::~TRevealWindow() = default;

void TRevealWindow::Load(const std::string& fileName, const std::string& page) {
    page_ = page;
    bOpenPage->setEnabled(!page.empty());
    const QFileInfo file(QString::fromStdString(fileName));
    folder_ = file.absolutePath().toStdString();
    lFolder->setText(QStringLiteral("Saved in ") + file.absolutePath());
    lFolder->setToolTip(file.absoluteFilePath());
    bOpenFolder->setEnabled(true);
    // A mirage carries alpha: its views are the picture over white (where any
    // other picture goes) and over black.
    onBlack_.reset();
    TLoadedPicture loaded;
    try {
        LoadPicture(fileName, loaded, {}, true);
    } catch (const std::exception&) {
        loaded.Pixels.SetSize(1, 1, 24);
    }
    mirage_ = loaded.HasAlpha();
    if (mirage_) {
        auto black = std::make_unique<TFastDIB>();
        MirageView(loaded.Transparency, false, *black);
        MirageView(loaded.Transparency, true, *picture_);
        onBlack_ = std::move(black);
    } else {
        picture_->TakeOver(loaded.Pixels);
    }
    colours_ = HiddenColoursOf(loaded);
    // A JPEG's line under its hidden view keeps its room in the other views:
    // the picture does not move when it comes.
    QSizePolicy note = lGreyNote->sizePolicy();
    note.setRetainSizeWhenHidden(!mirage_ && colours_ == THiddenColours::BrightnessOnly);
    lGreyNote->setSizePolicy(note);
    for (QRadioButton* b : {rbNormal, rbSelected, rbHidden}) b->setVisible(!mirage_);
    for (QRadioButton* b : {rbOnWhite, rbOnBlack}) b->setVisible(mirage_);
    setWindowTitle(QStringLiteral("Reveal - ") + QFileInfo(QString::fromStdString(fileName)).fileName());
    Render();
    // Room for the whole picture where the screen allows it; scroll bars
    // otherwise. The main window places it beside itself.
    QSize want = WantedSize();
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        want = want.boundedTo(s->availableGeometry().size());
    resize(want);
}

QSize TRevealWindow::WantedSize() const {
    const qreal ratio = devicePixelRatioF();
    const int frame = 2 * View->frameWidth();
    const QSize picture(static_cast<int>(std::ceil(picture_->Width() / ratio)) + frame,
                        static_cast<int>(std::ceil(picture_->RowCount / ratio)) + frame);
    const QSize all = layout()->sizeHint(), view = View->sizeHint();
    const QMargins m = layout()->contentsMargins();
    const QSize want(std::max(all.width(), m.left() + m.right() + picture.width()),
                     all.height() - view.height() + picture.height());
    return want.expandedTo(QSize(360, 200));
}

void TRevealWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    if (PressFocusedButton(*this, *event)) return;
    QWidget::keyPressEvent(event);
}

void TRevealWindow::SetMode(TRevealMode mode) {
    if (QAbstractButton* b = group_->button(static_cast<int>(mode)); b && !b->isChecked()) {
        b->setChecked(true);  // its toggle comes back here
        return;
    }
    mode_ = mode;
    Render();
}

void TRevealWindow::SetOnBlack(bool onBlack) {
    if (QAbstractButton* b = onBlack ? rbOnBlack : rbOnWhite; !b->isChecked()) {
        b->setChecked(true);  // its toggle comes back here
        return;
    }
    onBlackShown_ = onBlack;
    Render();
}

void TRevealWindow::Render() {
    lGreyNote->setVisible(!mirage_ && mode_ == TRevealMode::Hidden && colours_ == THiddenColours::BrightnessOnly);
    if (!picture_->PixelData) {
        View->SetImage(QImage());
        return;
    }
    if (mirage_) {
        View->SetImage(DibToImage(onBlackShown_ ? *onBlack_ : *picture_));
        return;
    }
    try {
        TFastDIB shown;
        RevealView(*picture_, mode_, kDefaultHighlight, shown, colours_);
        View->SetImage(DibToImage(shown));
    } catch (const std::exception&) {
        View->SetImage(QImage());  // no memory for the view: show nothing rather than end the program
    }
}

}  // namespace velorin
