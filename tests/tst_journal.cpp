// The journal on real SQLite files: every field as given, the file's
// settings and schema, order across batches, a disabled journal, the last
// rows written at the end; kelvara.conf and the frequency in hertz.
#include <QtTest>

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "journal/historycsv.h"
#include "journal/historyquery.h"
#include "machine/frequency.h"
#include "machine/freqtext.h"
#include "windows/heardlist.h"
#include "journal/journal.h"
#include "journal/journalsource.h"
#include "journal/schema.h"
#include "journal/stationlive.h"
#include "settings/stationconf.h"
#include "support/journalfiles.h"

using namespace std::chrono_literals;

// Each case gets its own temporary folder from init(), and a slot ending in _data supplies the
// rows for the slot of the same name. Most cases follow one path: fill in rows, hand them to a
// Journal, wait in flush() or let the destructor finish, then open the same file with
// JournalReader or HistoryQuery and compare what is stored. The Journal usually lives in an inner
// block so that its connection is closed before the file is examined. Signals are counted only
// after the event loop has had a chance to deliver them.
class TestJournal : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row, so no row sees a
    // kelvara.db or kelvara.conf left by the one before it.
    void init()
    {
        // The new folder is made before the old one is deleted with its contents, so readers and
        // journals of the previous case must be gone by now; they are all locals of their test
        // functions.
        m_dir.reset(new QTemporaryDir);
        // Reachable by the unprivileged user of the permission cases.
        QVERIFY(setMode(m_dir->path(), 0777));
    }

    // A text that is refused carries 0 in the hz column only to fill the row; the test does not
    // compare it.
    void frequencyInHertz_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("hz");
        QTest::newRow("2 m") << "145.200.00 MHz" << true << qint64(145'200'000);
        // The last group counts tens of hertz: 439 MHz + 125 kHz + 50 x 10 Hz = 439'125'500 Hz.
        // Reading it as plain hertz would give 439'125'050.
        QTest::newRow("last two digits are tens of hertz") << "439.125.50 MHz" << true << qint64(439'125'500);
        QTest::newRow("20 m with a leading zero") << "014.250.00 MHz" << true << qint64(14'250'000);
        QTest::newRow("every digit") << "123.456.78 MHz" << true << qint64(123'456'780);
        // Zero is a valid result here and differs from having no value, so a caller must test the
        // optional and not the number.
        QTest::newRow("zero") << "000.000.00 MHz" << true << qint64(0);
        QTest::newRow("four digits of megahertz") << "1296.200.00 MHz" << true << qint64(1'296'200'000);
        // Hexadecimal letters can stand in the digit places of a garbled reply. The shape with its
        // two points is right, so only the check of each character refuses it.
        QTest::newRow("hexadecimal letters") << "1AB.CDE.F0 MHz" << false << qint64(0);
        QTest::newRow("one letter at the end") << "145.200.0A MHz" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("no unit") << "145.200.00" << false << qint64(0);
        // The whole text has to match: anything after the unit, even one blank, is refused, not
        // trimmed.
        QTest::newRow("blank after the unit") << "145.200.00 MHz " << false << qint64(0);
        QTest::newRow("one point") << "145200.00 MHz" << false << qint64(0);
        QTest::newRow("points in the wrong places") << "145.20.000 MHz" << false << qint64(0);
        // A sign or a blank in the first digit place keeps the length right, and many number
        // parsers accept both, so these two rows need an explicit refusal.
        QTest::newRow("sign") << "+45.200.00 MHz" << false << qint64(0);
        QTest::newRow("blank for a digit") << " 45.200.00 MHz" << false << qint64(0);
        // U+0661 is a decimal digit in Unicode and QChar::isDigit() accepts it, so only a
        // comparison with '0' to '9' refuses this text. The literal is split so that the escape
        // visibly ends before the 4.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0661" "45.200.00 MHz") << false << qint64(0);
    }
    void frequencyInHertz()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<qint64> hz = frequencyHz(text);
        QCOMPARE(hz.has_value(), valid);
        // The value is read only when there should be one; dereferencing an empty optional is
        // undefined behaviour.
        if (valid)
            QTEST(*hz, "hz");
    }

    void longerFrequencyTexts_data()
    {
        // Texts a rig gives from 1 GHz up grow in their megahertz digits; a
        // garbled reply gives hexadecimal letters and no frequency.
        QTest::addColumn<QString>("text");
        // Unlike in frequencyInHertz, 0 means "no frequency" in this table, so a real 0 Hz cannot
        // be tested here.
        QTest::addColumn<qint64>("hz"); // 0: none
        // What Heard freqs takes out of the log line: the text without its unit. The garbled text
        // is taken too, although it gives no hertz.
        QTest::addColumn<QString>("heard");
        QTest::newRow("999.999.99") << "999.999.99 MHz" << qint64(999'999'990) << "999.999.99";
        QTest::newRow("1296.500.00") << "1296.500.00 MHz" << qint64(1'296'500'000) << "1296.500.00";
        QTest::newRow("10368.100.00") << "10368.100.00 MHz" << qint64(10'368'100'000) << "10368.100.00";
        QTest::newRow("hexadecimal") << "1AB.CDE.F0 MHz" << qint64(0) << "1AB.CDE.F0";
    }
    void longerFrequencyTexts()
    {
        // One period on each frequency, through the journal, History's query
        // and its CSV; the skip list and Heard freqs read the same text.
        QFETCH(QString, text);
        QFETCH(qint64, hz);
        QFETCH(QString, heard);
        // The columns behind the frequency move right as the text grows: "10368.100.00 MHz" is two
        // characters longer than "999.999.99 MHz". Taking a fixed width from the line would cut
        // the longer texts.
        const QString line = "3.1.2026  9:41:07 - 9:41:19   " + text + "   signal: 12  dur:  0:00:12 12";
        QCOMPARE(heardExtract(line), heard);
        // The skip list is a single string with its entries end to end. The text is placed second,
        // behind another frequency, so it must be found anywhere in the list and not only at its
        // start.
        QVERIFY(isSkipped(text, "433.500.00 MHz" + text));
        QVERIFY(!isSkipped(text, QStringLiteral("145.200.00 MHz")));

        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        PeriodRecord record;
        // 07:41:07 UTC is the 9:41:07 of the log line in a zone two hours ahead; the end is 12 000
        // ms later, matching the 0:00:12 there.
        record.startUtc = QDateTime(QDate(2026, 1, 3), QTime(7, 41, 7), Qt::UTC);
        record.endUtc = record.startUtc.addMSecs(12000);
        record.durationMs = 12000;
        record.frequencyText = text;
        // For the hexadecimal text this stays an empty optional, which must reach the file as NULL
        // and not as 0.
        record.frequencyHz = frequencyHz(text);
        record.statusByte = 12;
        record.level = 12;
        record.logLine = line;
        {
            // The block ends the journal before the reader opens the file; flush() inside it has
            // already shown that the row was written in time.
            Journal journal(confFor(file), m_dir->path());
            journal.record(periodRow(record));
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        JournalReader reader(file);
        const QList<QSqlRecord> rows = reader.records(QStringLiteral("periods"));
        QCOMPARE(rows.size(), 1);
        // NULL exactly when no frequency could be read, while frequency_text below keeps what the
        // rig sent in both cases.
        QCOMPARE(rows[0].value("frequency_hz").isNull(), hz == 0);
        if (hz)
            QCOMPARE(rows[0].value("frequency_hz").toLongLong(), hz);
        QCOMPARE(rows[0].value("frequency_text").toString(), text);

        history::HistoryQuery query(reader.db());
        // History groups periods by frequency. The period without one must still form a group of
        // its own, so the table has one line for each of the texts.
        const auto table = query.frequencies({});
        QVERIFY2(table && table->size() == 1, qPrintable(query.lastError()));
        QCOMPARE(history::frequencyLabel(table->at(0).key), hz ? text : QStringLiteral("no frequency"));
        // The key comes straight from the table, so the lookup must also find the group whose
        // frequency is NULL. In SQL a plain "= NULL" matches no row.
        const auto periods = query.periods({}, table->at(0).key);
        QVERIFY(periods && periods->size() == 1);
        // UTC as the local zone keeps the CSV independent of the zone of the machine that runs the
        // test.
        history::LocalIso local(QTimeZone::utc());
        const QByteArray csv = history::periodCsvLine(periods->at(0), local);
        // The commas on both sides make the text fill a whole cell, so a shortened or extended
        // text does not pass.
        QVERIFY2(csv.contains("," + text.toLatin1() + ","), csv.constData());
        // 1296.500.00 MHz must appear as ",1296500000,"; for a text with no hertz an empty cell is
        // looked for.
        QVERIFY2(csv.contains(hz ? "," + QByteArray::number(hz) + "," : QByteArray(",,")), csv.constData());
    }

    void stationConf_data()
    {
        // QByteArray() is null and means that no file is written, whereas QByteArray("") is empty
        // but not null and gives a file of zero bytes. The test tells them apart with isNull(), so
        // isEmpty() would merge the first two rows.
        QTest::addColumn<QByteArray>("content"); // null: no kelvara.conf
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("file");    // relative to the folder of kelvara.conf, or absolute
        QTest::addColumn<QString>("station"); // empty: the host name
        QTest::newRow("no kelvara.conf") << QByteArray() << true << "kelvara.db" << "";
        QTest::newRow("empty file") << QByteArray("") << true << "kelvara.db" << "";
        QTest::newRow("all three") << QByteArray("[journal]\nenabled=false\nfile=logs/night.db\nstation=OH2XYZ\n")
                                   << false << "logs/night.db" << "OH2XYZ";
        // An absolute path is taken as it stands; the folder of kelvara.conf is not put in front
        // of it.
        QTest::newRow("absolute file") << QByteArray("[journal]\nfile=/var/tmp/k.db\n") << true << "/var/tmp/k.db"
                                       << "";
        // The next rows fix the words that switch the journal off, in any of the letter cases
        // shown. Everything else tried here, such as yes or a misspelt false, leaves it on, so a
        // slip in the file does not silently stop the recording.
        QTest::newRow("0 is off") << QByteArray("[journal]\nenabled=0\n") << false << "kelvara.db" << "";
        QTest::newRow("no is off") << QByteArray("[journal]\nenabled=no\n") << false << "kelvara.db" << "";
        QTest::newRow("Off is off") << QByteArray("[journal]\nenabled=Off\n") << false << "kelvara.db" << "";
        QTest::newRow("FALSE is off") << QByteArray("[journal]\nenabled=FALSE\n") << false << "kelvara.db" << "";
        QTest::newRow("yes is on") << QByteArray("[journal]\nenabled=yes\n") << true << "kelvara.db" << "";
        QTest::newRow("a typo leaves it on") << QByteArray("[journal]\nenabled=flase\n") << true << "kelvara.db" << "";
        // The same keys under another section must not count: only [journal] is read for these
        // three settings.
        QTest::newRow("other sections ignored")
            << QByteArray("[radio]\nenabled=false\nfile=x.db\nstation=X\n") << true << "kelvara.db" << "";
        // QSettings reads an unquoted value with commas from an INI file as a list of strings. The
        // station name has to come back as one text, comma and blank included.
        QTest::newRow("station with a comma") << QByteArray("[journal]\nstation=Roof, north mast\n") << true
                                              << "kelvara.db" << "Roof, north mast";
        // Inside the quotes the semicolon does not begin a comment, and each backslash and quote
        // pair becomes a plain quote: the value is OH2 "club"; x.
        QTest::newRow("quoted station") << QByteArray("[journal]\nstation=\"OH2 \\\"club\\\"; x\"\n") << true
                                        << "kelvara.db" << "OH2 \"club\"; x";
        // A key with nothing after it counts as not given, so the station falls back to the host
        // name, and the file in the next row to kelvara.db.
        QTest::newRow("blank station") << QByteArray("[journal]\nstation=\n") << true << "kelvara.db" << "";
        QTest::newRow("blank file") << QByteArray("[journal]\nfile=\n") << true << "kelvara.db" << "";
        // A carriage return left on the line would make the value "false\r", which is no known
        // word for off, and the file name "a.db\r".
        QTest::newRow("CR LF line ends") << QByteArray("[journal]\r\nenabled=false\r\nfile=a.db\r\n") << false
                                         << "a.db" << "";
    }
    void stationConf()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, file);
        QFETCH(QString, station);
        const QString path = m_dir->filePath(QStringLiteral("kelvara.conf"));
        // For the null content nothing is put in the folder, so loadStationConf() meets a path
        // that does not exist and has to return the defaults.
        if (!content.isNull())
            put(path, content);
        const StationConf conf = loadStationConf(path);
        QTEST(conf.journal.enabled, "enabled");
        // A relative name is resolved against the folder of kelvara.conf, not the working
        // directory: logs/night.db becomes that file below m_dir.
        QCOMPARE(conf.journal.file, QDir::isAbsolutePath(file) ? file : m_dir->filePath(file));
        QCOMPARE(conf.journal.station, station.isEmpty() ? QSysInfo::machineHostName() : station);
        QCOMPARE(QFileInfo::exists(path), !content.isNull()); // reading never creates it
        if (!content.isNull())
            QCOMPARE(contentOf(path), content);
    }

    void rowsKeepEveryField()
    {
        // Four periods and two port events go in interleaved and come back cell by cell. Between
        // them they cover a logged period, both reasons for not logging that are used here, a
        // missing reply and a garbled one.
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        PeriodRow logged;
        logged.id = QStringLiteral("5b3c0f0e-3d1e-4c59-9a59-0f2f6f4a1b11");
        // From 07:41:07.250 to 07:41:19.005 is 11 755 ms. The milliseconds differ at the two ends,
        // and 5 ms has to be written as ".005" to keep the text sortable by time.
        logged.startUtc = QDateTime(QDate(2026, 1, 3), QTime(7, 41, 7, 250), Qt::UTC);
        logged.endUtc = QDateTime(QDate(2026, 1, 3), QTime(7, 41, 19, 5), Qt::UTC);
        logged.durationMs = 11755;
        // The row is given only the text; the 145200000 expected in frequency_hz below has to be
        // derived from it.
        logged.frequencyText = QStringLiteral("145.200.00 MHz");
        logged.statusByte = 12;
        logged.level = 17;
        logged.logLine = QStringLiteral("3.1.2026  9:41:07 - 9:41:19   145.200.00 MHz   signal: 12  dur:  0:00:12 12");

        // Given in local time two hours east of UTC: kept as the same instant in UTC.
        PeriodRow tooShort;
        tooShort.id = QStringLiteral("too-short");
        // 10:00:00.001 at an offset of 7200 seconds is 08:00:00.001 UTC. Writing the local clock
        // time with a Z behind it would be two hours off.
        tooShort.startUtc = QDateTime(QDate(2026, 1, 3), QTime(10, 0, 0, 1), QTimeZone(7200));
        tooShort.endUtc = QDateTime(QDate(2026, 1, 3), QTime(10, 0, 0, 999), QTimeZone(7200));
        tooShort.durationMs = 998;
        tooShort.frequencyText = QStringLiteral("439.125.50 MHz");
        tooShort.statusByte = 0;
        tooShort.level = 0;
        tooShort.whyNot = WhyNot::TooShort;

        // The reply never came: no frequency text; and the journal makes the id.
        PeriodRow skipped;
        // The period crosses midnight and the turn of the year: 10 ms in the old year and 5000 ms
        // in the new one give 5010 ms.
        skipped.startUtc = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 990), Qt::UTC);
        skipped.endUtc = QDateTime(QDate(2026, 1, 1), QTime(0, 0, 5), Qt::UTC);
        skipped.durationMs = 5010;
        skipped.statusByte = 31;
        skipped.level = 31;
        skipped.whyNot = WhyNot::SkipList;

        PeriodRow garbled = logged;
        // The copy needs an id of its own. With the id of the first row it would count as the same
        // row sent again and would not be written.
        garbled.id = QStringLiteral("garbled");
        garbled.frequencyText = QStringLiteral("1AB.CDE.F0 MHz");
        // Pasted into the statement text, this value would end the SQL string at its first quote.
        // It has to come back character for character.
        garbled.logLine = QStringLiteral("line with 'quotes'; DROP TABLE periods; --");

        // The last field is the id. It is given here and left empty in the event below, for which
        // the journal has to make one.
        const PortEventRow lost{QDateTime(QDate(2026, 1, 3), QTime(8, 0, 0, 123), Qt::UTC), PortEventKind::Lost,
                                QStringLiteral("/dev/ttyUSB0"), QStringLiteral("Input/output error"),
                                QStringLiteral("lost-1")};
        const PortEventRow back{QDateTime(QDate(2026, 1, 3), QTime(8, 0, 7, 456), Qt::UTC), PortEventKind::Back,
                                QStringLiteral("/dev/ttyUSB0"), QString(), QString()};
        {
            Journal journal(confFor(file), m_dir->path());
            // The spies are connected before the first row is handed over, so no signal of an
            // early batch is missed.
            QSignalSpy written(&journal, &Journal::written);
            QSignalSpy failed(&journal, &Journal::failed);
            QCOMPARE(journal.path(), file);
            // The order of these calls decides the indexes used below: periods[0] to periods[3]
            // are logged, tooShort, skipped and garbled; events[0] and events[1] are lost and
            // back.
            journal.record(logged);
            journal.record(lost);
            journal.record(tooShort);
            journal.record(skipped);
            journal.record(back);
            journal.record(garbled);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
            QCOMPARE(journal.pendingRows(), 0);
            // The signal can arrive after flush() has returned, so this waits with the event loop
            // running instead of looking once.
            QTRY_VERIFY(!written.isEmpty());
            int rows = 0;
            // Each signal carries the number of rows of its batch. How the six rows fall into
            // batches is not fixed, so the sum is compared and not the number of signals.
            for (const QList<QVariant> &signal : written)
                rows += signal.at(0).toInt();
            QCOMPARE(rows, 6);
            QCOMPARE(failed.count(), 0);
        }

        JournalReader reader(file);
        QVERIFY(reader.opened());
        const QList<QSqlRecord> periods = reader.records(QStringLiteral("periods"));
        QCOMPARE(periods.size(), 4);
        // seq is left out because the file assigns it, and the clip columns because these periods
        // have no clip.
        const QStringList names = {"id", "station", "start_utc", "end_utc", "duration_ms", "frequency_hz",
                                   "frequency_text", "status_byte", "level", "logged", "why_not", "log_line", "sent"};
        // NULL and empty text both turn into an empty string through toString(), so NULL is
        // spelled out to keep them apart.
        auto values = [&](const QSqlRecord &r) {
            QStringList out;
            for (const QString &n : names)
                out.append(r.isNull(n) ? QStringLiteral("NULL") : r.value(n).toString());
            return out;
        };
        const QString null = QStringLiteral("NULL");
        QCOMPARE(values(periods[0]),
                 (QStringList{logged.id, "OH2TEST", "2026-01-03T07:41:07.250Z", "2026-01-03T07:41:19.005Z", "11755",
                               "145200000", "145.200.00 MHz", "12", "17", "1", null, logged.logLine, "0"}));
        QCOMPARE(values(periods[1]),
                 (QStringList{"too-short", "OH2TEST", "2026-01-03T08:00:00.001Z", "2026-01-03T08:00:00.999Z", "998",
                               "439125500", "439.125.50 MHz", "0", "0", "0", "too short", null, "0"}));
        // The journal made this id, so it cannot be known beforehand: its form is checked first,
        // lower-case hexadecimal in groups of 8-4-4-4-12 without braces, and then it is used as
        // the expected cell.
        const QString madeId = periods[2].value("id").toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                     .match(madeId)
                     .hasMatch(),
                 qPrintable(madeId));
        // With no reply the text is stored as "" and only the hertz are NULL; the text column does
        // not allow NULL.
        QCOMPARE(values(periods[2]),
                 (QStringList{madeId, "OH2TEST", "2025-12-31T23:59:59.990Z", "2026-01-01T00:00:05.000Z", "5010", null,
                               "", "31", "31", "0", "skip list", null, "0"}));
        QCOMPARE(values(periods[3]),
                 (QStringList{"garbled", "OH2TEST", "2026-01-03T07:41:07.250Z", "2026-01-03T07:41:19.005Z", "11755",
                               null, "1AB.CDE.F0 MHz", "12", "17", "1", null, garbled.logLine, "0"}));
        // The cells above would look the same if the word NULL had been stored as text, so the
        // nulls themselves are checked as well.
        QVERIFY(periods[2].isNull("frequency_hz"));
        QVERIFY(periods[0].isNull("why_not"));
        QVERIFY(periods[1].isNull("log_line"));

        const QList<QSqlRecord> events = reader.records(QStringLiteral("port_events"));
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].value("id").toString(), QStringLiteral("lost-1"));
        QCOMPARE(events[0].value("station").toString(), QStringLiteral("OH2TEST"));
        QCOMPARE(events[0].value("at_utc").toString(), QStringLiteral("2026-01-03T08:00:00.123Z"));
        QCOMPARE(events[0].value("kind").toString(), QStringLiteral("lost"));
        QCOMPARE(events[0].value("device").toString(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(events[0].value("reason").toString(), QStringLiteral("Input/output error"));
        QCOMPARE(events[0].value("sent").toInt(), 0);
        QCOMPARE(events[1].value("at_utc").toString(), QStringLiteral("2026-01-03T08:00:07.456Z"));
        QCOMPARE(events[1].value("kind").toString(), QStringLiteral("back"));
        // The event was given a null QString, which has to be stored as empty text, because the
        // reason column does not allow NULL.
        QCOMPARE(events[1].value("reason").toString(), QString(""));
        // 32 hexadecimal digits and 4 hyphens: an id made by the journal, since the event was
        // recorded without one.
        QCOMPARE(events[1].value("id").toString().size(), 36);
        // Reading the stored form back gives the same instant, the 250 ms included.
        QCOMPARE(journal::fromIsoUtc(QStringLiteral("2026-01-03T07:41:07.250Z")), logged.startUtc);
    }

    void fileIsWalFullSyncAndVersioned()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        {
            Journal journal(confFor(file), m_dir->path());
            journal.record(periodNo(1));
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
            // The reader is opened while the journal still has the file open; in WAL mode a reader
            // and a writer do not block each other.
            JournalReader reader(file);
            QCOMPARE(reader.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
            // This is the schema version. It has to change together with the index and column
            // lists below.
            QCOMPARE(reader.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 3);
            // The indexes History and the sync will lean on.
            QSqlQuery q(reader.db());
            // Indexes that SQLite makes by itself for UNIQUE columns have a NULL sql entry and
            // generated names, so the condition leaves only those the schema creates.
            QVERIFY(q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                          "ORDER BY name")));
            QStringList indexes;
            while (q.next())
                indexes.append(q.value(0).toString());
            // The list is sorted by name, as the query sorts it, so a new index has to be entered
            // at its alphabetical place.
            QCOMPARE(indexes, (QStringList{"channels_unsent", "clip_notes_period", "clip_notes_unsent", "periods_by_frequency", "periods_by_start",
                                           "periods_by_station", "periods_clip_path", "periods_frequency",
                                           "periods_recording", "periods_start", "periods_unsent", "port_events_at",
                                           "port_events_unsent"}));
            QSqlQuery plan(reader.db());
            // An equal frequency with a range of start times is what an index on (frequency_hz,
            // start_utc) serves. The plan's text is in column 3, and "periods_frequency" does not
            // match the name periods_by_frequency, so the right index must have been chosen.
            QVERIFY(plan.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM periods WHERE frequency_hz = 1 "
                                             "AND start_utc >= '2026'")));
            QVERIFY(plan.next());
            QVERIFY2(plan.value(3).toString().contains(QStringLiteral("periods_frequency")),
                     qPrintable(plan.value(3).toString()));
        }
        // synchronous belongs to a connection: the schema step sets it on
        // the connection it is given, over whatever that had.
        JournalWriterConnection own(m_dir->filePath(QStringLiteral("other.db")));
        // OFF is set on purpose beforehand, so that the FULL read back can only come from
        // prepareSchema() and not from a default.
        QVERIFY(own.exec(QStringLiteral("PRAGMA synchronous=OFF")));
        QSqlDatabase db = own.db();
        QCOMPARE(journal::prepareSchema(db, true).kind, journal::SchemaOutcome::Ready);
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
        QCOMPARE(q.value(0).toInt(), 2); // FULL
        // The journal mode is stored in the file, unlike synchronous; this new file must have been
        // switched to WAL by the same call.
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
        // The column names History will use are the file's.
        const QStringList periodColumns = {
            journal::periods::kSeq,        journal::periods::kId,         journal::periods::kStation,
            journal::periods::kStartUtc,   journal::periods::kEndUtc,     journal::periods::kDurationMs,
            journal::periods::kFrequencyHz, journal::periods::kFrequencyText, journal::periods::kStatusByte,
            journal::periods::kLevel,      journal::periods::kLogged,     journal::periods::kWhyNot,
            journal::periods::kLogLine,    journal::periods::kSent,       journal::periods::kClipPath,
            journal::periods::kClipOffsetMs, journal::periods::kClipLengthMs, journal::periods::kClipState,
            journal::periods::kClipOverruns};
        // The lists are compared in order, so they also fix the position of each column, not only
        // its name.
        const QStringList noteColumns = {
            journal::clipnotes::kSeq,         journal::clipnotes::kId,           journal::clipnotes::kStation,
            journal::clipnotes::kPeriodId,    journal::clipnotes::kClipPath,     journal::clipnotes::kClipOffsetMs,
            journal::clipnotes::kClipLengthMs, journal::clipnotes::kClipState,   journal::clipnotes::kClipOverruns,
            journal::clipnotes::kSent};
        const QStringList eventColumns = {journal::portevents::kSeq,    journal::portevents::kId,
                                          journal::portevents::kStation, journal::portevents::kAtUtc,
                                          journal::portevents::kKind,   journal::portevents::kDevice,
                                          journal::portevents::kReason, journal::portevents::kSent};
        auto columnsOf = [&](const char *table) {
            QStringList out;
            QSqlQuery info(db);
            info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
            while (info.next())
                out.append(info.value(1).toString());
            return out;
        };
        QCOMPARE(columnsOf(journal::periods::kTable), periodColumns);
        QCOMPARE(columnsOf(journal::portevents::kTable), eventColumns);
        QCOMPARE(columnsOf(journal::clipnotes::kTable), noteColumns);
    }

    // A version-1 journal, made as that version made it: upgraded in place
    // by the writer with its rows kept, read before and after by History's
    // reader, and still read by version 1's own statements afterwards.
    void versionOneFileUpgradedInPlace()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        {
            // The statements run one by one through a plain connection, so the file really has the
            // old tables and not today's with a lower number. The block closes the connection
            // before anyone else opens the file.
            JournalWriterConnection v1(file);
            // old-1 is marked as sent and old-2 takes the default 0, so an upgrade that rebuilt
            // the table and lost the mark would show. The version number is set last, over
            // finished tables.
            for (const char *statement : {
                     "PRAGMA journal_mode=WAL",
                     "CREATE TABLE IF NOT EXISTS periods ("
                     " seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, station TEXT NOT NULL,"
                     " start_utc TEXT NOT NULL, end_utc TEXT NOT NULL, duration_ms INTEGER NOT NULL,"
                     " frequency_hz INTEGER, frequency_text TEXT NOT NULL, status_byte INTEGER NOT NULL,"
                     " level INTEGER NOT NULL, logged INTEGER NOT NULL, why_not TEXT, log_line TEXT,"
                     " sent INTEGER NOT NULL DEFAULT 0)",
                     "CREATE INDEX IF NOT EXISTS periods_start ON periods (start_utc)",
                     "CREATE INDEX IF NOT EXISTS periods_frequency ON periods (frequency_hz, start_utc)",
                     "CREATE INDEX IF NOT EXISTS periods_unsent ON periods (seq) WHERE sent = 0",
                     "CREATE TABLE IF NOT EXISTS port_events ("
                     " seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, station TEXT NOT NULL,"
                     " at_utc TEXT NOT NULL, kind TEXT NOT NULL, device TEXT NOT NULL, reason TEXT NOT NULL,"
                     " sent INTEGER NOT NULL DEFAULT 0)",
                     "CREATE INDEX IF NOT EXISTS port_events_at ON port_events (at_utc)",
                     "CREATE INDEX IF NOT EXISTS port_events_unsent ON port_events (seq) WHERE sent = 0",
                     "INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text,"
                     " status_byte, level, logged, why_not, log_line, sent) VALUES ('old-1', 'OH2TEST',"
                     " '2026-01-02T07:00:00.000Z', '2026-01-02T07:00:10.000Z', 10000, 145200000, '145.200.00 MHz',"
                     " 12, 17, 1, NULL, 'old line', 1)",
                     "INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text,"
                     " status_byte, level, logged, why_not, log_line) VALUES ('old-2', 'OH2TEST',"
                     " '2026-01-02T08:00:00.000Z', '2026-01-02T08:00:00.500Z', 500, 145200000, '145.200.00 MHz',"
                     " 0, 3, 0, 'too short', NULL)",
                     "INSERT INTO port_events (id, station, at_utc, kind, device, reason) VALUES ('old-e',"
                     " 'OH2TEST', '2026-01-02T07:30:00.000Z', 'lost', '/dev/ttyUSB0', 'Input/output error')",
                     "PRAGMA user_version = 1"})
                QVERIFY2(v1.exec(QLatin1String(statement)), statement);
        }
        // Opens the file as History does, under a connection name of its own, and returns the
        // periods. The query and its handles live in the inner block because
        // QSqlDatabase::removeDatabase() must not be called while any of them still exists.
        const auto readAll = [&file](const QString &connection) {
            QList<history::Period> out;
            {
                const journal::ReadOpening opening = journal::openForReading(file, connection);
                if (opening.kind != journal::ReadOpening::Ready)
                    return out;
                // The false asks for the connection as openForReading() left it, without opening
                // it again with default settings.
                history::HistoryQuery query(QSqlDatabase::database(connection, false));
                history::Filter all;
                // old-2 was not logged because it was too short, so the filter has to ask for such
                // periods or only old-1 would be returned.
                all.tooShort = true;
                // Returning true from the callback asks for the next period.
                query.forEachPeriod(all, [&out](const history::Period &p) {
                    out.append(p);
                    return true;
                });
                QSqlDatabase::database(connection, false).close();
            }
            QSqlDatabase::removeDatabase(connection);
            return out;
        };
        // Read as it is, not yet upgraded: the periods, no clips.
        const QList<history::Period> before = readAll(QStringLiteral("before"));
        QCOMPARE(before.size(), 2);
        QCOMPARE(before[0].id, QStringLiteral("old-1"));
        QVERIFY(!before[0].clip);
        // Opening for reading must not upgrade: the file still says version 1 after History has
        // read it.
        QCOMPARE(JournalReader(file).scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);

        PeriodRow recorded = periodNo(1);
        // The period starts out with a clip that is being recorded and has no path yet; the note
        // below then names the file and its length. That sends a new row and an update through the
        // upgraded tables.
        recorded.clip = ClipRef{QString(), 0, 0, ClipState::Recording, 0};
        {
            Journal journal(confFor(file), m_dir->path());
            QSignalSpy failed(&journal, &Journal::failed);
            journal.record(recorded);
            journal.record(ClipNote{recorded.id,
                                    ClipRef{QStringLiteral("recordings/2026-01-03/090001_145.200.00 MHz.opus"), 1000,
                                            11'700, ClipState::Kept, 0},
                                    {}});
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
            // A failure may be reported by a signal still waiting in the event queue; without this
            // call the count could be 0 too early.
            QCoreApplication::processEvents();
            QCOMPARE(failed.count(), 0);
        }
        JournalReader reader(file);
        QCOMPARE(reader.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 3);
        // The upgrade keeps the old rows in front and in order, and the new row follows them.
        QCOMPARE(reader.ids(QStringLiteral("periods")), (QStringList{"old-1", "old-2", recorded.id}));
        QCOMPARE(reader.ids(QStringLiteral("port_events")), QStringList{"old-e"});
        const QList<QSqlRecord> rows = reader.records(QStringLiteral("periods"));
        // The old rows as they were: sent stays sent, no clip.
        QCOMPARE(rows[0].value("log_line").toString(), QStringLiteral("old line"));
        QCOMPARE(rows[0].value("sent").toInt(), 1);
        QCOMPARE(rows[1].value("why_not").toString(), QStringLiteral("too short"));
        // The columns the upgrade added are NULL in old rows, meaning no clip, and not 0 or empty
        // text.
        for (const char *column : {"clip_path", "clip_offset_ms", "clip_length_ms", "clip_state", "clip_overruns"}) {
            QVERIFY2(rows[0].isNull(column), column);
            QVERIFY2(rows[1].isNull(column), column);
        }
        QCOMPARE(rows[2].value("clip_path").toString(), QStringLiteral("recordings/2026-01-03/090001_145.200.00 MHz.opus"));
        QCOMPARE(rows[2].value("clip_state").toString(), QStringLiteral("kept"));
        // The columns version 1 knows are where they were.
        QCOMPARE(rows[2].fieldName(0), QStringLiteral("seq"));
        // Counting from seq at 0, sent is the 14th column and so has index 13, as in the CREATE
        // TABLE above. The clip columns may only come after it, or a reader going by position
        // would take the wrong cells.
        QCOMPARE(rows[2].fieldName(13), QStringLiteral("sent"));

        // Version 1's own statements on the upgraded file, read-only.
        QSqlQuery v1(reader.db());
        QVERIFY(v1.exec(QStringLiteral("SELECT id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                                       " frequency_text, level, logged, why_not FROM periods WHERE logged = 1"
                                       " ORDER BY start_utc, seq")));
        // Fields 0, 6 and 7 of this SELECT are the id, the frequency text and the level. old-2 is
        // missing because it has logged = 0.
        QStringList logged;
        while (v1.next())
            logged.append(v1.value(0).toString() + u'/' + v1.value(6).toString() + u'/' + v1.value(7).toString());
        QCOMPARE(logged, (QStringList{"old-1/145.200.00 MHz/17", recorded.id + "/145.200.00 MHz/12"}));
        // All three periods share 145200000 Hz and fall into one group: 10 000 ms, 500 ms and the
        // duration of the new one. The second next() has to fail, as a further line would mean a
        // further group.
        QVERIFY(v1.exec(QStringLiteral("SELECT frequency_hz, COUNT(*), SUM(duration_ms), MAX(duration_ms),"
                                       " MIN(start_utc), MAX(end_utc), MAX(level) FROM periods"
                                       " WHERE (logged = 1 OR why_not IN ('too short')) GROUP BY frequency_hz")));
        QVERIFY(v1.next());
        QCOMPARE(v1.value(0).toLongLong(), 145'200'000);
        QCOMPARE(v1.value(1).toInt(), 3);
        QCOMPARE(v1.value(2).toLongLong(), 10'000 + 500 + periodNo(1).durationMs);
        QCOMPARE(v1.value(4).toString(), QStringLiteral("2026-01-02T07:00:00.000Z"));
        QVERIFY(!v1.next());
        QVERIFY(v1.exec(QStringLiteral("SELECT MIN(start_utc), MAX(start_utc) FROM periods WHERE logged = 1")));
        QVERIFY(v1.next());
        QCOMPARE(v1.value(0).toString(), QStringLiteral("2026-01-02T07:00:00.000Z"));

        // The same reader as before the upgrade now finds three periods; only the new one has a
        // clip, with the values of the note and not those of the first, pathless state.
        const QList<history::Period> after = readAll(QStringLiteral("after"));
        QCOMPARE(after.size(), 3);
        QVERIFY(!after[0].clip);
        QCOMPARE(after[2].clip, (ClipRef{QStringLiteral("recordings/2026-01-03/090001_145.200.00 MHz.opus"), 1000,
                                         11'700, ClipState::Kept, 0}));
    }

    // A newer program's journal that kept these columns is read by History
    // as far as it goes, clips too, and reading writes nothing.
    void newerFileReadAsFarAsItGoes()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        PeriodRow recorded = periodNo(1);
        recorded.clip = ClipRef{QStringLiteral("recordings/x.opus"), 1000, 4000, ClipState::Kept, 0};
        {
            Journal journal(confFor(file), m_dir->path());
            journal.record(recorded);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        {
            // 4 is one above the version this program writes. Only the number changes, so the
            // tables are still the known ones.
            JournalWriterConnection newer(file);
            QVERIFY(newer.exec(QStringLiteral("PRAGMA user_version = 4")));
            // The checkpoint moves everything from the WAL into the main file and empties the WAL.
            // Otherwise the bytes taken next would lack the latest change, and a later checkpoint
            // could alter them without the reader having written.
            QVERIFY(newer.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        }
        const QByteArray bytes = contentOf(file);
        {
            const journal::ReadOpening opening = journal::openForReading(file, QStringLiteral("newer"));
            // A newer version is reported as such yet stays usable; it is not treated as an error.
            QCOMPARE(opening.kind, journal::ReadOpening::Newer);
            QVERIFY(opening.usable());
            history::HistoryQuery query(QSqlDatabase::database(QStringLiteral("newer"), false));
            const auto periods = query.periods({}, history::FrequencyKey{145'200'000});
            QVERIFY2(periods, qPrintable(query.lastError()));
            QCOMPARE(periods->size(), 1);
            QCOMPARE(periods->at(0).clip, recorded.clip);
            QSqlDatabase::database(QStringLiteral("newer"), false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        // Byte for byte the same after the connection is closed and removed, so reading did not
        // touch the file's main part.
        QCOMPARE(contentOf(file), bytes);
    }

    // What became of a clip reaches the rows it names: one period by its
    // id, or every row of this station that holds a file; a note sent
    // again is not applied over what came after it.
    void clipNotesUpdateTheirRows()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        const QString path = QStringLiteral("recordings/2026-01-03/090001_145.200.00 MHz.opus");
        // The other station's row names the same path as this station's clips. It shows that a
        // note about a file stops at the station that wrote it.
        PeriodRow theirs = periodNo(9);
        theirs.clip = ClipRef{path, 1000, 20'000, ClipState::Kept, 0};
        {
            JournalConf other = confFor(file);
            other.station = QStringLiteral("OTHER");
            Journal journal(other, m_dir->path());
            journal.record(theirs);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        PeriodRow first = periodNo(1), second = periodNo(2), plain = periodNo(3), late = periodNo(4);
        // All three start without a path, as periods whose recording is still running; plain keeps
        // no clip at all.
        first.clip = second.clip = late.clip = ClipRef{QString(), 0, 0, ClipState::Recording, 0};
        // Kept in a variable because the very same note, id n1 included, is sent a second time
        // further down.
        const ClipNote firstKept{first.id, ClipRef{path, 1000, 20'000, ClipState::Kept, 2}, QStringLiteral("n1")};
        {
            Journal journal(confFor(file), m_dir->path());
            QSignalSpy failed(&journal, &Journal::failed);
            journal.record(first);
            journal.record(second);
            journal.record(plain);
            journal.record(firstKept);
            // Within the hang time: the second period in the same file.
            journal.record(ClipNote{second.id, ClipRef{path, 2000, 20'000, ClipState::Kept, 0}, QStringLiteral("n2")});
            // With no period id the note applies by path to each row of this station that holds
            // the file. Its zeros are no measurements: the rows keep their offset, length and
            // overruns, and only the state becomes deleted.
            journal.record(ClipNote{QString(), ClipRef{path, 0, 0, ClipState::Deleted, 0}, QStringLiteral("n3")});
            // Its id n1 is already known, so it changes nothing. Applied again, it would turn the
            // deleted clip of the first period back to kept.
            journal.record(firstKept);
            // Notes that come before their period: it takes the last.
            journal.record(ClipNote{late.id, ClipRef{QString(), 0, 0, ClipState::NoDevice, 0}, QStringLiteral("n4")});
            // Of the two notes waiting for the period, the later one decides: disk full, not no
            // device. The 1 for overruns is not stored with the period, as there is no file it
            // could belong to.
            journal.record(ClipNote{late.id, ClipRef{QString(), 0, 0, ClipState::DiskFull, 1}, QStringLiteral("n5")});
            journal.record(late);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
            QCoreApplication::processEvents();
            QCOMPARE(failed.count(), 0);
        }
        JournalReader reader(file);
        const QStringList clips = reader.clipCells("station");
        // Rows come in the order written: the other station's untouched, first and second deleted
        // with their own numbers, plain without a clip, and late with a state but no path or
        // numbers.
        QCOMPARE(clips, (QStringList{"OTHER|" + path + "|1000|20000|kept|0",
                                     "OH2TEST|" + path + "|1000|20000|deleted|2",
                                     "OH2TEST|" + path + "|2000|20000|deleted|0",
                                     "OH2TEST|NULL|NULL|NULL|NULL|NULL", "OH2TEST|NULL|NULL|NULL|disk full|NULL"}));
        // n1 was sent twice and is listed once; the notes keep the order in which they were
        // recorded.
        QCOMPARE(reader.ids(QStringLiteral("clip_notes")), (QStringList{"n1", "n2", "n3", "n4", "n5"}));
        QVERIFY(reader.records(QStringLiteral("clip_notes")).at(2).isNull("period_id"));

        // History reads them, and finds the notes after one it has seen.
        const journal::ReadOpening opening = journal::openForReading(file, QStringLiteral("notes"));
        QCOMPARE(opening.kind, journal::ReadOpening::Ready);
        {
            history::HistoryQuery query(QSqlDatabase::database(QStringLiteral("notes"), false));
            // The query is not limited to one station, so it finds the four periods of OH2TEST and
            // the one of OTHER on this frequency.
            const auto periods = query.periods({}, history::FrequencyKey{145'200'000});
            QVERIFY2(periods, qPrintable(query.lastError()));
            QCOMPARE(periods->size(), 5);
            QCOMPARE(periods->at(0).clip, (ClipRef{path, 1000, 20'000, ClipState::Deleted, 2}));
            QVERIFY(!periods->at(2).clip);
            QCOMPARE(periods->at(4).clip, theirs.clip);
            // Starting from 0 with a limit of 3 returns n1 to n3 of the five notes. newestSeq is
            // the last one returned, not the last in the file, so going on from it skips nothing.
            const auto all = query.clipNotesAfter(0, 3);
            QVERIFY2(all, qPrintable(query.lastError()));
            QCOMPARE(all->notes.size(), 3);
            QCOMPARE(all->newestSeq, all->notes.last().seq);
            QCOMPARE(all->notes.at(0).periodId, first.id);
            QCOMPARE(all->notes.at(0).clip, firstKept.clip);
            // Everything after n2, limited to one note, is n3. It names no period, so the reader
            // gets an empty period id together with the station and the file.
            const auto later = query.clipNotesAfter(all->notes.at(1).seq, 1);
            QVERIFY(later);
            QCOMPARE(later->notes.size(), 1);
            QCOMPARE(later->notes.at(0).periodId, QString());
            QCOMPARE(later->notes.at(0).station, QStringLiteral("OH2TEST"));
            QCOMPARE(later->notes.at(0).clip.state, ClipState::Deleted);
            const auto rest = query.clipNotesAfter(later->newestSeq);
            QVERIFY(rest);
            QCOMPARE(rest->notes.size(), 2);
            // With nothing new, newestSeq stays at the number that was asked from. Falling back to
            // 0 would make a repeated query read all the notes again.
            const auto none = query.clipNotesAfter(rest->newestSeq);
            QVERIFY(none);
            QVERIFY(none->notes.isEmpty());
            QCOMPARE(none->newestSeq, rest->newestSeq);
            QSqlDatabase::database(QStringLiteral("notes"), false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("notes"));
    }

    // Rows an older program wrote for clips it did not keep hold '' and 0;
    // the next writer of this station makes them NULL as rows are now
    // written, and leaves another station's rows and kept files alone.
    void olderRowsWithNoFileBecomeNull()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        {
            // Lets the journal create the file and its tables first, so the hand-written rows
            // below meet the current schema.
            Journal journal(confFor(file), m_dir->path());
            recordPeriods(journal, 1, 1);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        {
            JournalWriterConnection older(file);
            // The text is a template: arg() returns a filled copy each time, for the id, station,
            // path, offset, length and state in that order.
            const QString insert = QStringLiteral(
                "INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text,"
                " status_byte, level, logged, why_not, log_line, clip_path, clip_offset_ms, clip_length_ms,"
                " clip_state, clip_overruns) VALUES ('%1', '%2', '2026-01-03T07:00:05.000Z',"
                " '2026-01-03T07:00:06.000Z', 1000, 145300000, '145.300.00 MHz', 8, 3, 1, NULL, 'line', '%3', %4, %5,"
                " '%6', 0)");
            QVERIFY(older.exec(insert.arg("none", "OH2TEST", "", "0", "0", "no device")));
            QVERIFY(older.exec(insert.arg("recording", "OH2TEST", "", "0", "0", "recording")));
            // The zero offset here is a real one, since the clip begins with its file. The
            // clean-up therefore has to go by the missing path and not by the zeros.
            QVERIFY(older.exec(insert.arg("kept", "OH2TEST", "recordings/2026-01-03/090005_x.opus", "0", "900", "kept")));
            // Looks just like the rows to be cleaned but belongs to another station, so it keeps
            // its empty path and zeros in the list below.
            QVERIFY(older.exec(insert.arg("theirs", "OTHER", "", "0", "0", "failed")));
        }
        {
            // A new journal on the same file, given one more row, is what brings about the change
            // of the older rows.
            Journal journal(confFor(file), m_dir->path());
            recordPeriods(journal, 2, 1);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        const QStringList clips = JournalReader(file).clipCells("id");
        // The states "no device" and "recording" survive where path and numbers become NULL, so it
        // remains known why there is no file.
        QCOMPARE(clips, (QStringList{periodNo(1).id + "|NULL|NULL|NULL|NULL|NULL", "none|NULL|NULL|NULL|no device|NULL",
                                     "recording|NULL|NULL|NULL|recording|NULL",
                                     "kept|recordings/2026-01-03/090005_x.opus|0|900|kept|0", "theirs||0|0|failed|0",
                                     periodNo(2).id + "|NULL|NULL|NULL|NULL|NULL"}));
    }

    void orderKeptAcrossBatchesAndKinds()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        QStringList periodIds, eventIds;
        {
            Journal journal(confFor(file), m_dir->path());
            // Far more rows than a single batch is meant to need, in two kinds: every seventh, at
            // i = 3, 10, 17 and so on, is a port event. That makes 643 events and 3857 periods.
            for (int i = 0; i < 4500; ++i) {
                if (i % 7 == 3) {
                    const PortEventRow e{QDateTime::currentDateTimeUtc(), i % 2 ? PortEventKind::Lost
                                                                                : PortEventKind::Back,
                                         QStringLiteral("/dev/ttyS0"), QStringLiteral("r"),
                                         QStringLiteral("event-%1").arg(i)};
                    journal.record(e);
                    eventIds.append(e.id);
                } else {
                    journal.record(periodNo(i));
                    periodIds.append(periodNo(i).id);
                }
                // Every 500 rows the event loop runs, so the journal's signals are delivered while
                // further rows are still being queued.
                if (i % 500 == 0)
                    QCoreApplication::processEvents();
            }
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        JournalReader reader(file);
        // Each table is compared with the ids in the order they were handed over; a batch written
        // out of turn or a lost row would shift the list.
        QCOMPARE(reader.ids(QStringLiteral("periods")), periodIds);
        QCOMPARE(reader.ids(QStringLiteral("port_events")), eventIds);
    }

    // A row sent again (its commit's outcome unknown, or a second run that
    // repeats it) is not written twice and holds up nothing behind it.
    void rowWithAKnownIdIsNotWrittenTwice()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        {
            Journal first(confFor(file), m_dir->path());
            // No flush() here: the block's end destroys the journal, and its destructor has to
            // write both rows before the second one opens the file.
            recordPeriods(first, 1, 2);
        }
        Journal again(confFor(file), m_dir->path());
        QSignalSpy failed(&again, &Journal::failed);
        // The same id with another level shows which version stays in the file: level 30 would
        // mean that the row was replaced.
        PeriodRow changed = periodNo(2);
        changed.level = 30;
        again.record(changed);
        // A new row right behind the repeated one: if the known id made the whole batch fail, this
        // row would be missing too.
        recordPeriods(again, 3, 1);
        QVERIFY(again.flush(std::chrono::milliseconds(kGenerousMs)));
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")),
                 (QStringList{periodNo(1).id, periodNo(2).id, periodNo(3).id}));
        QCOMPARE(reader.scalar(QStringLiteral("SELECT level FROM periods WHERE id = '%1'").arg(periodNo(2).id)).toInt(),
                 12); // the first one written stays
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
    }

    void disabledJournalOpensNothing()
    {
        // The path lies in a folder that does not exist, so even creating the folder ahead of time
        // would be noticed at the end.
        Journal journal(confFor(QStringLiteral("sub/kelvara.db"), false), m_dir->path());
        QSignalSpy failed(&journal, &Journal::failed);
        QSignalSpy written(&journal, &Journal::written);
        // The path is still worked out while the journal is disabled, so it can be shown or used
        // for reading.
        QCOMPARE(journal.path(), m_dir->filePath(QStringLiteral("sub/kelvara.db")));
        QVERIFY(!journal.isEnabled());
        recordPeriods(journal, 0, 10);
        journal.record(PortEventRow{QDateTime::currentDateTimeUtc(), PortEventKind::Lost, "x", "y", {}});
        // Rows given to a disabled journal are dropped at once, not kept for later; otherwise the
        // queue would grow as long as the program runs.
        QCOMPARE(journal.pendingRows(), 0);
        // With nothing waiting, flush() succeeds even with no time allowed, so callers need not
        // ask whether the journal is enabled.
        QVERIFY(journal.flush(0ms));
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(written.count(), 0);
        // Folders are listed as well as files, so neither sub nor a database may have appeared.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void destructorWritesWhatIsQueued()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        QStringList ids;
        {
            Journal journal(confFor(file), m_dir->path());
            // No flush() follows, so most of the 3000 rows may still be queued when the block
            // ends. The destructor has to write them all and close the file, which lets SQLite
            // remove its -wal and -shm files.
            ids = recordPeriods(journal, 0, 3000);
        }
        // The last connection closed cleanly: nothing left beside the file.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"kelvara.db"});
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")), ids);
    }

    // What the station is doing, kept in its own file for a watcher with no
    // server: the latest state told, one row a station, each field as told.
    void theLiveStateIsKeptInTheFile_data()
    {
        // The enum travels as an int, so it needs no metatype of its own as a test column, and is
        // cast back in the test.
        QTest::addColumn<int>("port"); // StationLive::Port
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("catOn");
        QTest::addColumn<bool>("squelchOpen");
        QTest::addColumn<QString>("openSince");
        QTest::addColumn<qint64>("hz"); // -1: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("row"); // station|port|device|cat|squelch|since|hz|text|changed
        const QString changed = QStringLiteral("2026-01-03T07:41:09.500Z");
        // A port not yet open has an empty device, while the opening time and the hertz are NULL.
        QTest::newRow("not open yet") << int(StationLive::Port::NotOpen) << "" << false << false << "" << qint64(-1) << ""
                                      << "OH2TEST|not open||0|0|NULL|NULL||" + changed;
        QTest::newRow("open, squelch open on a frequency")
            << int(StationLive::Port::Open) << "/dev/ttyUSB0" << true << true << "2026-01-03T07:41:07.250Z"
            << qint64(145500000) << "145.500.00 MHz"
            << "OH2TEST|open|/dev/ttyUSB0|1|1|2026-01-03T07:41:07.250Z|145500000|145.500.00 MHz|" + changed;
        // An opening time is told here although the squelch is closed; the row must show NULL for
        // it and still keep the last frequency.
        QTest::newRow("closed again: the last heard kept, no opening")
            << int(StationLive::Port::Open) << "/dev/ttyUSB0" << true << false << "2026-01-03T07:41:07.250Z"
            << qint64(1296500000) << "1296.500.00 MHz"
            << "OH2TEST|open|/dev/ttyUSB0|1|0|NULL|1296500000|1296.500.00 MHz|" + changed;
        // Losing the port does not reset the rest: the device and the CAT flag are stored as told.
        QTest::newRow("lost, CAT still on") << int(StationLive::Port::Lost) << "/dev/ttyUSB1" << true << false << ""
                                            << qint64(-1) << "" << "OH2TEST|lost|/dev/ttyUSB1|1|0|NULL|NULL||" + changed;
    }
    void theLiveStateIsKeptInTheFile()
    {
        QFETCH(int, port);
        QFETCH(QString, device);
        QFETCH(bool, catOn);
        QFETCH(bool, squelchOpen);
        QFETCH(QString, openSince);
        QFETCH(qint64, hz);
        QFETCH(QString, text);
        QFETCH(QString, row);
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        StationLive live;
        live.port = StationLive::Port(port);
        live.device = device;
        live.catOn = catOn;
        live.squelchOpen = squelchOpen;
        live.openSinceUtc = journal::fromIsoUtc(openSince);
        // -1 stands for none, so the optional is left empty and the column must be NULL.
        if (hz >= 0)
            live.frequencyHz = hz;
        live.frequencyText = text;
        live.changedUtc = journal::fromIsoUtc(QStringLiteral("2026-01-03T07:41:09.500Z"));
        // Opens the file afresh on each call. If the query fails, perhaps because the table is not
        // there yet, the list is empty and the polling below simply tries again.
        const auto rowsNow = [&file] {
            JournalReader reader(file);
            QSqlQuery q(reader.db());
            QStringList rows;
            if (q.exec(QStringLiteral("SELECT station, port, device, cat_on, squelch_open, open_since_utc, frequency_hz,"
                                      " frequency_text, changed_utc, seen_utc FROM station_now"))) {
                while (q.next()) {
                    QStringList cells;
                    // Only the first nine columns are compared as text. seen_utc depends on the
                    // clock, so it is checked on its own, and a time more than 120 seconds old
                    // adds a tenth cell that makes the comparison fail with the time shown.
                    for (int i = 0; i < 9; ++i)
                        cells << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
                    // Seen when written: now, never before the change.
                    if (journal::fromIsoUtc(q.value(9).toString()) < QDateTime::currentDateTimeUtc().addSecs(-120))
                        cells << QStringLiteral("seen long ago: ") + q.value(9).toString();
                    rows << cells.join(u'|');
                }
            }
            return rows;
        };
        {
            Journal journal(confFor(file), m_dir->path());
            // An earlier state told just before: the later one is what stays.
            StationLive earlier;
            earlier.port = StationLive::Port::Open;
            earlier.device = QStringLiteral("/dev/earlier");
            earlier.changedUtc = journal::fromIsoUtc(QStringLiteral("2026-01-03T07:41:00.000Z"));
            // Two states follow each other without a pause. Both belong to the same station, so
            // one row has to remain, holding the later state.
            journal.setLive(earlier);
            journal.setLive(live);
            // Nothing here waits for the live state as flush() does for rows, so the file is read
            // repeatedly until the expected row appears or the time is up.
            QTRY_COMPARE_WITH_TIMEOUT(rowsNow(), QStringList{row}, kGenerousMs);
        }
        // Still there once the journal has ended.
        QCOMPARE(rowsNow(), QStringList{row});
    }

private:
    // Owns the folder of the current case; replacing or destroying it removes the folder from the
    // disk with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs the tests with a QCoreApplication: no display is needed, and there is still the event loop
// that the signals and the waiting macros depend on.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
