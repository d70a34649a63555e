// SPDX-License-Identifier: GPL-2.0-or-later
// On a screen with two device pixels per logical pixel (this program runs with
// a scale factor of 2) the reveal preview still maps one picture pixel to one
// device pixel: the weave is one pixel wide.
#include <gtest/gtest.h>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <filesystem>

#include "WindowTestUtil.h"
#include "core/PictureImport.h"
#include "import/Graphic.h"
#include "window/Controls.h"
#include "window/OpenPictureDialog.h"
#include "window/RevealWindow.h"

namespace velorin::test {
namespace {

TEST(HighDensity, RevealPreviewIsNotScaled) {
    TScratch scratch;
    const std::string pic = scratch.Path("weave.png");
    WritePng(pic, 101, 61, [](int x, int y) {
        return (x + y) % 2 ? TPixelBGR{255, 255, 255} : TPixelBGR{uint8_t(x), uint8_t(y), 0};
    });
    TRevealWindow window;
    window.Load(pic, "");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_DOUBLE_EQ(window.devicePixelRatioF(), 2.0);

    const QPixmap grabbed = window.View->Surface()->grab();
    EXPECT_DOUBLE_EQ(grabbed.devicePixelRatio(), 2.0);
    const QImage shown = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    TFastDIB dib;
    LoadPictureToDIBChecked(pic, dib);
    const QImage expected = DibToImage(dib).convertToFormat(QImage::Format_RGB32);
    // An odd number of device pixels takes half a logical pixel more room;
    // the picture itself sits at the top left, pixel for pixel.
    ASSERT_GE(shown.width(), 101);
    ASSERT_LE(shown.width(), 102);
    ASSERT_GE(shown.height(), 61);
    ASSERT_LE(shown.height(), 62);
    EXPECT_TRUE(shown.copy(0, 0, 101, 61) == expected);
}

// The main window's preview boxes are drawn from the picture at device
// resolution: a one-pixel pattern stays one device pixel wide.
TEST(HighDensity, PreviewBoxesAreNotPixelDoubled) {
    TScratch scratch;
    const std::string pic = scratch.Path("stripes.png");
    // 340 x 254 is the 170 x 127 box at two device pixels per logical one.
    WritePng(pic, 340, 254, [](int x, int) { return x % 2 ? TPixelBGR{255, 255, 255} : TPixelBGR{0, 0, 0}; });
    TTestForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_DOUBLE_EQ(form.devicePixelRatioF(), 2.0);
    form.DialogAnswers.push_back(pic);
    form.pLogo2Click();
    form.WaitForPreviews();
    EXPECT_EQ(form.dibLogo2->Width(), 170);  // the logical preview is as before
    const QImage shot = form.pLogo2->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(340, 254));
    int alternations = 0;
    for (int x = 100; x < 140; ++x) alternations += qGray(shot.pixel(x, 120)) != qGray(shot.pixel(x + 1, 120));
    EXPECT_GE(alternations, 36) << "neighbouring device pixels repeat each other";
}

// A 1000 x 800 result at scale 2 (640 x 512 logical pixels): no side of the
// main window has room, the Reveal window still fits the screen with its
// buttons, and the main window's title stays in sight.
TEST(HighDensity, RevealWindowFitsASmallScreen) {
    TScratch scratch;
    TTestForm form;
    const std::string visible = scratch.Path("v.png");
    WritePng(visible, 1000, 800, [](int x, int y) { return TPixelBGR{uint8_t(x), uint8_t(y), 120}; });
    form.sVisibleFile = form.sInvisibleFile = visible;
    form.seX->SetValue(1000);
    form.seY->SetValue(800);
    std::filesystem::create_directory(scratch.Path("out"));
    form.SetOutputFolder(scratch.Path("out"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.bGenerateClick();
    ASSERT_TRUE(form.Boxes.empty());
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = form.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->frameGeometry())) << "off the screen";
    EXPECT_FALSE(window->frameGeometry().contains(form.frameGeometry().topLeft()));
    for (QWidget* w : std::initializer_list<QWidget*>{window->bClose, window->bOpenPage, window->bOpenFolder})
        EXPECT_TRUE(area.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << w->objectName().toStdString();
}

}  // namespace
}  // namespace velorin::test
