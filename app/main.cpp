#include <QApplication>
#include <QDir>
#include <cstdio>
#include <unistd.h>

#include "app/commandline.h"
#include "app/program.h"
#include "platform/folderlock.h"
#include "platform/unixsignals.h"

namespace {

// Exit to the process's end, whatever hangs: the window goes at once, the
// workers share what is left of this.
constexpr std::chrono::milliseconds kEndDeadline{1500};

} // namespace

int main(int argc, char *argv[])
{
    // Answered before QApplication exists, so they need no display.
    if (const auto info = commandline::infoText(argc, argv, KELVARA_VERSION)) {
        std::fputs(info->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Before any thread exists, so that every thread inherits the block.
    UnixSignals::blockInEveryThread();
    QApplication application(argc, argv);
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVARA_APP_ID));
    // Before the journal opens: one station program a folder.
    FolderLock lock(QDir::currentPath(), QStringLiteral("kelvara"));
    if (!takeStartFolder(lock))
        return 1;
    Program program;
    QDeadlineTimer endDeadline(QDeadlineTimer::Forever);
    // Ends the loop once the current event has been handled; the close
    // handler does not run after Exit. The windows go at once.
    QObject::connect(&program.Paaformi, &TPaaformi::terminateRequested, &application, [&] {
        endDeadline = QDeadlineTimer(kEndDeadline);
        for (QWidget *window : QApplication::topLevelWidgets())
            window->hide();
        QCoreApplication::exit(0);
    });
    // A signal, or the session's end (its manager quits the application):
    // the end Exit makes, CAT-off frame and journal included.
    UnixSignals unixSignals;
    const auto endFromOutside = [&program] { program.Paaformi.endFromOutside(); };
    QObject::connect(&unixSignals, &UnixSignals::terminateRequested, &application, endFromOutside);
    QObject::connect(&unixSignals, &UnixSignals::reloadRequested, &application, endFromOutside);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, endFromOutside);
    program.Paaformi.show();
    const int status = application.exec();
    if (endDeadline.isForever())
        endDeadline = QDeadlineTimer(kEndDeadline); // the last window closed
    if (!program.Paaformi.endWorkers(endDeadline)) {
        // A worker still in a call that does not return: no destructor may
        // wait for it, nor run beside it.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    return status;
}
