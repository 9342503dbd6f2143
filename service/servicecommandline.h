// kelvarad's command line: --dir FOLDER, --help, --version. Pure, so the
// answers are known before anything is opened.
#pragma once

#include <QString>
#include <QStringList>

namespace servicecommandline {

struct Choice {
    enum class Action { Run, Print, Fail };
    Action action = Action::Run;
    QString text;   // Print: for standard output; Fail: for standard error
    QString folder; // Run: where kelvara.ini and kelvara.conf are
};

// arguments without the program's name; folder defaults to currentFolder.
Choice parse(const QStringList &arguments, const QString &version, const QString &currentFolder);

} // namespace servicecommandline
