// SPDX-License-Identifier: GPL-2.0-or-later
// The Reveal window beside the main window, on the screen, whatever the sizes
// (it opened cascaded over the main window, its buttons below the screen's edge).
#include <gtest/gtest.h>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <filesystem>

#include "WindowTestUtil.h"
#include "window/Controls.h"
#include "window/RevealWindow.h"

namespace velorin::test {
namespace {

struct TPlaceCase {
    const char* name;
    QRect area, main;
    QSize wanted;
    QRect expected;  // empty: checked by the rules only
};

TEST(PlaceBeside, RightElseBelowElseTheSideThatShowsMost) {
    const QSize minimum(360, 200);
    const TPlaceCase cases[] = {
        // A main window at the left leaves the right for the whole window, level with it.
        {"room on the right", QRect(0, 0, 1920, 1080), QRect(10, 100, 624, 380), QSize(1040, 900),
         QRect(634, 100, 1040, 900)},
        // Level with the main window where possible, else pushed up to fit.
        {"pushed up to fit", QRect(0, 0, 1920, 1080), QRect(10, 600, 624, 380), QSize(1040, 900),
         QRect(634, 180, 1040, 900)},
        {"room below only", QRect(0, 0, 1280, 1024), QRect(300, 0, 624, 380), QSize(900, 600),
         QRect(300, 380, 900, 600)},
        {"room on the left only", QRect(0, 0, 1920, 1080), QRect(1290, 300, 624, 380), QSize(1040, 900),
         QRect(250, 180, 1040, 900)},
        // The new user's case: a 1000 x 800 result on a 1600 x 1200 screen, the main
        // window centred: no side takes it whole; the one that shows most, scrolled.
        {"centred on 1600 x 1200", QRect(0, 0, 1600, 1200), QRect(488, 421, 624, 380), QSize(1040, 900), QRect()},
        {"centred on 1366 x 768", QRect(0, 0, 1366, 768), QRect(371, 194, 624, 380), QSize(1040, 900), QRect()},
        {"a panel on the left", QRect(64, 0, 1856, 1050), QRect(64, 0, 624, 380), QSize(700, 500),
         QRect(688, 0, 700, 500)},
    };
    for (const TPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = PlaceBeside(c.main, c.wanted, minimum, c.area);
        EXPECT_TRUE(c.area.contains(placed)) << "off the screen";
        EXPECT_FALSE(placed.intersects(c.main)) << "over the main window";
        EXPECT_GE(placed.width(), minimum.width());
        EXPECT_GE(placed.height(), minimum.height());
        EXPECT_LE(placed.width(), c.wanted.width());
        EXPECT_LE(placed.height(), c.wanted.height());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(placed, c.expected);
        }
    }
}

TEST(PlaceBeside, NoRoomBesideCascadesAndStaysOnTheScreen) {
    // 640 x 512: what a 1280 x 1024 screen leaves at scale 2.
    const QRect area(0, 0, 640, 512), main(8, 77, 624, 380);
    const QRect placed = PlaceBeside(main, QSize(1040, 900), QSize(360, 200), area);
    EXPECT_TRUE(area.contains(placed));
    EXPECT_FALSE(placed.contains(main.topLeft())) << "the main window's corner and title are covered";
    EXPECT_EQ(placed.topLeft(), main.topLeft() + QPoint(kRevealCascade, kRevealCascade));
    // A picture larger than the whole screen is never larger than it.
    const QRect huge = PlaceBeside(QRect(0, 0, 100, 100), QSize(5000, 5000), QSize(360, 200), area);
    EXPECT_TRUE(area.contains(huge));
}

// The real windows on a 1600 x 1200 screen.
TEST(RevealPlacement, ALargeResultOpensBesideTheMainWindowWithItsButtonsOnScreen) {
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
    ASSERT_EQ(form.screen()->availableGeometry(), QRect(0, 0, 1600, 1200));
    form.bGenerateClick();
    ASSERT_TRUE(form.Boxes.empty());
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    const QRect area = form.screen()->availableGeometry(), main = form.frameGeometry();
    const QRect reveal = window->frameGeometry();
    EXPECT_TRUE(area.contains(reveal)) << "off the screen";
    EXPECT_FALSE(reveal.intersects(main)) << "over the main window";
    for (QWidget* w : std::initializer_list<QWidget*>{window->bClose, window->bOpenPage, window->bOpenFolder}) {
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(area.contains(at)) << w->objectName().toStdString() << " is off the screen";
    }
    for (QWidget* w : std::initializer_list<QWidget*>{form.bGenerate, form.Button2, form.bReveal}) {
        const QRect at(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_FALSE(reveal.intersects(at)) << w->objectName().toStdString() << " is covered";
    }
    // The picture is shown at its own size and scrolls inside the window.
    EXPECT_EQ(window->View->Surface()->pixmap().size(), QSize(1000, 800));
    EXPECT_TRUE(window->View->horizontalScrollBar()->maximum() > 0 || window->View->verticalScrollBar()->maximum() > 0);
}

}  // namespace
}  // namespace velorin::test
