// kelvara.conf's [radio], [journal], [kelvarad], [audio] and [web] values read from a real
// file: a value that cannot be used gives way to what the line about it
// says, and each such value is named once, with the file, the key, the
// value and what is used instead.
#include <QtTest>

#include "settings/stationconf.h"
#include "support/journalfiles.h" // put

namespace {

// The values a row expects, flattened from several parts of StationConf. The initialisers are what
// applies when the file says nothing, so a row names just the fields that differ.
struct Used {
    bool hamlib = false;
    int model = 2;
    int speed = 0;
    // The loader keeps an unset delay as an empty optional; -1 can mark it here because a negative
    // delay is refused.
    int writeDelay = -1; // -1: Hamlib's default
    int postWriteDelay = -1;
    // In dB relative to S9 at 6 dB an S unit: -36 is six units down, S3.
    int squelch = -36;
    bool journal = true;
    bool tone = false;
};

// kelvara.conf with this content read back: what was used, the problems
// named and those expected (each given after "PATH: "), both in order of
// text, since the order of keys read within a group is the reader's.
struct Loaded {
    // conf.problems stays in the loader's order; the problems list beside it is a copy that gets
    // sorted.
    StationConf conf;
    QStringList problems, expected;
};

// The temporary directory goes when this returns, so the file exists only during the load and the
// result has to stand on its own.
Loaded loadedFrom(const QByteArray &content, const QStringList &problems)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kelvara.conf"));
    put(path, content);
    Loaded out{loadStationConf(path), {}, {}};
    out.problems = out.conf.problems;
    // The directory's name changes from run to run, so rows give their messages without the path
    // and it is put in front here.
    for (const QString &p : problems)
        out.expected << path + QStringLiteral(": ") + p;
    out.problems.sort();
    out.expected.sort();
    return out;
}

} // namespace

// Lets QTest carry the type in a data column. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Used)
Q_DECLARE_METATYPE(AudioConf)
Q_DECLARE_METATYPE(WebConf)

class TestStationConf : public QObject {
    Q_OBJECT
private slots:
    // Each row holds a file's content, the values it must lead to and the messages it must cause.
    // QTest runs badValuesAreReported once for each row.
    void badValuesAreReported_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Used>("used");
        QTest::addColumn<QStringList>("problems"); // each after "PATH: "
        // The initialiser follows the field order of Used. write_delay=0 is a real setting and
        // must come back as 0, not as the -1 of an unset delay.
        QTest::newRow("all good") << QByteArray("[journal]\nenabled=false\n[radio]\nlink=hamlib\nmodel=1001\n"
                                                "device=/dev/ttyUSB0\nspeed=9600\nwrite_delay=0\npost_write_delay=10\n"
                                                "squelch_db=-30\n[kelvarad]\ntone=true\n")
                                  << Used{true, 1001, 9600, 0, 10, -30, false, true} << QStringList{};
        // The link's name is read without regard to case, and speed 0 counts as Hamlib's default,
        // so neither is reported.
        QTest::newRow("Hamlib's defaults as written") << QByteArray("[radio]\nlink=Native\nspeed=0\n")
                                                      << Used{} << QStringList{};
        // A key with nothing after "=" takes the default silently, where unreadable text would be
        // reported.
        QTest::newRow("empty values are absent")
            << QByteArray("[journal]\nenabled=\n[radio]\nlink=\nmodel=\nspeed=\nwrite_delay=\nsquelch_db=\n")
            << Used{} << QStringList{};
        // S1 is eight S units of 6 dB below S9, so -48. A value on the bound is taken as it is,
        // with no message.
        QTest::newRow("squelch at its bounds, S1") << QByteArray("[radio]\nsquelch_db=-48\n")
                                                   << Used{.squelch = -48} << QStringList{};
        QTest::newRow("squelch at its bounds, S9+60") << QByteArray("[radio]\nsquelch_db=60\n")
                                                      << Used{.squelch = 60} << QStringList{};
        // A bad value costs only itself: the link read from the same group stays hamlib.
        QTest::newRow("model not a number")
            << QByteArray("[radio]\nlink=hamlib\nmodel=abc\n") << Used{.hamlib = true}
            << QStringList{"[radio] model=abc is not a number; 2 is used"};
        // The link falls back to native, yet the model is still read and kept.
        QTest::newRow("link misspelt") << QByteArray("[radio]\nlink=hamlbi\nmodel=1001\n") << Used{.model = 1001}
                                       << QStringList{"[radio] link=hamlbi is neither native nor hamlib; native is used"};
        // A number out of range goes to the nearest bound, -48, not to the default of -36; the
        // default is for text that is no number, as with S3 below.
        QTest::newRow("squelch far below the meter")
            << QByteArray("[radio]\nsquelch_db=-360\n") << Used{.squelch = -48}
            << QStringList{"[radio] squelch_db=-360 is outside -48 to 60 (dB relative to S9); -48 is used"};
        // S0 would be 9 times 6, so -54, one S unit under the lowest value accepted.
        QTest::newRow("squelch at S0, the meter's floor")
            << QByteArray("[radio]\nsquelch_db=-54\n") << Used{.squelch = -48}
            << QStringList{"[radio] squelch_db=-54 is outside -48 to 60 (dB relative to S9); -48 is used"};
        QTest::newRow("squelch above the meter")
            << QByteArray("[radio]\nsquelch_db=61\n") << Used{.squelch = 60}
            << QStringList{"[radio] squelch_db=61 is outside -48 to 60 (dB relative to S9); 60 is used"};
        QTest::newRow("squelch not a number")
            << QByteArray("[radio]\nsquelch_db=S3\n") << Used{}
            << QStringList{"[radio] squelch_db=S3 is not a number; -36 is used"};
        // Speeds are a fixed list, so there is no rounding to a neighbour: 12345 gives 0, Hamlib's
        // default, not 9600 or 19200.
        QTest::newRow("speed not offered")
            << QByteArray("[radio]\nspeed=12345\n") << Used{}
            << QStringList{"[radio] speed=12345 is none of the speeds offered (1200, 2400, 4800, 9600, 19200, 38400, "
                           "57600, 115200); Hamlib's default for the rig is used"};
        QTest::newRow("speed negative")
            << QByteArray("[radio]\nspeed=-9600\n") << Used{}
            << QStringList{"[radio] speed=-9600 is none of the speeds offered (1200, 2400, 4800, 9600, 19200, 38400, "
                           "57600, 115200); Hamlib's default for the rig is used"};
        QTest::newRow("speed not a number")
            << QByteArray("[radio]\nspeed=fast\n") << Used{}
            << QStringList{"[radio] speed=fast is not a number; Hamlib's default for the rig is used"};
        // A written -1 is reported like other negative delays, although the outcome, an empty
        // optional, is the same as for an absent key.
        QTest::newRow("negative delays")
            << QByteArray("[radio]\nwrite_delay=-5\npost_write_delay=-1\n") << Used{}
            << QStringList{"[radio] write_delay=-5 is below 0; Hamlib's default for the rig is used",
                           "[radio] post_write_delay=-1 is below 0; Hamlib's default for the rig is used"};
        // Trailing text spoils the whole number: 50ms is not read as 50. The delay beside it keeps
        // its 0.
        QTest::newRow("delay not a number")
            << QByteArray("[radio]\nwrite_delay=0\npost_write_delay=50ms\n") << Used{.writeDelay = 0}
            << QStringList{"[radio] post_write_delay=50ms is not a number; Hamlib's default for the rig is used"};
        // The fallback is the flag's own default, so a misspelt enabled leaves the journal on
        // while a misspelt tone leaves the tone off.
        QTest::newRow("journal flag misspelt")
            << QByteArray("[journal]\nenabled=flase\n") << Used{}
            << QStringList{"[journal] enabled=flase is neither true nor false; true is used"};
        QTest::newRow("tone misspelt") << QByteArray("[kelvarad]\ntone=ture\n") << Used{}
                                       << QStringList{"[kelvarad] tone=ture is neither true nor false; false is used"};
        // The content starts with [kelvarad] and has squelch_db before link, yet the messages come
        // as journal, radio, kelvarad, with link, model, squelch_db inside [radio]. The order is
        // the loader's own, whatever the content's.
        QTest::newRow("several, in the file's order, each once")
            << QByteArray("[kelvarad]\ntone=maybe\n[radio]\nsquelch_db=-360\nmodel=abc\nlink=hamlbi\n"
                          "[journal]\nenabled=sometimes\n")
            << Used{.squelch = -48}
            << QStringList{"[journal] enabled=sometimes is neither true nor false; true is used",
                           "[radio] link=hamlbi is neither native nor hamlib; native is used",
                           "[radio] model=abc is not a number; 2 is used",
                           "[radio] squelch_db=-360 is outside -48 to 60 (dB relative to S9); -48 is used",
                           "[kelvarad] tone=maybe is neither true nor false; false is used"};
    }
    // Loads the file itself instead of through loadedFrom, because that sorts the messages and
    // here their order is part of the check.
    void badValuesAreReported()
    {
        QFETCH(QByteArray, content);
        QFETCH(Used, used);
        QFETCH(QStringList, problems);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kelvara.conf"));
        put(path, content);
        const StationConf conf = loadStationConf(path);
        QStringList expected;
        for (const QString &p : problems)
            expected << path + QStringLiteral(": ") + p;
        QCOMPARE(conf.problems, expected);
        const HamlibSetup &h = conf.radio.hamlib;
        QCOMPARE(conf.radio.link == RadioConf::Link::Hamlib, used.hamlib);
        QCOMPARE(h.model, used.model);
        QCOMPARE(h.speed, used.speed);
        // Turns an empty optional into the -1 of Used. A delay of 0 stays 0.
        QCOMPARE(h.writeDelayMs.value_or(-1), used.writeDelay);
        QCOMPARE(h.postWriteDelayMs.value_or(-1), used.postWriteDelay);
        QCOMPARE(h.squelchThresholdDb, used.squelch);
        QCOMPARE(conf.journal.enabled, used.journal);
        QCOMPARE(conf.service.tone, used.tone);
    }

    void audioValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<AudioConf>("used");
        QTest::addColumn<QStringList>("problems"); // each after "PATH: "
        // Spelled out, so the first row pins the real default values. Rows that name only some
        // fields take the others from the initialisers of AudioConf.
        const AudioConf defaults{.record = false, .device = QStringLiteral("default"), .rate = 16000,
                                 .prerollMs = 1000, .hangMs = 700, .keepDays = 90, .keepMb = 1024};
        QTest::newRow("absent: the defaults") << QByteArray("[radio]\nmodel=2\n") << defaults << QStringList{};
        // Zero is valid for the pre-roll and both keep limits, and 48000 and 10000 are upper
        // bounds that are still accepted.
        QTest::newRow("all good")
            << QByteArray("[audio]\nrecord=true\ndevice=plughw:CARD=Device,DEV=0\nrate=48000\npreroll_ms=0\n"
                          "hang_ms=10000\nkeep_days=0\nkeep_mb=0\nkeep_not_logged=true\n")
            << AudioConf{true, QStringLiteral("plughw:CARD=Device,DEV=0"), 48000, 0, 10000, 0, 0, true}
            << QStringList{};
        QTest::newRow("clips of periods not logged kept")
            << QByteArray("[audio]\nkeep_not_logged=true\n") << AudioConf{.keepNotLogged = true} << QStringList{};
        QTest::newRow("keeping clips of periods not logged: not a flag")
            << QByteArray("[audio]\nkeep_not_logged=yes please\n") << defaults
            << QStringList{"[audio] keep_not_logged=yes please is neither true nor false; false is used"};
        QTest::newRow("the lowest rate and longest pre-roll")
            << QByteArray("[audio]\nrate=8000\npreroll_ms=10000\n")
            << AudioConf{.rate = 8000, .prerollMs = 10000} << QStringList{};
        // One below the range is moved to the bound 8000, not to the default of 16000.
        QTest::newRow("rate below the range")
            << QByteArray("[audio]\nrate=7999\n") << AudioConf{.rate = 8000}
            << QStringList{"[audio] rate=7999 is outside 8000 to 48000 (Hz); 8000 is used"};
        QTest::newRow("rate above the range")
            << QByteArray("[audio]\nrate=96000\n") << AudioConf{.rate = 48000}
            << QStringList{"[audio] rate=96000 is outside 8000 to 48000 (Hz); 48000 is used"};
        // Each key is judged by itself: 10001 comes down to 10000 and -1 goes up to 0. The
        // messages stand in order of text to match the sorting, which loadedFrom applies to both
        // lists anyway.
        QTest::newRow("pre-roll too long, hang negative")
            << QByteArray("[audio]\npreroll_ms=10001\nhang_ms=-1\n") << AudioConf{.prerollMs = 10000, .hangMs = 0}
            << QStringList{"[audio] hang_ms=-1 is outside 0 to 10000 (ms); 0 is used",
                           "[audio] preroll_ms=10001 is outside 0 to 10000 (ms); 10000 is used"};
        // Units are not understood: 16k and 1G are refused whole, not read as 16 and 1. The 1024
        // used for keep_mb is its default, not a reading of 1G.
        QTest::newRow("not numbers, not a flag")
            << QByteArray("[audio]\nrecord=si\nrate=16k\nkeep_mb=1G\n") << defaults
            << QStringList{"[audio] keep_mb=1G is not a number; 1024 is used",
                           "[audio] rate=16k is not a number; 16000 is used",
                           "[audio] record=si is neither true nor false; false is used"};
        // Unlike hang_ms=-1, which goes to its bound 0, a negative keep limit goes back to the
        // default, 90 or 1024, though 0 itself is accepted.
        QTest::newRow("negative limits")
            << QByteArray("[audio]\nkeep_days=-1\nkeep_mb=-100\n") << defaults
            << QStringList{"[audio] keep_days=-1 is below 0; 90 is used",
                           "[audio] keep_mb=-100 is below 0; 1024 is used"};
    }
    // Messages are compared first, then each field by itself, so a failure points at the field
    // that is wrong.
    void audioValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(AudioConf, used);
        QFETCH(QStringList, problems);
        const Loaded loaded = loadedFrom(content, problems);
        QCOMPARE(loaded.problems, loaded.expected);
        const StationConf &conf = loaded.conf;
        QCOMPARE(conf.audio.record, used.record);
        QCOMPARE(conf.audio.device, used.device);
        QCOMPARE(conf.audio.rate, used.rate);
        QCOMPARE(conf.audio.prerollMs, used.prerollMs);
        QCOMPARE(conf.audio.hangMs, used.hangMs);
        QCOMPARE(conf.audio.keepDays, used.keepDays);
        QCOMPARE(conf.audio.keepMb, used.keepMb);
        QCOMPARE(conf.audio.keepNotLogged, used.keepNotLogged);
    }

    void webValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<WebConf>("used");
        QTest::addColumn<QStringList>("problems"); // each after "PATH: "
        const WebConf defaults;
        QTest::newRow("absent: the defaults") << QByteArray("[radio]\nmodel=2\n") << defaults << QStringList{};
        // Times are kept as minutes after midnight: 22:30 is 22 * 60 + 30 = 1350 and 6:00 is 360.
        // An hour of one digit is accepted.
        QTest::newRow("all good")
            << QByteArray("[web]\ntoken=club-secret-42\nlisten=0.0.0.0:8080\nrequests_per_second=200\n"
                          "night_from=22:30\nnight_to=6:00\n")
            << WebConf{QStringLiteral("club-secret-42"), QStringLiteral("0.0.0.0:8080"), 200, 22 * 60 + 30, 6 * 60}
            << QStringList{};
        QTest::newRow("a rate of none")
            << QByteArray("[web]\nrequests_per_second=0\n") << WebConf{.requestsPerSecond = 1}
            << QStringList{"[web] requests_per_second=0 is outside 1 to 100000 (requests a second); 1 is used"};
        // The time must be HH:MM with an hour that exists, so 24:00 is refused and not taken for
        // midnight. Both go back to the defaults named in the messages.
        QTest::newRow("hours that are none")
            << QByteArray("[web]\nnight_from=6pm\nnight_to=24:00\n") << defaults
            << QStringList{"[web] night_from=6pm is no time of day (HH:MM); 18:00 is used",
                           "[web] night_to=24:00 is no time of day (HH:MM); 08:00 is used"};
        // Proxies may be parted by a comma, a space or both, and the list comes out without empty
        // entries.
        QTest::newRow("a connection's limits and the proxies")
            << QByteArray("[web]\nheader_timeout_ms=500\nidle_timeout_ms=1500\nlive_ping_ms=250\nmax_connections=100\n"
                          "trusted_proxies=127.0.0.1, 10.0.0.0/8 ::1\n")
            << WebConf{.headerTimeoutMs = 500, .idleTimeoutMs = 1500, .livePingMs = 250, .connectionsMost = 100,
                       .trustedProxies = {"127.0.0.1", "10.0.0.0/8", "::1"}}
            << QStringList{};
        // Only commas part the entries here. Spaces at an entry's ends are cut, but those round
        // its "=" stay, so " OH3NIGHT = ../b/recordings " loses just the outer ones.
        QTest::newRow("recordings, one a station")
            << QByteArray("[web]\nrecordings=OH2TEST=/srv/a/recordings, OH3NIGHT = ../b/recordings , /srv/rest\n")
            << WebConf{.recordings = {"OH2TEST=/srv/a/recordings", "OH3NIGHT = ../b/recordings", "/srv/rest"}}
            << QStringList{};
        // Three numbers below their ranges, each moved to its own lower bound: 50, 50 and 16.
        QTest::newRow("limits of none")
            << QByteArray("[web]\nheader_timeout_ms=0\nidle_timeout_ms=-5\nmax_connections=2\n")
            << WebConf{.headerTimeoutMs = 50, .idleTimeoutMs = 50, .connectionsMost = 16}
            << QStringList{"[web] header_timeout_ms=0 is outside 50 to 3600000 (ms); 50 is used",
                           "[web] idle_timeout_ms=-5 is outside 50 to 3600000 (ms); 50 is used",
                           "[web] max_connections=2 is outside 16 to 1000000 (connections); 16 is used"};
    }
    void webValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(WebConf, used);
        QFETCH(QStringList, problems);
        const Loaded loaded = loadedFrom(content, problems);
        QCOMPARE(loaded.problems, loaded.expected);
        const StationConf &conf = loaded.conf;
        QCOMPARE(conf.web.token, used.token);
        QCOMPARE(conf.web.listen, used.listen);
        QCOMPARE(conf.web.requestsPerSecond, used.requestsPerSecond);
        QCOMPARE(conf.web.nightFrom, used.nightFrom);
        QCOMPARE(conf.web.nightTo, used.nightTo);
        QCOMPARE(conf.web.headerTimeoutMs, used.headerTimeoutMs);
        QCOMPARE(conf.web.idleTimeoutMs, used.idleTimeoutMs);
        QCOMPARE(conf.web.livePingMs, used.livePingMs);
        QCOMPARE(conf.web.connectionsMost, used.connectionsMost);
        QCOMPARE(conf.web.trustedProxies, used.trustedProxies);
        QCOMPARE(conf.web.recordings, used.recordings);
    }

    // Saving the audio settings into a file that already has other groups must replace [audio] and
    // leave the station, the link and the model as they were.
    void audioSavedKeepsTheRest()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kelvara.conf"));
        put(path, "[journal]\nstation=OH2TEST\n[radio]\nlink=hamlib\nmodel=1001\n[audio]\nrate=8000\n");
        // The seven values given all differ from the defaults, and the rate from the file's 8000,
        // so one that was not written would show when read back.
        const AudioConf audio{true, QStringLiteral("hw:1,0"), 24000, 2500, 300, 7, 50};
        QVERIFY(saveAudioConf(path, audio));
        const StationConf conf = loadStationConf(path);
        // What was saved must also pass the loader's own checks of form and range.
        QCOMPARE(conf.problems, QStringList{});
        QVERIFY(conf.audio == audio);
        QCOMPARE(conf.journal.station, QStringLiteral("OH2TEST"));
        QCOMPARE(conf.radio.hamlib.model, 1001);
        QVERIFY(conf.radio.link == RadioConf::Link::Hamlib);
    }

    // A missing file is a normal start: the defaults apply and nothing is reported.
    void noFileNoProblems()
    {
        QTemporaryDir dir;
        const StationConf conf = loadStationConf(dir.filePath(QStringLiteral("kelvara.conf")));
        QCOMPARE(conf.problems, QStringList{});
        QCOMPARE(conf.radio.hamlib.squelchThresholdDb, -36);
    }
};

QTEST_MAIN(TestStationConf)
#include "tst_stationconf.moc"
