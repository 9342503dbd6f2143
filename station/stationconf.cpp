/*
 * Reads the journal's settings from an INI file over built-in defaults and writes two of them
 * back. Loading passes each raw value through textOf, and the switch through flagOf as well, then
 * settles what is still open: the full path of the journal file and a name for the station.
 */
#include "station/stationconf.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

#include "journal/serveraddress.h"

namespace {

// An unquoted value with commas comes back from the INI reader as a list.
QString textOf(const QVariant &value)
{
    // The line station = a,b arrives as two entries and leaves as "a, b".
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Only the usual words switch the journal off; a typo leaves it on, the
// side that loses nothing.
bool flagOf(const QVariant &value, bool fallback)
{
    // Case and outer spaces do not count. A key that is not there gives an empty word, and so the
    // fallback.
    const QString word = textOf(value).trimmed().toLower();
    if (word == u"false" || word == u"0" || word == u"no" || word == u"off")
        return false;
    if (word == u"true" || word == u"1" || word == u"yes" || word == u"on")
        return true;
    return fallback;
}

} // namespace

StationConf loadStationConf(const QString &path)
{
    StationConf conf;
    const QDir folder = QFileInfo(path).absoluteDir();
    if (QFileInfo::exists(path)) {
        QSettings ini(path, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("journal"));
        conf.journal.enabled = flagOf(ini.value(QStringLiteral("enabled")), conf.journal.enabled);
        // An empty entry keeps the default, since an empty name would resolve to the folder
        // itself.
        const QString file = textOf(ini.value(QStringLiteral("file"))).trimmed();
        if (!file.isEmpty())
            conf.journal.file = file;
        conf.journal.station = textOf(ini.value(QStringLiteral("station"))).trimmed();
        conf.journal.server = textOf(ini.value(QStringLiteral("server"))).trimmed();
        ini.endGroup();
    }
    // An absolute name keeps its folder; "logs/../a.db" beside /etc/k/kelvara.conf becomes
    // /etc/k/a.db.
    conf.journal.file = QDir::cleanPath(folder.absoluteFilePath(conf.journal.file));
    if (conf.journal.station.isEmpty())
        conf.journal.station = QSysInfo::machineHostName();
    return conf;
}

QString saveJournalServer(const QString &path, const QString &server, const QString &station)
{
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("journal"));
    const auto put = [&ini](const QString &key, const QString &value) {
        // Without its key, the station is the host name again at the next load.
        if (value.isEmpty())
            ini.remove(key);
        else
            ini.setValue(key, value);
    };
    put(QStringLiteral("server"), journal::withoutPassword(server.trimmed()));
    put(QStringLiteral("station"), station.trimmed());
    ini.endGroup();
    // Writes now, so that status can tell of a failure while there is still a caller to hear it.
    ini.sync();
    switch (ini.status()) {
    case QSettings::NoError: return {};
    case QSettings::AccessError: return QStringLiteral("%1 cannot be written").arg(path);
    case QSettings::FormatError: return QStringLiteral("%1 is no INI file").arg(path);
    }
    return {};
}
