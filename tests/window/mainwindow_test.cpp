// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: its controls as the program promises them, the spin edits,
// choosing pictures and their previews, and "Generate".
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "WindowTestUtil.h"
#include "core/Generator.h"
#include "core/PictureImport.h"
#include "import/Graphic.h"
#include "window/Controls.h"
#include "window/OutputPlace.h"

namespace velorin::test {
namespace {

namespace fs = std::filesystem;

class MainWindow : public ::testing::Test {
protected:
    TTestForm form;
    TScratch scratch;

    // Chooses a picture for one side through the real handler.
    void Choose(int kind, const std::optional<std::string>& answer) {
        form.DialogAnswers.push_back(answer);
        if (kind == 1)
            form.pLogoClick();
        else
            form.pLogo2Click();
        form.WaitForPreviews();
    }
    std::vector<std::string> FilesIn(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Layout ---------------------------------------------------------------------

TEST_F(MainWindow, WindowIsFixedCentredAndCaptioned) {
    // The caption is compared in full, including the three spaces before the parenthesis, so any
    // change to the title text must be made here too.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Velorin - Hidden image creator   (version 1.0)"));
    // Size, minimum and maximum must all be 624x357; equal minimum and maximum are what keep the
    // window from being resized.
    EXPECT_EQ(form.size(), QSize(624, 357));
    EXPECT_EQ(form.minimumSize(), QSize(624, 357));
    EXPECT_EQ(form.maximumSize(), QSize(624, 357));
    // Only the close button may be offered; the minimise and maximise hints must both be absent
    // from the window flags.
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pixelSize(), 11);

    // Centring can only be checked once the window is shown and exposed, because frame geometry is
    // meaningless before that.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect screen = form.screen()->availableGeometry();
    // A tolerance of one pixel allows for halving an odd difference, e.g. a 1365-pixel-wide area
    // whose centre falls on a half pixel.
    EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);
}

// Each row ties a control to its object name, its expected parent widget and, when given, its
// caption and exact geometry.
TEST_F(MainWindow, ControlsHaveTheirNamesParentsCaptionsAndPlaces) {
    struct Row {
        QWidget* control;
        const char* name;
        QWidget* parent;
        QString caption;  // empty: not checked
        QRect geometry;   // invalid: not checked
    };
    // Rows whose caption is empty or whose geometry is invalid skip that check, so only the listed
    // controls have pinned positions.
    const Row rows[] = {
        {form.Panel2, "Panel2", &form, {}, QRect(0, 0, 624, 316)},
        {form.gbLogo, "gbLogo", form.Panel2, "Visble image", QRect(16, 16, 201, 217)},
        {form.Panel12, "Panel12", form.gbLogo, "Click to select", QRect(11, 22, 174, 131)},
        {form.pLogo, "pLogo", form.Panel12, {}, QRect(2, 2, 170, 127)},
        {form.Button3, "Button3", form.gbLogo, "Select", {}},
        {form.GroupBox1, "GroupBox1", form.Panel2, "Invisble image", QRect(232, 16, 201, 217)},
        {form.Panel1, "Panel1", form.GroupBox1, "Click to select", QRect(11, 22, 174, 131)},
        {form.pLogo2, "pLogo2", form.Panel1, {}, QRect(2, 2, 170, 127)},
        {form.Button4, "Button4", form.GroupBox1, "Select", {}},
        {form.cbGreyscale, "cbGreyscale", form.GroupBox1, "Greyscale", {}},
        {form.GroupBox2, "GroupBox2", form.Panel2, "Parameters", QRect(447, 17, 162, 216)},
        {form.Label6, "Label6", form.GroupBox2, "Image Width", {}},
        {form.seX, "seX", form.GroupBox2, {}, {}},
        {form.Label7, "Label7", form.GroupBox2, "Image Height", {}},
        {form.seY, "seY", form.GroupBox2, {}, {}},
        {form.Label8, "Label8", form.GroupBox2, "Quality of invisible", {}},
        {form.tbQuality, "tbQuality", form.GroupBox2, {}, {}},
        {form.Label10, "Label10", form.GroupBox2, "Low", {}},
        {form.Label9, "Label9", form.GroupBox2, "High", {}},
        {form.rbJPEG, "rbJPEG", form.GroupBox2, "JPEG", {}},
        {form.rbPNG, "rbPNG", form.GroupBox2, "PNG", {}},
        {form.cbColored, "cbColored", form.GroupBox2, "Colored", {}},
        {form.Panel4, "Panel4", form.Panel2, {}, QRect(16, 240, 593, 65)},
        {form.Label4, "Label4", form.Panel4, {}, {}},
        {form.Label5, "Label5", form.Panel4, "contact@velorin.example", {}},
        {form.Label2, "Label2", form.Panel4, QString::fromLatin1(kWebAddress), {}},
        {form.Label1, "Label1", form.Panel4, "Generate image and view", {}},
        {form.Label3, "Label3", form.Panel4, "in Internet Explorer and press CTRL+A", {}},
        {form.Panel3, "Panel3", &form, {}, QRect(0, 316, 624, 41)},
        {form.bGenerate, "bGenerate", form.Panel3, "Generate", {}},
        {form.Button2, "Button2", form.Panel3, "Close", {}},
        {form.bReveal, "bReveal", form.Panel3, "Reveal", {}},
    };
    for (const Row& r : rows) {
        // The control's name is attached to every failure inside this iteration, so a broken row
        // can be spotted in the output.
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.control, nullptr);
        EXPECT_EQ(r.control->objectName(), QLatin1String(r.name));
        // A lookup by name from the window must return this same control; a second widget with the
        // same name could make findChild return the other one.
        EXPECT_EQ(form.findChild<QWidget*>(QLatin1String(r.name)), r.control);
        EXPECT_EQ(r.control->parentWidget(), r.parent);
        // A default-constructed QRect is invalid, which is how rows with no pinned position are
        // skipped.
        if (r.geometry.isValid()) {
            EXPECT_EQ(r.control->geometry(), r.geometry);
        }
        if (!r.caption.isEmpty()) {
            QString text;
            // Where the caption comes from depends on the widget kind: a group box's title, a
            // button's text, a label's text, or a TPanel's Caption(). A control of any other kind
            // leaves text empty and fails the comparison.
            if (auto* g = qobject_cast<QGroupBox*>(r.control))
                text = g->title();
            else if (auto* b = qobject_cast<QAbstractButton*>(r.control))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(r.control))
                text = l->text();
            else if (auto* p = qobject_cast<TPanel*>(r.control))
                text = p->Caption();
            EXPECT_EQ(text, r.caption);
        }
    }
    // Relative places the window promises.
    EXPECT_GT(form.Button3->y(), form.Panel12->geometry().bottom());
    EXPECT_GT(form.Button4->y(), form.Panel1->geometry().bottom());
    EXPECT_LT(form.Label6->y(), form.seX->y());
    EXPECT_LT(form.Label7->y(), form.seY->y());
    EXPECT_LT(form.Label8->y(), form.tbQuality->y());
    // The Low label sits below the slider, and Low lies left of High; together these give the
    // slider's direction on screen.
    EXPECT_GT(form.Label10->y(), form.tbQuality->y());
    EXPECT_LT(form.Label10->x(), form.Label9->x());
    EXPECT_GT(form.Label3->y(), form.Label1->y());
    EXPECT_GT(form.Button2->x(), form.bGenerate->x());
    EXPECT_GT(form.bReveal->x(), form.Button2->x());
    EXPECT_TRUE(form.Panel12->InnerLowered());
    EXPECT_TRUE(form.Panel1->InnerLowered());
    // Exactly one newline means Label4 shows its text on two lines.
    EXPECT_EQ(form.Label4->text().count(QLatin1Char('\n')), 1);  // two lines
    EXPECT_TRUE(form.Label4->alignment() & Qt::AlignHCenter);
}

// Every control lies inside its parent, shows its whole text, and overlaps no
// sibling: what a look at the window would catch.
TEST_F(MainWindow, NothingIsClippedOrOverlapping) {
    // Widgets report visibility and real geometry only after the window has been shown.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QList<QWidget*> all = form.findChildren<QWidget*>();
    for (QWidget* w : all) {
        // Top-level windows, unnamed helper widgets and hidden controls are skipped, so only the
        // named controls a user can see are judged.
        if (w->isWindow() || w->objectName().isEmpty() || !w->isVisible()) continue;
        QWidget* parent = w->parentWidget();
        // A widget is skipped when its parent is a top-level window other than this form, e.g. a
        // control inside a separate dialog; children of the form or of its inner widgets pass.
        if (parent == nullptr || parent->isWindow() != (parent == &form)) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        // A child's geometry is in its parent's coordinates, so it must fit inside the parent's
        // own rect, which has its origin at zero.
        EXPECT_TRUE(parent->rect().contains(w->geometry())) << "outside its parent";
        if (auto* l = qobject_cast<QLabel*>(w)) {
            // A label is wide and tall enough when its size hint, the room its text needs, does
            // not exceed its actual size.
            EXPECT_LE(l->sizeHint().width(), l->width()) << "text cut off";
            EXPECT_LE(l->sizeHint().height(), l->height()) << "text cut off";
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // For push buttons the size hint includes style padding that the fixed layout does not
            // give, so only the text's advance plus an 8-pixel margin must fit.
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width()) << "text cut off";
        } else if (auto* c = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_LE(c->sizeHint().width(), c->width()) << "text cut off";
            EXPECT_LE(c->sizeHint().height(), c->height()) << "text cut off";
        }
        // Overlap is checked against every named sibling with the same parent, including hidden
        // ones, because a sibling's geometry still counts while hidden.
        for (QWidget* other : all) {
            if (other == w || other->parentWidget() != parent || other->objectName().isEmpty() || other->isWindow())
                continue;
            EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                << "overlaps " << other->objectName().toStdString();
        }
    }
}

TEST_F(MainWindow, ParametersStartAtTheirDefaultsAndLimits) {
    // The width field starts at 640 within 180..1000 and steps by 2.
    EXPECT_EQ(form.seX->Value(), 640);
    EXPECT_EQ(form.seX->MinValue(), 180);
    EXPECT_EQ(form.seX->MaxValue(), 1000);
    EXPECT_EQ(form.seX->Increment(), 2);
    // The height field starts at 480 within 20..800, also stepping by 2.
    EXPECT_EQ(form.seY->Value(), 480);
    EXPECT_EQ(form.seY->MinValue(), 20);
    EXPECT_EQ(form.seY->MaxValue(), 800);
    EXPECT_EQ(form.seY->Increment(), 2);
    EXPECT_EQ(form.tbQuality->orientation(), Qt::Horizontal);
    // The quality slider runs from 2 to 25 and starts at 12, with a tick at every value drawn
    // below the groove.
    EXPECT_EQ(form.tbQuality->minimum(), 2);
    EXPECT_EQ(form.tbQuality->maximum(), 25);
    EXPECT_EQ(form.tbQuality->value(), 12);
    EXPECT_EQ(form.tbQuality->tickInterval(), 1);
    EXPECT_EQ(form.tbQuality->tickPosition(), QSlider::TicksBelow);
    EXPECT_TRUE(form.rbPNG->isChecked());
    EXPECT_FALSE(form.rbJPEG->isChecked());
    EXPECT_FALSE(form.cbGreyscale->isChecked());
    EXPECT_TRUE(form.cbColored->isChecked());
    EXPECT_TRUE(form.bGenerate->font().bold());
    EXPECT_FALSE(form.Button2->font().bold());
    // Reveal stays disabled until a Generate run succeeds;
    // GenerateWritesPictureAndPageAndOpensThePage shows it being enabled.
    EXPECT_FALSE(form.bReveal->isEnabled());
    // No folder has been visited and neither side has a file yet, so the dialog's first start
    // folder and the Generate checks depend on these being empty.
    EXPECT_TRUE(form.sLastDir.empty() && form.sVisibleFile.empty() && form.sInvisibleFile.empty());
    EXPECT_EQ(form.xLogo, 0);
    EXPECT_EQ(form.yLogo2, 0);
    ASSERT_TRUE(form.dibLogo && form.dibLogo2);
    // Both preview buffers exist from the start but hold no pixels, which is what lets the panel
    // show through an empty box.
    EXPECT_EQ(form.dibLogo->PixelData, nullptr);  // empty: the panel shows through

    // The radio buttons keep exactly one selected.
    QTest::mouseClick(form.rbJPEG, Qt::LeftButton);
    // Clicking JPEG must clear PNG, because both buttons share one parent group box and are
    // auto-exclusive.
    EXPECT_TRUE(form.rbJPEG->isChecked());
    EXPECT_FALSE(form.rbPNG->isChecked());
}

// Spin edits -------------------------------------------------------------------

TEST_F(MainWindow, SpinEditsReadTheirTextClampAndStepByTwo) {
    form.show();
    // Focus changes only deliver focus-out events, which is when the spin edits clamp and repair
    // their text, if the window is really active.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // Selecting all first makes the typed text replace the current value rather than being
    // appended to it.
    auto type = [](TSpinEdit* edit, const char* text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    };
    // Typing past the maximum, then leaving the field, shows the maximum.
    type(form.seX, "1500");
    // While the field has focus the out-of-range text stands as typed; clamping happens only when
    // focus leaves.
    EXPECT_EQ(form.seX->Text(), QStringLiteral("1500"));
    form.seY->setFocus();
    // Moving focus to seY commits seX: 1500 is above the maximum, so both the text and Value()
    // become 1000.
    EXPECT_EQ(form.seX->Text(), QStringLiteral("1000"));
    EXPECT_EQ(form.seX->Value(), 1000);
    // Below the minimum likewise.
    type(form.seY, "4");
    form.seX->setFocus();
    // "4" is below seY's minimum of 20, so leaving the field raises it to 20.
    EXPECT_EQ(form.seY->Text(), QStringLiteral("20"));
    // Only digits go in ("abc" stayed and made a 180-pixel picture without a
    // word); a field left empty gets its last value back.
    form.seX->SetValue(640);
    type(form.seX, "abc");
    // Letters are refused key by key, so after "abc" the earlier "640" remains.
    EXPECT_EQ(form.seX->Text(), QStringLiteral("640"));
    // The refused keys leave the text selected, so a single Backspace empties the field
    // completely.
    QTest::keyClick(form.seX, Qt::Key_Backspace);
    EXPECT_EQ(form.seX->Text(), QStringLiteral(""));
    form.seY->setFocus();
    // An empty field does not become zero or the minimum when focus leaves; it gets its last
    // value, 640, back.
    EXPECT_EQ(form.seX->Text(), QStringLiteral("640"));
    EXPECT_EQ(form.seX->Value(), 640);
    type(form.seY, "12x");
    // In "12x" only the letter is dropped; the 12 remains because digits are accepted while
    // typing.
    EXPECT_EQ(form.seY->Text(), QStringLiteral("12"));
    form.seX->setFocus();
    // 12 is below the minimum of 20, so leaving the field clamps it.
    EXPECT_EQ(form.seY->Text(), QStringLiteral("20"));
    type(form.seX, "3-4.5e");
    // From "3-4.5e" only the digits 3, 4 and 5 are kept, and minus signs, points and exponents are
    // refused alike.
    EXPECT_EQ(form.seX->Text(), QStringLiteral("345"));
    QTest::keyClick(form.seX, Qt::Key_Tab);
    // 345 lies within 180..1000 and is kept on Tab even though it is odd; oddness is not repaired
    // by leaving the field.
    EXPECT_EQ(form.seX->Text(), QStringLiteral("345"));
    // Pasted text is held to the same rule.
    form.seY->SetValue(300);
    form.seY->setFocus();
    form.seY->selectAll();
    QApplication::clipboard()->setText(QStringLiteral("wide"));
    // A paste of non-digit text is refused whole, leaving the selected 300 in place.
    QTest::keySequence(form.seY, QKeySequence::Paste);
    EXPECT_EQ(form.seY->Text(), QStringLiteral("300"));
    // An in-range number is left alone.
    type(form.seY, "333");
    form.seX->setFocus();
    EXPECT_EQ(form.seY->Text(), QStringLiteral("333"));

    // Setting clamps.
    form.seX->SetValue(5000);
    EXPECT_EQ(form.seX->Text(), QStringLiteral("1000"));
    form.seX->SetValue(-7);
    EXPECT_EQ(form.seX->Text(), QStringLiteral("180"));

    // The arrows step by 2 and stop at the bounds.
    form.seX->SetValue(640);
    form.seX->setFocus();
    // Each arrow key moves by the increment: 640 up gives 642, then two steps down give 638.
    QTest::keyClick(form.seX, Qt::Key_Up);
    EXPECT_EQ(form.seX->Value(), 642);
    QTest::keyClick(form.seX, Qt::Key_Down);
    QTest::keyClick(form.seX, Qt::Key_Down);
    EXPECT_EQ(form.seX->Value(), 638);
    // 999 plus 2 is 1001, over the maximum, so the step stops at 1000 rather than being refused.
    form.seX->SetValue(999);
    QTest::keyClick(form.seX, Qt::Key_Up);
    EXPECT_EQ(form.seX->Value(), 1000);
    form.seY->SetValue(21);
    // stepBy counts in increments: -1 from 21 means 21 - 2 = 19, below the minimum, so the value
    // stops at 20.
    form.seY->stepBy(-1);
    EXPECT_EQ(form.seY->Value(), 20);

    // The arrow buttons themselves.
    auto arrow = [](TSpinEdit* edit, QStyle::SubControl which) {
        QStyleOptionSpinBox option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.subControls = QStyle::SC_All;
        // Both steps are marked enabled so the style lays out both buttons; the value 480 lies
        // inside seY's range in any case.
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.buttonSymbols = edit->buttonSymbols();
        option.frame = edit->hasFrame();
        return edit->style()->subControlRect(QStyle::CC_SpinBox, &option, which, edit).center();
    };
    form.seY->SetValue(480);
    // A click on the up arrow moves 480 to 482; two clicks down then reach 478.
    QTest::mouseClick(form.seY, Qt::LeftButton, {}, arrow(form.seY, QStyle::SC_SpinBoxUp));
    EXPECT_EQ(form.seY->Value(), 482);
    QTest::mouseClick(form.seY, Qt::LeftButton, {}, arrow(form.seY, QStyle::SC_SpinBoxDown));
    QTest::mouseClick(form.seY, Qt::LeftButton, {}, arrow(form.seY, QStyle::SC_SpinBoxDown));
    EXPECT_EQ(form.seY->Value(), 478);
}

// Links and closing ------------------------------------------------------------

TEST_F(MainWindow, ContactLabelsLookLikeLinksAndOpenTheirAddresses) {
    // Both contact labels must look like links: underlined, blue text and a pointing-hand cursor.
    for (QLabel* l : {static_cast<QLabel*>(form.Label5), static_cast<QLabel*>(form.Label2)}) {
        EXPECT_TRUE(l->font().underline());
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::blue));
        EXPECT_EQ(l->cursor().shape(), Qt::PointingHandCursor);
    }
    // A plain label such as Label1 has no underline, so the link look belongs to the two contact
    // labels only.
    EXPECT_FALSE(form.Label1->font().underline());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Clicks are recorded in Opened rather than launching anything, in the order made: the mail
    // address first, then the web link.
    QTest::mouseClick(form.Label5, Qt::LeftButton);
    QTest::mouseClick(form.Label2, Qt::LeftButton);
    ASSERT_EQ(form.Opened.size(), 2u);
    EXPECT_EQ(form.Opened[0], QUrl(QStringLiteral("mailto:contact@velorin.example")));
    EXPECT_EQ(form.Opened[1], QUrl(QString::fromLatin1(kWebLink)));
    // Opening the links must raise no message box.
    EXPECT_TRUE(form.Boxes.empty());
}

TEST_F(MainWindow, CloseButtonClosesTheWindow) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Clicking Close must hide the window.
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

// Choosing pictures --------------------------------------------------------------

TEST_F(MainWindow, DialogIsSetUpFromTheRegistryAndTheLastFolder) {
    const std::string pic = scratch.Path("a.png");
    WritePng(pic, 40, 30);
    Choose(1, pic);
    // The dialog is expected to be set up as Qt's own, non-native dialog.
    EXPECT_TRUE(form.DialogNonNative);
    // The filter list is the shared picture filter after translation into Qt's form; Qt separates
    // the patterns inside one filter with spaces, hence no semicolons in the combined first entry.
    EXPECT_EQ(form.DialogFilters, TranslateFilter(BuildPictureFilter()));
    ASSERT_FALSE(form.DialogFilters.isEmpty());
    EXPECT_TRUE(form.DialogFilters.first().startsWith(QStringLiteral("All (*.")));
    EXPECT_FALSE(form.DialogFilters.first().contains(QLatin1Char(';')));
    // One entry per file format plus the leading "All" entry.
    EXPECT_EQ(form.DialogFilters.size(), static_cast<qsizetype>(FileFormats().size()) + 1);
    // With sLastDir still empty the first dialog opens in the process's current directory.
    EXPECT_EQ(form.DialogDirectory, QDir::currentPath());  // no folder yet: the current one
    // After a successful choice sLastDir holds the folder of the chosen file, not its full path.
    EXPECT_EQ(form.sLastDir, scratch.Root());
    EXPECT_EQ(form.sVisibleFile, pic);

    // The next choice starts where the last one was made.
    Choose(2, pic);
    // Choosing the other side still starts from that folder, so the last folder is shared by both
    // sides.
    EXPECT_EQ(form.DialogDirectory.toStdString(), scratch.Root());
    EXPECT_EQ(form.sInvisibleFile, pic);
}

TEST_F(MainWindow, PreviewBoxAndSelectButtonBothChooseAPicture) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const std::string pic = scratch.Path("b.png");
    WritePng(pic, 50, 50);
    // Each case is a control a user can click and the side, 1 for visible and 2 for invisible, it
    // must choose for.
    const struct {
        QWidget* clicked;
        int kind;
    } cases[] = {{form.pLogo, 1}, {form.Button3, 1}, {form.pLogo2, 2}, {form.Button4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clicked->objectName().toStdString());
        // Both file fields are cleared before each click so that only the side just clicked can
        // have been set.
        form.sVisibleFile.clear();
        form.sInvisibleFile.clear();
        form.DialogAnswers.push_back(pic);
        // DialogRuns must grow by exactly one per click, so one click opens the dialog once and
        // never twice.
        const int runs = form.DialogRuns;
        QTest::mouseClick(c.clicked, Qt::LeftButton);
        EXPECT_EQ(form.DialogRuns, runs + 1);
        EXPECT_EQ(c.kind == 1 ? form.sVisibleFile : form.sInvisibleFile, pic);
        // The other side's file stays empty, showing that each control chooses for its own side
        // only.
        EXPECT_TRUE((c.kind == 1 ? form.sInvisibleFile : form.sVisibleFile).empty());
    }
}

// Each row gives a picture size, the preview size expected in the 170x127 box, and its offsets.
// The offset centres the picture across: (170-169)/2 = 0, (170-158)/2 = 6, (170-126)/2 = 22 and
// (170-6)/2 = 82, with the integer halves truncated, and y is 0 in every case.
TEST_F(MainWindow, PreviewFitsTheBoxWithTruncation) {
    // A file that cannot be decoded says why in its box instead (UnreadablePictureSaysWhyInItsBox).
    const struct {
        int w, h;
        int nw, nh, x, y;
    } cases[] = {
        {640, 480, 169, 127, 0, 0},  {1000, 800, 158, 126, 6, 0}, {170, 127, 170, 127, 0, 0},
        {100, 100, 126, 126, 22, 0}, {15, 300, 6, 127, 82, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const std::string path = scratch.Path(std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        WritePng(path, c.w, c.h);
        // Both sides must scale and place the same picture identically.
        for (int kind : {1, 2}) {
            Choose(kind, path);
            const TFastDIB& dib = kind == 1 ? *form.dibLogo : *form.dibLogo2;
            EXPECT_EQ(dib.Width(), c.nw);
            EXPECT_EQ(dib.Height(), c.nh);
            // Preview buffers are always 24 bits per pixel, whatever the source file holds.
            EXPECT_EQ(dib.BitCount(), 24);
            EXPECT_EQ(kind == 1 ? form.xLogo : form.xLogo2, c.x);
            EXPECT_EQ(kind == 1 ? form.yLogo : form.yLogo2, c.y);
        }
    }
    // None of these loads may raise a message box.
    EXPECT_TRUE(form.Boxes.empty());
}

// The paint handler draws the buffer at its own size at the offsets, the right
// way up; the panel shows beside it.
TEST_F(MainWindow, PreviewPaintsThePictureUprightAtItsOffset) {
    const std::string pic = scratch.Path("halves.png");
    // Top half red, bottom half blue, a green column on the left edge.
    WritePng(pic, 100, 100, [](int x, int y) {
        if (x < 10) return TPixelBGR{0, 200, 0};
        return y < 50 ? TPixelBGR{0, 0, 220} : TPixelBGR{220, 0, 0};
    });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Choose(2, pic);
    // A 100x100 picture previews at 126x126 with x offset 22, so the samples below are placed
    // relative to 22.
    ASSERT_EQ(form.xLogo2, 22);
    // grab() renders the paint box as the user would see it; RGB32 lets pixel colours be compared
    // directly.
    const QImage shot = form.pLogo2->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(170, 127));
    // Red at row 10 and blue at row 120 show the top half drawn at the top, so the buffer is not
    // painted upside down.
    EXPECT_EQ(QColor(shot.pixel(22 + 60, 10)), QColor(220, 0, 0));   // top: red
    EXPECT_EQ(QColor(shot.pixel(22 + 60, 120)), QColor(0, 0, 220));  // bottom: blue
    // Column 24 lies within the green strip, which covers about 12 of the 126 preview columns.
    EXPECT_EQ(QColor(shot.pixel(22 + 2, 60)), QColor(0, 200, 0));    // left edge: green
    const QColor panel = form.Panel1->palette().color(QPalette::Window);
    // Column 10 lies left of the picture and column 153 lies right of it (22 + 126 + 5); both must
    // show the panel's window colour.
    EXPECT_EQ(QColor(shot.pixel(10, 60)), panel);            // left of the picture
    EXPECT_EQ(QColor(shot.pixel(22 + 126 + 5, 60)), panel);  // right of it
    // Before any choice, the visible box is only panel (and its caption).
    const QImage empty = form.pLogo->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(empty.pixel(3, 3)), panel);
}

TEST_F(MainWindow, VisiblePictureSetsTheSizeFieldsInvisibleNever) {
    // Each row pairs a visible picture's size with the size fields expected after choosing it.
    // 640x480 is copied as it is, large and extreme shapes show 1000 and 800, and 21x21 gives 180
    // wide (raised to seX's minimum) and 21 high.
    const struct {
        int w, h, fieldX, fieldY;
    } cases[] = {
        {640, 480, 640, 480}, {2000, 1500, 1000, 800}, {15, 300, 1000, 800}, {300, 15, 1000, 800}, {21, 21, 180, 21}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const std::string path = scratch.Path(std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        WritePng(path, c.w, c.h);
        Choose(1, path);
        // Text is read instead of Value() so that what the user sees is what gets checked.
        EXPECT_EQ(form.seX->Text().toInt(), c.fieldX);
        EXPECT_EQ(form.seY->Text().toInt(), c.fieldY);
    }
    const std::string other = scratch.Path("other.png");
    WritePng(other, 420, 300);
    Choose(2, other);
    // Choosing an invisible picture leaves the fields as the last visible case set them, 180 and
    // 21, even though it is 420x300.
    EXPECT_EQ(form.seX->Value(), 180);
    EXPECT_EQ(form.seY->Value(), 21);
}

TEST_F(MainWindow, CancelChangesNothing) {
    const std::string pic = scratch.Path("c.png");
    WritePng(pic, 640, 480);
    Choose(1, pic);
    const TFastDIB& dib = *form.dibLogo;
    // The preview width and offset are saved so it can be shown that a cancelled dialog leaves
    // them unchanged.
    const int w = dib.Width(), x = form.xLogo;
    form.seX->SetValue(300);
    // std::nullopt answers the dialog as Cancel, for both sides in turn.
    Choose(1, std::nullopt);
    Choose(2, std::nullopt);
    EXPECT_EQ(form.sLastDir, scratch.Root());
    EXPECT_EQ(form.sVisibleFile, pic);
    EXPECT_TRUE(form.sInvisibleFile.empty());
    EXPECT_EQ(form.dibLogo->Width(), w);
    EXPECT_EQ(form.xLogo, x);
    // The value typed by hand, 300, survives the cancels; a cancelled choice reloads nothing.
    EXPECT_EQ(form.seX->Value(), 300);
    // The invisible side was never chosen, so its buffer is still empty.
    EXPECT_EQ(form.dibLogo2->PixelData, nullptr);
}

// A typed path to a missing file keeps the dialog open with "No such file"
// and chooses nothing: the side keeps its picture.
TEST_F(MainWindow, TypedPathOfAMissingFileChoosesNothing) {
    const std::string pic = scratch.Path("d.png");
    WritePng(pic, 1000, 800);
    Choose(1, pic);
    fs::create_directory(scratch.Path("sub"));
    const std::string missing = scratch.Path("sub/none.png");
    // The missing file lies in a subfolder, so an unchanged sLastDir shows that the subfolder was
    // not recorded.
    Choose(1, missing);
    // The dialog's own picture box names only the file name of the missing path, on a second line.
    EXPECT_EQ(form.OpenPictureDialog->PictureBox()->text(), QStringLiteral("No such file:\nnone.png"));
    EXPECT_EQ(form.sVisibleFile, pic);
    EXPECT_EQ(form.sLastDir, scratch.Root());
    // The visible side keeps the 1000x800 picture's preview: width 158 and offset 6, as in
    // PreviewFitsTheBoxWithTruncation.
    EXPECT_EQ(form.dibLogo->Width(), 158);
    EXPECT_EQ(form.xLogo, 6);
    EXPECT_EQ(form.seX->Value(), 1000);
}

// Generate -----------------------------------------------------------------------

TEST_F(MainWindow, GenerateWithAMissingPictureShowsOnlyItsMessage) {
    const std::string out = scratch.Path("out");
    fs::create_directory(out);
    // Output goes to a scratch folder so the test can check that nothing was written.
    form.SetOutputFolder(out);
    // With no picture chosen, the visible side is reported first and alone, in a modal error box
    // with one OK button.
    form.bGenerateClick();
    ASSERT_EQ(form.Boxes.size(), 1u);
    EXPECT_EQ(form.Boxes[0].Text, QStringLiteral("Select visible image, please"));
    EXPECT_EQ(form.Boxes[0].Title, QStringLiteral("Error"));
    EXPECT_EQ(form.Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(form.Boxes[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(form.Boxes[0].Modal);

    const std::string pic = scratch.Path("v.png");
    WritePng(pic, 300, 200);
    Choose(1, pic);
    // The invisible path is set directly to a file that does not exist, without the dialog, and
    // Generate must treat it as not selected.
    form.sInvisibleFile = scratch.Path("gone.png");
    form.Boxes.clear();
    form.bGenerateClick();
    ASSERT_EQ(form.Boxes.size(), 1u);
    EXPECT_EQ(form.Boxes[0].Text, QStringLiteral("Select invisible image, please"));
    // A refused run writes no files, opens no page and leaves no busy cursor behind.
    EXPECT_TRUE(FilesIn(out).empty());
    EXPECT_TRUE(form.Opened.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The size fields stay as the 300x200 visible picture set them.
    EXPECT_EQ(form.seX->Value(), 300);
    EXPECT_FALSE(form.bReveal->isEnabled());
}

TEST_F(MainWindow, GenerateWritesPictureAndPageAndOpensThePage) {
    const std::string out = scratch.Path("out");
    fs::create_directory(out);
    form.SetOutputFolder(out);
    const std::string visible = scratch.Path("v.png"), invisible = scratch.Path("i.png");
    // The colour values wrap at 256 through the uint8_t casts, giving a repeating gradient across
    // the 640x480 picture.
    WritePng(visible, 640, 480, [](int x, int y) { return TPixelBGR{uint8_t(x), uint8_t(y), 90}; });
    WritePng(invisible, 200, 100, [](int x, int) { return x < 100 ? TPixelBGR{0, 0, 0} : TPixelBGR{255, 255, 255}; });
    Choose(1, visible);
    Choose(2, invisible);
    // An odd width of 641 is rounded up to 642 by the run, and the field then shows it.
    form.seX->SetValue(641);  // odd: the run makes it even and shows it

    form.bGenerateClick();
    EXPECT_TRUE(form.Boxes.empty());
    EXPECT_EQ(form.seX->Text(), QStringLiteral("642"));
    EXPECT_EQ(form.seY->Text(), QStringLiteral("480"));
    // A PNG run leaves exactly three files, compared sorted by FilesIn.
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"demo.html", "invisible.png", "reveal.html"}));
    EXPECT_EQ(form.sOutputFile, out + "/invisible.png");
    TFastDIB result;
    // The written picture is read back to confirm it has the sizes the fields showed: 642 by 480.
    LoadPictureToDIBChecked(form.sOutputFile, result);
    EXPECT_EQ(result.Width(), 642);
    EXPECT_EQ(result.Height(), 480);
    ASSERT_EQ(form.Opened.size(), 1u);
    // The page opened is reveal.html in the output folder, given as a local file URL.
    EXPECT_EQ(form.Opened[0], QUrl::fromLocalFile(QString::fromStdString(out + "/reveal.html")));
    // BusyWhenOpened records whether the busy cursor was set at the moment the page was opened.
    EXPECT_TRUE(form.BusyWhenOpened[0]);                 // the hourglass shows during the run...
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // ...and not after it
    EXPECT_TRUE(form.bReveal->isEnabled());

    // JPEG next: the earlier PNG stays, the page follows the new picture.
    form.rbJPEG->setChecked(true);
    form.bGenerateClick();
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"demo.html", "invisible.jpg", "invisible.png", "reveal.html"}));
    EXPECT_EQ(form.sOutputFile, out + "/invisible.jpg");
    std::ifstream page(out + "/demo.html");
    const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<img src=\"invisible.jpg\""), std::string::npos);
    // Opened now holds one entry per successful run.
    EXPECT_EQ(form.Opened.size(), 2u);
}

// The message, and on a second line what failed, naming the folder or file;
// the line that said where the last files went goes with a failed run.
TEST_F(MainWindow, GenerateFailureShowsUnknownErrorAndWhy) {
    const std::string visible = scratch.Path("v.png");
    WritePng(visible, 200, 100);
    Choose(1, visible);
    // Using the same picture on both sides is enough here, because only the output folder is meant
    // to fail.
    Choose(2, visible);
    const std::string plain = scratch.Path("plain");
    // A plain file at this path makes plain/Velorin impossible to create, which must give the
    // ENOTDIR message.
    std::ofstream(plain) << "a file where a folder should be";
    // For the unwritable folder only the file path is required in the second line, since the
    // reason's wording comes from the system.
    const std::string unwritable = UnwritableFolder(scratch);
    const struct {
        std::string folder;
        QString cause;  // the second line, or a part of it
        bool whole;
    } cases[] = {
        {plain + "/Velorin",
         QStringLiteral("Cannot make the folder %1/Velorin: %2")
             .arg(QString::fromStdString(plain), std::strerror(ENOTDIR)),
         true},
        {unwritable, QString::fromStdString(unwritable + "/invisible.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Each case first makes a successful run, so that the "Saved in" line exists and its
        // removal by the failed run can be seen.
        std::filesystem::create_directory(scratch.Path("good"));
        form.SetOutputFolder(scratch.Path("good"));
        form.bGenerateClick();
        ASSERT_TRUE(form.Boxes.empty());
        ASSERT_TRUE(form.lOutput->text().startsWith(QStringLiteral("Saved in ")));
        form.Opened.clear();

        form.SetOutputFolder(c.folder);
        form.bGenerateClick();
        ASSERT_EQ(form.Boxes.size(), 1u);
        const QStringList lines = form.Boxes[0].Text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << form.Boxes[0].Text.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Unknown error !"));
        if (c.whole) {
            EXPECT_EQ(lines[1], c.cause);
        } else {
            EXPECT_TRUE(lines[1].contains(c.cause)) << lines[1].toStdString();
        }
        EXPECT_EQ(form.Boxes[0].Icon, QMessageBox::Critical);
        EXPECT_TRUE(form.Opened.empty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // After a failure the output line and its tooltip are both empty, so the window no longer
        // points at the earlier folder.
        EXPECT_TRUE(form.lOutput->text().isEmpty()) << form.lOutput->text().toStdString();
        EXPECT_TRUE(form.lOutput->toolTip().isEmpty());
        // The failed run must not have created the folder inside the plain file's path.
        EXPECT_FALSE(fs::exists(plain + "/Velorin"));
        form.Boxes.clear();
    }
}

// The program's folder while files can be made there; an installed copy's
// folder cannot be written by its users, who get their pictures folder.
TEST_F(MainWindow, OutputGoesBesideTheProgramOrIntoThePicturesFolder) {
    // HOME and XDG_CONFIG_HOME point into the scratch tree so that the pictures folder lands there
    // and not in the real home.
    const TEnvironment home("HOME", scratch.Path("home"));
    const TEnvironment config("XDG_CONFIG_HOME", scratch.Path("home/.config"));
    // With no program folder set, output goes to the folder of the running test program.
    EXPECT_EQ(form.OutputFolder(), QCoreApplication::applicationDirPath().toStdString());
    const std::string program = scratch.Path("bin");
    fs::create_directory(program);
    form.SetProgramFolder(program);
    EXPECT_EQ(form.OutputFolder(), program);
    // Deciding whether the folder can be written must not leave any file behind in it.
    EXPECT_TRUE(FilesIn(program).empty()) << "the probe stayed behind";

    const std::string pictures = scratch.Path("home/Pictures/Velorin");
    // Two kinds of unusable program folder, one unwritable and one that does not exist, must both
    // send output to Pictures/Velorin under the home folder.
    for (const std::string& unwritable : {UnwritableFolder(scratch), scratch.Path("gone")}) {
        SCOPED_TRACE(unwritable);
        ASSERT_FALSE(CanCreateFilesIn(unwritable));
        // The home tree is removed before each case, so the pictures folder must be created again
        // together with its parents.
        fs::remove_all(scratch.Path("home"));
        form.SetProgramFolder(unwritable);
        EXPECT_EQ(form.OutputFolder(), pictures);
        EXPECT_TRUE(fs::is_directory(pictures)) << "made with its parents";
    }
    // An output folder set explicitly wins over both rules.
    form.SetOutputFolder("/elsewhere");
    EXPECT_EQ(form.OutputFolder(), "/elsewhere");
}

// The folder rule as an ordinary user meets it: a program folder they may not
// write (root's permission bits stop nobody but other users, so the check runs
// in a child process as "nobody").
TEST(OutputPlace, AFolderTheUserMayNotWriteSendsTheFilesToThePicturesFolder) {
    TScratch scratch;
    namespace fs = std::filesystem;
    const std::string program = scratch.Path("bin"), pictures = scratch.Path("Pictures");
    fs::create_directory(program);
    fs::create_directory(pictures);
    // The scratch root can be crossed but not listed or written by other users, and bin is
    // read-only to them, so only the owner may write it.
    fs::permissions(scratch.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // The pictures folder is open to everyone, so the child, running as another user, can create
    // Velorin inside it.
    fs::permissions(pictures, fs::perms::all);
    // Dropping root privileges cannot be undone within a process, so the check runs in a forked
    // child and reports back only through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user, because once the user id has been dropped the
        // process may no longer change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        // If the child is still root, the permission bits would not stop it and the test would
        // prove nothing.
        if (::geteuid() == 0) ::_exit(11);
        std::string why;
        if (CanCreateFilesIn(program, &why)) ::_exit(12);
        // The reason returned must include the system's text for EACCES.
        if (why.find(std::strerror(EACCES)) == std::string::npos) ::_exit(13);
        // The fallback is the Velorin folder inside the given pictures folder, and it is made on
        // the first call.
        if (ChooseOutputFolder(program, pictures) != pictures + "/Velorin") ::_exit(14);
        if (!fs::is_directory(pictures + "/Velorin")) ::_exit(15);
        // Once made, the same folder is found again.
        if (ChooseOutputFolder(program, pictures) != pictures + "/Velorin") ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    // The parent waits for the child and requires a normal exit; the exit code says which step
    // failed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: could not become another user, 12: the folder was writable, "
                                         "13: no reason given, 14-16: not the pictures folder";
    // The child's failed probe must not leave a file in bin.
    EXPECT_TRUE(fs::is_empty(program)) << "the probe stayed behind";
}

// An ordinary user's view of an installed copy: "Generate" puts the files in
// the pictures folder, and the window says where.
TEST_F(MainWindow, InstalledCopyWritesIntoThePicturesFolderAndSaysWhere) {
    const TEnvironment home("HOME", scratch.Path("home"));
    const TEnvironment config("XDG_CONFIG_HOME", scratch.Path("home/.config"));
    // A program folder that cannot be written stands for an installed copy.
    form.SetProgramFolder(UnwritableFolder(scratch));
    const std::string visible = scratch.Path("v.png");
    WritePng(visible, 200, 100);
    Choose(1, visible);
    Choose(2, visible);
    // Before any run the output line is empty.
    EXPECT_TRUE(form.lOutput->text().isEmpty());
    form.bGenerateClick();
    // The first box's text is printed if any box appeared, which shows why the run failed.
    ASSERT_TRUE(form.Boxes.empty()) << form.Boxes[0].Text.toStdString();
    const std::string folder = scratch.Path("home/Pictures/Velorin");
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"demo.html", "invisible.png", "reveal.html"}));
    EXPECT_EQ(form.sOutputFile, folder + "/invisible.png");
    ASSERT_EQ(form.Opened.size(), 1u);
    EXPECT_EQ(form.Opened[0], QUrl::fromLocalFile(QString::fromStdString(folder + "/reveal.html")));
    // Where they went, in the window itself.
    EXPECT_EQ(form.lOutput->toolTip(), QString::fromStdString(folder));
    EXPECT_TRUE(form.lOutput->text().startsWith(QStringLiteral("Saved in ")));
    // The label text must fit the label's width and must not overlap the Generate button.
    EXPECT_LE(form.lOutput->fontMetrics().horizontalAdvance(form.lOutput->text()), form.lOutput->width());
    EXPECT_FALSE(form.lOutput->geometry().intersects(form.bGenerate->geometry()));

    // A pictures folder that cannot be made says which and why (it said that
    // invisible.png could not be created there).
    const std::string plain = scratch.Path("plain");
    std::ofstream(plain) << "a file where the home folder should be";
    // HOME now lies inside a plain file, so the pictures folder cannot be created and the system
    // reports ENOTDIR.
    const TEnvironment lost("HOME", plain + "/home");
    const TEnvironment lostConfig("XDG_CONFIG_HOME", plain + "/home/.config");
    const std::string missing = UserPicturesFolder() + "/Velorin";
    // rfind with position 0 tests for a prefix: the pictures folder must really derive from the
    // redirected HOME.
    ASSERT_EQ(missing.rfind(plain, 0), 0u) << missing;
    form.bGenerateClick();
    ASSERT_EQ(form.Boxes.size(), 1u);
    // The failure names the folder it could not make and the system's reason, rather than a file
    // inside it.
    EXPECT_EQ(form.Boxes[0].Text, QStringLiteral("Unknown error !\nCannot make the folder %1: %2")
                                      .arg(QString::fromStdString(missing), std::strerror(ENOTDIR)));
    EXPECT_TRUE(form.lOutput->text().isEmpty());
    // Opened still holds only the earlier successful run's page; the failed run opened nothing.
    EXPECT_EQ(form.Opened.size(), 1u);
}

// A picture that cannot be read says why in its box, instead of turning it
// black, and leaves the size fields alone.
TEST_F(MainWindow, UnreadablePictureSaysWhyInItsBox) {
    const std::string good = scratch.Path("good.png");
    WritePng(good, 300, 200, [](int x, int y) { return TPixelBGR{uint8_t(x), uint8_t(y), 200}; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Each unreadable sample is tried on both sides.
    for (const TUnreadable& bad : UnreadablePictures(scratch)) {
        for (int kind : {1, 2}) {
            SCOPED_TRACE(bad.Name + (kind == 1 ? " visible" : " invisible"));
            // A good picture is chosen first so the error state of the previous case is cleared
            // and the change can be seen.
            Choose(kind, good);
            EXPECT_TRUE(form.PreviewError(kind).empty());
            // The fields are set to values no picture here would produce, so any change by the
            // failed load would show.
            form.seX->SetValue(400);
            form.seY->SetValue(300);
            Choose(kind, bad.Path);
            // PreviewError gives the loader's message for that side; the box's tooltip adds the
            // file path in front.
            EXPECT_EQ(form.PreviewError(kind), bad.Message);
            TPaintBox* box = kind == 1 ? form.pLogo : form.pLogo2;
            EXPECT_EQ(box->toolTip(), QString::fromStdString(bad.Path + ": " + bad.Message));
            EXPECT_EQ(form.seX->Value(), 400);
            EXPECT_EQ(form.seY->Value(), 300);
            const QImage shown = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Pixels with a gray level below 40 count as dark; they must cover less than an eighth
            // of the box, so a blacked-out preview fails.
            int dark = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) dark += qGray(shown.pixel(x, y)) < 40;
            EXPECT_LT(dark, shown.width() * shown.height() / 8) << "a black picture instead of the message";
            // Choosing a good one again brings its picture back.
            Choose(kind, good);
            EXPECT_TRUE(form.PreviewError(kind).empty());
            // A good picture clears both the error and the tooltip.
            EXPECT_TRUE(box->toolTip().isEmpty());
        }
    }
}

// "Generate" stops with the loader's message and writes nothing (it wrote a
// result with a black half). The refusal itself is the generator's.
TEST_F(MainWindow, UnreadablePictureStopsGenerateAndWritesNothing) {
    const std::string good = scratch.Path("good.png");
    WritePng(good, 300, 200);
    const std::string out = scratch.Path("out");
    fs::create_directory(out);
    form.SetOutputFolder(out);
    for (const TUnreadable& bad : UnreadablePictures(scratch)) {
        for (int kind : {1, 2}) {
            SCOPED_TRACE(bad.Name + (kind == 1 ? " visible" : " invisible"));
            // 3 - kind is the other side, so each unreadable sample is tried as the visible
            // picture and as the invisible one, with a good picture opposite.
            Choose(kind, bad.Path);
            Choose(3 - kind, good);
            form.Boxes.clear();
            form.Opened.clear();
            form.bGenerateClick();
            // A damaged PNG may warn on its way to the error ("PNG Error" boxes,
            // as for any decode); the run itself says one thing.
            std::erase_if(form.Boxes, [](const TShownBox& b) { return b.Title == QStringLiteral("PNG Error"); });
            ASSERT_EQ(form.Boxes.size(), 1u);
            // Which of the two pictures it was, and why.
            EXPECT_EQ(form.Boxes[0].Text, QString::fromStdString("Unknown error !\n" + bad.Path + ": " + bad.Message));
            // The refused run writes nothing, opens nothing and leaves Reveal disabled.
            EXPECT_TRUE(FilesIn(out).empty());
            EXPECT_TRUE(form.Opened.empty());
            EXPECT_FALSE(form.bReveal->isEnabled());
        }
    }
}

TEST_F(MainWindow, DecodingMessagesReachTheUser) {
    // Both load hooks must be set before they are called below.
    ASSERT_TRUE(form.LoadHooks().PngWarning);
    ASSERT_TRUE(form.LoadHooks().ShowError);
    // A PNG warning becomes a warning box titled "PNG Error", while a general error becomes a
    // critical "Error" box with one OK; they are shown in the order the calls were made.
    form.LoadHooks().PngWarning("iCCP: known incorrect sRGB profile");
    form.LoadHooks().ShowError("Error drawing text");
    ASSERT_EQ(form.Boxes.size(), 2u);
    EXPECT_EQ(form.Boxes[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(form.Boxes[0].Title, QStringLiteral("PNG Error"));
    EXPECT_EQ(form.Boxes[0].Text, QStringLiteral("iCCP: known incorrect sRGB profile"));
    EXPECT_EQ(form.Boxes[1].Icon, QMessageBox::Critical);
    EXPECT_EQ(form.Boxes[1].Title, QStringLiteral("Error"));
    EXPECT_EQ(form.Boxes[1].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Each window's loads report to that window only: nothing is shared.
TEST(MainWindowLife, EachWindowHearsOnlyItsOwnLoads) {
    // Each window has its own hooks: an error reported through the first window shows no box on
    // the second.
    TTestForm first, second;
    first.LoadHooks().ShowError("Error drawing text");
    EXPECT_EQ(first.Boxes.size(), 1u);
    EXPECT_TRUE(second.Boxes.empty());
}

// The real message box: error icon, its title, one OK, modal.
TEST(MainWindowLife, MessageBoxIsTheStandardErrorBox) {
    // The real TForm1 builds the box here, so its icon, title, single OK button and modality are
    // checked on the actual QMessageBox.
    TForm1 form;
    auto box = form.MakeMessageBox(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("x"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box->buttons().size(), 1);
    // Any modality other than NonModal is accepted, whether window-modal or application-modal.
    EXPECT_NE(box->windowModality(), Qt::NonModal);
}

}  // namespace
}  // namespace velorin::test
