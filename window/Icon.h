// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's icon, drawn in code: a picture card whose lower half shows the
// one-pixel weave that hides the second picture.
#include <QIcon>
#include <QImage>

namespace velorin {

QImage PaintVelorinIcon(int size);
QIcon VelorinIcon();

}  // namespace velorin
