#include <QApplication>

#include "app/program.h"

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Program program;
    // Ends the loop once the current event has been handled; the close
    // handler does not run after Exit.
    QObject::connect(&program.Paaformi, &TPaaformi::terminateRequested, &application,
                     [] { QCoreApplication::exit(0); });
    program.Paaformi.show();
    return application.exec();
}
