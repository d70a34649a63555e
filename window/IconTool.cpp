// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the program icon as PNG files for the icon theme: DIR/velorin-N.png.
#include <QGuiApplication>
#include <QString>
#include <cstdio>

#include "window/Icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/velorin-%1.png").arg(size);
        if (!velorin::PaintVelorinIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
