// SPDX-License-Identifier: GPL-2.0-or-later
// velorin: the window program.
#include <QApplication>

#include "window/Icon.h"
#include "window/MainForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(velorin::VelorinIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("velorin"));
    velorin::TForm1 form;
    velorin::Form1 = &form;
    form.show();
    return app.exec();
}
