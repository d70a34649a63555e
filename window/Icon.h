// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's icon, drawn in code: a picture card whose lower half shows the
// one-pixel weave that hides the second picture.
#include <QIcon>
#include <QImage>

namespace velorin {

// Tile: the rounded tile on a transparent square (the desktop's icon).
// FullBleed: the tile's colour over the whole square and the card within the
// centred circle that every launcher's mask keeps (a "maskable" web icon).
enum class IconShape { Tile, FullBleed };

QImage PaintVelorinIcon(int size, IconShape shape = IconShape::Tile);
QIcon VelorinIcon();

}  // namespace velorin
