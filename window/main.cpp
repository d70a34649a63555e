// SPDX-License-Identifier: GPL-2.0-or-later
// velorin: the window program.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "core/Composer.h"
#include "window/Icon.h"
#include "window/MainForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(velorin::VelorinIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("velorin"));
    // Without its font every result would be wrong: say so before the window.
    try {
        velorin::CheckCaptionFont();
    } catch (const std::exception& e) {
        const QString text = QString::fromLocal8Bit(e.what());
        qCritical("%s", e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Velorin"), text);
        return 1;
    }
    velorin::TForm1 form;
    velorin::Form1 = &form;
    form.show();
    return app.exec();
}
