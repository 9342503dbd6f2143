/*
 * Keeps the two [history] keys in the INI file through QSettings, the geometry bytes travelling as
 * Base64 text.
 */
#include "settings/historyconf.h"

#include <QFileInfo>
#include <QSettings>

HistoryConf loadHistoryConf(const QString &confPath)
{
    HistoryConf conf;
    if (!QFileInfo::exists(confPath))
        return conf;
    QSettings ini(confPath, QSettings::IniFormat);
    conf.geometry = QByteArray::fromBase64(ini.value(QStringLiteral("history/geometry")).toString().toLatin1());
    const QString utc = ini.value(QStringLiteral("history/utc")).toString().trimmed().toLower();
    // An absent key reads as empty text and so as false, like a word outside these four.
    conf.utc = utc == u"true" || utc == u"1" || utc == u"yes" || utc == u"on";
    return conf;
}

bool saveHistoryConf(const QString &confPath, const HistoryConf &conf)
{
    QSettings ini(confPath, QSettings::IniFormat);
    ini.setValue(QStringLiteral("history/geometry"), QString::fromLatin1(conf.geometry.toBase64()));
    ini.setValue(QStringLiteral("history/utc"), conf.utc);
    // sync does the writing, so the status is asked for only afterwards.
    ini.sync();
    return ini.status() == QSettings::NoError;
}
