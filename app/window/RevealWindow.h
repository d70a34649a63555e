#pragma once
// A small window that shows a finished result at one picture pixel per device
// pixel, as it is, as a selecting browser would show it, or its hidden picture.
#include <QWidget>
#include <memory>
#include <string>

#include "app/Reveal.h"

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

    // Loads the picture file and shows it in the current view.
    void Load(const std::string& fileName);
    void SetMode(TRevealMode mode);
    TRevealMode Mode() const { return mode_; }

    QRadioButton* rbNormal;
    QRadioButton* rbSelected;
    QRadioButton* rbHidden;
    TPictureView* View;
    QPushButton* bClose;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Render();
    std::unique_ptr<TFastDIB> picture_;
    TRevealMode mode_ = TRevealMode::Normal;
    QButtonGroup* group_;
};

}  // namespace velorin
