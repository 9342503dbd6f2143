// Station / Channels, real and offscreen, over a real kelvara.db in a
// temporary folder through the station's ChannelBook: edits in place
// written back stamped with the station, edits refused with their reason,
// Add and Delete, the search, an import shown as a plan with its faulty
// lines before it is applied, exports each program reads back, the skip
// flags offered to the skip list (only what it lacks), a change made by
// another connection appearing, and the window opened on a frequency.
#include <QtTest>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

#include "core/channelbook.h"
#include "journal/channelfile.h"
#include "journal/channels.h"
#include "journal/schema.h"
#include "station/channelswindow.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"

namespace {

// The expected stamp in changedBy. Fixture rows are saved under another name, ELSEWHERE, so a row
// that carries this one can only have been written through the window and its book.
const QString kStation = QStringLiteral("OH2TEST");

// Everything but frequency, name and skip keeps its default, the tolerance included, and several
// tests rely on that default reaching 5 kHz to either side.
channels::Channel channel(qint64 hz, const QString &name, bool skip = false)
{
    channels::Channel c;
    c.frequencyHz = hz;
    c.name = name;
    c.skip = skip;
    return c;
}

// The list as the journal holds it, deleted rows too, read on a
// connection of the test's own.
std::vector<channels::Channel> stored(const QString &path)
{
    // A fresh connection for each call, so what comes back is what the database holds at that
    // moment and not what the window or the book remembers.
    JournalWriterConnection reader(path);
    QString error;
    const auto list = channels::readChannels(reader.db(), &error, true);
    // A read that fails gives an empty list and its error text is dropped, so a caller sees no
    // rows rather than a failure.
    return list.value_or(std::vector<channels::Channel>{});
}

// Finds a deleted row as readily as a live one, so a caller that cares has to look at deleted. It
// reads the whole list anew each time, which lets the QTRY macros poll it.
std::optional<channels::Channel> storedAt(const QString &path, qint64 hz)
{
    for (const channels::Channel &c : stored(path))
        if (c.frequencyHz == hz)
            return c;
    return std::nullopt;
}

// Reads through w.shown, the rows as the table presents them after the search has filtered them.
// Tests that want the full list whatever the search says ask w.model instead.
QStringList shownColumn(const ChannelsWindow &w, int column)
{
    QStringList out;
    for (int r = 0; r < w.shown->rowCount(); ++r)
        out << w.shown->index(r, column).data().toString();
    return out;
}

// It returns void because QVERIFY and QCOMPARE leave the function with a bare return. A failure
// here is recorded, but it ends only this helper and not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // Closed and flushed when f goes out of scope, so the file is complete on disk before a caller
    // hands its path to the window.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// QtTest runs a slot once for each row set up by the slot of the same name ending in _data, or
// once if there is none. Tests that need a window build their own Fixture inside the slot, so rows
// start from a new folder and journal and may run in any order.
class TestChannelsWindow : public QObject {
    Q_OBJECT

    // A journal with these channels, its book and its window, shown.
    struct Fixture {
        // Declared first and therefore destroyed last: the folder is removed only after the window
        // and the book that work on the database inside it are gone.
        QTemporaryDir dir;
        QString db;
        std::unique_ptr<ChannelBook> book;
        std::unique_ptr<ChannelsWindow> window;
        std::unique_ptr<QSignalSpy> finished;
        explicit Fixture(const std::vector<channels::Channel> &list)
        {
            db = dir.filePath(QStringLiteral("kelvara.db"));
            // With an empty list nothing is created here, so the book and the window begin on a
            // path where this fixture has put no database.
            if (!list.empty()) {
                JournalWriterConnection writer(db);
                QSqlDatabase handle = writer.db();
                // The tables must exist before saveChannels can write to them. All of this happens
                // in an inner scope, so the writer is gone before the book is made.
                journal::prepareSchema(handle, false);
                QString error;
                channels::saveChannels(handle, list, QDateTime::currentDateTimeUtc(), QStringLiteral("ELSEWHERE"),
                                       &error);
            }
            book = std::make_unique<ChannelBook>(db, kStation, std::chrono::milliseconds(100));
            window = std::make_unique<ChannelsWindow>(book.get());
            // Attached before any test acts on the window, so an early signal is not missed. The
            // tests read the second argument as the error text, which is empty when the work
            // succeeded.
            finished = std::make_unique<QSignalSpy>(window.get(), &ChannelsWindow::finished);
            window->show();
        }
        ~Fixture()
        {
            // The window was given a plain pointer to the book, so it has to go first. The book is
            // then ended with a deadline, while the folder still exists.
            window.reset();
            book->endBy(QDeadlineTimer(kGenerousMs));
        }
    };

private slots:
    // What the skip list gains: the log's text of each channel marked
    // skip, to the nearest 10 Hz, in order of frequency, once, unless the
    // joined list already holds it.
    void skipLinesToAdd_data()
    {
        QTest::addColumn<QList<qint64>>("skipped"); // channels marked skip
        QTest::addColumn<QList<qint64>>("others");  // not marked
        QTest::addColumn<QString>("skipText");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("none marked") << QList<qint64>{} << QList<qint64>{145'200'000} << QString() << QStringList{};
        QTest::newRow("one") << QList<qint64>{145'200'000} << QList<qint64>{145'300'000} << QString()
                             << QStringList{"145.200.00 MHz"};
        // Given highest first and expected lowest first, so this row passes only if the function
        // sorts and does not just keep the order it was handed.
        QTest::newRow("in order of frequency") << QList<qint64>{439'125'500, 145'200'000} << QList<qint64>{}
                                               << QString() << QStringList{"145.200.00 MHz", "439.125.50 MHz"};
        // Of two marked channels, the one whose text is already in the joined list is left out and
        // only 145.300.00 MHz remains to add.
        QTest::newRow("already on the list")
            << QList<qint64>{145'200'000, 145'300'000} << QList<qint64>{}
            << QStringLiteral("145.200.00 MHz\r\n") << QStringList{"145.300.00 MHz"};
        // The last two digits count tens of hertz: 145200004 Hz rounds down to 145.200.00, while
        // 145200006 Hz rounds up to 145.200.01.
        QTest::newRow("the nearest ten hertz") << QList<qint64>{145'200'004, 145'200'006} << QList<qint64>{}
                                               << QString() << QStringList{"145.200.00 MHz", "145.200.01 MHz"};
        // 1 Hz and 2 Hz above 145.2 MHz both round to 145.200.00, so duplicates have to be dropped
        // after rounding, by text and not by frequency.
        QTest::newRow("two channels, one text") << QList<qint64>{145'200'001, 145'200'002} << QList<qint64>{}
                                                << QString() << QStringList{"145.200.00 MHz"};
        // The megahertz part is not grouped any further: 1296500000 Hz gives 1296, then 500 for
        // the kilohertz, then 00 for the tens of hertz.
        QTest::newRow("a gigahertz") << QList<qint64>{1'296'500'000} << QList<qint64>{} << QString()
                                     << QStringList{"1296.500.00 MHz"};
    }
    void skipLinesToAdd()
    {
        QFETCH(QList<qint64>, skipped);
        QFETCH(QList<qint64>, others);
        QFETCH(QString, skipText);
        QFETCH(QStringList, added);
        std::vector<channels::Channel> list;
        for (qint64 hz : skipped)
            list.push_back(channel(hz, QStringLiteral("s"), true));
        for (qint64 hz : others)
            list.push_back(channel(hz, QStringLiteral("o")));
        // A deleted channel that still carries its skip flag goes into every row's list. No row
        // expects 433.500.00 MHz, so each of them also checks that deleted channels are passed
        // over.
        channels::Channel gone = channel(433'500'000, QStringLiteral("gone"), true);
        gone.deleted = true;
        list.push_back(gone);
        // The leading colons are needed: inside the class the plain name means this test slot,
        // which hides the free function being tested.
        QCOMPARE(::skipLinesToAdd(list, skipText), added);
    }

    // The tolerance column: kilohertz to the hertz, empty for the default.
    void tolerance_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Zero can't stand for the default, since a tolerance of 0 Hz is a value of its own. Rows
        // that are not valid never get as far as comparing this column.
        QTest::addColumn<qint64>("hz"); // -1: the default
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty: the default") << "" << true << qint64(-1) << "";
        QTest::newRow("blanks: the default") << "  " << true << qint64(-1) << "";
        QTest::newRow("whole kilohertz") << "5" << true << qint64(5000) << "5";
        QTest::newRow("a half") << "12.5" << true << qint64(12500) << "12.5";
        QTest::newRow("ten hertz") << "0.01" << true << qint64(10) << "0.01";
        QTest::newRow("one hertz") << "0.001" << true << qint64(1) << "0.001";
        QTest::newRow("zero") << "0" << true << qint64(0) << "0";
        // 0.0005 kHz is half a hertz. Stored tolerances are whole hertz, so the text is refused
        // and not rounded.
        QTest::newRow("a part of a hertz") << "0.0005" << false << qint64(0) << "";
        QTest::newRow("negative") << "-5" << false << qint64(0) << "";
        QTest::newRow("a unit") << "5 kHz" << false << qint64(0) << "";
        QTest::newRow("a comma") << "12,5" << false << qint64(0) << "";
        QTest::newRow("words") << "wide" << false << qint64(0) << "";
    }
    void tolerance()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, hz);
        QFETCH(QString, shown);
        // There are two levels of optional here. The outer one is empty when the text is no
        // tolerance at all; the inner one is empty when the text is valid but blank, meaning the
        // default.
        const auto read = toleranceFromText(text);
        QCOMPARE(read.has_value(), valid);
        // Stops before the lines below dereference read, which holds nothing for a refused text.
        if (!valid)
            return;
        QCOMPARE(read->value_or(-1), hz);
        QCOMPARE(toleranceText(*read), shown);
    }

    // An edit in place is written to kelvara.db, stamped with this station,
    // and read back into the table; Watch and Skip are check boxes.
    void editInPlace_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("field"); // what changed, as stored
        // Kept as text whatever the field's type, so one column serves names, flags and hertz. The
        // tolerance 12.5, typed in kilohertz, is expected back as 12500.
        QTest::addColumn<QString>("stored");
        QTest::newRow("name") << int(ChannelTableModel::Name) << QVariant("OH2RAA repeater") << "name"
                              << "OH2RAA repeater";
        QTest::newRow("tag") << int(ChannelTableModel::Tag) << QVariant("Repeaters") << "tag" << "Repeaters";
        QTest::newRow("note") << int(ChannelTableModel::Note) << QVariant("88.5 Hz tone") << "note"
                              << "88.5 Hz tone";
        QTest::newRow("tolerance") << int(ChannelTableModel::Tolerance) << QVariant("12.5") << "tolerance"
                                   << "12500";
        // The edit passes Qt::Checked, which is 2, but the flag is stored as plain true or false
        // and so reads back as 1.
        QTest::newRow("watch") << int(ChannelTableModel::Watch) << QVariant(int(Qt::Checked)) << "watch" << "1";
        QTest::newRow("skip") << int(ChannelTableModel::Skip) << QVariant(int(Qt::Checked)) << "skip" << "1";
        QTest::newRow("frequency") << int(ChannelTableModel::Frequency) << QVariant("145.2125") << "frequency"
                                   << "145212500";
    }
    void editInPlace()
    {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(QString, field);
        QFETCH(QString, stored);
        Fixture f({channel(145'200'000, QStringLiteral("OH2RAA"))});
        ChannelsWindow &w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(w.shown->rowCount(), 1, kGenerousMs);
        // The two check box columns take their value under the check state role, the text columns
        // under the edit role. A value set under the wrong role would not be the edit a user
        // makes.
        const int role = column == ChannelTableModel::Watch || column == ChannelTableModel::Skip ? Qt::CheckStateRole
                                                                                                 : Qt::EditRole;
        QVERIFY(w.shown->setData(w.shown->index(0, column), value, role));
        // setData returning true says only that the edit was accepted. The write is finished
        // later, so the journal may be read only after this signal.
        QTRY_VERIFY_WITH_TIMEOUT(!f.finished->isEmpty(), kGenerousMs);
        QCOMPARE(f.finished->last().at(1).toString(), QString());
        // The frequency is the key rows are looked up by. When that is the field edited, the row
        // must be sought at 145212500 Hz; in the other cases it stays at 145200000 Hz.
        const qint64 hz = field == u"frequency" ? stored.toLongLong() : 145'200'000;
        // Waits for the table to have read the row back, which is separate from the write being
        // reported as finished.
        QTRY_VERIFY_WITH_TIMEOUT(w.model->rowOf(hz) >= 0, kGenerousMs);
        const std::optional<channels::Channel> c = storedAt(f.db, hz);
        QVERIFY(c);
        QCOMPARE(c->changedBy, kStation);
        QVERIFY(!c->deleted);
        const QString got = field == u"name"        ? c->name
                            : field == u"tag"       ? c->tag
                            : field == u"note"      ? c->note
                            : field == u"tolerance" ? QString::number(c->toleranceHz.value_or(-1))
                            : field == u"watch"     ? QString::number(c->watch)
                            : field == u"skip"      ? QString::number(c->skip)
                                                    : QString::number(c->frequencyHz);
        QCOMPARE(got, stored);
        if (field == u"frequency") {
            // Moved: the old frequency's row deleted, the name kept.
            QCOMPARE(c->name, QStringLiteral("OH2RAA"));
            // The old frequency stays in the journal as a row marked deleted and does not vanish.
            // The first call guards the second, as storedAt may find nothing.
            QTRY_VERIFY_WITH_TIMEOUT(storedAt(f.db, 145'200'000) && storedAt(f.db, 145'200'000)->deleted, kGenerousMs);
            QTRY_COMPARE_WITH_TIMEOUT(shownColumn(w, ChannelTableModel::Frequency), QStringList{"145.212500"},
                                      kGenerousMs);
        }
    }

    // What is no value is refused with its reason, and nothing is written.
    void editRefused_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("says");
        QTest::newRow("no number") << int(ChannelTableModel::Frequency) << "145,2" << "no frequency in megahertz";
        QTest::newRow("zero hertz") << int(ChannelTableModel::Frequency) << "0" << "no frequency in megahertz";
        // 439.125 MHz belongs to the second channel of the fixture, so moving the first one there
        // would give two channels the same frequency.
        QTest::newRow("another channel's") << int(ChannelTableModel::Frequency) << "439.125"
                                           << "439.125000 MHz has a channel already";
        QTest::newRow("a tolerance of words") << int(ChannelTableModel::Tolerance) << "wide"
                                              << "no tolerance in kilohertz";
    }
    void editRefused()
    {
        QFETCH(int, column);
        QFETCH(QString, value);
        QFETCH(QString, says);
        Fixture f({channel(145'200'000, QStringLiteral("OH2RAA")), channel(439'125'000, QStringLiteral("UHF"))});
        ChannelsWindow &w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(w.shown->rowCount(), 2, kGenerousMs);
        // Taken with deleted rows included, so the comparison after the refusal would also notice
        // a row that had been marked deleted or added.
        const auto before = stored(f.db);
        // The refusal comes back from the call itself, with the reason already in the message
        // line, so nothing is waited for here. Row 0 is the 145.2 MHz channel.
        QVERIFY(!w.shown->setData(w.shown->index(0, column), value, Qt::EditRole));
        QVERIFY2(w.message->text().contains(says), qPrintable(w.message->text()));
        QCOMPARE(stored(f.db), before);
        QCOMPARE(shownColumn(w, ChannelTableModel::Frequency), (QStringList{"145.200000", "439.125000"}));
    }

    // Add, the search, and Delete, as a user does them.
    void addSearchDelete()
    {
        Fixture f({});
        ChannelsWindow &w = *f.window;
        // An empty table has no row count to wait for, so the book is asked directly whether its
        // first read is done.
        QTRY_VERIFY_WITH_TIMEOUT(f.book->loaded(), kGenerousMs);
        // Nothing clears the two fields between rounds, so this relies on an accepted Add emptying
        // them; otherwise the second frequency would be typed on to the end of the first. The
        // second Add also doesn't wait for the first to be written.
        for (const auto &[mhz, name] : {std::pair{"145.200", "OH2RAA"}, std::pair{"156.800", "Marine 16"}}) {
            QTest::keyClicks(w.newFrequency, QString::fromLatin1(mhz));
            QTest::keyClicks(w.newName, QString::fromLatin1(name));
            w.addButton->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(shownColumn(w, ChannelTableModel::Name), (QStringList{"OH2RAA", "Marine 16"}),
                                  kGenerousMs);
        QCOMPARE(storedAt(f.db, 156'800'000)->changedBy, kStation);
        // One there already: refused.
        QTest::keyClicks(w.newFrequency, QStringLiteral("145.2"));
        // 145.2 typed here and 145.200 typed earlier are the same number of hertz, so the match is
        // made on the value and not on the text.
        w.addButton->click();
        QVERIFY2(w.message->text().contains(QStringLiteral("has a channel already")), qPrintable(w.message->text()));
        // The refused frequency is cleared by hand before the test goes on to the search.
        w.newFrequency->clear();
        // The search on any column, any case.
        QTest::keyClicks(w.search, QStringLiteral("marine"));
        QCOMPARE(shownColumn(w, ChannelTableModel::Name), QStringList{"Marine 16"});
        // Row 0 of the filtered table is Marine 16, which is the second row of the full list.
        // Delete has to translate the row, or it would remove OH2RAA.
        w.table->selectRow(0);
        w.deleteButton->click();
        // Counted on the model and not on the filtered view, so the number is of all channels
        // left: two before, one after.
        QTRY_COMPARE_WITH_TIMEOUT(w.model->rowCount(), 1, kGenerousMs);
        QVERIFY(storedAt(f.db, 156'800'000)->deleted);
        QVERIFY(!storedAt(f.db, 145'200'000)->deleted);
        w.search->clear();
        QCOMPARE(shownColumn(w, ChannelTableModel::Name), QStringList{"OH2RAA"});
    }

    // An import: the plan and the faulty lines (with their numbers) in the
    // box that asks, and once confirmed, every good row in the journal.
    void importShownThenApplied_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("boxSays");
        QTest::addColumn<QStringList>("names"); // in the journal afterwards, by frequency
        QTest::addColumn<QString>("says");      // the window's line afterwards
        const QByteArray chirp = "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,"
                                 "DtcsPolarity,Mode,TStep,Skip,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\r\n";
        QTest::newRow("CHIRP, one new, one changed, a faulty line")
            << chirp + "1,OH2RAA-R,145.200000,,0.000000,,88.5,88.5,023,NN,FM,12.50,,Repeater,,,,\r\n"
                       "2,Marine16,156.800000,,0.000000,,88.5,88.5,023,NN,FM,25.00,S,,,,,\r\n"
                       "3,Bad,14x.5,,0.000000,,88.5,88.5,023,NN,FM,25.00,,,,,,\r\n"
            << QStringList{"CHIRP file", "1 to add, 1 to change, 0 left alone", "156.800000 MHz  Marine16",
                           "145.200000 MHz  OH2RAA-R (was OH2RAA)", "line 4:"}
            << QStringList{"OH2RAA-R", "Marine16"} << "1 added, 1 changed, 0 left alone; 1 faulty line not imported";
        // The file doesn't mention 145.2 MHz, yet OH2RAA is expected to remain: an import adds and
        // changes, and a channel missing from the file is not deleted.
        QTest::newRow("Gqrx bookmarks")
            << QByteArray("# Tag name          ;  color\nMarine            ; #c0c0c0\n\n"
                          "# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"
                          "  156800000 ; Channel 16               ; Narrow FM           ;      10000; Marine\n")
            << QStringList{"Gqrx file", "1 to add, 0 to change, 0 left alone", "156.800000 MHz  Channel 16"}
            << QStringList{"OH2RAA", "Channel 16"} << "1 added, 0 changed, 0 left alone";
    }
    void importShownThenApplied()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, boxSays);
        QFETCH(QStringList, names);
        QFETCH(QString, says);
        Fixture f({channel(145'200'000, QStringLiteral("OH2RAA"))});
        ChannelsWindow &w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(w.model->rowCount(), 1, kGenerousMs);
        const QString path = f.dir.filePath(QStringLiteral("list.csv"));
        writeFile(path, file);
        // Has to exist before importFile is called, because a modal box would otherwise hold the
        // test until someone answered it. It also keeps the text of each box for the checks below.
        ModalCloser closer;
        w.importFile(path);
        QTRY_VERIFY_WITH_TIMEOUT(!f.finished->isEmpty(), kGenerousMs);
        // No error is expected even in the row with a faulty line: such a line is reported in the
        // message but doesn't make the import fail.
        QCOMPARE(f.finished->last().at(1).toString(), QString());
        QCOMPARE(closer.boxes.size(), 1);
        for (const QString &part : boxSays)
            QVERIFY2(closer.boxes.first().text.contains(part), qPrintable(closer.boxes.first().text));
        QStringList got;
        for (const channels::Channel &c : stored(f.db))
            got << c.name;
        // The list read includes deleted rows, so an exact match also shows that the import left
        // none behind.
        QCOMPARE(got, names);
        QVERIFY2(w.message->text().contains(says), qPrintable(w.message->text()));
        QTRY_COMPARE_WITH_TIMEOUT(shownColumn(w, ChannelTableModel::Name), names, kGenerousMs);
    }

    // A file nothing can be taken from: said, with why, and nothing written.
    void importRefused()
    {
        Fixture f({channel(145'200'000, QStringLiteral("OH2RAA"))});
        ChannelsWindow &w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(w.model->rowCount(), 1, kGenerousMs);
        const QString path = f.dir.filePath(QStringLiteral("notes.csv"));
        writeFile(path, "Shopping,list\r\nmilk,2\r\n");
        const auto before = stored(f.db);
        ModalCloser closer;
        w.importFile(path);
        // The signal comes for a refused file too, so it marks the end of the work and not its
        // success.
        QTRY_VERIFY_WITH_TIMEOUT(!f.finished->isEmpty(), kGenerousMs);
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY2(closer.boxes.first().text.startsWith(QStringLiteral("Nothing can be imported from ") + path),
                 qPrintable(closer.boxes.first().text));
        QCOMPARE(closer.boxes.first().icon, QMessageBox::Critical);
        QCOMPARE(stored(f.db), before);
    }

    // Each export is a file its program reads: read back, the same channels.
    void exportReadBack_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("starts");
        QTest::newRow("CHIRP") << int(channels::FileFormat::Chirp) << QByteArray("Location,Name,Frequency,Duplex,Offset,Tone");
        QTest::newRow("Gqrx") << int(channels::FileFormat::Gqrx) << QByteArray("# Tag name");
        QTest::newRow("ours") << int(channels::FileFormat::Own) << QByteArray();
    }
    void exportReadBack()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, starts);
        Fixture f({channel(145'200'000, QStringLiteral("OH2RAA")), channel(156'800'000, QStringLiteral("Marine 16"))});
        ChannelsWindow &w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(w.model->rowCount(), 2, kGenerousMs);
        const QString path = f.dir.filePath(QStringLiteral("out.csv"));
        // The row carries the format as an int, which is turned back into the enum here and
        // compared as an int again after reading.
        w.exportTo(path, channels::FileFormat(format));
        QTRY_VERIFY_WITH_TIMEOUT(!f.finished->isEmpty(), kGenerousMs);
        QCOMPARE(f.finished->last().at(1).toString(), QString());
        QVERIFY2(w.message->text().startsWith(QStringLiteral("2 channels written to ") + path),
                 qPrintable(w.message->text()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith(starts));
        // The reader is given only the bytes and works out the format itself, so each export must
        // also be recognisable as what it is.
        const channels::ChannelFile back = channels::readChannelFile(bytes);
        QCOMPARE(int(back.format), format);
        QCOMPARE(back.faults.size(), std::size_t(0));
        QStringList got;
        for (const channels::ReadChannel &c : back.channels)
            got << QStringLiteral("%1 %2").arg(c.channel.frequencyHz).arg(c.channel.name);
        QCOMPARE(got, (QStringList{"145200000 OH2RAA", "156800000 Marine 16"}));
    }

    // The skip flags: the box lists what the skip list lacks; confirmed,
    // each is handed on once; nothing lacking, nothing asked.
    void skipFlagsToTheSkipList()
    {
        // Three cases at once: a is marked and already on the list, b is marked and lacking, and c
        // is not marked and must never be offered.
        Fixture f({channel(145'200'000, QStringLiteral("a"), true), channel(156'800'000, QStringLiteral("b"), true),
                   channel(439'125'000, QStringLiteral("c"))});
        ChannelsWindow &w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(w.model->rowCount(), 3, kGenerousMs);
        QVERIFY(!w.skipButton->isEnabled()); // no skip list handed in
        QString skipText = QStringLiteral("145.200.00 MHz");
        QStringList added;
        // The first function supplies the current skip text and the second takes what is to be
        // added. Both work on the same skipText by reference, so the second click sees what the
        // first one added.
        w.setSkipList([&skipText] { return skipText; }, [&](const QString &text) {
            added << text;
            skipText += text;
        });
        ModalCloser closer;
        w.skipButton->click();
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes.first().text,
                 QStringLiteral("Add 1 frequency to the skip list of kelvara.ini?\n\n156.800.00 MHz"));
        QCOMPARE(added, QStringList{"156.800.00 MHz"});
        w.skipButton->click();
        // The second box only gives notice. The list of additions is compared again below to show
        // that nothing was handed on twice.
        QCOMPARE(closer.boxes.size(), 2);
        QCOMPARE(closer.boxes.last().text, QStringLiteral("Every channel marked Skip is on the skip list already."));
        QCOMPARE(added, QStringList{"156.800.00 MHz"});
    }

    // A change made elsewhere (an import by kelvara-journal, the sync)
    // reaches the window, and with it every user of the book.
    void changeElsewhereAppears()
    {
        Fixture f({channel(145'200'000, QStringLiteral("OH2RAA"))});
        ChannelsWindow &w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(w.model->rowCount(), 1, kGenerousMs);
        // Made after the first load has reached the table, so the count at the end covers only the
        // change made below.
        QSignalSpy changed(f.book.get(), &ChannelBook::changed);
        {
            // Saved on a separate connection and under another station's name, bypassing the book,
            // which has to notice the change by itself.
            JournalWriterConnection other(f.db);
            QString error;
            QVERIFY(channels::saveChannels(other.db(), {channel(145'200'000, QStringLiteral("Tower"))},
                                           QDateTime::currentDateTimeUtc(), QStringLiteral("ELSEWHERE"), &error));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shownColumn(w, ChannelTableModel::Name), QStringList{"Tower"}, kGenerousMs);
        // 145.204 MHz is 4 kHz above the channel and within its default tolerance, so the book's
        // matcher must have been renewed along with the table.
        QCOMPARE(f.book->matcher()->nameFor(145'204'000), QStringLiteral("Tower"));
        QCOMPARE(changed.size(), 1);
    }

    // Opened on a frequency: the channel that names it, or ready to add one.
    void showFrequency_data()
    {
        QTest::addColumn<qint64>("hz");
        QTest::addColumn<QString>("selected"); // name of the row selected; empty: none
        QTest::addColumn<QString>("newFrequency");
        QTest::newRow("the channel's own") << qint64(145'200'000) << "OH2RAA" << "";
        // Exactly 5000 Hz away still counts as the channel; the next row, 5010 Hz away, does not.
        // The limit itself is therefore inside the tolerance.
        QTest::newRow("within its tolerance") << qint64(145'205'000) << "OH2RAA" << "";
        // With no channel to select, the frequency is put in the field for a new one, in megahertz
        // with six decimals, so that it is exact to the hertz.
        QTest::newRow("just beyond it") << qint64(145'205'010) << "" << "145.205010";
        QTest::newRow("no channel near") << qint64(433'500'000) << "" << "433.500000";
    }
    void showFrequency()
    {
        QFETCH(qint64, hz);
        QFETCH(QString, selected);
        QFETCH(QString, newFrequency);
        Fixture f({channel(145'200'000, QStringLiteral("OH2RAA")), channel(156'800'000, QStringLiteral("Marine"))});
        ChannelsWindow &w = *f.window;
        // Both channels must be loaded first, because showFrequency is checked straight after the
        // call and can select only a row that is already there.
        QTRY_COMPARE_WITH_TIMEOUT(w.model->rowCount(), 2, kGenerousMs);
        w.showFrequency(hz);
        QStringList names;
        // Gives one index per selected row, taken in the Name column, so a selected row adds its
        // name once and not once for each column.
        for (const QModelIndex &row : w.table->selectionModel()->selectedRows(ChannelTableModel::Name))
            names << row.data().toString();
        QCOMPARE(names, selected.isEmpty() ? QStringList{} : QStringList{selected});
        QCOMPARE(w.newFrequency->text(), newFrequency);
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the moc output has
// to be included below it for the slots to be found and linked.
QTEST_MAIN(TestChannelsWindow)
#include "tst_channelswindow.moc"
