// SPDX-License-Identifier: GPL-2.0-or-later
// main() of the window tests: one QApplication for all cases of a program.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
#ifdef VELORIN_TEST_SCALE
    qputenv("QT_SCALE_FACTOR", VELORIN_TEST_SCALE);
#endif
#if defined(VELORIN_TEST_SCALE) || defined(VELORIN_TEST_SCREEN_WIDTH)
#ifndef VELORIN_TEST_SCREEN_WIDTH
    // A 1280 x 1024 screen, where a scale of 2 leaves 640 x 512 for the windows.
#define VELORIN_TEST_SCREEN_WIDTH 1280
#define VELORIN_TEST_SCREEN_HEIGHT 1024
#endif
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screen.json"));
    if (QFile f(config); f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral(R"({"screens": [{"name": "S", "x": 0, "y": 0, "width": %1, "height": %2,)"
                               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                    .arg(VELORIN_TEST_SCREEN_WIDTH)
                    .arg(VELORIN_TEST_SCREEN_HEIGHT)
                    .toLatin1());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
