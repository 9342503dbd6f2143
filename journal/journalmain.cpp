// kelvara-journal: see journalcommand.h.
#include <QCoreApplication>
#include <QDir>

#include "journal/journalcommand.h"

int main(int argc, char *argv[])
{
    // The application object has to exist first: arguments() takes the command line from it and is
    // empty without it.
    QCoreApplication application(argc, argv);
    return journalcommand::run(application.arguments().mid(1), QDir::currentPath(), QStringLiteral(KELVARA_VERSION),
                               stdout, stderr);
}
