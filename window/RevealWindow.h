// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A small window that shows a finished result at one picture pixel per device
// pixel, as it is, as a selecting browser would show it, or its hidden picture;
// a mirage on white or on black. Its page opens in the desktop's browser.
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/Reveal.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace velorin {

class TFastDIB;
class TPictureView;

// How far the Reveal window sits below and right of the main window's corner
// when it goes over the main window.
constexpr int kRevealCascade = 40;

// Where the Reveal window goes, as frame rectangles in screen coordinates.
// wanted is the frame that shows the whole picture, picture the part of it
// the picture takes. Beside the main window, on the side that shows the most
// of the picture (right, below, left, above where they show as much), down to
// minimum; over the main window, cascaded from its corner, when that shows
// more: the main window's corner and the start of its title stay in sight.
// Never larger than the area.
QRect PlaceRevealFrame(const QRect& mainFrame, const QSize& wanted, const QSize& picture, const QSize& minimum,
                       const QRect& area);

class TRevealWindow : public QWidget {
    Q_OBJECT
public:
    explicit TRevealWindow(QWidget* parent = nullptr);
    ~TRevealWindow() override;

    // Loads the picture file and shows it in the current view; page is the
    // page that reveals it. A picture with transparency is a mirage.
    void Load(const std::string& fileName, const std::string& page);
    void SetMode(TRevealMode mode);
    TRevealMode Mode() const { return mode_; }
    bool ShowsMirage() const { return mirage_; }
    void SetOnBlack(bool onBlack);
    // The folder the shown result was written to.
    const std::string& Folder() const { return folder_; }
    // The size the window would take to show the whole picture, and the part
    // of it the picture takes.
    QSize WantedSize() const;
    QSize PictureSize() const;

    QRadioButton* rbNormal;
    QRadioButton* rbSelected;
    QRadioButton* rbHidden;
    QRadioButton* rbOnWhite;
    QRadioButton* rbOnBlack;
    TPictureView* View;
    QLabel* lGreyNote;
    QLabel* lFolder;
    QPushButton* bOpenPage;
    QPushButton* bOpenFolder;
    QPushButton* bClose;
    std::function<void(const std::string&)> OpenPage;
    std::function<void(const std::string&)> OpenFolder;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Render();
    std::unique_ptr<TFastDIB> picture_;
    std::unique_ptr<TFastDIB> onBlack_;  // a mirage's view on black; picture_ is the one on white
    TRevealMode mode_ = TRevealMode::Normal;
    THiddenColours colours_ = THiddenColours::Kept;
    bool mirage_ = false, onBlackShown_ = false;
    std::string page_;
    std::string folder_;
    QButtonGroup* group_;
    QButtonGroup* mirageGroup_;
};

}  // namespace velorin
