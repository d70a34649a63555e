// main() of the window tests: one QApplication for all cases of a program.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef VELORIN_TEST_SCALE
    qputenv("QT_SCALE_FACTOR", VELORIN_TEST_SCALE);
    // A 1280 x 1024 screen, where a scale of 2 leaves 640 x 512 for the windows.
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screen.json"));
    if (QFile f(config); f.open(QIODevice::WriteOnly))
        f.write(R"({"screens": [{"name": "S", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
