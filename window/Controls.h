// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The few window controls whose behaviour the stock Qt widgets do not give:
// a spin edit that reads its text, a paint box with click and paint events, a
// bevelled panel with a centred caption, and a clickable link label. Plus the
// bridge from our pixel buffers to Qt painting.
#include <QAbstractSpinBox>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <functional>

#include "imaging/FastDIB.h"

class QKeyEvent;
class QPainter;

namespace velorin {

// The rectangle (srcX, srcY, w, h) of a buffer, in top-down coordinates,
// clipped to it, as a QImage (any bit count; palettes are resolved).
QImage DibToImage(const TFastDIB& dib, int srcX, int srcY, int w, int h);
inline QImage DibToImage(const TFastDIB& dib) { return DibToImage(dib, 0, 0, dib.Width(), dib.RowCount); }

// Enter or Return on a focused push button presses it, as Space does; in a
// plain window Qt leaves that to dialogs. True when the key was used.
bool PressFocusedButton(QWidget& window, QKeyEvent& event);

// Drawing a buffer onto a Qt paint device at one picture pixel per logical pixel.
class TPainterTarget : public IDrawTarget {
public:
    explicit TPainterTarget(QPainter& painter) : painter_(painter) {}
    void BlitFrom(const TFastDIB& src, int srcX, int srcY, int w, int h, int dstX, int dstY) override;

private:
    QPainter& painter_;
};

// Integer field with arrow buttons. It takes digits only; its value is
// whatever its text says, and an empty field reads as its last value. Setting a
// value clamps it; leaving the field with an out-of-range number puts the
// nearest bound in, leaving it empty puts the last value back.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int Value() const;
    void SetValue(int value);
    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Increment() const { return increment_; }
    void SetRange(int minValue, int maxValue);
    void SetIncrement(int increment) { increment_ = increment; }
    QString Text() const;

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ClampText();
    int Clamp(int value) const;
    int last_ = 0;  // the value the field held when it was last set or left
    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
};

// A plain drawing surface: OnPaint runs with Canvas() valid, OnClick on a
// left-button click.
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* parent = nullptr);
    IDrawTarget* Canvas() const { return canvas_; }
    // The painter behind Canvas(), for drawing at device resolution.
    QPainter* Painter() const { return painter_; }
    std::function<void()> OnPaint;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    IDrawTarget* canvas_ = nullptr;
    QPainter* painter_ = nullptr;
    bool pressed_ = false;
};

// A panel: raised outer bevel, optionally a lowered inner one, and a caption
// centred on the face.
class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(const QString& caption = {}, QWidget* parent = nullptr);
    const QString& Caption() const { return caption_; }
    void SetInnerLowered(bool lowered) {
        innerLowered_ = lowered;
        update();
    }
    bool InnerLowered() const { return innerLowered_; }
    int BorderWidth() const { return innerLowered_ ? 2 : 1; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    bool innerLowered_ = false;
};

// Blue, underlined label with a hand cursor that reports clicks.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

// A picture at one picture pixel per device pixel (also on high-density
// screens), with scroll bars when it does not fit.
class TPictureView : public QScrollArea {
    Q_OBJECT
public:
    explicit TPictureView(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }
    QLabel* Surface() const { return surface_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Render();
    bool screenWatched_ = false;
    QLabel* surface_;
    QImage image_;
};

}  // namespace velorin
