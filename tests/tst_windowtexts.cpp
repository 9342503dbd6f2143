// What the program's boxes and small windows say: every message box is
// titled with the program's name; the main window's and About's labels
// show their whole text; About names the version the package carries.
#include <QtTest>

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "app/panelwidgets.h"
#include "app/program.h"
#include "journal/journal.h"
#include "journal/journalrow.h"
#include "settings/stationconf.h"
#include "station/radiotab.h"
#include "station/stationwindow.h"
#include "support/journalfiles.h"
#include "support/labeltext.h"
#include "support/modalcloser.h"
#include "support/station.h"

// Each data row builds a Station of its own, so no row meets what another left on disk or on
// screen. The last test needs no running program and builds only the About window.
class TestWindowTexts : public QObject {
    Q_OBJECT
private slots:
    void messageBoxesCarryTheProgramsName_data()
    {
        // The test compares the cause as plain text, and a cause other than click, settings or
        // station takes the last branch, which records a journal row. A new cause needs its own
        // branch there.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("icon");
        // Compared as a beginning, so the server row can stop before the part of the message that
        // depends on the connection.
        QTest::addColumn<QString>("text");
        QTest::newRow("plain box: click on the background")
            << "click" << int(QMessageBox::NoIcon) << "145.200.00 MHz";
        QTest::newRow("failure: File / Settings with kelvara.ini gone")
            << "settings" << int(QMessageBox::Critical) << "File not found.";
        QTest::newRow("Station settings refuse a Hamlib link with no model")
            << "station" << int(QMessageBox::Critical) << "Choose the rig's model.";
        QTest::newRow("the journal server cannot be reached")
            << "server" << int(QMessageBox::Critical) << "Journal server postgresql://";
    }
    void messageBoxesCarryTheProgramsName()
    {
        QFETCH(QString, cause);
        QFETCH(QString, text);
        Station s;
        // The click row expects its box to begin with this same rejected frequency, so the two
        // texts must change together.
        s.writeIni({.catOn = false, .reject = {QStringLiteral("145.200.00 MHz")}});
        // The address has to be on disk before start(). It names port 1 on the loopback, where no
        // database is expected to listen.
        if (cause == "server")
            QCOMPARE(saveJournalServer(s.path(QStringLiteral("kelvara.conf")),
                                       QStringLiteral("postgresql://kelvara@127.0.0.1:1/kelvara"), {}),
                     QString());
        // Made before the program starts and before a cause is set off: a modal box keeps its
        // caller waiting in a nested event loop until something closes it.
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (cause == "click") {
            QTest::mouseClick(w.client, Qt::LeftButton, {}, QPoint(100, 66));
        } else if (cause == "settings") {
            // Removed only after the start, so that it is the menu action which finds it gone. The
            // check also proves that the file was there.
            QVERIFY(QFile::remove(s.iniPath()));
            w.Settings1->trigger();
        } else if (cause == "station") {
            // Set before the trigger, since the dialog is filled in from this callback while it is
            // open. Other widgets fail the cast and are left alone.
            closer.onDialog = [](QWidget *d) {
                auto *station = qobject_cast<StationWindow *>(d);
                if (!station)
                    return;
                station->Radio->HamlibButton->setChecked(true);
                // Row -1 means no current item, which is the missing model the box complains
                // about.
                station->Radio->Models->setCurrentRow(-1);
                station->accept(); // refused, with a box
                // The refused accept() leaves the dialog open, so it is closed here without
                // saving.
                station->reject();
            };
            w.Stationsettings1->trigger();
        } else {
            PortEventRow lost; // a row to send
            lost.atUtc = w.clock().utcNow();
            lost.kind = PortEventKind::Lost;
            lost.device = QStringLiteral("/dev/ttyUSB0");
            w.journal()->record(lost);
        }
        // Waits, as a box may come up only after the action has returned. A second box would fail
        // the comparison too.
        QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, kGenerousMs);
        const ModalCloser::Box &box = closer.boxes.first();
        QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
        // QTEST fetches the icon column of the current row itself, so the column is not fetched
        // above.
        QTEST(int(box.icon), "icon");
        // The literal pins the name itself; the next line ties the box to the window, so neither
        // can drift alone.
        QCOMPARE(box.title, QStringLiteral("Kelvara-847")); // the main window's caption
        QCOMPARE(box.title, w.windowTitle());
    }

    void labelsShowTheirWholeText_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("label");
        // These are beginnings as well: About's Label1 stops at the v, and the number after it is
        // left to the last test.
        QTest::addColumn<QString>("text");
        QTest::newRow("main Label1") << "main" << "Label1" << "Recent frequency: (doubleclick to skip)";
        QTest::newRow("main Label2 cleared") << "main" << "Label2" << "Duration: 00:00:00";
        QTest::newRow("main Label3") << "main" << "Label3" << "Total";
        QTest::newRow("main Label4") << "main" << "Label4" << "Avg";
        QTest::newRow("main Label5 cleared") << "main" << "Label5" << "00:00:00";
        QTest::newRow("main Label6") << "main" << "Label6" << "Lines:";
        QTest::newRow("main Label7 cleared") << "main" << "Label7" << "0";
        QTest::newRow("About Label1") << "About" << "Label1" << "Kelvara-847 v";
        QTest::newRow("About Label2") << "About" << "Label2" << "Scan logger for the Yaesu FT-847";
        QTest::newRow("About Label3") << "About" << "Label3" << "Feedback: kelvara847@example.org";
    }
    void labelsShowTheirWholeText()
    {
        QFETCH(QString, window);
        QFETCH(QString, label);
        QFETCH(QString, text);
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        QVERIFY(QTest::qWaitForWindowExposed(&p.Paaformi));
        // Stays null if the look never happens, for instance because About did not open; the check
        // at the end turns that into a failure.
        QLabel *shown = nullptr;
        QString cut;
        // A failed check in here returns from the lambda only. The failure is still recorded, and
        // the caller goes on to close About.
        const auto look = [&](QLabel *l) {
            shown = l;
            QVERIFY2(l->text().startsWith(text), qPrintable(l->text()));
            cut = cutText(l);
            // Inside its window, which cuts nothing either.
            const QRect inWindow(l->mapTo(l->window(), QPoint(0, 0)), l->size());
            QVERIFY2(l->window()->rect().contains(inWindow), "past the window's edge");
        };
        if (window == "main") {
            const QMap<QString, QLabel *> labels{{"Label1", p.Paaformi.Label1}, {"Label2", p.Paaformi.Label2},
                                                 {"Label3", p.Paaformi.Label3}, {"Label4", p.Paaformi.Label4},
                                                 {"Label5", p.Paaformi.Label5}, {"Label6", p.Paaformi.Label6},
                                                 {"Label7", p.Paaformi.Label7}};
            // A name not in the map gives a null pointer, which look() would dereference, so a new
            // row needs its entry here or in the map for About.
            look(labels[label]);
        } else {
            closer.onDialog = [&](QWidget *d) {
                if (d != &p.About)
                    return;
                const QMap<QString, QLabel *> labels{
                    {"Label1", p.About.Label1}, {"Label2", p.About.Label2}, {"Label3", p.About.Label3}};
                look(labels[label]);
                p.About.close();
            };
            p.Paaformi.About1->trigger();
        }
        QVERIFY(shown);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        QVERIFY(closer.boxes.isEmpty());
    }

    void aboutNamesThePackagesVersion()
    {
        // The version as the package's changelog gives it: "kelvara (0.1) unstable; ..."
        QFile changelog(QStringLiteral(KELVARA_SOURCE_DIR "/packaging/changelog"));
        QVERIFY(changelog.open(QIODevice::ReadOnly));
        const QByteArray first = changelog.readLine();
        // For "kelvara (0.1) unstable" the brackets are at 8 and 12, so three characters from 9
        // are taken: "0.1". The check below refuses a missing bracket (-1) and an empty pair.
        const qsizetype open = first.indexOf('('), close = first.indexOf(')');
        QVERIFY(open > 0 && close > open + 1);
        const QString version = QString::fromLatin1(first.mid(open + 1, close - open - 1));
        TAbout about;
        QCOMPARE(about.Label1->text(), "Kelvara-847 v" + version);
        QCOMPARE(about.Label1->pos(), QPoint(0, 16));
        QCOMPARE(about.Button1->geometry(), QRect(88, 88, 75, 25));
    }
};

QTEST_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"
