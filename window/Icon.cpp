// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/Icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velorin {

QImage PaintVelorinIcon(int size, IconShape shape) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // Rounded navy tile.
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x2a, 0x3f, 0x8f));
    tile.setColorAt(1, QColor(0x10, 0x1a, 0x4a));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    if (shape == IconShape::FullBleed) {
        // The launcher cuts its own shape out of the whole square and keeps
        // only a centred circle of 80 % of its width for sure: the card's
        // corners (29.7 units from the centre) shrink to 23.8 of its 25.6.
        p.drawRect(QRectF(0, 0, 64, 64));
        p.translate(32, 32);
        p.scale(0.8, 0.8);
        p.translate(-32, -32);
    } else {
        p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    }

    // The visible picture: sky, sun and hills on a card.
    const QRectF card(10, 12, 44, 40);
    QPainterPath clip;
    clip.addRoundedRect(card, 4, 4);
    p.save();
    p.setClipPath(clip);
    QLinearGradient sky(0, card.top(), 0, card.bottom());
    sky.setColorAt(0, QColor(0xbf, 0xe3, 0xff));
    sky.setColorAt(1, QColor(0xf4, 0xfa, 0xff));
    p.fillRect(card, sky);
    p.setBrush(QColor(0xff, 0xc4, 0x3d));
    p.drawEllipse(QPointF(41, 22), 5, 5);
    QPainterPath hills;
    hills.moveTo(card.left(), 44);
    hills.cubicTo(20, 32, 28, 34, 36, 40);
    hills.cubicTo(42, 36, 48, 35, card.right(), 38);
    hills.lineTo(card.right(), card.bottom());
    hills.lineTo(card.left(), card.bottom());
    hills.closeSubpath();
    p.setBrush(QColor(0x3c, 0xa0, 0x55));
    p.drawPath(hills);

    // The weave: a checkerboard over the lower right half, with the hidden
    // letter showing through it in white.
    QPainterPath half;
    half.moveTo(card.right(), card.top());
    half.lineTo(card.right(), card.bottom());
    half.lineTo(card.left(), card.bottom());
    half.closeSubpath();
    p.setClipPath(half, Qt::IntersectClip);
    const qreal cell = 4;
    p.setBrush(QColor(0x00, 0x00, 0x80, 200));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 11; ++x)
            if ((x + y) % 2 == 0) p.drawRect(QRectF(card.left() + x * cell, card.top() + y * cell, cell, cell));
    QPen pen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath vee;
    vee.moveTo(30, 28);
    vee.lineTo(39, 47);
    vee.lineTo(48, 28);
    p.drawPath(vee);
    p.restore();

    // Card frame.
    p.setPen(QPen(QColor(0xff, 0xff, 0xff, 220), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card, 4, 4);
    p.end();
    return image;
}

QIcon VelorinIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(PaintVelorinIcon(size)));
    return icon;
}

}  // namespace velorin
