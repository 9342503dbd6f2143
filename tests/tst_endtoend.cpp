// A scenario with a known ground truth played by the simulated radio through
// the real pseudo-terminal, in real time: exactly the expected periods are
// logged, each with its frequency, its level as the signal byte and a
// duration within a second of the truth.
#include <QtTest>

#include <QLabel>

#include <QProcess>
#include <QSqlRecord>

#include "platform/lineview.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/station.h"

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // Reading the journal from outside, as the README shows, while the
    // program runs: nothing in the program but its SQLite connection opens
    // the journal's files, so its locks hold, the reader leaves the WAL in
    // place, and the next period lands in the file too.
    void anOutsideReaderBetweenTwoPeriodsCostsNoRow()
    {
        Station s;
        s.radio().setStatusOverride(0x80);
        s.writeIni({.skipSeconds = "0"});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.clock().hold();
        const auto period = [&](const std::string &digits) {
            s.radio().setFrequencyReply(digits);
            s.radio().setStatusOverride(0x0C);
            QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
            w.clock().step(3000);
            s.radio().setStatusOverride(0x80);
            QTRY_VERIFY(!w.Machine.inSignal);
            QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        };
        period("14520000");
        // The save dialog lists the start folder, where the journal is.
        closer.onDialog = [](QWidget *d) { QTest::qWait(1500); answerSaveDialog(d, {}); };
        w.Savedata1->trigger();
        QTest::qWait(1500); // the folder's listing settles after the first period's writes
        QProcess reader;
        reader.start(QStringLiteral("sqlite3"), {s.path(QStringLiteral("kelvara.db")), "select count(*) from periods"});
        QVERIFY(reader.waitForFinished(kGenerousMs));
        QCOMPARE(reader.exitCode(), 0);
        QCOMPARE(reader.readAllStandardOutput().trimmed(), QByteArray("1"));
        QVERIFY2(QFileInfo::exists(s.path(QStringLiteral("kelvara.db-wal"))), "the outside reader deleted the live WAL");
        period("43912550");
        w.Exit1->trigger();
        QStringList kept;
        JournalReader journal(s.path(QStringLiteral("kelvara.db")));
        for (const QSqlRecord &r : journal.records(QStringLiteral("periods")))
            kept << r.value("frequency_text").toString();
        QCOMPARE(kept, (QStringList{"145.200.00 MHz", "439.125.50 MHz"}));
    }

    void scenarioIsLoggedFaithfully()
    {
        std::string error;
        const auto scenario = sim::parseScenario("1000 2500 145.200.00 12\n"        // logged
                                                 "5000 600 433.500.00 5\n"          // too short
                                                 "7000 3000 433.350.00 20\n"        // on the skip list
                                                 "11000 2600 439.125.50 31 split\n" // logged, reply in two writes
                                                 "15000 1500 145.500.00 9\n"        // one whole second: too short
                                                 "18000 3200 014.200.00 3\n",       // logged
                                                 &error);
        QVERIFY(error.empty());
        Station s;
        s.radio().setScenario(scenario);
        s.radio().setFaults({.splitGapMs = 300}); // the split reply's halves stay apart under load
        s.writeIni({.skipSeconds = "1", .reject = {"433.350.00 MHz"}});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), 40000);
        QTRY_VERIFY(!w.Machine.inSignal);

        struct Expected {
            QString freq;
            int signal; // the status byte that opened the period: the signal's level
            double seconds;
        };
        QList<Expected> expected;
        for (const sim::Signal &sig : s.radio().played()) {
            const QString text = QString::fromStdString(sig.frequencyText());
            if (sig.lengthMs < 2000 || text == "433.350.00 MHz")
                continue;
            expected.append({text, sig.level, sig.lengthMs / 1000.0}); // a split reply too
        }
        QCOMPARE(expected.size(), 3);
        QCOMPARE(w.Memo1->count(), expected.size());
        static const QRegularExpression tail(QStringLiteral("   (\\S+ MHz)   signal: (\\d+)  dur:  \\S+ (\\d+)$"));
        for (int i = 0; i < expected.size(); ++i) {
            const QString line = w.Memo1->line(i);
            const auto m = tail.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QCOMPARE(m.captured(1), expected[i].freq);
            QCOMPARE(m.captured(2).toInt(), expected[i].signal);
            QVERIFY2(std::abs(m.captured(3).toInt() - expected[i].seconds) < 1.0, qPrintable(line));
        }
        QCOMPARE(w.Label7->text(), QStringLiteral("3"));
        QVERIFY(closer.boxes.isEmpty());
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
