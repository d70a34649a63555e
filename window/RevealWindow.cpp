#include "window/RevealWindow.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "core/MirageView.h"
#include "core/PictureImport.h"
#include "window/Controls.h"
#include "imaging/FastDIB.h"

namespace velorin {

TRevealWindow::TRevealWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), picture_(std::make_unique<TFastDIB>()) {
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
    auto* bottom = new QHBoxLayout;
    bOpenPage = new QPushButton(QStringLiteral("Open in browser"), this);
    bOpenPage->setObjectName(QStringLiteral("bOpenPage"));
    bOpenPage->setToolTip(QStringLiteral("Opens the page that shows the hidden picture on CTRL+A or a tap"));
    bOpenPage->setEnabled(false);
    bottom->addWidget(bOpenPage);
    bottom->addStretch(1);
    bClose = new QPushButton(QStringLiteral("Close"), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bottom->addWidget(bClose);
    column->addLayout(bottom);
    connect(bClose, &QPushButton::clicked, this, &QWidget::close);
    connect(bOpenPage, &QPushButton::clicked, this, [this] {
        if (OpenPage && !page_.empty()) OpenPage(page_);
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
    for (QRadioButton* b : {rbNormal, rbSelected, rbHidden}) b->setVisible(!mirage_);
    for (QRadioButton* b : {rbOnWhite, rbOnBlack}) b->setVisible(mirage_);
    setWindowTitle(QStringLiteral("Reveal - ") + QFileInfo(QString::fromStdString(fileName)).fileName());
    Render();
    // Room for the whole picture where the screen allows it; scroll bars otherwise.
    const qreal ratio = devicePixelRatioF();
    QSize want(static_cast<int>(picture_->Width() / ratio) + 40, static_cast<int>(picture_->Height() / ratio) + 80);
    want = want.expandedTo(QSize(360, 200));
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        want = want.boundedTo(s->availableGeometry().size() * 0.85);
    resize(want);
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
        RevealView(*picture_, mode_, kDefaultHighlight, shown);
        View->SetImage(DibToImage(shown));
    } catch (const std::exception&) {
        View->SetImage(QImage());  // no memory for the view: show nothing rather than end the program
    }
}

}  // namespace velorin
