// SPDX-License-Identifier: GPL-2.0-or-later
// The picture-open dialog: its filter in Qt's syntax, typed paths of missing
// files, and the preview panel.
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "WindowTestUtil.h"
#include "core/PictureImport.h"
#include "import/Graphic.h"
#include "window/Controls.h"
#include "window/OpenPictureDialog.h"

namespace velorin::test {
namespace {

TEST(PictureFilter, KeepsEntriesAndOrderInQtSyntax) {
    EXPECT_EQ(TranslateFilter("All (*.gif;*.png)|*.gif;*.png|GIF Image (*.gif)|*.gif|Portable (*.png)|*.png"),
              (QStringList{"All (*.gif *.png)", "GIF Image (*.gif)", "Portable (*.png)"}));
    EXPECT_EQ(TranslateFilter("Bitmaps (*.bmp)|*.bmp"), QStringList{"Bitmaps (*.bmp)"});
    EXPECT_TRUE(TranslateFilter("").isEmpty());

    // The registry's own filter: one entry per pair, descriptions kept.
    const QStringList parts = QString::fromStdString(BuildPictureFilter()).split(QLatin1Char('|'));
    const QStringList filters = TranslateFilter(BuildPictureFilter());
    // Each entry uses two '|' fields, a description and its patterns, so the registry's filter
    // must have exactly twice as many fields as entries; an odd field count fails here.
    ASSERT_EQ(filters.size() * 2, parts.size());
    for (qsizetype i = 0; i < filters.size(); ++i) {
        // The description is the text before the last " (", e.g. "GIF Image (*.gif)" gives "GIF
        // Image", so only the wording of the registry's label is compared, not its own pattern
        // list.
        const QString description = parts[2 * i].left(parts[2 * i].lastIndexOf(QLatin1String(" (")));
        EXPECT_TRUE(filters[i].startsWith(description + QLatin1String(" ("))) << filters[i].toStdString();
        EXPECT_TRUE(filters[i].endsWith(QLatin1Char(')')));
        // The parenthesised part comes from the pattern field: for "All (*.gif *.png)" the
        // description "All" has 3 characters, mid(5) leaves "*.gif *.png)", chopped(1) drops the
        // ")", and that must equal "*.gif;*.png" with each ';' turned into a space.
        EXPECT_EQ(filters[i].mid(description.size() + 2).chopped(1), QString(parts[2 * i + 1]).replace(';', ' '));
    }
    // The registry puts the combined entry first, and it must name every listed extension so one
    // choice shows all readable pictures.
    EXPECT_TRUE(filters.first().startsWith(QLatin1String("All (")));
    for (const char* ext : {"*.gif", "*.png", "*.jpg", "*.bmp", "*.tif", "*.pcx", "*.tga", "*.ico", "*.wmf"})
        EXPECT_TRUE(filters.first().contains(QLatin1String(ext))) << ext;
}

// Each test gets a fresh dialog and its own scratch folder, so files and panel state never carry
// over from another case.
class PictureDialog : public ::testing::Test {
protected:
    TOpenPictureDialog dialog;
    TScratch scratch;
};

// A typed path that names nothing keeps the dialog open and says so (it
// closed with no word); an existing file is still chosen.
TEST_F(PictureDialog, TypedPathOfAMissingFileKeepsTheDialogOpen) {
    const std::string pic = scratch.Path("here.png");
    WritePng(pic, 30, 20);
    dialog.SetFilter(BuildPictureFilter());
    dialog.SetInitialDir(scratch.Root());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    const struct {
        std::string typed;
        QString said;
    } cases[] = {
        {"not-there.png", QStringLiteral("No such file:\nnot-there.png")},
        {scratch.Path("gone/here.png"), QStringLiteral("No such file:\nhere.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The field is focused and cleared every round, so the second typed path does not append
        // to the first.
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(c.typed));
        // Return runs the dialog's accept; a missing file leaves it visible and not accepted, and
        // the box names only the file part, even for a full path under the missing folder "gone".
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.PictureBox()->text(), c.said);
    }
    // A bare name is taken relative to the initial folder, and FileName gives back the full
    // scratch path.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("here.png"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.FileName(), pic);
}

TEST_F(PictureDialog, PreviewShowsThePictureAndItsSizeOrOnlyTheLabel) {
    const std::string pic = scratch.Path("p.png");
    WritePng(pic, 64, 48, [](int x, int) { return x < 32 ? TPixelBGR{0, 0, 255} : TPixelBGR{255, 0, 0}; });
    const std::string big = scratch.Path("big.png");
    WritePng(big, 400, 300);
    const std::string broken = scratch.Path("broken.png");
    std::ofstream(broken) << "not a picture";

    // The panel is read only after WaitForPreview, so each check sees the finished preview of the
    // path just given.
    dialog.ShowPreview(QString::fromStdString(pic));
    dialog.WaitForPreview();
    EXPECT_EQ(dialog.PictureLabel()->text(), QStringLiteral("Picture: (64x48)"));
    EXPECT_TRUE(dialog.PreviewButton()->isEnabled());
    // 64 x 48 fits inside the 160 x 120 box, so it is shown unscaled; TPixelBGR{0, 0, 255} is red
    // in blue-green-red order, hence red on the left half.
    ASSERT_EQ(dialog.PictureBox()->pixmap().size(), QSize(64, 48));  // small: its own size
    const QImage shown = dialog.PictureBox()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(shown.pixel(5, 5)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shown.pixel(60, 5)), QColor(0, 0, 255));

    dialog.ShowPreview(QString::fromStdString(big));
    dialog.WaitForPreview();
    EXPECT_EQ(dialog.PictureLabel()->text(), QStringLiteral("Picture: (400x300)"));
    // 400 x 300 shrinks by 0.4 on both sides to 160 x 120, keeping its 4:3 shape.
    EXPECT_EQ(dialog.PictureBox()->pixmap().size(), QSize(160, 120));  // large: fitted

    // Nothing to show; a file that cannot be read says why in the box.
    std::string loaderMessage;
    // The expected message is taken from the loader itself, so the check follows whatever text the
    // loader gives for this file.
    try {
        TFastDIB probe;
        LoadPictureToDIBChecked(broken, probe);
    } catch (const std::exception& e) {
        loaderMessage = e.what();
    }
    ASSERT_FALSE(loaderMessage.empty());
    // Every bad path follows a good picture, so the checks prove the panel is cleared rather than
    // merely never filled; of a broken file, a missing one, a folder and an empty path, only the
    // broken file puts text in the box.
    for (const std::string& bad : {broken, scratch.Path("missing.png"), scratch.Root(), std::string()}) {
        SCOPED_TRACE(bad);
        dialog.ShowPreview(QString::fromStdString(pic));
        dialog.WaitForPreview();
        dialog.ShowPreview(QString::fromStdString(bad));
        dialog.WaitForPreview();
        EXPECT_EQ(dialog.PictureLabel()->text(), QStringLiteral("Picture:"));
        EXPECT_FALSE(dialog.PreviewButton()->isEnabled());
        EXPECT_TRUE(dialog.PictureBox()->pixmap().isNull());
        if (bad == broken) {
            EXPECT_EQ(dialog.PictureBox()->text(),
                      QStringLiteral("Cannot read broken.png:\n") + QString::fromStdString(loaderMessage));
            // The tooltip carries the full path, while the box text names only the file.
            EXPECT_EQ(dialog.PictureBox()->toolTip(), QString::fromStdString(broken + ": " + loaderMessage));
        } else {
            EXPECT_TRUE(dialog.PictureBox()->text().isEmpty());
        }
    }
}

TEST_F(PictureDialog, PreviewButtonShowsThePictureAtItsOwnSize) {
    const std::string pic = scratch.Path("q.png");
    WritePng(pic, 300, 200, [](int x, int y) { return TPixelBGR{uint8_t(x), uint8_t(y), 7}; });
    dialog.ShowPreview(QString::fromStdString(pic));
    dialog.WaitForPreview();
    QTest::mouseClick(dialog.PreviewButton(), Qt::LeftButton);
    dialog.WaitForPreview();
    // QPointer, because the preview window may be deleted, not only hidden, once the dialog
    // finishes.
    QPointer<QDialog> window = dialog.findChild<QDialog*>(QStringLiteral("PicturePreview"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* view = window->findChild<TPictureView*>();
    ASSERT_NE(view, nullptr);
    TFastDIB decoded;
    LoadPictureToDIBChecked(pic, decoded);
    // The preview shows the decoded picture itself, at its own 300 x 200 size rather than fitted
    // to the panel.
    EXPECT_TRUE(view->Image() == DibToImage(decoded));
    EXPECT_EQ(view->Image().size(), QSize(300, 200));
    // It goes when the dialog is finished.
    dialog.selectFile(QString::fromStdString(pic));
    QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
    // Either outcome counts: the window is gone (the pointer is null) or it is hidden.
    EXPECT_TRUE(window.isNull() || !window->isVisible());
}

// Choosing a file in the dialog's list updates the panel.
TEST_F(PictureDialog, ChoosingAFileInTheListUpdatesThePanel) {
    const std::string pic = scratch.Path("r.png");
    WritePng(pic, 90, 70);
    dialog.SetFilter(BuildPictureFilter());
    dialog.SetInitialDir(scratch.Root());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // The folder is read in the background; wait until the file shows.
    auto first = [list] { return list->model()->index(0, 0, list->rootIndex()); };
    // Retries for up to 5 s until row 0 of the list is r.png, the only file in the scratch folder.
    QTRY_VERIFY_WITH_TIMEOUT(first().data().toString() == QStringLiteral("r.png"), 5000);
    const QModelIndex index = first();
    // Making the file current in the list is enough; no click or Return is needed for the panel to
    // show it.
    list->setCurrentIndex(index);
    dialog.WaitForPreview();
    EXPECT_EQ(dialog.PictureLabel()->text(), QStringLiteral("Picture: (90x70)"));
    EXPECT_TRUE(dialog.PreviewButton()->isEnabled());
    dialog.hide();
}

}  // namespace
}  // namespace velorin::test
