// On a screen with two device pixels per logical pixel (this program runs with
// a scale factor of 2) the reveal preview still maps one picture pixel to one
// device pixel: the weave is one pixel wide.
#include <QTest>
#include <gtest/gtest.h>

#include "WindowTestUtil.h"
#include "app/PictureImport.h"
#include "app/window/Controls.h"
#include "app/window/RevealWindow.h"

namespace velorin::test {
namespace {

TEST(HighDensity, RevealPreviewIsNotScaled) {
    TScratch scratch;
    const std::string pic = scratch.Path("weave.png");
    WritePng(pic, 101, 61, [](int x, int y) {
        return (x + y) % 2 ? TPixelBGR{255, 255, 255} : TPixelBGR{uint8_t(x), uint8_t(y), 0};
    });
    TRevealWindow window;
    window.Load(pic);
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

}  // namespace
}  // namespace velorin::test
