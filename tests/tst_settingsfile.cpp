// kelvara.ini: line splitting, what the loader takes from each line, the
// writer's layout, and the integer conversion of the skip seconds.
#include <QtTest>

#include "platform/convert.h"
#include "platform/failure.h"
#include "settings/settingsfile.h"

namespace {
const QByteArray kWorkedExample = "[COMPort]Com2\r\n[COMSpeed]9600\r\n[Beep]1\r\n[CATOn]0\r\n[SkipS]5\r\n"
                                  "[Reject]\r\n145.200.00 MHz\r\n433.500.00 MHz\r\n";
}

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("LF alone") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("CR alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("empty lines kept") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
        QTest::newRow("Ctrl+Z ends the file") << QByteArray("a\r\nb\x1A" "c\r\n") << QStringList{"a", "b"};
        QTest::newRow("Ctrl+Z first") << QByteArray("\x1A[COMPort]Com2\r\n") << QStringList{};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    }
    void splitLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(splitSettingsLines(bytes), lines);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("clamp");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<bool>("beep");
        QTest::addColumn<bool>("catOn");
        QTest::addColumn<int>("skipSeconds");
        QTest::addColumn<QString>("maskText");
        QTest::addColumn<QStringList>("skipList");
        QTest::addColumn<QString>("skipText");
        QTest::addColumn<QString>("error");

        const QStringList noList;
        QTest::newRow("worked example")
            << kWorkedExample << false << "Com2" << "9600" << true << false << 5 << "5"
            << QStringList{"145.200.00 MHz", "433.500.00 MHz"} << "145.200.00 MHz433.500.00 MHz" << "";
        QTest::newRow("worked example with LF ends")
            << QByteArray(kWorkedExample).replace("\r\n", "\n") << false << "Com2" << "9600" << true << false << 5
            << "5" << QStringList{"145.200.00 MHz", "433.500.00 MHz"} << "145.200.00 MHz433.500.00 MHz" << "";
        QTest::newRow("whole port name") << QByteArray("[COMPort]Com12\r\n") << false << "Com12" << "" << false
                                         << false << 1 << "1" << noList << "" << "";
        QTest::newRow("device path, blanks trimmed")
            << QByteArray("[COMPort] /dev/ttyUSB0 \r\n") << false << "/dev/ttyUSB0" << "" << false << false << 1
            << "1" << noList << "" << "";
        QTest::newRow("speed cut to five") << QByteArray("[COMSpeed]115200\r\n") << false << "" << "11520" << false
                                           << false << 1 << "1" << noList << "" << "";
        QTest::newRow("skip seconds 45") << QByteArray("[SkipS]45\r\n") << false << "" << "" << false << false << 45
                                         << "45" << noList << "" << "";
        QTest::newRow("skip seconds 123 gives 12") << QByteArray("[SkipS]123\r\n") << false << "" << "" << false
                                                   << false << 12 << "12" << noList << "" << "";
        QTest::newRow("skip seconds blank before digit")
            << QByteArray("[SkipS] 5\r\n") << false << "" << "" << false << false << 5 << "5" << noList << "" << "";
        QTest::newRow("skip seconds 75 before the dialog was shown")
            << QByteArray("[SkipS]75\r\n") << false << "" << "" << false << false << 75 << "75" << noList << ""
            << "";
        QTest::newRow("skip seconds 75 after the dialog was shown")
            << QByteArray("[SkipS]75\r\n") << true << "" << "" << false << false << 59 << "59" << noList << ""
            << "";
        QTest::newRow("skip seconds -5 after the dialog was shown")
            << QByteArray("[SkipS]-5\r\n") << true << "" << "" << false << false << 0 << "0" << noList << ""
            << "";
        QTest::newRow("skip seconds -5 before") << QByteArray("[SkipS]-5\r\n") << false << "" << "" << false << false
                                                << -5 << "-5" << noList << "" << "";
        QTest::newRow("blank after the digit fails")
            << QByteArray("[Beep]1\r\n[SkipS]5 \r\n[CATOn]1\r\n") << false << "" << "" << true << false << 1 << "1"
            << noList << "" << "'5 ' is not a valid integer value";
        QTest::newRow("nothing after the key fails")
            << QByteArray("[SkipS]\r\n") << false << "" << "" << false << false << 1 << "" << noList << ""
            << "'' is not a valid integer value";
        // A key counts wherever it stands; the value is still taken at the
        // key's usual place, counted from the start of the line.
        QTest::newRow("key anywhere in the line") << QByteArray("x[Beep]1\r\n") << false << "" << "" << true << false
                                                  << 1 << "1" << noList << "" << "";
        QTest::newRow("port key anywhere") << QByteArray("12345678 Com3 [COMPort]\r\n") << false
                                           << "Com3 [COMPort]" << "" << false << false << 1 << "1" << noList << ""
                                           << "";
        QTest::newRow("speed key anywhere") << QByteArray("----------9600 [COMSpeed]\r\n") << false << ""
                                            << "9600 " << false << false << 1 << "1" << noList << "" << "";
        QTest::newRow("CAT key anywhere") << QByteArray("note [CATOn]1\r\n") << false << "" << "" << false << true
                                          << 1 << "1" << noList << "" << "";
        QTest::newRow("CAT off key anywhere") << QByteArray("[CATOn]1\r\nnote [CATOn]0\r\n") << false << "" << ""
                                              << false << false << 1 << "1" << noList << "" << "";
        QTest::newRow("beep off key anywhere") << QByteArray("[Beep]1\r\nnote [Beep]0\r\n") << false << "" << ""
                                               << false << false << 1 << "1" << noList << "" << "";
        QTest::newRow("skip seconds key anywhere") << QByteArray("abcdefg42 [SkipS]\r\n") << false << "" << ""
                                                   << false << false << 42 << "42" << noList << "" << "";
        QTest::newRow("reject key anywhere")
            << QByteArray("skip these: [Reject]\r\n145.200.00 MHz\r\n") << false << "" << "" << false << false << 1
            << "1" << QStringList{"145.200.00 MHz"} << "145.200.00 MHz" << "";
        QTest::newRow("keys are case-sensitive") << QByteArray("[beep]1\r\n") << false << "" << "" << false << false
                                                 << 1 << "1" << noList << "" << "";
        QTest::newRow("both beep keys on one line check the box")
            << QByteArray("[Beep]1[Beep]0\r\n") << false << "" << "" << true << false << 1 << "1" << noList << ""
            << "";
        QTest::newRow("later key decides") << QByteArray("[COMPort]Com2\r\n[COMPort]Com3\r\n") << false << "Com3"
                                           << "" << false << false << 1 << "1" << noList << "" << "";
        QTest::newRow("keys after Reject are entries")
            << QByteArray("[Reject]\r\n[SkipS]10\r\n145.200.00 MHz\r\n") << false << "" << "" << false << false << 1
            << "1" << QStringList{"[SkipS]10", "145.200.00 MHz"} << "[SkipS]10145.200.00 MHz" << "";
        QTest::newRow("entries after an empty line are shown, not joined")
            << QByteArray("[Reject]\r\n145.200.00 MHz\r\n\r\n433.500.00 MHz\r\n") << false << "" << "" << false
            << false << 1 << "1" << QStringList{"145.200.00 MHz", "", "433.500.00 MHz"} << "145.200.00 MHz" << "";
        QTest::newRow("empty file keeps the controls") << QByteArray() << false << "" << "" << false << false << 1
                                                       << "" << noList << "" << "";
        QTest::newRow("Ctrl+Z mid file") << QByteArray("[Beep]1\r\n\x1A[CATOn]1\r\n") << false << "" << "" << true
                                         << false << 1 << "1" << noList << "" << "";
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, clamp);
        const SettingsLoad load = loadSettings(splitSettingsLines(file), SettingsValues{}, QString(), clamp);
        QTEST(load.values.port, "port");
        QTEST(load.values.speed, "speed");
        QTEST(load.values.beep, "beep");
        QTEST(load.values.catOn, "catOn");
        QTEST(load.values.skipSeconds, "skipSeconds");
        QTEST(load.values.skipSecondsText, "maskText");
        QTEST(load.values.skipList, "skipList");
        QTEST(load.skipText, "skipText");
        QTEST(load.conversionError.value_or(QString()), "error");
    }

    void failedLoadKeepsEarlierSkipText()
    {
        // Stopping at a bad skip seconds line keeps what was rebuilt before it.
        const SettingsLoad load = loadSettings(splitSettingsLines("[SkipS]x\r\n"), SettingsValues{},
                                               QStringLiteral("old"), false);
        QVERIFY(load.conversionError);
        QCOMPARE(load.skipText, QStringLiteral("old"));
        QVERIFY(load.values.skipList.isEmpty());
    }

    void writerLayout()
    {
        SettingsValues v;
        v.port = QStringLiteral("Com10");
        v.speed = QStringLiteral("19200");
        v.beep = true;
        v.catOn = false;
        v.skipSeconds = 7;
        v.skipList = {QStringLiteral("145.200.00 MHz"), QString(), QStringLiteral("433.500.00 MHz")};
        QCOMPARE(settingsFileContent(v), QByteArray("[COMPort]Com10\r\n[COMSpeed]19200\r\n[Beep]1\r\n[CATOn]0\r\n"
                                                    "[SkipS]7\r\n[Reject]\r\n145.200.00 MHz\r\n"));
    }

    void writeThenReadGivesTheSameValues()
    {
        const SettingsLoad first = loadSettings(splitSettingsLines(kWorkedExample), SettingsValues{}, {}, true);
        QCOMPARE(settingsFileContent(first.values), kWorkedExample);
        const SettingsLoad again =
            loadSettings(splitSettingsLines(settingsFileContent(first.values)), SettingsValues{}, {}, true);
        QCOMPARE(again.values, first.values);
    }

    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("ok");
        QTest::newRow("7") << "7" << 7 << true;
        QTest::newRow("leading blanks") << "  5" << 5 << true;
        QTest::newRow("minus") << "-5" << -5 << true;
        QTest::newRow("plus") << "+9" << 9 << true;
        QTest::newRow("dollar hex") << "$F" << 15 << true;
        QTest::newRow("x hex") << "x1" << 1 << true;
        QTest::newRow("0x hex") << "0x1A" << 26 << true;
        QTest::newRow("trailing blank") << "5 " << 0 << false;
        QTest::newRow("empty") << "" << 0 << false;
        QTest::newRow("sign alone") << "-" << 0 << false;
        QTest::newRow("letters") << "t]" << 0 << false;
        QTest::newRow("hex letters without prefix") << "1A" << 0 << false;
        QTest::newRow("too large") << "99999999999" << 0 << false;
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, ok);
        try {
            QCOMPARE(StrToInt(text), value);
            QVERIFY(ok);
        } catch (const EConvertError &e) {
            QVERIFY(!ok);
            QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
};

QTEST_APPLESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
