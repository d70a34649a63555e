#pragma once
// A small window that shows a finished result at one picture pixel per device
// pixel, as it is, as a selecting browser would show it, or its hidden picture;
// a mirage on white or on black. Its page opens in the desktop's browser.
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

    QRadioButton* rbNormal;
    QRadioButton* rbSelected;
    QRadioButton* rbHidden;
    QRadioButton* rbOnWhite;
    QRadioButton* rbOnBlack;
    TPictureView* View;
    QPushButton* bOpenPage;
    QPushButton* bClose;
    std::function<void(const std::string&)> OpenPage;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Render();
    std::unique_ptr<TFastDIB> picture_;
    std::unique_ptr<TFastDIB> onBlack_;  // a mirage's view on black; picture_ is the one on white
    TRevealMode mode_ = TRevealMode::Normal;
    bool mirage_ = false, onBlackShown_ = false;
    std::string page_;
    QButtonGroup* group_;
    QButtonGroup* mirageGroup_;
};

}  // namespace velorin
