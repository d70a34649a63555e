// SPDX-License-Identifier: GPL-2.0-or-later
// The "Reveal" button and its preview window.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <filesystem>

#include "WindowTestUtil.h"
#include "core/PictureImport.h"
#include "core/Reveal.h"
#include "window/Controls.h"
#include "window/RevealWindow.h"

namespace velorin::test {
namespace {

// What the view shows, one image pixel per device pixel.
QImage Shown(const TPictureView& view) {
    // grab() renders the surface as it is painted, so the comparison covers what reaches the
    // screen rather than only the stored pixmap; converting to RGB32 puts it in the same pixel
    // format that Expected produces.
    return view.Surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Converts the reference picture to the same RGB32 format as Shown, so the two sides of an ==
// comparison are compared pixel by pixel in one format.
QImage Expected(const TFastDIB& dib) { return DibToImage(dib).convertToFormat(QImage::Format_RGB32); }

// Each test gets a fresh main window and its own scratch folder, so results and opened pages from
// one test never reach another.
class Reveal : public ::testing::Test {
protected:
    TTestForm form;
    TScratch scratch;

    // Writes a w x h visible gradient and an invisible picture, sets the size fields to match,
    // sends output to scratch/out and runs Generate. Tests check form.Boxes afterwards to see
    // whether the run failed.
    void Generate(int w = 240, int h = 160) {
        const std::string visible = scratch.Path("v.png"), invisible = scratch.Path("i.png");
        WritePng(visible, w, h, [](int x, int y) { return TPixelBGR{uint8_t(x), uint8_t(y), 120}; });
        WritePng(invisible, w, h, [](int x, int y) {
            // A black rectangle on white: with the default 240 x 160 it covers x 61..179 and y
            // 41..119, so the centre (120, 80) lies inside it and (20, 20) outside.
            return (x > 60 && x < 180 && y > 40 && y < 120) ? TPixelBGR{0, 0, 0} : TPixelBGR{255, 255, 255};
        });
        form.sVisibleFile = visible;
        form.sInvisibleFile = invisible;
        form.seX->SetValue(w);
        form.seY->SetValue(h);
        // create_directory returns false without throwing when the folder already exists, so
        // Generate can be called more than once in a test.
        std::filesystem::create_directory(scratch.Path("out"));
        form.SetOutputFolder(scratch.Path("out"));
        form.bGenerateClick();
    }
};

TEST_F(Reveal, ButtonIsEnabledByTheFirstSuccessfulRunOnly) {
    EXPECT_FALSE(form.bReveal->isEnabled());
    // No pictures have been chosen yet, so this run fails and leaves a message box, which is
    // cleared next so that the later check counts only Generate's own boxes.
    form.bGenerateClick();  // no pictures: fails
    EXPECT_FALSE(form.bReveal->isEnabled());
    form.Boxes.clear();
    Generate();
    ASSERT_TRUE(form.Boxes.empty());
    EXPECT_TRUE(form.bReveal->isEnabled());
    // A later failure leaves the last good result to look at.
    form.sVisibleFile.clear();
    // With the visible file cleared, this run fails with exactly one box while the button stays
    // enabled for the previous good result.
    form.bGenerateClick();
    EXPECT_EQ(form.Boxes.size(), 1u);
    EXPECT_TRUE(form.bReveal->isEnabled());
}

TEST_F(Reveal, PreviewShowsTheResultUnscaledInEachView) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Generate();
    ASSERT_TRUE(form.bReveal->isEnabled());
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The window opens in the Normal view, so the loop below starts by switching away from it.
    EXPECT_EQ(window->Mode(), TRevealMode::Normal);
    EXPECT_TRUE(window->rbNormal->isChecked());
    EXPECT_EQ(window->rbSelected->text(), QStringLiteral("Selected"));
    EXPECT_EQ(window->rbHidden->text(), QStringLiteral("Hidden picture"));

    TFastDIB result;
    // The result is read back from the written file, so the expected views come from what was
    // saved and not from the window's own copy.
    LoadPictureToDIBChecked(form.sOutputFile, result);
    ASSERT_EQ(result.Width(), 240);

    const struct {
        QRadioButton* button;
        TRevealMode mode;
    } views[] = {{window->rbSelected, TRevealMode::Selected},
                 {window->rbHidden, TRevealMode::Hidden},
                 {window->rbNormal, TRevealMode::Normal}};
    QImage previous;
    // Each click changes the view, and the shown image must differ from the one before; on the
    // first pass previous is a null QImage, so that check always holds there.
    for (const auto& v : views) {
        SCOPED_TRACE(v.button->text().toStdString());
        QTest::mouseClick(v.button, Qt::LeftButton);
        EXPECT_EQ(window->Mode(), v.mode);
        TFastDIB expected;
        RevealView(result, v.mode, kDefaultHighlight, expected);
        const QImage shown = Shown(*window->View);
        // 240 x 160 is the result's own size, so the view neither scales nor crops it.
        EXPECT_EQ(shown.size(), QSize(240, 160));
        EXPECT_TRUE(shown == Expected(expected)) << "the view is not the picture pixel for pixel";
        EXPECT_FALSE(shown == previous);
        previous = shown;
    }
    // Top-left carries the visible picture: navy when selected.
    QTest::mouseClick(window->rbSelected, Qt::LeftButton);
    EXPECT_EQ(QColor(Shown(*window->View).pixel(0, 0)), QColor(0, 0, 0x80));

    // Closing the main window closes the preview too.
    form.close();
    EXPECT_FALSE(window->isVisible());
}

// Defect 5: a Close button, Escape, a place of its own, and the newest result.
TEST_F(Reveal, ClosesByButtonOrEscapeLeavesTheMainWindowInSightAndFollowsNewResults) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A 1000 x 800 result makes the window large, so its place around the main window matters.
    Generate(1000, 800);
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect main = form.frameGeometry(), reveal = window->frameGeometry();
    EXPECT_FALSE(reveal.contains(main.topLeft())) << "the main window's corner and title are covered";
    EXPECT_FALSE(reveal.contains(main)) << "the main window is hidden";

    ASSERT_NE(window->bClose, nullptr);
    EXPECT_EQ(window->bClose->text(), QStringLiteral("Close"));
    QTest::mouseClick(window->bClose, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    // The same button reopens the window that was closed, and the test keeps using the pointer it
    // got earlier.
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());

    // Open while the next result is made: it shows that one.
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Generating while the preview is open must replace its picture: the view's image becomes 300
    // x 200.
    Generate(300, 200);
    ASSERT_TRUE(form.Boxes.empty());
    EXPECT_EQ(window->View->Image().size(), QSize(300, 200));
    TFastDIB result;
    LoadPictureToDIBChecked(form.sOutputFile, result);
    EXPECT_TRUE(Shown(*window->View) == Expected(result));
}

// "Generate" opens the page that reveals the result in today's browsers, and
// so does the preview's button.
TEST_F(Reveal, OpensTheRevealPageInTheBrowser) {
    Generate();
    // Generate alone opens the page once, before the preview window exists.
    ASSERT_EQ(form.Opened.size(), 1u);
    EXPECT_EQ(form.Opened[0], QUrl::fromLocalFile(QString::fromStdString(scratch.Path("out") + "/reveal.html")));
    EXPECT_TRUE(std::filesystem::exists(scratch.Path("out") + "/demo.html"));
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    // The default output kind is not Mirage, so the on-black choice stays hidden.
    EXPECT_FALSE(window->ShowsMirage());
    EXPECT_FALSE(window->rbOnBlack->isVisible());
    ASSERT_TRUE(window->bOpenPage->isEnabled());
    QTest::mouseClick(window->bOpenPage, Qt::LeftButton);
    ASSERT_EQ(form.Opened.size(), 2u);
    EXPECT_EQ(form.Opened[1], QUrl::fromLocalFile(QString::fromStdString(scratch.Path("out") + "/reveal.html")));
}

// A JPEG result's hidden picture is grey (its colours are mixed with the
// visible picture's), and the window says so under the view; a PNG result's
// keeps its colours and says nothing.
TEST_F(Reveal, JpegHiddenViewIsGreyAndSaysWhy) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The same form runs twice, JPEG first, then PNG; each Generate overwrites the previous result
    // in scratch/out.
    for (const bool jpeg : {true, false}) {
        SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
        (jpeg ? form.rbJPEG : form.rbPNG)->setChecked(true);
        Generate();
        ASSERT_TRUE(form.Boxes.empty());
        QTest::mouseClick(form.bReveal, Qt::LeftButton);
        TRevealWindow* window = form.RevealWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Both geometries are taken before switching to the Hidden view, so any resize caused by
        // showing the note would be caught.
        const QRect placed = window->geometry(), picture = window->View->geometry();
        QTest::mouseClick(window->rbHidden, Qt::LeftButton);
        EXPECT_EQ(window->lGreyNote->isVisible(), jpeg);
        // Its room was there before: neither the window nor the picture moves.
        EXPECT_EQ(window->geometry(), placed);
        EXPECT_EQ(window->View->geometry(), picture);
        // The note has text even for PNG, where it stays hidden, because its room is kept in the
        // layout either way.
        EXPECT_FALSE(window->lGreyNote->text().isEmpty());
        const QImage shown = Shown(*window->View);
        int coloured = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb p = shown.pixel(x, y);
                // A pixel counts as coloured when its red, green and blue differ; grey pixels have
                // all three equal.
                coloured += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
            }
        // Only the JPEG case is required to be wholly grey; a PNG result's hidden view may keep
        // colour.
        if (jpeg) {
            EXPECT_EQ(coloured, 0);
        }
        // The same view as the command line's.
        TLoadedPicture result;
        LoadPicture(form.sOutputFile, result);
        TFastDIB expected;
        // HiddenColoursOf passes the result's colour information, so one expected view fits both
        // JPEG and PNG results.
        RevealView(result.Pixels, TRevealMode::Hidden, kDefaultHighlight, expected, HiddenColoursOf(result));
        EXPECT_TRUE(shown == Expected(expected));
        // The note is about the hidden view only.
        QTest::mouseClick(window->rbNormal, Qt::LeftButton);
        EXPECT_FALSE(window->lGreyNote->isVisible());
        // Closed here so the next round's click on Reveal has to open it again.
        window->close();
    }
}

// "Mirage" beside "Colored": its own files and page, shown on white and on
// black in the preview; the specified controls keep their places.
TEST_F(Reveal, MirageIsAThirdOutputKind) {
    // Positions are read before the window is shown, so they come from the form's own layout and
    // not from a resize by the window system.
    const QRect jpeg = form.rbJPEG->geometry(), png = form.rbPNG->geometry();
    EXPECT_EQ(form.rbMirage->parentWidget(), form.GroupBox2);
    EXPECT_EQ(form.cbColored->pos(), QPoint(12, 187));
    EXPECT_EQ(jpeg, QRect(12, 163, 62, 19));
    EXPECT_EQ(png, QRect(84, 163, 62, 19));
    for (QWidget* other : std::initializer_list<QWidget*>{form.rbJPEG, form.rbPNG, form.cbColored})
        EXPECT_FALSE(form.rbMirage->geometry().intersects(other->geometry())) << other->objectName().toStdString();
    EXPECT_TRUE(form.GroupBox2->contentsRect().contains(form.rbMirage->geometry()));
    EXPECT_GE(form.cbColored->width(), form.cbColored->minimumSizeHint().width()) << "its text is cut";

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.rbMirage, Qt::LeftButton);
    EXPECT_TRUE(form.rbMirage->isChecked());
    EXPECT_FALSE(form.rbPNG->isChecked());
    Generate();
    ASSERT_TRUE(form.Boxes.empty());
    const std::string out = scratch.Path("out");
    // Mirage writes mirage.png and mirage.html and no demo.html, unlike the coloured output.
    EXPECT_EQ(form.sOutputFile, out + "/mirage.png");
    EXPECT_FALSE(std::filesystem::exists(out + "/demo.html"));
    ASSERT_EQ(form.Opened.size(), 1u);
    EXPECT_EQ(form.Opened[0], QUrl::fromLocalFile(QString::fromStdString(out + "/mirage.html")));

    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(window->ShowsMirage());
    EXPECT_TRUE(window->rbOnWhite->isVisible());
    EXPECT_FALSE(window->rbSelected->isVisible());
    const QImage white = Shown(*window->View);
    QTest::mouseClick(window->rbOnBlack, Qt::LeftButton);
    const QImage black = Shown(*window->View);
    EXPECT_EQ(black.size(), QSize(240, 160));
    // The hidden rectangle is black on black, the area around it light.
    EXPECT_LT(qGray(black.pixel(120, 80)), 40);
    EXPECT_GT(qGray(black.pixel(20, 20)), 80);
    EXPECT_FALSE(white == black);
    QTest::mouseClick(window->bOpenPage, Qt::LeftButton);
    ASSERT_EQ(form.Opened.size(), 2u);
    EXPECT_EQ(form.Opened[1], QUrl::fromLocalFile(QString::fromStdString(out + "/mirage.html")));
}

// The window names the folder the result went to and opens it.
TEST_F(Reveal, NamesTheResultsFolderAndOpensIt) {
    Generate();
    QTest::mouseClick(form.bReveal, Qt::LeftButton);
    TRevealWindow* window = form.RevealWindow();
    ASSERT_NE(window, nullptr);
    const QString folder = QString::fromStdString(scratch.Path("out"));
    EXPECT_EQ(window->Folder(), scratch.Path("out"));
    EXPECT_TRUE(window->lFolder->text().contains(folder)) << window->lFolder->text().toStdString();
    EXPECT_EQ(window->bOpenFolder->text(), QStringLiteral("Open folder"));
    ASSERT_TRUE(window->bOpenFolder->isEnabled());
    // Generate has already opened the reveal page once, so the list is cleared to count only the
    // folder opening.
    form.Opened.clear();
    QTest::mouseClick(window->bOpenFolder, Qt::LeftButton);
    ASSERT_EQ(form.Opened.size(), 1u);
    EXPECT_EQ(form.Opened[0], QUrl::fromLocalFile(folder));
}

TEST_F(Reveal, LargePicturesScrollInsteadOfShrinking) {
    const std::string big = scratch.Path("big.png");
    // A one-pixel checkerboard in one channel (0 or 255), so any scaling would blur it.
    WritePng(big, 3000, 2200, [](int x, int y) { return TPixelBGR{uint8_t((x + y) % 2 * 255), 0, 0}; });
    // A standalone window without a main window, loaded straight from the file.
    TRevealWindow window;
    window.Load(big, "");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window stays narrower than the 3000-pixel picture, while the pixmap below keeps its full
    // 3000 x 2200 and the view scrolls both ways.
    EXPECT_LT(window.width(), 3000);
    EXPECT_EQ(window.View->Surface()->pixmap().size(), QSize(3000, 2200));
    EXPECT_TRUE(window.View->horizontalScrollBar()->maximum() > 0);
    EXPECT_TRUE(window.View->verticalScrollBar()->maximum() > 0);
}

}  // namespace
}  // namespace velorin::test
