#include <QApplication>

#include "app/program.h"

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Program program;
    program.Paaformi.show();
    return application.exec();
}
