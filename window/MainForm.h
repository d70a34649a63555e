// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one window of the program: choose two pictures, set the output, press
// "Generate".
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/PictureImport.h"
#include "imaging/FastDIB.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace velorin {

class TBackground;
class TLinkLabel;
class TOpenPictureDialog;
class TPaintBox;
class TPanel;
class TRevealWindow;
class TSpinEdit;

// The contact address shown in the window.
extern const char* const kContactAddress;
extern const char* const kWindowCaption;
// Width a message box keeps free beside its title for the title bar's buttons.
constexpr int kTitleBarButtonsRoom = 120;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // What this window does with messages raised while its pictures decode.
    const TImportHooks& LoadHooks() const { return loadHooks_; }
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, owned by their Qt parents.
    TPanel* Panel2;
    QGroupBox* gbLogo;
    TPanel* Panel12;
    TPaintBox* pLogo;
    QPushButton* Button3;
    QGroupBox* GroupBox1;
    TPanel* Panel1;
    TPaintBox* pLogo2;
    QPushButton* Button4;
    QCheckBox* cbGreyscale;
    QGroupBox* GroupBox2;
    QLabel* Label6;
    TSpinEdit* seX;
    QLabel* Label7;
    TSpinEdit* seY;
    QLabel* Label8;
    QSlider* tbQuality;
    QLabel* Label10;
    QLabel* Label9;
    QRadioButton* rbJPEG;
    QRadioButton* rbPNG;
    QRadioButton* rbMirage;  // beside "Colored": a transparent picture instead of the weave
    QCheckBox* cbColored;
    TPanel* Panel4;
    QLabel* Label4;
    TLinkLabel* Label5;
    TLinkLabel* Label2;
    QLabel* Label1;
    QLabel* Label3;
    TPanel* Panel3;
    QPushButton* bGenerate;
    QPushButton* Button2;
    QPushButton* bReveal;
    QLabel* lOutput;  // where the last run put its files
    TOpenPictureDialog* OpenPictureDialog;

    // State.
    std::string sLastDir;
    std::string sVisibleFile;
    std::string sInvisibleFile;
    std::string sOutputFile;
    std::unique_ptr<TFastDIB> dibLogo;
    std::unique_ptr<TFastDIB> dibLogo2;
    int32_t xLogo = 0, yLogo = 0;
    int32_t xLogo2 = 0, yLogo2 = 0;

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void Button2Click();
    void Label5Click();
    void Label2Click();
    void pLogoClick();
    void pLogo2Click();
    void pLogoPaint();
    void pLogo2Paint();
    void bGenerateClick();
    void bRevealClick();
    void UpdatePreview(int kind);

    // Chooses the file for one side as the dialog does: the folder is
    // remembered, the path stored, the preview made (also for a dropped file).
    void ChooseFile(int kind, const std::string& path);
    // Previews are decoded off the window's thread; this turns the event
    // loop until the ones under way have arrived.
    void WaitForPreviews();
    bool PreviewPending() const;
    // "Generate" is running (its work is off the window's thread).
    bool Generating() const { return generating_; }

    // Where "Generate" writes, unless set: the program's folder when files can
    // be created there, else `Velorin` in the user's pictures folder.
    void SetOutputFolder(const std::string& folder) { outputFolder_ = folder; }
    std::string OutputFolder() const;
    // The program's folder as OutputFolder() tries it (tests move it).
    void SetProgramFolder(const std::string& folder) { programFolder_ = folder; }
    // Why a side's picture could not be read; empty when it could.
    const std::string& PreviewError(int kind) const { return kind == 1 ? logoError_ : logo2Error_; }
    TRevealWindow* RevealWindow() const { return revealWindow_; }

    // A message box as the program shows it: the icon, the caption, the text, one OK.
    std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text);
    // The message, and under it what went wrong where there is more to say.
    void ShowError(const std::string& text, const std::string& cause = {});

protected:
    // Seams for the modal parts and the desktop, so that tests can answer them.
    virtual bool RunPictureDialog(TOpenPictureDialog& dialog);
    virtual void RunMessageBox(QMessageBox& box);
    virtual void OpenUrl(const QUrl& url);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TInputBlock;
    // The constructor's parts, in order.
    void BuildPictureSides();
    void BuildParameters();
    void BuildNotice();
    void BuildButtons();
    void WireHandlers();
    void WireDecodeMessages();

    void ChoosePicture(int kind);
    void ShowOutputFolder(const std::string& folder);
    void PlaceRevealWindow();
    // Runs fn on the window's thread and waits for it (from a worker thread).
    void OnWindowThread(const std::function<void()>& fn);
    TBackground* previews_ = nullptr;
    TImportHooks loadHooks_;
    QImage sharpLogo_, sharpLogo2_;  // the previews at device resolution, when it is finer
    bool generating_ = false;
    bool closeAfterRun_ = false;
    std::string outputFolder_;
    std::string programFolder_;
    std::string logoError_, logo2Error_;          // why a side's picture could not be read
    std::string logoErrorFile_, logo2ErrorFile_;  // and which file that was
    std::string lastResult_;                      // the picture of the last successful run
    std::string lastPage_;                        // and the page that reveals it (reveal.html, mirage.html)
    TRevealWindow* revealWindow_ = nullptr;
    bool centred_ = false;
};

// The main window, while it exists.
extern TForm1* Form1;

}  // namespace velorin
