// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the program icon as PNG files: DIR/velorin-N.png for the icon theme's
// sizes, or for the sizes given; with --maskable, DIR/velorin-maskable-N.png
// (the full-bleed icon that web app launchers cut their own shape from).
#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "window/Icon.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s DIR [--maskable] [SIZE...]\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(argv[0]);
    velorin::IconShape shape = velorin::IconShape::Tile;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--maskable") {
            shape = velorin::IconShape::FullBleed;
            continue;
        }
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 1 || size > 4096) return Usage(argv[0]);
        sizes.push_back(static_cast<int>(size));
    }
    if (sizes.empty()) sizes = {16, 24, 32, 48, 64, 128, 256};
    QGuiApplication app(argc, argv);
    const QString stem = shape == velorin::IconShape::FullBleed ? QStringLiteral("velorin-maskable-%1.png")
                                                                : QStringLiteral("velorin-%1.png");
    for (int size : sizes) {
        const QString path = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/") + stem.arg(size);
        if (!velorin::PaintVelorinIcon(size, shape).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
