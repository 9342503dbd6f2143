/*
 * Reads the station's INI file into a StationConf and writes single groups of it back. On loading,
 * small helpers fetch one key each and check it; for a text they cannot use they add a sentence to
 * the problems list and give a fallback, so bad text does not stop the load. loadStationConf hands
 * one ConfFile to the loaders of the groups and completes the journal's path and station name
 * last. Each save function opens the file itself, changes its own keys and leaves the rest.
 */
#include "settings/stationconf.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>
#include <QTime>

#include <algorithm>

#include "settings/serveraddress.h"

namespace {

// An unquoted value with commas comes back from the INI reader as a list.
QString textOf(const QVariant &value)
{
    // The parts are joined with a comma and a blank, whatever spacing the file had. An ALSA device
    // name must not gain a blank, so loadAudio reads that key by itself.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// kelvara.conf as it is read: its values, and what was wrong with them.
struct ConfFile {
    // All three members are references to objects of loadStationConf, so a ConfFile must not
    // outlive that call. They also let the const report() add to the list.
    QSettings &ini;
    const QString &path;
    QStringList &problems;

    // The key's text, trimmed; empty when it is absent.
    QString text(const QString &key) const { return textOf(ini.value(key)).trimmed(); }
    // "/station/kelvara.conf: [radio] model=abc is not a number; 2 is used"
    void report(const QString &key, const QString &value, const QString &why, const QString &used) const
    {
        // All six texts go in with a single arg call, so a "%1" within a value from the file is
        // not taken for a place to fill.
        problems.append(QStringLiteral("%1: [%2] %3=%4 %5; %6 is used")
                            .arg(path, key.section(u'/', 0, 0), key.section(u'/', 1), value, why, used));
    }
};

// Only the usual words switch a flag; another is reported and leaves the
// fallback (for the journal: on, the side that loses nothing).
bool flagOf(const ConfFile &conf, const QString &key, bool fallback)
{
    const QString text = conf.text(key);
    const QString word = text.toLower();
    if (word == u"false" || word == u"0" || word == u"no" || word == u"off")
        return false;
    if (word == u"true" || word == u"1" || word == u"yes" || word == u"on")
        return true;
    // An absent or empty key takes the fallback without a report. The text is shown as written,
    // not in lower case.
    if (!text.isEmpty())
        conf.report(key, text, QStringLiteral("is neither true nor false"),
                    fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

// Absent or empty: unset. A text that is no whole number is reported and
// left unset, for the caller's default (named by used).
std::optional<int> numberOf(const ConfFile &conf, const QString &key, const QString &used)
{
    const QString text = conf.text(key);
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int n = text.toInt(&ok);
    // Digits too large for an int, such as 99999999999, fail here too and are reported as not a
    // number.
    if (ok)
        return n;
    conf.report(key, text, QStringLiteral("is not a number"), used);
    return std::nullopt;
}

// A delay in ms; unset (Hamlib's default for the rig) when absent or bad.
std::optional<int> delayOf(const ConfFile &conf, const QString &key)
{
    const QString hamlibs = QStringLiteral("Hamlib's default for the rig");
    const std::optional<int> ms = numberOf(conf, key, hamlibs);
    // An unset result passes straight through, since numberOf has already reported a bad text. 0
    // is a delay in its own right and stays distinct from unset.
    if (!ms || *ms >= 0)
        return ms;
    conf.report(key, conf.text(key), QStringLiteral("is below 0"), hamlibs);
    return std::nullopt;
}

int speedOf(const ConfFile &conf)
{
    const QString key = QStringLiteral("radio/speed");
    const QString hamlibs = QStringLiteral("Hamlib's default for the rig");
    const int speed = numberOf(conf, key, hamlibs).value_or(0);
    // 0 stands for Hamlib's default, so it passes without being among kHamlibSpeeds. An absent key
    // and a text that is no number also arrive as 0, the latter already reported.
    if (speed == 0 || std::find(kHamlibSpeeds.begin(), kHamlibSpeeds.end(), speed) != kHamlibSpeeds.end())
        return speed;
    QStringList offered;
    for (int rate : kHamlibSpeeds)
        offered.append(QString::number(rate));
    conf.report(key, conf.text(key),
                QStringLiteral("is none of the speeds offered (%1)").arg(offered.join(QStringLiteral(", "))), hamlibs);
    return 0;
}

// Out of range: the nearest bound, which keeps what was meant (more or
// less) without a value the program cannot use.
int rangedOf(const ConfFile &conf, const QString &key, int fallback, int min, int max, const QString &unit)
{
    // The fallback goes through the clamp as well, so it has to lie within min to max; otherwise
    // an absent key would be reported as out of range, with an empty value.
    const int n = numberOf(conf, key, QString::number(fallback)).value_or(fallback);
    const int kept = std::clamp(n, min, max);
    if (kept != n)
        conf.report(key, conf.text(key), QStringLiteral("is outside %1 to %2 (%3)").arg(min).arg(max).arg(unit),
                    QString::number(kept));
    return kept;
}

// A squelch that never closes or never opens is of no use.
int squelchOf(const ConfFile &conf, int fallback)
{
    return rangedOf(conf, QStringLiteral("radio/squelch_db"), fallback, kSquelchMinDb, kSquelchMaxDb,
                    QStringLiteral("dB relative to S9"));
}

// A retention limit: 0 is none; a negative one gives way to the default.
int limitOf(const ConfFile &conf, const QString &key, int fallback)
{
    const int n = numberOf(conf, key, QString::number(fallback)).value_or(fallback);
    // Clamping would be wrong here: -5 would become 0 and so lift the limit altogether. With a
    // fallback of 30 it gives 30.
    if (n >= 0)
        return n;
    conf.report(key, conf.text(key), QStringLiteral("is below 0"), QString::number(fallback));
    return fallback;
}

AudioConf loadAudio(const ConfFile &conf)
{
    // A fresh AudioConf brings the defaults. The calls below pass each field's present value in as
    // its fallback, so a default is changed in the struct and not here.
    AudioConf a;
    a.record = flagOf(conf, QStringLiteral("audio/record"), a.record);
    // ALSA names hold commas ("hw:1,0"), which the INI reader splits on
    // when the value is not quoted.
    const QVariant raw = conf.ini.value(QStringLiteral("audio/device"));
    // Unquoted, "hw:1,0" arrives as "hw:1" and "0" and is joined to "hw:1,0" again; textOf would
    // give "hw:1, 0".
    const QString device = (raw.typeId() == QMetaType::QStringList ? raw.toStringList().join(u',') : raw.toString()).trimmed();
    if (!device.isEmpty())
        a.device = device;
    a.rate = rangedOf(conf, QStringLiteral("audio/rate"), a.rate, AudioConf::kRateMin, AudioConf::kRateMax,
                      QStringLiteral("Hz"));
    a.prerollMs = rangedOf(conf, QStringLiteral("audio/preroll_ms"), a.prerollMs, 0, AudioConf::kPrerollMaxMs,
                           QStringLiteral("ms"));
    a.hangMs = rangedOf(conf, QStringLiteral("audio/hang_ms"), a.hangMs, 0, AudioConf::kHangMaxMs, QStringLiteral("ms"));
    a.keepDays = limitOf(conf, QStringLiteral("audio/keep_days"), a.keepDays);
    a.keepMb = limitOf(conf, QStringLiteral("audio/keep_mb"), a.keepMb);
    a.keepNotLogged = flagOf(conf, QStringLiteral("audio/keep_not_logged"), a.keepNotLogged);
    return a;
}

// "18:00"; a text that is no time of day gives way to the default.
int clockMinutesOf(const ConfFile &conf, const QString &key, int fallback)
{
    const QString text = conf.text(key);
    if (text.isEmpty())
        return fallback;
    const QTime t = QTime::fromString(text, QStringLiteral("H:mm"));
    // Minutes since midnight: "18:00" gives 18 * 60 + 0 = 1080. The single H also takes "7:30",
    // which gives 450.
    if (t.isValid())
        return t.hour() * 60 + t.minute();
    conf.report(key, text, QStringLiteral("is no time of day (HH:MM)"),
                QTime(fallback / 60, fallback % 60).toString(QStringLiteral("HH:mm")));
    return fallback;
}

WebConf loadWeb(const ConfFile &conf)
{
    WebConf w;
    w.token = conf.text(QStringLiteral("web/token"));
    w.listen = conf.text(QStringLiteral("web/listen"));
    w.requestsPerSecond = rangedOf(conf, QStringLiteral("web/requests_per_second"), w.requestsPerSecond,
                                   WebConf::kRateMin, WebConf::kRateMax, QStringLiteral("requests a second"));
    w.nightFrom = clockMinutesOf(conf, QStringLiteral("web/night_from"), w.nightFrom);
    w.nightTo = clockMinutesOf(conf, QStringLiteral("web/night_to"), w.nightTo);
    // The pointers let one loop fill three fields; *value is read as the fallback before the
    // result replaces it.
    for (const auto &[key, value] : {std::pair{QStringLiteral("web/header_timeout_ms"), &w.headerTimeoutMs},
                                     std::pair{QStringLiteral("web/idle_timeout_ms"), &w.idleTimeoutMs},
                                     std::pair{QStringLiteral("web/live_ping_ms"), &w.livePingMs}})
        *value = rangedOf(conf, key, *value, WebConf::kTimeoutMinMs, WebConf::kTimeoutMaxMs, QStringLiteral("ms"));
    w.connectionsMost = rangedOf(conf, QStringLiteral("web/max_connections"), w.connectionsMost,
                                 WebConf::kConnectionsMin, WebConf::kConnectionsMax, QStringLiteral("connections"));
    // Commas or blanks between them (the INI reader splits on commas); the
    // view checks each and says which it cannot use.
    w.trustedProxies = conf.text(QStringLiteral("web/trusted_proxies")).split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    // Split at commas alone, so a place with blanks in its name stays whole. Trimming takes off
    // the blank that textOf puts after each comma.
    for (const QString &place : conf.text(QStringLiteral("web/recordings")).split(u',', Qt::SkipEmptyParts))
        if (!place.trimmed().isEmpty())
            w.recordings.append(place.trimmed());
    return w;
}

RadioConf loadRadio(const ConfFile &conf)
{
    RadioConf radio;
    const QString link = conf.text(QStringLiteral("radio/link"));
    if (link.compare(u"hamlib", Qt::CaseInsensitive) == 0)
        radio.link = RadioConf::Link::Hamlib;
    else if (!link.isEmpty() && link.compare(u"native", Qt::CaseInsensitive) != 0)
        conf.report(QStringLiteral("radio/link"), link, QStringLiteral("is neither native nor hamlib"),
                    QStringLiteral("native"));
    HamlibSetup &h = radio.hamlib;
    // numberOf merely names the default in its report, and value_or puts it in place, so both must
    // be given the same value.
    h.model = numberOf(conf, QStringLiteral("radio/model"), QString::number(h.model)).value_or(h.model);
    h.device = conf.text(QStringLiteral("radio/device"));
    h.speed = speedOf(conf);
    h.writeDelayMs = delayOf(conf, QStringLiteral("radio/write_delay"));
    h.postWriteDelayMs = delayOf(conf, QStringLiteral("radio/post_write_delay"));
    h.squelchThresholdDb = squelchOf(conf, h.squelchThresholdDb);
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
    // 0 is written like any other speed; speedOf reads it back as Hamlib's default without a
    // report.
    ini.setValue(QStringLiteral("speed"), radio.hamlib.speed);
    // An unset delay has to be removed, not written as 0: delayOf would read 0 as a delay of no
    // length, and an older value left in the file would come back at the next load.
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
    // Writes the changes out, so that the status below covers the writing too.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool saveAudioConf(const QString &path, const AudioConf &audio)
{
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("audio"));
    ini.setValue(QStringLiteral("record"), audio.record);
    // QSettings quotes a text that holds commas, so a device name saved here comes back in one
    // piece; the joining in loadAudio is for unquoted values.
    ini.setValue(QStringLiteral("device"), audio.device);
    ini.setValue(QStringLiteral("rate"), audio.rate);
    ini.setValue(QStringLiteral("preroll_ms"), audio.prerollMs);
    ini.setValue(QStringLiteral("hang_ms"), audio.hangMs);
    ini.setValue(QStringLiteral("keep_days"), audio.keepDays);
    ini.setValue(QStringLiteral("keep_mb"), audio.keepMb);
    ini.setValue(QStringLiteral("keep_not_logged"), audio.keepNotLogged);
    ini.endGroup();
    ini.sync();
    return ini.status() == QSettings::NoError;
}

StationConf loadStationConf(const QString &path)
{
    StationConf conf;
    const QDir folder = QFileInfo(path).absoluteDir();
    // A missing file is not reported as a problem; the defaults of StationConf stand.
    if (QFileInfo::exists(path)) {
        QSettings ini(path, QSettings::IniFormat);
        // The reports go straight into conf.problems, so they are already in the result when the
        // loaders return.
        const ConfFile file{ini, path, conf.problems};
        conf.journal.enabled = flagOf(file, QStringLiteral("journal/enabled"), conf.journal.enabled);
        const QString journalFile = file.text(QStringLiteral("journal/file"));
        // The default file name is replaced only by a text, so an empty key does not lead to an
        // empty path.
        if (!journalFile.isEmpty())
            conf.journal.file = journalFile;
        conf.journal.station = file.text(QStringLiteral("journal/station"));
        conf.journal.server = file.text(QStringLiteral("journal/server"));
        conf.radio = loadRadio(file);
        conf.service.tone = flagOf(file, QStringLiteral("kelvarad/tone"), conf.service.tone);
        conf.audio = loadAudio(file);
        conf.web = loadWeb(file);
    }
    // Done outside the if, so that the default journal path and the station name are completed
    // without a file too. A relative path counts from the folder of the conf file, not from the
    // working directory.
    conf.journal = resolvedJournal(conf.journal, folder.absolutePath());
    return conf;
}

JournalConf resolvedJournal(JournalConf conf, const QString &startFolder)
{
    // An absolute path is kept apart from the cleaning; "logs/../j.db" with the start folder
    // "/station" becomes "/station/j.db".
    conf.file = QDir::cleanPath(QDir(startFolder).absoluteFilePath(conf.file));
    if (conf.station.isEmpty())
        conf.station = QSysInfo::machineHostName();
    return conf;
}

QString saveJournalServer(const QString &path, const QString &server, const QString &station)
{
    // Text that does not parse might be all password: none of it is written.
    if (!server.trimmed().isEmpty()) {
        const journal::ParsedAddress parsed = journal::parseServerUri(server);
        if (!parsed.address)
            return QStringLiteral("the server is no PostgreSQL URI (%1)").arg(parsed.error);
    }
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("journal"));
    // An empty value removes its key. The loader reads an absent key as empty, so without a
    // station the machine's host name is used again.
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
    // An empty result means success; otherwise the caller gets the reason in words.
    switch (ini.status()) {
    case QSettings::NoError: return {};
    case QSettings::AccessError: return QStringLiteral("%1 cannot be written").arg(path);
    case QSettings::FormatError: return QStringLiteral("%1 is no INI file").arg(path);
    }
    return {};
}
