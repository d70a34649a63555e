// SPDX-License-Identifier: GPL-2.0-or-later
// The window as a new user meets it: the picture dialog's typed paths,
// wildcards and columns, Enter on buttons, the size fields after the dialog,
// message boxes, dropping files, and large pictures that must not freeze it.
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fstream>

#include "WindowTestUtil.h"
#include "core/PictureImport.h"
#include "import/Graphic.h"
#include "window/Background.h"
#include "window/Controls.h"
#include "window/OpenPictureDialog.h"

namespace velorin::test {
namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// A picture large enough that decoding it takes a while: one shared file.
const std::string& LargePicture() {
    static TScratch scratch;
    static const std::string path = [] {
        const std::string p = scratch.Path("large.png");
        WritePng(p, 8000, 6000, [](int x, int y) { return TPixelBGR{uint8_t(x), uint8_t(y), uint8_t(x ^ y)}; });
        return p;
    }();
    return path;
}

// Defect 3 and columns of defect 7: the dialog alone --------------------------

class Dialog : public ::testing::Test {
protected:
    TOpenPictureDialog dialog;
    TScratch scratch;

    QStringList ListedNames() {
        auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QStringList names;
        if (!list) return names;
        const QModelIndex root = list->rootIndex();
        for (int r = 0; r < list->model()->rowCount(root); ++r)
            names << list->model()->index(r, 0, root).data().toString();
        names.sort();
        return names;
    }
};

TEST_F(Dialog, TypedWildcardFiltersTheListInsteadOfChoosing) {
    for (const char* name : {"a.png", "b.wmf", "c.wmf", "d.jpg"}) Touch(scratch.Path(name));
    dialog.SetFilter(BuildPictureFilter());
    dialog.SetInitialDir(scratch.Root());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE_WITH_TIMEOUT(ListedNames().size(), 4, 5000);

    QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    const struct {
        const char* typed;
        QStringList listed;
    } cases[] = {{"*.wmf", {"b.wmf", "c.wmf"}}, {"?.png", {"a.png"}}, {"*.png;*.jpg", {"a.png", "d.jpg"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()) << "the wildcard was taken as a file name";
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        QTRY_COMPARE_WITH_TIMEOUT(ListedNames(), c.listed, 5000);
    }
    // A plain name still chooses.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("a.png"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.FileName(), scratch.Path("a.png"));
}

// Defect 1: a path into another folder typed and Enter pressed at once,
// before that folder is read; the folder arrives after the dialog is gone.
TEST_F(Dialog, NoCompletionListOutlivesTheDialog) {
    fs::create_directory(scratch.Path("elsewhere"));
    for (const char* name : {"picture.png", "picture2.png", "pictures.png"})
        Touch(scratch.Path(std::string("elsewhere/") + name));
    dialog.SetFilter(BuildPictureFilter());
    dialog.SetInitialDir(scratch.Root());
    for (int round = 0; round < 2; ++round) {  // the second run completes as the first did
        SCOPED_TRACE(round);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(edit->completer(), nullptr);
        edit->setFocus();
        // A whole name, typed faster than the folder is read: the list pops up on the way.
        const QString typed = QString::fromStdString(scratch.Path("elsewhere/picture.png"));
        for (QChar c : typed) {
            QWidget* popup = QApplication::activePopupWidget();
            QTest::keyClicks(popup ? popup : edit, QString(c));
        }
        QMetaObject::invokeMethod(&dialog, "accept");  // what Enter does in the field
        EXPECT_FALSE(dialog.isVisible());
        QTest::qWait(1000);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a completion list stayed on screen";
        EXPECT_FALSE(edit->completer() && edit->completer()->popup()->isVisible());
        if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
    }
}

TEST_F(Dialog, DetailColumnsShowTheirWholeTexts) {
    Touch(scratch.Path("a picture with a name.png"));
    WritePng(scratch.Path("b.png"), 200, 200, [](int x, int y) { return TPixelBGR{uint8_t(x * y), uint8_t(x), 3}; });
    dialog.SetFilter(BuildPictureFilter());
    dialog.SetInitialDir(scratch.Root());
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(tree->rootIndex()), 2, 5000);
    QTest::qWait(200);  // sizes and dates arrive after the names
    const QFontMetrics fm = tree->fontMetrics();
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    for (int column = 1; column < 4; ++column) {
        const int width = tree->header()->sectionSize(column);
        SCOPED_TRACE(column);
        const QString heading = tree->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_GE(width, tree->header()->fontMetrics().horizontalAdvance(heading) + 8) << "heading cut off";
        for (int r = 0; r < 2; ++r) {
            const QString text = tree->model()->index(r, column, tree->rootIndex()).data().toString();
            ASSERT_FALSE(text.isEmpty());
            // The text plus the cell's margins on both sides; less is elided.
            EXPECT_GE(width, fm.horizontalAdvance(text) + 2 * margin) << text.toStdString() << " cut off";
        }
    }
}

// Defect 6, the dialog: a large picture ---------------------------------------

TEST_F(Dialog, LargePreviewKeepsTheLoopTurningShowsBusyAndGivesMemoryBack) {
    const std::string large = LargePicture();
    const std::string small = scratch.Path("small.png");
    WritePng(small, 64, 48);
    dialog.SetInitialDir(scratch.Root());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    GiveBackMemory();
    const double before = ResidentMegabytes();

    bool busySeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QCursor* c = QApplication::overrideCursor();
        busySeen = busySeen || (c && c->shape() == Qt::BusyCursor);
    });
    watch.start(5);
    const TLoopGaps gaps = MeasureLoopGaps([&] { dialog.ShowPreview(QString::fromStdString(large)); },
                                           [&] { return !dialog.PreviewPending(); });
    watch.stop();
    ASSERT_TRUE(gaps.Done);
    EXPECT_EQ(dialog.PictureLabel()->text(), QStringLiteral("Picture: (8000x6000)"));
    EXPECT_GT(gaps.Total, 250) << "decoding was too quick to tell";
    EXPECT_LT(gaps.Longest, gaps.StandStillBound()) << "the event loop stood still while the picture decoded";
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A newer choice wins, also over a decode that ends after it.
    dialog.ShowPreview(QString::fromStdString(large));
    dialog.ShowPreview(QString::fromStdString(small));
    dialog.WaitForPreview();
    QTest::qWait(50);
    EXPECT_EQ(dialog.PictureLabel()->text(), QStringLiteral("Picture: (64x48)"));

    // Closed, the dialog keeps nothing of the large picture.
    dialog.ShowPreview(QString::fromStdString(large));
    dialog.WaitForPreview();
    dialog.reject();
    // A superseded decode may still be finishing on its thread; when it ends
    // its memory goes back too.
    QTRY_VERIFY_WITH_TIMEOUT(ResidentMegabytes() - before < 60.0, 20000);
    EXPECT_EQ(dialog.PictureLabel()->text(), QStringLiteral("Picture:"));
}

// "Preview" on a huge picture froze the window (an event unanswered 15 s) and
// kept a full-size pixmap: now the window made with the thumbnail is never
// larger than the screen, and opens at once.
TEST_F(Dialog, PreviewWindowOfALargePictureIsScaledToTheScreen) {
    const std::string large = LargePicture();
    dialog.SetInitialDir(scratch.Root());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const TLoopGaps decoding = MeasureLoopGaps([&] { dialog.ShowPreview(QString::fromStdString(large)); },
                                               [&] { return !dialog.PreviewPending(); });
    ASSERT_TRUE(decoding.Done);
    EXPECT_LT(decoding.Longest, 1000) << "the event loop stood still while the picture decoded";
    ASSERT_TRUE(dialog.PreviewButton()->isEnabled());

    QDialog* window = nullptr;
    const TLoopGaps opening = MeasureLoopGaps([&] { QTest::mouseClick(dialog.PreviewButton(), Qt::LeftButton); },
                                              [&] {
                                                  window = dialog.findChild<QDialog*>(QStringLiteral("PicturePreview"));
                                                  return window != nullptr;
                                              });
    ASSERT_TRUE(opening.Done);
    EXPECT_LT(opening.Longest, 1000) << "the event loop stood still while the preview opened";
    auto* view = window->findChild<TPictureView*>();
    ASSERT_NE(view, nullptr);
    const QSize screen = dialog.screen()->availableGeometry().size() * view->devicePixelRatioF();
    const QSize kept = view->Image().size();
    EXPECT_LE(kept.width(), screen.width());
    EXPECT_LE(kept.height(), screen.height());
    EXPECT_LE(view->Surface()->pixmap().width(), screen.width()) << "a full-size pixmap";
    EXPECT_NEAR(static_cast<double>(kept.width()) / kept.height(), 8000.0 / 6000.0, 0.01);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Picture: (8000x6000), shown at ")))
        << window->windowTitle().toStdString();
    EXPECT_TRUE(dialog.screen()->availableGeometry().contains(window->frameGeometry()))
        << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " at "
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " min "
        << window->minimumSizeHint().width();
    window->close();
}

// The main window -----------------------------------------------------------------

class Window : public ::testing::Test {
protected:
    TTestForm form;
    TScratch scratch;

    void Show() {
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
};

// Defect 2: after a path typed in the dialog and Enter, leaving a size field
// still puts the nearest bound in.
TEST_F(Window, SizeFieldsClampAfterATypedPath) {
    Show();
    fs::create_directory(scratch.Path("elsewhere"));
    const std::string pic = scratch.Path("elsewhere/picture.png");
    WritePng(pic, 400, 300);
    TOpenPictureDialog& dialog = *form.OpenPictureDialog;
    dialog.SetInitialDir(scratch.Root());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    for (QChar c : QString::fromStdString(pic)) {
        QWidget* popup = QApplication::activePopupWidget();
        QTest::keyClicks(popup ? popup : edit, QString(c));
    }
    QMetaObject::invokeMethod(&dialog, "accept");
    QTest::qWait(1000);

    // Tab leaves the field also while the window does not count as active.
    form.seX->setFocus();
    form.seX->selectAll();
    QTest::keyClicks(form.seX, QStringLiteral("1500"));
    QTest::keyClick(form.seX, Qt::Key_Tab);
    EXPECT_EQ(form.seX->Text(), QStringLiteral("1000"));
    // A click elsewhere, once the window system has given the window back
    // its focus (a window manager does; the offscreen platform needs asking).
    form.activateWindow();
    (void)QTest::qWaitForWindowActive(&form, 1000);
    form.seY->setFocus();
    form.seY->selectAll();
    QTest::keyClicks(form.seY, QStringLiteral("5"));
    QTest::mouseClick(form.rbJPEG, Qt::LeftButton);
    EXPECT_EQ(form.seY->Text(), QStringLiteral("20"));
    if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
}

// Defect 4.
TEST_F(Window, EnterPressesTheFocusedButton) {
    Show();
    const std::string pic = scratch.Path("p.png");
    WritePng(pic, 300, 200);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        form.Boxes.clear();
        form.bGenerate->setFocus();
        QTest::keyClick(form.bGenerate, key);
        ASSERT_EQ(form.Boxes.size(), 1u);
        EXPECT_EQ(form.Boxes[0].Text, QStringLiteral("Select visible image, please"));

        for (QPushButton* select : {form.Button3, form.Button4}) {
            const int runs = form.DialogRuns;
            form.DialogAnswers.push_back(std::nullopt);
            select->setFocus();
            QTest::keyClick(select, key);
            EXPECT_EQ(form.DialogRuns, runs + 1) << select->objectName().toStdString();
        }
    }
    // Enter in a size field presses nothing.
    form.Boxes.clear();
    form.seX->setFocus();
    QTest::keyClick(form.seX, Qt::Key_Return);
    EXPECT_TRUE(form.Boxes.empty());
    form.Button2->setFocus();
    QTest::keyClick(form.Button2, Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
}

// Defect 7: the invisible side's dialog does not start on the visible file.
TEST_F(Window, EachSidesDialogStartsWithoutAChosenFile) {
    const std::string pic = scratch.Path("visible.png");
    WritePng(pic, 300, 200);
    form.DialogAnswers.push_back(pic);
    form.pLogoClick();
    form.DialogAnswers.push_back(std::nullopt);
    form.pLogo2Click();
    EXPECT_EQ(form.DialogTypedName, QString());
    EXPECT_EQ(form.DialogSelected, 0);
    EXPECT_EQ(form.OpenPictureDialog->PictureLabel()->text(), QStringLiteral("Picture:"));
}

// Defect 7: a message box is wide enough for its title in the title bar.
TEST_F(Window, MessageBoxLeavesRoomForItsTitle) {
    for (const char* title : {"PNG Error", "Error"}) {
        SCOPED_TRACE(title);
        auto box = form.MakeMessageBox(QMessageBox::Warning, QString::fromLatin1(title), QStringLiteral("x"));
        box->setWindowModality(Qt::NonModal);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        QFont bold = box->font();
        bold.setBold(true);
        // A title bar: the title in a bold face, an icon and three buttons of
        // about the bar's height each.
        const int bar = QFontMetrics(bold).height() + 10;
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(title)) + 4 * bar + 20);
        box->hide();
    }
}

// Drag and drop.
TEST_F(Window, DroppedFileIsChosenAsInTheDialog) {
    Show();
    fs::create_directory(scratch.Path("drops"));
    const std::string pic = scratch.Path("drops/d.png");
    WritePng(pic, 640, 480);
    auto drop = [](QWidget* target, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(pic));
    ASSERT_TRUE(drop(form.gbLogo, {url}));
    form.WaitForPreviews();
    EXPECT_EQ(form.sVisibleFile, pic);
    EXPECT_EQ(form.sLastDir, scratch.Path("drops"));
    EXPECT_EQ(form.seX->Value(), 640);
    EXPECT_EQ(form.seY->Value(), 480);
    EXPECT_EQ(form.dibLogo->Width(), 169);
    EXPECT_EQ(form.DialogRuns, 0);

    const std::string other = scratch.Path("o.png");
    WritePng(other, 300, 500);
    ASSERT_TRUE(drop(form.GroupBox1, {QUrl::fromLocalFile(QString::fromStdString(other))}));
    form.WaitForPreviews();
    EXPECT_EQ(form.sInvisibleFile, other);
    EXPECT_EQ(form.sLastDir, scratch.Root());
    EXPECT_EQ(form.seX->Value(), 640);        // the invisible side never sets the size
    EXPECT_EQ(form.dibLogo2->Height(), 126);  // the truncating fit

    // Nothing else is taken: a folder, two files, a web address.
    const QList<QUrl> refused[] = {{QUrl::fromLocalFile(QString::fromStdString(scratch.Root()))},
                                   {url, url},
                                   {QUrl(QStringLiteral("https://example.org/a.png"))}};
    for (const QList<QUrl>& urls : refused) EXPECT_FALSE(drop(form.gbLogo, urls));
    EXPECT_EQ(form.sVisibleFile, pic);
}

// Defect 6, the window: choosing and generating with a large picture.
TEST_F(Window, LargePictureNeverFreezesTheWindow) {
    Show();
    const std::string large = LargePicture();
    form.DialogAnswers.push_back(large);
    TLoopGaps gaps = MeasureLoopGaps([&] { form.pLogoClick(); }, [&] { return !form.PreviewPending(); });
    ASSERT_TRUE(gaps.Done);
    EXPECT_EQ(form.seX->Value(), 1000);
    EXPECT_EQ(form.seY->Value(), 800);
    EXPECT_GT(gaps.Total, 250);
    EXPECT_LT(gaps.Longest, gaps.StandStillBound()) << "choosing froze the window";

    const std::string out = scratch.Path("out");
    fs::create_directory(out);
    form.SetOutputFolder(out);
    form.sInvisibleFile = large;
    bool hourglassSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QCursor* c = QApplication::overrideCursor();
        hourglassSeen = hourglassSeen || (c && c->shape() == Qt::WaitCursor);
    });
    watch.start(5);
    bool finished = false;
    gaps = MeasureLoopGaps(
        [&] {
            form.bGenerateClick();
            finished = true;
        },
        [&] { return finished; });
    watch.stop();
    ASSERT_TRUE(gaps.Done);
    EXPECT_TRUE(form.Boxes.empty());
    EXPECT_EQ(form.Opened.size(), 1u);
    EXPECT_TRUE(hourglassSeen);
    EXPECT_GT(gaps.Total, 250);
    EXPECT_LT(gaps.Longest, gaps.StandStillBound()) << "Generate froze the window";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// While "Generate" runs, the window paints but takes no input.
TEST_F(Window, InputWaitsWhileGenerating) {
    Show();
    const std::string large = LargePicture();
    form.sVisibleFile = large;
    form.sInvisibleFile = large;
    const std::string out = scratch.Path("out");
    fs::create_directory(out);
    form.SetOutputFolder(out);
    bool clicked = false;
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(form.Generating());
        QTest::mouseClick(form.rbJPEG, Qt::LeftButton);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        clicked = true;
    });
    form.bGenerateClick();
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(form.rbJPEG->isChecked());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Opened.size(), 1u);
}

}  // namespace
}  // namespace velorin::test
