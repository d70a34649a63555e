// main() of the window tests: one QApplication for all cases of a program.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef VELORIN_TEST_SCALE
    qputenv("QT_SCALE_FACTOR", VELORIN_TEST_SCALE);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
