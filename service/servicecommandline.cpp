/*
 * Turns the argument list into one Choice and touches nothing else; the caller prints, fails or
 * runs by its action. Arguments are read left to right and the first that settles the answer ends
 * the reading, so "--help --bogus" prints the help while "--bogus --help" fails.
 */
#include "service/servicecommandline.h"

namespace servicecommandline {

namespace {

const QString kHelp = QStringLiteral(
    "Usage: kelvarad [--dir FOLDER]\n"
    "Logs what the radio hears, with no display: the station of Kelvara-847 as a\n"
    "service.\n"
    "\n"
    "It reads kelvara.ini and kelvara.conf from FOLDER (by default the current\n"
    "folder), writes each logged line to FOLDER/log/YYYY-MM-DD.txt and every\n"
    "period to the journal. SIGTERM or SIGINT ends it as File / Exit does;\n"
    "SIGHUP reads kelvara.ini again.\n"
    "\n"
    "  --dir FOLDER  the station's folder\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n");

} // namespace

Choice parse(const QStringList &arguments, const QString &version, const QString &currentFolder)
{
    Choice choice;
    choice.folder = currentFolder;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--help"))
            return {Choice::Action::Print, kHelp, {}};
        if (a == QLatin1String("--version"))
            return {Choice::Action::Print, QStringLiteral("kelvarad (Kelvara-847) %1\n").arg(version), {}};
        QString folder;
        if (a == QLatin1String("--dir")) {
            if (i + 1 == arguments.size())
                return {Choice::Action::Fail, QStringLiteral("kelvarad: --dir needs a folder\n"), {}};
            // The next argument is taken as the folder whatever it looks like: "--dir --help" runs
            // in a folder named "--help".
            folder = arguments[++i];
        } else if (a.startsWith(QLatin1String("--dir="))) {
            // "--dir=" is six characters, so "--dir=/srv/k" leaves "/srv/k", and a bare "--dir="
            // leaves an empty name for the check below.
            folder = a.mid(6);
        } else {
            return {Choice::Action::Fail,
                    QStringLiteral("kelvarad: unknown argument '%1'; try kelvarad --help\n").arg(a), {}};
        }
        if (folder.isEmpty())
            return {Choice::Action::Fail, QStringLiteral("kelvarad: --dir needs a folder\n"), {}};
        // A repeated --dir overwrites the earlier one; the last folder wins.
        choice.folder = folder;
    }
    return choice;
}

} // namespace servicecommandline
