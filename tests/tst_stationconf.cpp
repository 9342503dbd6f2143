// kelvara.conf's [radio], [journal] and [kelvarad] values read from a real
// file: a value that cannot be used gives way to what the line about it
// says, and each such value is named once, with the file, the key, the
// value and what is used instead.
#include <QtTest>

#include "settings/stationconf.h"
#include "support/journalfiles.h" // put

namespace {

struct Used {
    bool hamlib = false;
    int model = 2;
    int speed = 0;
    int writeDelay = -1; // -1: Hamlib's default
    int postWriteDelay = -1;
    int squelch = -36;
    bool journal = true;
    bool tone = false;
};

} // namespace

Q_DECLARE_METATYPE(Used)

class TestStationConf : public QObject {
    Q_OBJECT
private slots:
    void badValuesAreReported_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Used>("used");
        QTest::addColumn<QStringList>("problems"); // each after "PATH: "
        QTest::newRow("all good") << QByteArray("[journal]\nenabled=false\n[radio]\nlink=hamlib\nmodel=1001\n"
                                                "device=/dev/ttyUSB0\nspeed=9600\nwrite_delay=0\npost_write_delay=10\n"
                                                "squelch_db=-30\n[kelvarad]\ntone=true\n")
                                  << Used{true, 1001, 9600, 0, 10, -30, false, true} << QStringList{};
        QTest::newRow("Hamlib's defaults as written") << QByteArray("[radio]\nlink=Native\nspeed=0\n")
                                                      << Used{} << QStringList{};
        QTest::newRow("empty values are absent")
            << QByteArray("[journal]\nenabled=\n[radio]\nlink=\nmodel=\nspeed=\nwrite_delay=\nsquelch_db=\n")
            << Used{} << QStringList{};
        QTest::newRow("squelch at its bounds, S1") << QByteArray("[radio]\nsquelch_db=-48\n")
                                                   << Used{.squelch = -48} << QStringList{};
        QTest::newRow("squelch at its bounds, S9+60") << QByteArray("[radio]\nsquelch_db=60\n")
                                                      << Used{.squelch = 60} << QStringList{};
        QTest::newRow("model not a number")
            << QByteArray("[radio]\nlink=hamlib\nmodel=abc\n") << Used{.hamlib = true}
            << QStringList{"[radio] model=abc is not a number; 2 is used"};
        QTest::newRow("link misspelt") << QByteArray("[radio]\nlink=hamlbi\nmodel=1001\n") << Used{.model = 1001}
                                       << QStringList{"[radio] link=hamlbi is neither native nor hamlib; native is used"};
        QTest::newRow("squelch far below the meter")
            << QByteArray("[radio]\nsquelch_db=-360\n") << Used{.squelch = -48}
            << QStringList{"[radio] squelch_db=-360 is outside -48 to 60 (dB relative to S9); -48 is used"};
        QTest::newRow("squelch at S0, the meter's floor")
            << QByteArray("[radio]\nsquelch_db=-54\n") << Used{.squelch = -48}
            << QStringList{"[radio] squelch_db=-54 is outside -48 to 60 (dB relative to S9); -48 is used"};
        QTest::newRow("squelch above the meter")
            << QByteArray("[radio]\nsquelch_db=61\n") << Used{.squelch = 60}
            << QStringList{"[radio] squelch_db=61 is outside -48 to 60 (dB relative to S9); 60 is used"};
        QTest::newRow("squelch not a number")
            << QByteArray("[radio]\nsquelch_db=S3\n") << Used{}
            << QStringList{"[radio] squelch_db=S3 is not a number; -36 is used"};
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
        QTest::newRow("negative delays")
            << QByteArray("[radio]\nwrite_delay=-5\npost_write_delay=-1\n") << Used{}
            << QStringList{"[radio] write_delay=-5 is below 0; Hamlib's default for the rig is used",
                           "[radio] post_write_delay=-1 is below 0; Hamlib's default for the rig is used"};
        QTest::newRow("delay not a number")
            << QByteArray("[radio]\nwrite_delay=0\npost_write_delay=50ms\n") << Used{.writeDelay = 0}
            << QStringList{"[radio] post_write_delay=50ms is not a number; Hamlib's default for the rig is used"};
        QTest::newRow("journal flag misspelt")
            << QByteArray("[journal]\nenabled=flase\n") << Used{}
            << QStringList{"[journal] enabled=flase is neither true nor false; true is used"};
        QTest::newRow("tone misspelt") << QByteArray("[kelvarad]\ntone=ture\n") << Used{}
                                       << QStringList{"[kelvarad] tone=ture is neither true nor false; false is used"};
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
        QCOMPARE(h.writeDelayMs.value_or(-1), used.writeDelay);
        QCOMPARE(h.postWriteDelayMs.value_or(-1), used.postWriteDelay);
        QCOMPARE(h.squelchThresholdDb, used.squelch);
        QCOMPARE(conf.journal.enabled, used.journal);
        QCOMPARE(conf.service.tone, used.tone);
    }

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
