// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/Controls.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "imaging/DrawContext.h"

namespace velorin {

// Clips the rectangle at the left and top first, then at the right and bottom: srcX -3 with w 10
// gives srcX 0 and w 7, then w becomes at most Width() minus srcX.
QImage DibToImage(const TFastDIB& dib, int srcX, int srcY, int w, int h) {
    if (!dib.PixelData) return {};
    if (srcX < 0) {
        w += srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        h += srcY;
        srcY = 0;
    }
    w = std::min(w, dib.Width() - srcX);
    h = std::min(h, dib.RowCount - srcY);
    if (w <= 0 || h <= 0) return {};
    // The copy is 24-bit, so the recursive call takes the direct path below.
    if (dib.BitCount() != 24) {
        // Let the drawing context resolve palettes and other layouts.
        TFastDIB copy;
        copy.SetSize(w, h, 24);
        copy.DeviceContext->BitBlt(0, 0, w, h, dib, srcX, srcY);
        return DibToImage(copy);
    }
    QImage image(w, h, QImage::Format_BGR888);
    if (image.isNull()) return {};
    for (int y = 0; y < h; ++y) {
        // Bottom-up memory: top-down line y is memory row RowCount - 1 - y.
        const int row = dib.Height() > 0 ? dib.RowCount - 1 - (srcY + y) : srcY + y;
        // Each 24-bit pixel is three bytes in the order Format_BGR888 expects, so a line copies
        // unchanged.
        std::memcpy(image.scanLine(y), dib.RowTable[row] + static_cast<size_t>(srcX) * 3, static_cast<size_t>(w) * 3);
    }
    return image;
}

bool PressFocusedButton(QWidget& window, QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    // Masking KeypadModifier lets the keypad's Enter count; any other modifier, or a held-down key
    // repeating, leaves the event alone.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || event.isAutoRepeat()) return false;
    auto* button = qobject_cast<QPushButton*>(window.focusWidget());
    // A focus widget in another top-level window, or a disabled or hidden button, is not pressed.
    if (!button || !button->isEnabled() || !button->isVisible() || button->window() != &window) return false;
    event.accept();
    button->click();
    return true;
}

void TPainterTarget::BlitFrom(const TFastDIB& src, int srcX, int srcY, int w, int h, int dstX, int dstY) {
    // A negative source origin moves the destination by the same amount: srcX -5, dstX 10, w 20
    // becomes srcX 0, dstX 15, w 15, so the visible pixels stay where they were; DibToImage clips
    // the right and bottom.
    if (srcX < 0) {
        dstX -= srcX;
        w += srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        dstY -= srcY;
        h += srcY;
        srcY = 0;
    }
    const QImage image = DibToImage(src, srcX, srcY, w, h);
    if (!image.isNull()) painter_.drawImage(QPoint(dstX, dstY), image);
}

// TSpinEdit ------------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    // Our value lives in the text; the base class keeps none of its own.
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    lineEdit()->setText(QStringLiteral("0"));
}

QString TSpinEdit::Text() const { return lineEdit()->text(); }

int TSpinEdit::Clamp(int value) const {
    // Equal bounds switch clamping off; otherwise a maximum below the minimum is raised to it, so
    // min 5 and max 3 clamp every value to 5.
    if (max_ != min_) value = std::clamp(value, min_, std::max(min_, max_));
    return value;
}

int TSpinEdit::Value() const {
    bool ok = false;
    const int v = lineEdit()->text().toInt(&ok);
    // Text that does not parse, which is empty text or a number too large for int, reads as the
    // last value.
    return ok ? v : last_;
}

void TSpinEdit::SetValue(int value) {
    last_ = Clamp(value);
    const QString text = QString::number(last_);
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void TSpinEdit::SetRange(int minValue, int maxValue) {
    min_ = minValue;
    max_ = maxValue;
}

void TSpinEdit::stepBy(int steps) {
    // The sum is clamped by SetValue; the text is then selected so typing replaces it.
    SetValue(Value() + steps * increment_);
    selectAll();
}

QValidator::State TSpinEdit::validate(QString& input, int&) const {
    if (input.isEmpty()) return QValidator::Intermediate;  // on the way to a number
    for (const QChar c : input)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QValidator::Invalid;
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    // The arrows stay enabled even at a bound; stepBy clamps the result instead.
    if (isReadOnly()) return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

// An empty field puts last_ back; an out-of-range number becomes the nearest bound.
void TSpinEdit::ClampText() { SetValue(Value()); }

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    ClampText();
    QAbstractSpinBox::focusOutEvent(event);
}

bool TSpinEdit::event(QEvent* event) {
    // Tab leaves the field even where no focus-out event follows (a window
    // the application does not count as active).
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) ClampText();
    }
    return QAbstractSpinBox::event(event);
}

// TPaintBox ------------------------------------------------------------------

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {}

// Canvas() and Painter() point at objects on this stack frame, so they are valid only while
// OnPaint runs and are reset to null before returning.
void TPaintBox::paintEvent(QPaintEvent*) {
    if (!OnPaint) return;
    QPainter painter(this);
    TPainterTarget target(painter);
    canvas_ = &target;
    painter_ = &painter;
    try {
        OnPaint();
    } catch (...) {
        // Nothing may leave an event handler; what could not be drawn stays undrawn.
    }
    canvas_ = nullptr;
    painter_ = nullptr;
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
    // A click needs both the press and the release on the left button, with the release inside the
    // widget.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) emit clicked();
}

// TPanel ---------------------------------------------------------------------

TPanel::TPanel(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect r = rect();
    painter.fillRect(r, pal.color(QPalette::Window));
    // Raised outer bevel: light top-left, dark bottom-right.
    auto bevel = [&](QRect b, const QColor& topLeft, const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(b.topLeft(), b.topRight());
        painter.drawLine(b.topLeft(), b.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(b.bottomLeft(), b.bottomRight());
        painter.drawLine(b.topRight(), b.bottomRight());
    };
    bevel(r, pal.color(QPalette::Light), pal.color(QPalette::Dark));
    // The inner bevel sits one pixel inside the outer one with its colours swapped, which is why
    // BorderWidth() is 2 then.
    if (innerLowered_) bevel(r.adjusted(1, 1, -1, -1), pal.color(QPalette::Dark), pal.color(QPalette::Light));
    if (!caption_.isEmpty()) {
        painter.setPen(pal.color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(r, Qt::AlignCenter, caption_);
    }
}

// TLinkLabel -----------------------------------------------------------------

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont f;  // only the underline is ours; the rest follows the parent
    f.setUnderline(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    setPalette(pal);
    setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) emit clicked();
}

// TPictureView ---------------------------------------------------------------

TPictureView::TPictureView(QWidget* parent) : QScrollArea(parent), surface_(new QLabel) {
    surface_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(surface_);
    // The label keeps the pixmap's size rather than the viewport's, so a large picture gets scroll
    // bars.
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
}

void TPictureView::SetImage(const QImage& image) {
    image_ = image;
    Render();
}

void TPictureView::Render() {
    // Any scaling would smear a one-pixel pattern: tell Qt the pixmap is
    // already at device resolution.
    QPixmap pixmap = QPixmap::fromImage(image_);
    // With a ratio of 2, a 200 by 100 picture becomes a 100 by 50 logical label, one picture pixel
    // per device pixel.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    surface_->setPixmap(pixmap);
    surface_->resize(pixmap.deviceIndependentSize().toSize());
}

void TPictureView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    Render();  // the screen, and so the ratio, is known now
    // Shown again, the view does not connect a second time; the flag keeps it to one screenChanged
    // connection.
    if (!screenWatched_ && window()->windowHandle()) {
        screenWatched_ = true;
        connect(window()->windowHandle(), &QWindow::screenChanged, this, [this] { Render(); });
    }
}

}  // namespace velorin
