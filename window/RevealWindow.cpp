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

// wanted is the whole frame the reveal window would like and picture is the part of it that shows
// the picture, so their difference is the room the controls and borders take. Each room that holds
// at least `least` is scored by how much picture its placed frame shows. Example: area 1920x1080
// at 0,0, main frame 500x400 at 100,100, wanted 800x600, picture 700x500, minimum 300x200: the
// right room gives 800x600 at 600,100, showing 350000 pixels; the room below is only 580 high,
// shows 700x480 and loses.
QRect PlaceRevealFrame(const QRect& mainFrame, const QSize& wanted, const QSize& picture, const QSize& minimum,
                       const QRect& area) {
    const QSize want = wanted.boundedTo(area.size());
    const QSize least = minimum.boundedTo(want);
    // Clamped at zero, so a picture larger than wanted never gives the controls a negative size.
    const QSize chrome = (wanted - picture).expandedTo(QSize(0, 0));
    // How much of the picture a frame of this size shows.
    auto shown = [&](const QSize& frame) {
        // A frame smaller than the controls' room shows nothing, which scores zero.
        const QSize s = (frame - chrome).expandedTo(QSize(0, 0)).boundedTo(picture);
        return static_cast<int64_t>(s.width()) * s.height();
    };
    // The frame placed in room, as near to `near` as the room allows.
    auto within = [&](const QRect& room, QPoint near) {
        const QSize size = want.boundedTo(room.size());
        // size is never larger than room, so the upper clamp bound stays at or above the lower
        // one, as std::clamp requires.
        near.setX(std::clamp(near.x(), room.left(), room.right() + 1 - size.width()));
        near.setY(std::clamp(near.y(), room.top(), room.bottom() + 1 - size.height()));
        return QRect(near, size);
    };
    // least is minimum cut down to want, so a minimum larger than the screen area still lets a
    // room fit.
    auto fits = [&](const QRect& room) { return room.width() >= least.width() && room.height() >= least.height(); };

    // Beside the main window, level with it where the room allows.
    const QRect right = QRect(QPoint(mainFrame.right() + 1, area.top()), area.bottomRight()) & area;
    const QRect below = QRect(QPoint(area.left(), mainFrame.bottom() + 1), area.bottomRight()) & area;
    const QRect left = QRect(area.topLeft(), QPoint(mainFrame.left() - 1, area.bottom())) & area;
    const QRect above = QRect(area.topLeft(), QPoint(area.right(), mainFrame.top() - 1)) & area;
    QRect best;
    // Starting below zero lets the first room that fits win even when its frame shows no picture
    // at all.
    int64_t bestShown = -1;
    auto consider = [&](const QRect& room, const QRect& placed) {
        // Only a strictly larger score replaces the best, so on a tie the earlier room wins:
        // right, below, left, above, then the two rooms over the main window.
        if (!fits(room) || shown(placed.size()) <= bestShown) return;
        best = placed;
        bestShown = shown(placed.size());
    };
    consider(right, within(right, QPoint(right.left(), mainFrame.top())));
    consider(below, within(below, QPoint(mainFrame.left(), below.top())));
    // The wanted width is measured back from the left room's right edge, so the frame ends against
    // the main window's left edge.
    consider(left, within(left, QPoint(left.right() + 1 - want.width(), mainFrame.top())));
    consider(above, within(above, QPoint(mainFrame.left(), above.bottom() + 1 - want.height())));

    // Over the main window: below its title bar across the area, or right of
    // its left edge down the whole area.
    const QPoint cascade = mainFrame.topLeft() + QPoint(kRevealCascade, kRevealCascade);
    // These rooms overlap the main window, so they are tried last and only win when they show more
    // of the picture than every room beside it.
    const QRect underTitle = QRect(QPoint(area.left(), cascade.y()), area.bottomRight()) & area;
    const QRect rightOfEdge = QRect(QPoint(cascade.x(), area.top()), area.bottomRight()) & area;
    consider(underTitle, within(underTitle, cascade));
    consider(rightOfEdge, within(rightOfEdge, cascade));
    // A negative score means no room fitted; the fallback below then ignores the minimum.
    if (bestShown >= 0) return best;

    // No room anywhere (a main window off the area): over it, on the area.
    return within(area, cascade);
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
    // The button ids are the TRevealMode values, so the id that idToggled reports converts
    // straight back into a mode in the handler further down.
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
    // Id 1 means the view over black; the handler further down compares against exactly that.
    mirageGroup_->addButton(rbOnWhite, 0);
    mirageGroup_->addButton(rbOnBlack, 1);
    row->addWidget(rbOnWhite);
    row->addWidget(rbOnBlack);
    // Only Load shows these two buttons, and only for a picture with alpha.
    rbOnWhite->hide();
    rbOnBlack->hide();
    row->addStretch(1);
    column->addLayout(row);
    View = new TPictureView(this);
    column->addWidget(View, 1);
    lGreyNote = new QLabel(QStringLiteral("In grey: a JPEG keeps only the brightness of the hidden picture."), this);
    lGreyNote->setObjectName(QStringLiteral("lGreyNote"));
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
        // With no OpenPage callback set, the button does nothing.
        if (OpenPage && !page_.empty()) OpenPage(page_);
    });
    connect(bOpenFolder, &QPushButton::clicked, this, [this] {
        if (OpenFolder && !folder_.empty()) OpenFolder(folder_);
    });
    // idToggled fires for the button turned off as well as for the one turned on; acting only on
    // `on` renders each choice once.
    connect(mirageGroup_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) SetOnBlack(id == 1);
    });
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) SetMode(static_cast<TRevealMode>(id));
    });
}

TRevealWindow::~TRevealWindow() = default;

// Load fills in the page, the folder line and the picture first, then sets which controls are
// visible, renders, and sizes the window last, because the size depends on all of them.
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
        // A file that cannot be decoded becomes a 1x1 picture, so the window still opens and still
        // names the folder.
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
    // Room is kept only where the note can appear at all, which is the same condition Render uses
    // apart from the mode.
    note.setRetainSizeWhenHidden(!mirage_ && colours_ == THiddenColours::BrightnessOnly);
    lGreyNote->setSizePolicy(note);
    // A mirage offers only the white and black backgrounds; any other picture offers only the
    // three reveal modes.
    for (QRadioButton* b : {rbNormal, rbSelected, rbHidden}) b->setVisible(!mirage_);
    for (QRadioButton* b : {rbOnWhite, rbOnBlack}) b->setVisible(mirage_);
    setWindowTitle(QStringLiteral("Reveal - ") + QFileInfo(QString::fromStdString(fileName)).fileName());
    // Rendering first settles whether the note is visible, and WantedSize depends on that through
    // the layout's size hint.
    Render();
    // Room for the whole picture where the screen allows it; scroll bars
    // otherwise. The main window places it beside itself.
    QSize want = WantedSize();
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        want = want.boundedTo(s->availableGeometry().size());
    resize(want);
}

// The picture's device pixels are turned into logical pixels, rounded up, with the view's frame
// added on both sides. Example: 1001 pixels wide at ratio 2 with a 1-pixel frame gives ceil(500.5)
// + 2 = 503.
QSize TRevealWindow::PictureSize() const {
    const qreal ratio = devicePixelRatioF();
    const int frame = 2 * View->frameWidth();
    return QSize(static_cast<int>(std::ceil(picture_->Width() / ratio)) + frame,
                 static_cast<int>(std::ceil(picture_->RowCount / ratio)) + frame);
}

// The width is the larger of the layout's own hint and the margins plus the picture. The height is
// the layout's hint with the view's hint swapped for the picture's height. Both are at least
// 360x200.
QSize TRevealWindow::WantedSize() const {
    const QSize picture = PictureSize();
    const QSize all = layout()->sizeHint(), view = View->sizeHint();
    const QMargins m = layout()->contentsMargins();
    const QSize want(std::max(all.width(), m.left() + m.right() + picture.width()),
                     all.height() - view.height() + picture.height());
    return want.expandedTo(QSize(360, 200));
}

void TRevealWindow::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape closes the window; Escape with a modifier goes on to the other handlers.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    if (PressFocusedButton(*this, *event)) return;
    QWidget::keyPressEvent(event);
}

void TRevealWindow::SetMode(TRevealMode mode) {
    // Called from code with an unchecked button, this checks it; the resulting toggle calls
    // SetMode again, which then finds the button checked and renders once.
    if (QAbstractButton* b = group_->button(static_cast<int>(mode)); b && !b->isChecked()) {
        b->setChecked(true);  // its toggle comes back here
        return;
    }
    mode_ = mode;
    Render();
}

void TRevealWindow::SetOnBlack(bool onBlack) {
    // Works the same way as SetMode: checking the button brings the call back here through its
    // toggle, so the view renders only once.
    if (QAbstractButton* b = onBlack ? rbOnBlack : rbOnWhite; !b->isChecked()) {
        b->setChecked(true);  // its toggle comes back here
        return;
    }
    onBlackShown_ = onBlack;
    Render();
}

void TRevealWindow::Render() {
    // The note shows only in the hidden view of a non-mirage picture whose hidden colours are
    // brightness only.
    lGreyNote->setVisible(!mirage_ && mode_ == TRevealMode::Hidden && colours_ == THiddenColours::BrightnessOnly);
    if (!picture_->PixelData) {
        View->SetImage(QImage());
        return;
    }
    if (mirage_) {
        // Both mirage views were made in Load, so switching backgrounds only converts a ready
        // picture.
        View->SetImage(DibToImage(onBlackShown_ ? *onBlack_ : *picture_));
        return;
    }
    try {
        TFastDIB shown;
        // Each switch of mode computes the reveal view again from the stored picture.
        RevealView(*picture_, mode_, kDefaultHighlight, shown, colours_);
        View->SetImage(DibToImage(shown));
    } catch (const std::exception&) {
        View->SetImage(QImage());  // no memory for the view: show nothing rather than end the program
    }
}

}  // namespace velorin
