// SPDX-License-Identifier: GPL-2.0-or-later
// Where the Reveal window opens: beside the main window where that shows the
// picture, over it where that shows more (it opened 645 pixels wide with a
// scroll bar on a screen that could show a 1000 x 800 result whole), always on
// the screen with the main window's corner in sight.
#include <gtest/gtest.h>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <filesystem>

#include "WindowTestUtil.h"
#include "window/Controls.h"
#include "window/RevealWindow.h"

namespace velorin::test {
namespace {

const QSize kMinimum(360, 200);
// What the window needs besides its picture, with a window manager's frame.
const QSize kChrome(24, 124);

struct TPlaceCase {
    const char* name;
    QRect area, main;
    QSize picture;
    QRect expected;
};

TEST(PlaceRevealFrame, LevelBesideTheMainWindowWhereTheWholePictureFits) {
    const TPlaceCase cases[] = {
        {"room on the right", QRect(0, 0, 1920, 1080), QRect(10, 100, 624, 380), QSize(1016, 776),
         QRect(634, 100, 1040, 900)},
        {"pushed up to fit", QRect(0, 0, 1920, 1080), QRect(10, 600, 624, 380), QSize(1016, 776),
         QRect(634, 180, 1040, 900)},
        {"room below only", QRect(0, 0, 1280, 1024), QRect(300, 0, 624, 380), QSize(876, 476),
         QRect(300, 380, 900, 600)},
        {"room on the left only", QRect(0, 0, 1920, 1080), QRect(1290, 300, 624, 380), QSize(1016, 776),
         QRect(250, 180, 1040, 900)},
        {"a panel on the left", QRect(64, 0, 1856, 1050), QRect(64, 0, 624, 380), QSize(676, 376),
         QRect(688, 0, 700, 500)},
    };
    for (const TPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaceRevealFrame(c.main, c.picture + kChrome, c.picture, kMinimum, c.area), c.expected);
    }
}

// A 1000 x 800 result (and a small one) on the screens new users have, the
// main window centred as it opens, at scale 1 and 2.
TEST(PlaceRevealFrame, ShowsTheMostOfThePictureOnCommonScreens) {
    enum TWhere { Beside, Over };
    const struct {
        QSize screen;
        int scale;
        QSize result;
        TWhere where;
        bool whole;
    } cases[] = {
        {{1024, 768}, 1, {1000, 800}, Over, false},  {{1280, 800}, 1, {1000, 800}, Over, false},
        {{1366, 768}, 1, {1000, 800}, Over, false},  {{1920, 1080}, 1, {1000, 800}, Over, true},
        {{1920, 1080}, 1, {400, 300}, Beside, true}, {{1024, 768}, 2, {1000, 800}, Over, false},
        {{1280, 1024}, 2, {1000, 800}, Over, false}, {{1920, 1080}, 2, {1000, 800}, Over, true},
        {{2560, 1440}, 2, {1000, 800}, Over, true},  {{2560, 1440}, 2, {400, 300}, Beside, true},
    };
    const QSize mainFrame(626, 383);  // 624 x 357 with a title bar and a border
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + " x " + std::to_string(c.screen.height()) + " at scale " +
                     std::to_string(c.scale) + ", result " + std::to_string(c.result.width()) + " x " +
                     std::to_string(c.result.height()));
        const QRect area(QPoint(0, 0), c.screen / c.scale);
        QRect main(QPoint(0, 0), mainFrame);
        main.moveCenter(area.center());
        const QSize picture(static_cast<int>(std::ceil(c.result.width() / double(c.scale))) + 2,
                            static_cast<int>(std::ceil(c.result.height() / double(c.scale))) + 2);
        const QRect placed = PlaceRevealFrame(main, picture + kChrome, picture, kMinimum, area);
        const QSize shown = (placed.size() - kChrome).boundedTo(picture);
        EXPECT_TRUE(area.contains(placed)) << "off the screen";
        EXPECT_FALSE(placed.contains(main.topLeft())) << "the main window's corner is covered";
        EXPECT_EQ(placed.intersects(main), c.where == Over);
        EXPECT_EQ(shown == picture, c.whole) << shown.width() << " x " << shown.height() << " of the picture";
        // The picture takes at least half the screen's height where it is that tall.
        EXPECT_GE(shown.height(), std::min(picture.height(), area.height() / 2));
        // No side of the main window would show more of it.
        const QRect sides[] = {QRect(QPoint(main.right() + 1, 0), area.bottomRight()),
                               QRect(QPoint(0, main.bottom() + 1), area.bottomRight()),
                               QRect(QPoint(0, 0), QPoint(main.left() - 1, area.bottom())),
                               QRect(QPoint(0, 0), QPoint(area.right(), main.top() - 1))};
        for (const QRect& side : sides) {
            const QSize there = (side.size().boundedTo(picture + kChrome) - kChrome).boundedTo(picture);
            EXPECT_LE(int64_t(there.width()) * there.height(), int64_t(shown.width()) * shown.height());
        }
    }
}

TEST(PlaceRevealFrame, AMainWindowOffTheScreenStillGivesAPlaceOnIt) {
    const QRect area(0, 0, 640, 512);
    const QRect placed =
        PlaceRevealFrame(QRect(-900, -700, 624, 380), QSize(1040, 900), QSize(1016, 776), kMinimum, area);
    EXPECT_TRUE(area.contains(placed));
    EXPECT_EQ(placed.size(), area.size());
}

// The real windows on a 1920 x 1080 screen: the 1000 x 800 result whole.
TEST(RevealPlacement, A1000By800ResultIsShownWholeOnA1920By1080Screen) {
    TTestForm form;
    TScratch scratch;
    const std::string visible = scratch.Path("v.png"), invisible = scratch.Path("i.png");
    WritePng(visible, 1000, 800, [](int x, int y) { return TPixelBGR{uint8_t(x), uint8_t(y), 120}; });
    WritePng(invisible, 1000, 800, [](int x, int y) { return TPixelBGR{uint8_t(x ^ y), 90, 200}; });
    form.sVisibleFile = visible;
    form.sInvisibleFile = invisible;
    form.seX->SetValue(1000);
    form.seY->SetValue(800);
    std::filesystem::create_directory(scratch.Path("out"));
    form.SetOutputFolder(scratch.Path("out"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.screen()->availableGeometry(), QRect(0, 0, 1920, 1080));
    form.bGenerateClick();
    ASSERT_TRUE(form.Boxes.empty());
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    const QRect area = form.screen()->availableGeometry(), main = form.frameGeometry();
    const QRect reveal = window->frameGeometry();
    EXPECT_TRUE(area.contains(reveal)) << "off the screen";
    EXPECT_FALSE(reveal.contains(main.topLeft())) << "the main window's corner is covered";
    for (QWidget* w : std::initializer_list<QWidget*>{window->bClose, window->bOpenPage, window->bOpenFolder}) {
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(area.contains(at)) << w->objectName().toStdString() << " is off the screen";
    }
    // Shown whole at its own size: nothing to scroll.
    EXPECT_EQ(window->View->Surface()->pixmap().size(), QSize(1000, 800));
    EXPECT_EQ(window->View->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(window->View->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace velorin::test
