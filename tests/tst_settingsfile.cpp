// kelvara.ini: line splitting, what the loader takes from each line, the
// writer's layout, and the integer conversion of the skip seconds.
#include <QtTest>

#include "machine/freqtext.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/failure.h"
#include "settings/settingschange.h"
#include "settings/settingsfile.h"

namespace {
// Holds each key once in the order and with the CR LF ends that settingsFileContent() writes,
// because writeThenReadGivesTheSameValues() compares the written bytes with this constant exactly.
// Its values also pass through the loader uncut: the speed has four characters and the skip
// seconds lie within 0 to 59.
const QByteArray kWorkedExample = "[COMPort]Com2\r\n[COMSpeed]9600\r\n[Beep]1\r\n[CATOn]0\r\n[SkipS]5\r\n"
                                  "[Reject]\r\n145.200.00 MHz\r\n433.500.00 MHz\r\n";
}

// Qt Test finds the private slots through the meta-object and runs each test once per row of the
// slot with the same name plus _data. A column is fetched by its name and exact type, so a renamed
// or retyped column must be changed in both slots of a pair.
class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    // A line end closes the line before it and does not open another, so a, CR LF, b, CR LF gives
    // two lines and no empty third one.
    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("LF alone") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("CR alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("empty lines kept") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
        // The literal is split because a hex escape takes in all hex digits that follow, and c is
        // one. The b before Ctrl+Z still counts as a line although no line end closes it.
        QTest::newRow("Ctrl+Z ends the file") << QByteArray("a\r\nb\x1A" "c\r\n") << QStringList{"a", "b"};
        QTest::newRow("Ctrl+Z first") << QByteArray("\x1A[COMPort]Com2\r\n") << QStringList{};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        // Only CR followed by LF is a single end. Here LF closes "a", CR closes an empty line, and
        // "b" is what remains.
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
        // Passed as the last argument of loadSettings(). With true the skip seconds are brought
        // into 0 to 59 (75 becomes 59, -5 becomes 0); with false they stay as read.
        QTest::addColumn<bool>("clamp");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<bool>("beep");
        QTest::addColumn<bool>("catOn");
        QTest::addColumn<int>("skipSeconds");
        // The skip seconds as text, kept apart from the number. The rows expect "1" as soon as one
        // line has loaded, even if it names another key, and an empty text when the file has no
        // line or its first line fails.
        QTest::addColumn<QString>("maskText");
        QTest::addColumn<QStringList>("skipList");
        // The entries joined without a separator, up to the first empty one. This is the text that
        // isSkipped() searches, while skipList keeps the lines themselves.
        QTest::addColumn<QString>("skipText");
        QTest::addColumn<QString>("error");

        // A named QStringList gives the column its exact type. Bare string literals do for the
        // QString columns, since Qt Test turns a streamed const char * into a QString.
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
        // The speed is at most five characters from place 10, the length of its key, so 115200
        // loses its last digit and becomes 11520.
        QTest::newRow("speed cut to five") << QByteArray("[COMSpeed]115200\r\n") << false << "" << "11520" << false
                                           << false << 1 << "1" << noList << "" << "";
        QTest::newRow("skip seconds 45") << QByteArray("[SkipS]45\r\n") << false << "" << "" << false << false << 45
                                         << "45" << noList << "" << "";
        // Two characters are taken from place 7, right after the key: "123" gives "12". The same
        // cut gives " 5" in the next row, which converts because leading blanks are allowed.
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
        // The two characters "5 " do not convert, and loading stops there. Beep from the line
        // before stays on, CATOn on the line after is not reached, and the number keeps its
        // starting value 1.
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
        // "12345678 " is nine characters, as long as the port key, so the port starts at "Com3"
        // and runs to the end of the line, taking the key in with it.
        QTest::newRow("port key anywhere") << QByteArray("12345678 Com3 [COMPort]\r\n") << false
                                           << "Com3 [COMPort]" << "" << false << false << 1 << "1" << noList << ""
                                           << "";
        // Ten dashes fill the key's width, and the next five characters are "9600 ". The blank
        // stays: the speed is not trimmed as the port is.
        QTest::newRow("speed key anywhere") << QByteArray("----------9600 [COMSpeed]\r\n") << false << ""
                                            << "9600 " << false << false << 1 << "1" << noList << "" << "";
        QTest::newRow("CAT key anywhere") << QByteArray("note [CATOn]1\r\n") << false << "" << "" << false << true
                                          << 1 << "1" << noList << "" << "";
        // The first line switches CAT on so that the second has something to undo. Off is also the
        // starting value, so a lone off key would pass even if it were ignored. The beep row below
        // is built the same way.
        QTest::newRow("CAT off key anywhere") << QByteArray("[CATOn]1\r\nnote [CATOn]0\r\n") << false << "" << ""
                                              << false << false << 1 << "1" << noList << "" << "";
        QTest::newRow("beep off key anywhere") << QByteArray("[Beep]1\r\nnote [Beep]0\r\n") << false << "" << ""
                                               << false << false << 1 << "1" << noList << "" << "";
        // Seven letters take the place of the key, so the two characters at place 7 are "42".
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
        // Once the Reject line has been seen, a line that looks like a key is an ordinary entry:
        // the skip seconds stay 1 and "[SkipS]10" goes into the list and the joined text.
        QTest::newRow("keys after Reject are entries")
            << QByteArray("[Reject]\r\n[SkipS]10\r\n145.200.00 MHz\r\n") << false << "" << "" << false << false << 1
            << "1" << QStringList{"[SkipS]10", "145.200.00 MHz"} << "[SkipS]10145.200.00 MHz" << "";
        // The list keeps all three lines, the empty one included, but the joined text stops at the
        // empty one. The second frequency is therefore listed without taking part in the skip
        // test.
        QTest::newRow("entries after an empty line are shown, not joined")
            << QByteArray("[Reject]\r\n145.200.00 MHz\r\n\r\n433.500.00 MHz\r\n") << false << "" << "" << false
            << false << 1 << "1" << QStringList{"145.200.00 MHz", "", "433.500.00 MHz"} << "145.200.00 MHz" << "";
        // With no line to read, the values are those of a default SettingsValues: skip seconds 1
        // as a number, with an empty text beside it.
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
        // A load without an error holds no message, and value_or() turns that into the empty text
        // that the rows use for success.
        QTEST(load.conversionError.value_or(QString()), "error");
    }

    // The old skip text goes in as the third argument. No Reject line is reached, so it has to
    // come out as it went in, while the list stays as empty as in the starting values.
    void failedLoadKeepsEarlierSkipText()
    {
        // Stopping at a bad skip seconds line keeps what was rebuilt before it.
        const SettingsLoad load = loadSettings(splitSettingsLines("[SkipS]x\r\n"), SettingsValues{},
                                               QStringLiteral("old"), false);
        QVERIFY(load.conversionError);
        QCOMPARE(load.skipText, QStringLiteral("old"));
        QVERIFY(load.values.skipList.isEmpty());
    }

    // What a reload says it changed: each value against the one in use,
    // read from two files as kelvara.ini holds them.
    void changeInWords_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("words");
        const QByteArray base("[COMPort]/dev/ttyUSB0\r\n[COMSpeed]57600\r\n[Beep]0\r\n[CATOn]1\r\n[SkipS]1\r\n"
                              "[Reject]\r\n145.200.00 MHz\r\n");
        // Works on a copy, since QByteArray::replace() changes the array it is called on. It
        // replaces each occurrence, so the text to find must stand only once in base or a row
        // would change more than it says.
        const auto with = [&base](const char *from, const char *to) {
            return QByteArray(base).replace(from, to);
        };
        QTest::newRow("the same file") << base << base << QStringList{};
        QTest::newRow("line ends only") << base << QByteArray(base).replace("\r\n", "\n") << QStringList{};
        QTest::newRow("a new port") << base << with("ttyUSB0", "ttyACM1")
                                    << QStringList{"port /dev/ttyACM1 (was /dev/ttyUSB0)"};
        // The text to find runs across the line end, so one replacement changes both values. The
        // words come in a fixed order, port before speed.
        QTest::newRow("port and speed") << base << with("ttyUSB0\r\n[COMSpeed]57600", "ttyS1\r\n[COMSpeed]9600")
                                        << QStringList{"port /dev/ttyS1 (was /dev/ttyUSB0)", "speed 9600 (was 57600)"};
        QTest::newRow("CAT off") << base << with("[CATOn]1", "[CATOn]0") << QStringList{"CAT off (was on)"};
        QTest::newRow("CAT on") << with("[CATOn]1", "[CATOn]0") << base << QStringList{"CAT on (was off)"};
        QTest::newRow("skip seconds") << base << with("[SkipS]1", "[SkipS]12") << QStringList{"skip seconds 12 (was 1)"};
        QTest::newRow("a skip list entry more") << base << base + "433.500.00 MHz\r\n"
                                                << QStringList{"skip list 2 entries (was 1 entry)"};
        QTest::newRow("the skip list emptied") << base << with("145.200.00 MHz\r\n", "")
                                               << QStringList{"skip list empty (was 1 entry)"};
        // The count stays at one entry, so a was/now pair would read the same on both sides. The
        // wording says "changed" instead.
        QTest::newRow("an entry replaced") << base << with("145.200", "145.225")
                                           << QStringList{"skip list changed (1 entry)"};
        // Beep differs between the two files, yet no words are expected, and any() has to be false
        // as well.
        QTest::newRow("the beep is not the station's") << base << with("[Beep]0", "[Beep]1") << QStringList{};
    }
    void changeInWords()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const SettingsLoad was = loadSettings(splitSettingsLines(before), SettingsValues{}, QString(), false);
        // Starts from the values and skip text of the first load, as a reload does. The load must
        // begin the skip list afresh: if it added to the old one, "the same file" would end with
        // two entries and report a change.
        const SettingsLoad now = loadSettings(splitSettingsLines(after), was.values, was.skipText, false);
        const SettingsChange change = settingsChange(was.values, was.skipText, now.values, now.skipText);
        QTEST(change.words, "words");
        QFETCH(QStringList, words);
        // Ties any() to the words, so a caller may test either one to learn whether something
        // changed.
        QCOMPARE(change.any(), !words.isEmpty());
    }

    // The skip seconds text is left unset here, yet 7 is written, so the writer goes by the
    // number.
    void writerLayout()
    {
        SettingsValues v;
        v.port = QStringLiteral("Com10");
        v.speed = QStringLiteral("19200");
        v.beep = true;
        v.catOn = false;
        v.skipSeconds = 7;
        // The writer ends the list at the first empty entry, so 433.500.00 MHz is missing from the
        // expected bytes. This is the same stop that the loader makes when it joins the skip text.
        v.skipList = {QStringLiteral("145.200.00 MHz"), QString(), QStringLiteral("433.500.00 MHz")};
        QCOMPARE(settingsFileContent(v), QByteArray("[COMPort]Com10\r\n[COMSpeed]19200\r\n[Beep]1\r\n[CATOn]0\r\n"
                                                    "[SkipS]7\r\n[Reject]\r\n145.200.00 MHz\r\n"));
    }

    // Checks both directions: the values read must write back to the same bytes, and those bytes
    // must load to the same values.
    void writeThenReadGivesTheSameValues()
    {
        const SettingsLoad first = loadSettings(splitSettingsLines(kWorkedExample), SettingsValues{}, {}, true);
        QCOMPARE(settingsFileContent(first.values), kWorkedExample);
        const SettingsLoad again =
            loadSettings(splitSettingsLines(settingsFileContent(first.values)), SettingsValues{}, {}, true);
        QCOMPARE(again.values, first.values);
    }

    // Bytes that are not valid UTF-8 must survive the way into a QString and back. A decoder that
    // puts a replacement character in their place would change the user's file on the next save.
    void fileBytesComeBackUnchanged_data()
    {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QByteArray>("entries");
        QTest::newRow("Latin-1 skip-list line") << QByteArray("Com2") << QByteArray("Radio \xC4\xE4nekoski 145.200.00 MHz");
        QTest::newRow("Latin-1 no-break space") << QByteArray("Com2") << QByteArray("145.200.00\xA0MHz");
        QTest::newRow("UTF-8 no-break space") << QByteArray("Com2") << QByteArray("145.200.00\xC2\xA0MHz");
        QTest::newRow("UTF-8 text") << QByteArray("Com2") << QByteArray("Pyh\xC3\xA4j\xC3\xA4rvi \xE2\x82\xAC \xF0\x9F\x93\xBB");
        QTest::newRow("port with a Latin-1 byte") << QByteArray("/dev/serial/r\xE4") << QByteArray("x");
        // QString::trimmed() counts U+00A0 as white space, so trimming the port that way would
        // drop this character. Only blanks such as those in the device path row of load_data() may
        // go.
        QTest::newRow("port ending in a no-break space") << QByteArray("Com2\xC2\xA0") << QByteArray("x");
        QTest::newRow("port ending in a Latin-1 no-break space") << QByteArray("/dev/ttyS0\xA0") << QByteArray("x");
        // Each piece between line ends is an entry of its own: sequences that break off early,
        // bytes that cannot start one, and a lead byte followed by a blank. None is empty, because
        // the writer would stop there.
        QTest::newRow("cut sequences and stray bytes")
            << QByteArray("Com2") << QByteArray("\xC3\r\n\xE2\x82\r\n\xF0\x9F\x98\r\n\x80\xBF\xFE\xFF\r\n\xC3 1");
        // These have the shape of UTF-8 sequences but are not valid: forms longer than needed,
        // surrogates, and a value above U+10FFFF. Decoded leniently, they could come back as other
        // bytes.
        QTest::newRow("overlong forms and encoded surrogates")
            << QByteArray("Com2") << QByteArray("\xC0\xAF\r\n\xE0\x80\xAF\r\n\xED\xA0\x80\r\n\xED\xB2\x80\r\n\xF4\x90\x80\x80");
        QTest::newRow("four-byte sequence then a stray byte")
            << QByteArray("Com2") << QByteArray("\xF0\x90\x82\x80\x80\r\n\xF0\x9F\x98\x80\xDC");
    }
    void fileBytesComeBackUnchanged()
    {
        QFETCH(QByteArray, port);
        QFETCH(QByteArray, entries);
        // Uses the writer's own key order and line ends, so the comparison below can take in the
        // whole file and a difference can come only from the port or the entries.
        const QByteArray file = "[COMPort]" + port + "\r\n[COMSpeed]9600\r\n[Beep]1\r\n[CATOn]0\r\n[SkipS]5\r\n[Reject]\r\n"
                                + entries + "\r\n";
        const SettingsLoad load = loadSettings(splitSettingsLines(file), SettingsValues{}, {}, true);
        QCOMPARE(settingsFileContent(load.values), file);
        QCOMPARE(toCodePage(load.values.port), port);
    }

    void textFromBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("Com2") << QStringLiteral("Com2");
        QTest::newRow("UTF-8 no-break space") << QByteArray("a\xC2\xA0" "b") << QString::fromUtf16(u"a\u00A0b");
        QTest::newRow("UTF-8 letters") << QByteArray("\xC3\xA4\xE2\x82\xAC") << QString::fromUtf16(u"\u00E4\u20AC");
        // One code point outside the BMP takes two UTF-16 units in a QString, and both must be
        // joined again to give back the same four bytes.
        QTest::newRow("UTF-8 beyond the BMP") << QByteArray("\xF0\x9F\x93\xBB") << QString::fromUtf16(u"\U0001F4FB");
    }
    void textFromBytes()
    {
        // Where the bytes are UTF-8 the text is what they say.
        QFETCH(QByteArray, bytes);
        QTEST(fromCodePage(bytes), "text");
        QCOMPARE(toCodePage(fromCodePage(bytes)), bytes);
    }

    void skipTestComparesBytes_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("Latin-1 words around the frequency") << QByteArray("\xC4\xE4ni 145.200.00 MHz \xE4") << true;
        // 0xE4 announces a three-byte sequence, but the digit after it is no continuation byte. A
        // decoder that swallowed the digit as part of a broken sequence would lose the "1" and
        // miss the match.
        QTest::newRow("a UTF-8 lead byte right before it") << QByteArray("\xE4" "145.200.00 MHz") << true;
        QTest::newRow("a four-byte lead right before it") << QByteArray("\xF0" "145.200.00 MHz") << true;
        QTest::newRow("Latin-1 no-break space for the blank") << QByteArray("145.200.00\xA0MHz") << false;
        QTest::newRow("UTF-8 no-break space for the blank") << QByteArray("145.200.00\xC2\xA0MHz") << false;
        QTest::newRow("a Latin-1 byte inside it") << QByteArray("145.2\xA0" "00.00 MHz") << false;
        QTest::newRow("lower-case letters") << QByteArray("145.200.00 mhz") << false;
        // The entries are joined with nothing between them: "x145.200" and ".00 MHz" give
        // "x145.200.00 MHz", which contains the frequency, although neither entry does on its own.
        QTest::newRow("across two entries") << QByteArray("x145.200\r\n.00 MHz") << true;
    }
    void skipTestComparesBytes()
    {
        QFETCH(QByteArray, entries);
        const SettingsLoad load =
            loadSettings(splitSettingsLines("[Reject]\r\n" + entries + "\r\n"), SettingsValues{}, {}, true);
        // The frequency is looked for anywhere in the joined text, not compared with whole
        // entries, which is why words around it do no harm.
        QTEST(isSkipped(QStringLiteral("145.200.00 MHz"), load.skipText), "skipped");
    }

    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        // False means that StrToInt() must throw. The 0 in the value column of those rows is only
        // a filler.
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
        // Hex digits need a prefix: "$F", "x1" and "0x1A" convert, while "1A" fails as a whole
        // instead of giving the 1 it starts with.
        QTest::newRow("hex letters without prefix") << "1A" << 0 << false;
        // Above 2147483647, the largest 32-bit int, so it must fail and not wrap round to some
        // other number.
        QTest::newRow("too large") << "99999999999" << 0 << false;
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, ok);
        try {
            QCOMPARE(StrToInt(text), value);
            // Reached only if nothing was thrown. It is needed for the failing rows: a StrToInt()
            // that returned 0 there would match the filler value and pass the comparison above.
            QVERIFY(ok);
        } catch (const EConvertError &e) {
            QVERIFY(!ok);
            // The message quotes the text as given, blanks included, so "5 " shows its trailing
            // blank. loadSettings() hands on the same wording as its conversion error, as the
            // failing rows of load_data() expect.
            QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
};

// Runs the tests without creating an application object, so code called from here must not depend
// on one or on an event loop.
QTEST_APPLESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
