#include "settings/stationconf.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

#include "settings/serveraddress.h"

namespace {

// An unquoted value with commas comes back from the INI reader as a list.
QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Only the usual words switch the journal off; a typo leaves it on, the
// side that loses nothing.
bool flagOf(const QVariant &value, bool fallback)
{
    const QString word = textOf(value).trimmed().toLower();
    if (word == u"false" || word == u"0" || word == u"no" || word == u"off")
        return false;
    if (word == u"true" || word == u"1" || word == u"yes" || word == u"on")
        return true;
    return fallback;
}

std::optional<int> numberOf(const QVariant &value)
{
    bool ok = false;
    const int n = textOf(value).trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

RadioConf loadRadio(QSettings &ini)
{
    RadioConf radio;
    ini.beginGroup(QStringLiteral("radio"));
    // Anything but "hamlib" keeps the FT-847 link the program always had.
    if (textOf(ini.value(QStringLiteral("link"))).trimmed().toLower() == u"hamlib")
        radio.link = RadioConf::Link::Hamlib;
    radio.hamlib.model = numberOf(ini.value(QStringLiteral("model"))).value_or(radio.hamlib.model);
    radio.hamlib.device = textOf(ini.value(QStringLiteral("device"))).trimmed();
    radio.hamlib.speed = numberOf(ini.value(QStringLiteral("speed"))).value_or(0);
    radio.hamlib.writeDelayMs = numberOf(ini.value(QStringLiteral("write_delay")));
    radio.hamlib.postWriteDelayMs = numberOf(ini.value(QStringLiteral("post_write_delay")));
    radio.hamlib.squelchThresholdDb =
        numberOf(ini.value(QStringLiteral("squelch_db"))).value_or(radio.hamlib.squelchThresholdDb);
    ini.endGroup();
    return radio;
}

} // namespace

bool saveRadioConf(const QString &path, const RadioConf &radio)
{
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("radio"));
    ini.setValue(QStringLiteral("link"), radio.link == RadioConf::Link::Hamlib ? QStringLiteral("hamlib")
                                                                                : QStringLiteral("native"));
    ini.setValue(QStringLiteral("model"), radio.hamlib.model);
    ini.setValue(QStringLiteral("device"), radio.hamlib.device);
    ini.setValue(QStringLiteral("speed"), radio.hamlib.speed);
    const auto setOrRemove = [&ini](const QString &key, const std::optional<int> &value) {
        if (value)
            ini.setValue(key, *value);
        else
            ini.remove(key);
    };
    setOrRemove(QStringLiteral("write_delay"), radio.hamlib.writeDelayMs);
    setOrRemove(QStringLiteral("post_write_delay"), radio.hamlib.postWriteDelayMs);
    ini.setValue(QStringLiteral("squelch_db"), radio.hamlib.squelchThresholdDb);
    ini.endGroup();
    ini.sync();
    return ini.status() == QSettings::NoError;
}

StationConf loadStationConf(const QString &path)
{
    StationConf conf;
    const QDir folder = QFileInfo(path).absoluteDir();
    if (QFileInfo::exists(path)) {
        QSettings ini(path, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("journal"));
        conf.journal.enabled = flagOf(ini.value(QStringLiteral("enabled")), conf.journal.enabled);
        const QString file = textOf(ini.value(QStringLiteral("file"))).trimmed();
        if (!file.isEmpty())
            conf.journal.file = file;
        conf.journal.station = textOf(ini.value(QStringLiteral("station"))).trimmed();
        conf.journal.server = textOf(ini.value(QStringLiteral("server"))).trimmed();
        ini.endGroup();
        conf.radio = loadRadio(ini);
        conf.service.tone = flagOf(ini.value(QStringLiteral("kelvarad/tone")), conf.service.tone);
    }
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
        if (value.isEmpty())
            ini.remove(key);
        else
            ini.setValue(key, value);
    };
    put(QStringLiteral("server"), journal::withoutPassword(server.trimmed()));
    put(QStringLiteral("station"), station.trimmed());
    ini.endGroup();
    ini.sync();
    switch (ini.status()) {
    case QSettings::NoError: return {};
    case QSettings::AccessError: return QStringLiteral("%1 cannot be written").arg(path);
    case QSettings::FormatError: return QStringLiteral("%1 is no INI file").arg(path);
    }
    return {};
}
