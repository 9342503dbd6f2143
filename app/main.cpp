#include <QApplication>
#include <cstdio>

#include "app/commandline.h"
#include "app/program.h"

int main(int argc, char *argv[])
{
    // Answered before QApplication exists, so they need no display.
    if (const auto info = commandline::infoText(argc, argv, KELVARA_VERSION)) {
        std::fputs(info->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    QApplication application(argc, argv);
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVARA_APP_ID));
    Program program;
    // Ends the loop once the current event has been handled; the close
    // handler does not run after Exit.
    QObject::connect(&program.Paaformi, &TPaaformi::terminateRequested, &application,
                     [] { QCoreApplication::exit(0); });
    program.Paaformi.show();
    return application.exec();
}
