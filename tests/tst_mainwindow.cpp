// Start-up, the main window's commands, its layout and the CAT link, with
// real windows (offscreen) and the simulated radio on a pseudo-terminal.
#include <QtTest>

#include <QLabel>
#include <QMenuBar>
#include <QActionGroup>
#include <QElapsedTimer>
#include <QPushButton>
#include <QCheckBox>
#include <QStyleOptionButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWindow>
#include <QScrollBar>
#include <QTimer>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include "machine/catframes.h"
#include "app/panelwidgets.h"
#include "platform/comm.h"
#include "platform/lineview.h"
#include "support/modalcloser.h"
#include "support/station.h"

namespace {

// A dark desktop theme: light text on dark faces and fields.
QPalette darkTheme()
{
    // Every role named here is given one colour for the active, inactive and disabled groups
    // alike, since setColor is called without a group. A disabled control under this palette is
    // therefore as light on dark as an enabled one.
    QPalette dark;
    // Just the first entry spells out std::pair: it fixes the element type of the braced list, and
    // the entries after it convert to that type. Removing it would leave the compiler nothing to
    // deduce from.
    for (auto [role, colour] : {std::pair{QPalette::Window, QColor(0x2B, 0x2B, 0x2B)},
                                {QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE)},
                                {QPalette::Base, QColor(0x1E, 0x1E, 0x1E)},
                                {QPalette::AlternateBase, QColor(0x33, 0x33, 0x33)},
                                {QPalette::Text, QColor(0xEE, 0xEE, 0xEE)},
                                {QPalette::Button, QColor(0x3C, 0x3C, 0x3C)},
                                {QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE)},
                                {QPalette::Light, QColor(0x55, 0x55, 0x55)},
                                {QPalette::Midlight, QColor(0x48, 0x48, 0x48)},
                                {QPalette::Mid, QColor(0x30, 0x30, 0x30)},
                                {QPalette::Dark, QColor(0x20, 0x20, 0x20)},
                                {QPalette::Shadow, QColor(0x10, 0x10, 0x10)},
                                {QPalette::ToolTipBase, QColor(0x2B, 0x2B, 0x2B)},
                                {QPalette::ToolTipText, QColor(0xEE, 0xEE, 0xEE)}})
        dark.setColor(role, colour);
    return dark;
}

} // namespace

// What the core tells, raised by hand at the window that wires it.
enum class Told { PortNotOpenAtStart, PortMissingLater, PortRefusedLater, WriteFailed, LinkFailed,
                  LinkFailedLosingThePort, LinkReport, CatOffNotSent, SpeedNotSet, WorkerFailed,
                  WorkerRecovered, PortBack, PollsStalled, ReadFailed };

// Drives a complete program from outside: a test writes a settings file through Station, starts
// the program, works its menus or controls, then looks at the widgets, at the boxes ModalCloser
// collected and at the bytes the simulated radio received. Tests that need the program build their
// own Station, so nothing carries over from one to the next. The order is fixed: settings first,
// ModalCloser next where boxes matter, and start() last. A slot ending in _data supplies the rows
// for the slot of the same name without it, which runs once per row.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Each kind of event the core tells, as the window shows it: a box
    // (its text), a line in the view, or nothing but the caption.
    void eachToldEventOnTheWindow_data()
    {
        // Column names and types must match the QFETCH calls in the test below: they are looked up
        // by name at run time, so a mismatch stops the test rather than the build.
        QTest::addColumn<Told>("told");
        QTest::addColumn<QStringList>("boxes"); // DEVICE: the radio's
        QTest::addColumn<QString>("viewLine");
        QTest::newRow("port not open at the start") << Told::PortNotOpenAtStart
                                                    << QStringList{"Error accessing specified device (Error: 2) "} << "";
        // The same signal as in the first row with the same error 2, but its last argument is
        // false, and that alone takes the box away. The next row shows that error 13 still brings
        // one up later.
        QTest::newRow("a missing port later: the caption says it") << Told::PortMissingLater << QStringList() << "";
        QTest::newRow("a refused port later") << Told::PortRefusedLater
                                              << QStringList{"Error accessing specified device (Error: 13) "} << "";
        // The device path exists only once a Station is running, long after this table is built,
        // so the row holds a placeholder that the test replaces.
        QTest::newRow("a frame not taken") << Told::WriteFailed << QStringList{"Error writing to: DEVICE"} << "";
        QTest::newRow("a link failure") << Told::LinkFailed << QStringList{"Write error (Error: 5) "} << "";
        QTest::newRow("the failure that lost the port") << Told::LinkFailedLosingThePort
                                                        << QStringList{"Read error (Error: 5) "} << "";
        // The signal carries the words without a full stop; the window adds it, so the expected
        // text differs from the emitted one by that one character.
        QTest::newRow("the link's own report") << Told::LinkReport << QStringList{"rig not answering."} << "";
        QTest::newRow("CAT off not sent") << Told::CatOffNotSent << QStringList{"Write error (Error: 5) "} << "";
        QTest::newRow("speed not set") << Told::SpeedNotSet << QStringList{"Error setting port (Error: 22) "} << "";
        QTest::newRow("a worker failed") << Told::WorkerFailed << QStringList{"journal not written: disk full"} << "";
        QTest::newRow("a worker recovered: nothing") << Told::WorkerRecovered << QStringList() << "";
        QTest::newRow("the port back: the caption") << Told::PortBack << QStringList() << "";
        QTest::newRow("polls stalled: the journal only") << Told::PollsStalled << QStringList() << "";
        QTest::newRow("a read failed") << Told::ReadFailed << QStringList() << "Error reading incoming data...";
    }
    void eachToldEventOnTheWindow()
    {
        QFETCH(Told, told);
        QFETCH(QStringList, boxes);
        QFETCH(QString, viewLine);
        Station s;
        s.radio().setStatusOverride(0x80);
        s.writeIni({});
        // Created before the start, so a box that came up during start-up would be collected too
        // and would break the exact comparison of texts below.
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        // Nothing is raised until polling runs. By then the start is through, and a box or a line
        // in the view can be put down to the signal raised below.
        QTRY_VERIFY(w.Timer1->isActive());
        const QString device = w.Comm1->DeviceName();
        StationCore &core = w.core();
        // Qt signals are public member functions, so the test can emit them on the core directly
        // and needs no real fault on the line for each case.
        switch (told) {
        case Told::PortNotOpenAtStart: emit core.portNotOpen(device, "Error accessing specified device (Error: 2) ", 2, true); break;
        case Told::PortMissingLater: emit core.portNotOpen(device, "Error accessing specified device (Error: 2) ", 2, false); break;
        case Told::PortRefusedLater: emit core.portNotOpen(device, "Error accessing specified device (Error: 13) ", 13, false); break;
        case Told::WriteFailed: emit core.writeFailed(device); break;
        case Told::LinkFailed: emit core.linkFailed("Write error (Error: 5) ", false); break;
        case Told::LinkFailedLosingThePort: emit core.linkFailed("Read error (Error: 5) ", true); break;
        case Told::LinkReport: emit core.linkReport("rig not answering"); break;
        case Told::CatOffNotSent: emit core.catOffNotSent(device, "Write error (Error: 5) "); break;
        case Told::SpeedNotSet: emit core.speedNotSet(device, "Error setting port (Error: 22) "); break;
        case Told::WorkerFailed: emit core.workerFailed("journal not written: disk full"); break;
        case Told::WorkerRecovered: emit core.workerRecovered("journal written again: kelvara.db"); break;
        case Told::PortBack: emit core.portOpened(device, true); break;
        case Told::PollsStalled: emit core.pollsStalled(QDateTime::currentDateTimeUtc(), 1250); break;
        case Told::ReadFailed: emit core.readFailed(); break;
        }
        // QFETCH made a local copy of the row's list, so editing it in place leaves the table as
        // it was.
        for (QString &box : boxes)
            box.replace("DEVICE", device);
        // QTRY_COMPARE keeps running the event loop until the lists match. For a row that expects
        // no box it succeeds at once, which proves nothing yet; the wait and the second comparison
        // below cover that case.
        QTRY_COMPARE(closer.texts(), boxes);
        QTest::qWait(100); // a box shown later would be in by now
        QCOMPARE(closer.texts(), boxes);
        // The view must hold exactly the expected line, or no line at all: an empty viewLine
        // stands for an empty list, not for a list with one empty string.
        QCOMPARE(w.Memo1->lines(), viewLine.isEmpty() ? QStringList() : QStringList{viewLine});
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
    }

    void startWithCatOnSendsCatOnFirstThenPolls()
    {
        Station s;
        s.writeIni({});
        ModalCloser closer;
        // Started before the program, so the measured time is never shorter than the time spent
        // polling, and the limit on the number of polls below cannot come out too strict.
        QElapsedTimer sinceStart;
        sinceStart.start();
        TPaaformi &w = s.start().Paaformi;
        QVERIFY(w.On1->isChecked());
        QVERIFY(!w.Off1->isChecked());
        QVERIFY(w.Image1->isVisibleTo(&w));
        QVERIFY(w.Timer1->isActive());
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 00:00:00"));
        QCOMPARE(w.Label5->text(), QStringLiteral("00:00:00"));
        QCOMPARE(w.Label7->text(), QStringLiteral("0"));
        QCOMPARE(w.StaticText1->text(), QStringLiteral("MHz"));
        // The CAT-on frame, then read-status frames only, never more than one
        // an interval (a loaded machine only makes them fewer).
        QTRY_VERIFY_WITH_TIMEOUT(s.received().size() >= 6 * 5, 20000);
        // The bytes are copied first and the clock is read after. The other way round, polls
        // arriving in between would be counted without the time they took.
        const QByteArray got = s.received();
        const qint64 elapsedMs = sinceStart.elapsed();
        QVERIFY(got.startsWith(catframes::catOn));
        // Frames are five bytes long and the first is the CAT-on frame: 30 bytes are 6 frames,
        // hence 5 polls. The comparison below then demands that everything after the first five
        // bytes is that many read-status frames.
        const int polls = int(got.size() / 5) - 1;
        QCOMPARE(got.mid(5), catframes::readStatus.repeated(polls));
        // Whole intervals elapsed, plus one for the division's rounding: after 750 ms up to 750 /
        // 75 + 1 = 11 polls are accepted. There is no lower limit here, because a slow machine may
        // fall behind.
        QVERIFY2(polls <= elapsedMs / 75 + 1, qPrintable(QStringLiteral("%1 polls in %2 ms").arg(polls).arg(elapsedMs)));
        QVERIFY(closer.boxes.isEmpty());
    }

    void startWithCatOffWritesNothing()
    {
        Station s;
        // Fields left out of the braces keep their defaults. CAT is on by default, as the test
        // above shows by passing empty braces, so it has to be switched off by name.
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        // Several poll intervals long, so a timer started by mistake would have written frames by
        // the time the received bytes are checked.
        QTest::qWait(300);
        QVERIFY(s.received().isEmpty());
        QVERIFY(w.Off1->isChecked());
        QVERIFY(!w.Image1->isVisibleTo(&w));
        // CAT off concerns the frames, not the port: the device is opened at the start all the
        // same.
        QVERIFY(w.Comm1->Enabled());
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("portOpen");
        // For this row the test writes no settings file at all; the name in the first column
        // matches no branch there, and that absence is the fault being tested.
        QTest::newRow("no settings file") << "missing" << "File not found." << false;
        QTest::newRow("bad skip seconds") << "skips" << "'x' is not a valid integer value." << false;
    }
    void startFailures()
    {
        QFETCH(QString, what);
        Station s;
        if (what == "skips")
            s.writeIni({.skipSeconds = "x"});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(!closer.boxes.isEmpty());
        // QTEST compares with the column of that name in the current row, so "text" and "portOpen"
        // need no QFETCH of their own.
        QTEST(closer.boxes.first().text, "text");
        QCOMPARE(closer.boxes.first().icon, QMessageBox::Critical);
        QTEST(w.Comm1->Enabled(), "portOpen");
        // The first show stopped early: CAT stays off, the log is not cleared.
        QVERIFY(w.Off1->isChecked());
        QVERIFY(!w.Timer1->isActive());
        // These are the texts from before the log is cleared. A start that runs through shows
        // "Duration: 00:00:00" and "0" in the same two labels, so they tell how far the start got.
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: "));
        QCOMPARE(w.Label7->text(), QStringLiteral("        "));
        QCOMPARE(w.Shape2->width(), 129);
        QTest::qWait(200);
        QVERIFY(s.received().isEmpty());
    }

    void exitAndClose_data()
    {
        QTest::addColumn<bool>("catOn");
        QTest::addColumn<bool>("viaExit");
        QTest::addColumn<int>("catOffFrames");
        // Exit sends CAT-off whatever the state, while the close box sends it only when CAT is on.
        // That difference is why the two rows with CAT off expect 1 and 0 frames.
        QTest::newRow("Exit with CAT off") << false << true << 1;
        QTest::newRow("Exit with CAT on") << true << true << 1;
        QTest::newRow("close with CAT off") << false << false << 0;
        QTest::newRow("close with CAT on") << true << false << 1;
    }
    void exitAndClose()
    {
        QFETCH(bool, catOn);
        QFETCH(bool, viaExit);
        Station s;
        s.writeIni({.catOn = catOn});
        TPaaformi &w = s.start().Paaformi;
        if (viaExit) {
            // Exit marks the program as ended but leaves the window to be closed separately, so
            // both steps are made here and the frame count below covers the two together.
            w.Exit1->trigger();
            QVERIFY(w.Terminated());
            w.close(); // the window goes as the program ends: no second CAT-off
        } else {
            QVERIFY(w.close());
        }
        QVERIFY(!w.Comm1->Enabled());
        QFETCH(int, catOffFrames);
        // The radio reads the line on its own side, so the last frame may arrive after the port is
        // closed; hence the retry. With 0 expected frames it passes at once, and the wait that
        // follows does the checking.
        QTRY_COMPARE(int(s.received().count(catframes::catOff)), catOffFrames);
        QTest::qWait(200); // and no other frame after it
        const QByteArray got = s.received();
        QCOMPARE(int(got.count(catframes::catOff)), catOffFrames);
        // CAT-off has to be the very last thing on the line: a poll written after it would leave
        // the count right but fail here.
        if (catOffFrames)
            QVERIFY(got.endsWith(catframes::catOff));
    }

    void portThatWillNotOpenIsWaitedFor_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("no such device: said once, over the window")
            << "noport" << QStringList{"Error accessing specified device (Error: 2) "};
        QTest::newRow("a file, no terminal: said once, over the window")
            << "file" << QStringList{"Invalid device handle, access denied (Error: -1) "};
    }
    void portThatWillNotOpenIsWaitedFor()
    {
        // The start goes on without the port: the log is cleared, CAT is
        // wanted, and the port is tried again every 2 s.
        QFETCH(QString, what);
        Station s;
        // The settings file serves as the second port: it exists and can be opened, but it is no
        // terminal. That separates a device that is missing (error 2) from one that opens and is
        // then turned down (error -1).
        const QString port = what == "noport" ? s.path("ttyGone") : s.iniPath();
        s.writeIni({.port = port});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        // Checked straight after start() with no waiting: the caption already names the awaited
        // port when the window first comes up.
        QCOMPARE(w.windowTitle(), "Kelvara-847 - waiting for port: " + port);
        QVERIFY(!w.Comm1->Enabled());
        QVERIFY(w.On1->isChecked());
        QVERIFY(w.Image1->isVisibleTo(&w));
        // CAT is wanted and its lamp is lit, yet the poll timer stays still, as there is no port
        // to write to. Menu and lamp show the wish, the timer shows the link.
        QVERIFY(!w.Timer1->isActive());
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 00:00:00"));
        QCOMPARE(w.Label7->text(), QStringLiteral("0"));
        // Longer than the 2 s between tries, so at least one further try falls within the wait.
        // The row's single text, compared next, shows that this try brought up no second box.
        QTest::qWait(2500); // the next try fails as quietly
        QTEST(closer.texts(), "boxes");
        for (const ModalCloser::Box &box : closer.boxes)
            QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(w.windowTitle(), "Kelvara-847 - waiting for port: " + port);
        QVERIFY(s.received().isEmpty());
    }

    void endsWhileThePortIsWaitedFor_data()
    {
        QTest::addColumn<bool>("catOn");
        QTest::addColumn<bool>("viaExit");
        QTest::newRow("Exit, CAT off") << false << true;
        QTest::newRow("Exit, CAT on") << true << true;
        QTest::newRow("close box, CAT off") << false << false;
        QTest::newRow("close box, CAT on") << true << false;
    }
    void endsWhileThePortIsWaitedFor()
    {
        // No port, no CAT frame to write: Cat On and Off only set the menu
        // and the lamp, and Exit or the close box end the program at once.
        QFETCH(bool, catOn);
        QFETCH(bool, viaExit);
        Station s;
        const QString port = s.path("ttyLater");
        s.writeIni({.port = port, .catOn = catOn});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QVERIFY(w.PortAwaited());
        // Off and On are both tried whichever state the row starts in. The timer check after them
        // shows that choosing On without a port does not start polling.
        w.Off1->trigger();
        QVERIFY(w.Off1->isChecked());
        QVERIFY(!w.Image1->isVisibleTo(&w));
        w.On1->trigger();
        QVERIFY(w.On1->isChecked());
        QVERIFY(w.Image1->isVisibleTo(&w));
        QVERIFY(!w.Timer1->isActive());
        // The steps above end with CAT on, so a row that wants it off has to switch it back before
        // the program is ended.
        if (!catOn)
            w.Off1->trigger();
        if (viaExit) {
            w.Exit1->trigger();
            QVERIFY(w.Terminated());
        } else {
            QVERIFY(w.close());
        }
        // Holds for the rows that ended with CAT on as well: ending the program sets the menu to
        // Off even when no frame could be sent.
        QVERIFY(w.Off1->isChecked());
        QVERIFY(!w.Comm1->Enabled());
        // Ended: a device that turns up now is not opened.
        QVERIFY(QFile::link(QString::fromStdString(s.radio().devicePath()), port));
        // The awaited path now leads to the radio's working device. Waiting past the 2 s retry
        // means that a try still running after the end would open it and show up in the next two
        // checks.
        QTest::qWait(2500);
        QVERIFY(!w.Comm1->Enabled());
        QVERIFY(s.received().isEmpty());
        // Only the port's reason at the start, said once.
        QCOMPARE(closer.texts(), QStringList{"Error accessing specified device (Error: 2) "});
    }

    void writeTimeOutIsReportedWithTheDeviceName()
    {
        // A radio that stops reading: once the line's buffer is full a frame
        // cannot be written within the write time-out.
        Station s;
        // With CAT off there is no poll timer, so the frames that fill the line are just those
        // written by the loop below.
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        s.radio().stop();
        // Each click writes one frame of five bytes, and the loop ends as soon as a report has
        // come up. The count is merely a stop for a line that takes everything: at most 100000 x 5
        // = 500000 bytes.
        for (int i = 0; i < 100000 && closer.boxes.isEmpty(); ++i)
            w.Button1Click(catframes::readStatus);
        QTRY_COMPARE(closer.texts(), QStringList{"Error writing to: " + QString::fromStdString(s.radio().devicePath())});
        // A frame that was not taken is reported in a box without an icon, unlike failures to open
        // the port, which carry the critical one.
        QCOMPARE(closer.boxes.first().icon, QMessageBox::NoIcon);
    }

    void ticksGoOnWhileATicksReportIsOpen()
    {
        // The line's buffer filled from a second opener while the radio does
        // not read: a tick's frame times out and its report stays open. Once
        // the radio reads again, the ticks go on writing under the open box.
        Station s;
        s.writeIni({});
        ModalCloser closer;
        // Here the closer only collects the boxes. If it closed them, the tick's report would be
        // gone before ticks could be seen running beneath it.
        closer.closeBoxes = false;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        s.radio().stop();
        // O_NONBLOCK makes a write to a full line return EAGAIN instead of hanging the test, and
        // O_NOCTTY keeps the terminal from becoming the test's controlling one.
        const int filler = ::open(s.radio().devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // A terminal in exclusive mode refuses a second opener unless that user is privileged. The
        // test cannot fill the line then, so it is skipped instead of failed.
        if (filler < 0)
            QSKIP("the line cannot be opened twice by this user");
        // Large blocks, then single bytes, as the kernel refuses a large
        // write while room for a small one is left; again after a pause, as
        // it moves what was written on into the far side's own buffer.
        const QByteArray zeros(4096, '\0');
        // round starts at -1 just to get into the loop. It ends after a round in which neither
        // block size got a byte through; the 64 MiB limit stops it if the line keeps draining.
        qint64 filled = 0, round = -1;
        while (round != 0 && filled < 64 * 1024 * 1024) {
            round = 0;
            for (const qsizetype piece : {zeros.size(), qsizetype(1)}) {
                ssize_t wrote = 0;
                while ((wrote = ::write(filler, zeros.constData(), size_t(piece))) > 0)
                    round += wrote;
                // The inner loop ends when a write returns nothing or fails. EAGAIN is the one
                // accepted reason, since it means the line is full for this block size; a
                // different error would say nothing about the buffer.
                QVERIFY2(wrote < 0 && errno == EAGAIN, "the line never filled");
            }
            filled += round;
            // msleep runs no event loop, so the program's poll timer cannot fire while the line is
            // being filled. The first tick after this meets a line that is already full.
            QThread::msleep(100);
        }
        ::close(filler);
        // The report's box runs its own loop: the rest happens in there.
        enum { Filled, Reading, Watching, Done } phase = Filled;
        QElapsedTimer since;
        qsizetype before = 0;
        // The outcome is stored here and checked after the box is gone. A failing QVERIFY inside
        // the timer's lambda would return from the lambda alone and leave the test running.
        bool grew = false, stillOpen = false;
        QTimer watch;
        // The timer keeps firing inside the box's own event loop. It steps through the phases
        // once: box seen, radio restarted; one second to drain the filler; then a watch for new
        // frames, after which the box is closed.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (phase == Filled && !closer.boxes.isEmpty()) {
                s.radio().start();
                since.start();
                phase = Reading;
            } else if (phase == Reading && since.elapsed() > 1000) { // what filled the line is read
                // The baseline is taken after the drain, so the filler's zero bytes are not
                // mistaken for frames. Growth of 5 x 5 = 25 bytes from here means five more ticks
                // were written while the report stood open.
                before = s.received().size();
                since.start();
                phase = Watching;
            } else if (phase == Watching
                       && (s.received().size() >= before + 5 * 5 || since.elapsed() > 20000)) {
                // Evaluated again because this branch is also reached when the 20 s run out
                // without enough new bytes, and grew must then be false.
                grew = s.received().size() >= before + 5 * 5;
                // Looked up before the box is closed: it shows that the frames arrived beneath an
                // open report and not after somebody had dismissed it.
                stillOpen = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
                if (stillOpen)
                    QApplication::activeModalWidget()->close();
                phase = Done;
            }
        });
        watch.start(50);
        // A bound for a stalled run only; it takes a few seconds.
        QTRY_VERIFY_WITH_TIMEOUT(phase == Done, 240000);
        QVERIFY(grew);
        QVERIFY(stillOpen);
        QVERIFY(s.received().endsWith(catframes::readStatus));
        // One report in all: the ticks that ran under the open box added no second one.
        QCOMPARE(closer.texts(), QStringList{"Error writing to: " + QString::fromStdString(s.radio().devicePath())});
    }

    void catOnAgainKeepsTheRunningInterval()
    {
        Station s;
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        // The slot is called directly, so the first frame goes out and the timer starts before
        // this line returns, with no events run in between.
        w.On1Click();
        QThread::msleep(50); // no events: a restarted timer would show about 80 ms left
        w.On1Click();
        // With an interval of about 80 ms, 50 ms of sleep leave about 30. The limit of 35 allows a
        // little timer slack and is still far from the 80 a restarted timer would show.
        QVERIFY2(w.Timer1->remainingTime() <= 35, qPrintable(QString::number(w.Timer1->remainingTime())));
        QCOMPARE(s.received().left(5), catframes::catOn);
        // The second click sends CAT-on again although CAT was already on. No events ran between
        // the clicks, so no poll can stand between the two frames; polls may follow them, hence
        // the cut at ten bytes.
        QTRY_COMPARE(s.received().left(10), catframes::catOn + catframes::catOn);
    }

    void offThenOnFramesAndLamp()
    {
        Station s;
        s.writeIni({});
        TPaaformi &w = s.start().Paaformi;
        w.Off1->trigger();
        QVERIFY(!w.Timer1->isActive());
        QVERIFY(!w.Image1->isVisibleTo(&w));
        // Choosing Off again when CAT is already off still sends a frame. The two CAT-off frames
        // must be adjacent, so not one poll may have gone out between them.
        w.Off1->trigger();
        QTRY_VERIFY(s.received().endsWith(catframes::catOff + catframes::catOff));
        QTest::qWait(200);
        QVERIFY(s.received().endsWith(catframes::catOff + catframes::catOff)); // polling stopped
    }

    void clickOnBackgroundShowsSkipText_data()
    {
        QTest::addColumn<QStringList>("reject");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty list") << QStringList{} << "";
        // The lines are joined with nothing between them, neither a space nor a line break, and
        // the expected text keeps it that way.
        QTest::newRow("two lines run together")
            << QStringList{"145.200.00 MHz", "433.500.00 MHz"} << "145.200.00 MHz433.500.00 MHz";
    }
    void clickOnBackgroundShowsSkipText()
    {
        QFETCH(QStringList, reject);
        Station s;
        s.writeIni({.catOn = false, .reject = reject});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        // This point is on bare panel: the frequency display ends at y = 16 + 44 = 60 and the log
        // view begins at y = 72, so y = 66 falls into the gap between them.
        QTest::mouseClick(w.client, Qt::LeftButton, {}, QPoint(100, 66));
        // A box comes up for the empty list as well, with an empty text; the click is answered
        // whether or not there is something to show.
        QTRY_COMPARE(closer.boxes.size(), 1);
        QTEST(closer.boxes.first().text, "text");
        QCOMPARE(closer.boxes.first().icon, QMessageBox::NoIcon);
        // A click on a label is not a click on the background.
        QTest::mouseClick(w.client, Qt::LeftButton, {}, QPoint(400, 3));
        // Time for a wrongly shown box to appear. The count must still be the 1 from the first
        // click.
        QTest::qWait(100);
        QCOMPARE(closer.boxes.size(), 1);
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("visible");
        QTest::newRow("Shape1") << "Shape1" << QRect(264, 16, 209, 44) << true;
        QTest::newRow("Image2 BUSY lamp") << "Image2" << QRect(288, 45, 31, 10) << false;
        // Both lamps exist with their full geometry while hidden. This one is dark because the
        // test starts with CAT off.
        QTest::newRow("Image1 CAT lamp") << "Image1" << QRect(288, 16, 31, 10) << false;
        QTest::newRow("Label1") << "Label1" << QRect(5, 0, 220, 13) << true;
        QTest::newRow("Shape2 meter") << "Shape2" << QRect(336, 50, 129, 4) << true;
        QTest::newRow("StaticText1") << "StaticText1" << QRect(5, 16, 260, 44) << true;
        QTest::newRow("Memo1") << "Memo1" << QRect(8, 72, 465, 187) << true;
        QTest::newRow("StaticText2 SKIP") << "StaticText2" << QRect(202, 14, 22, 11) << false;
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        Station s;
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        // The table can carry only names, since the widgets do not exist until the program has
        // started; this map turns a name into the live control.
        const QMap<QString, QWidget *> controls{
            {"Shape1", w.Shape1}, {"Image2", w.Image2}, {"Image1", w.Image1}, {"Label1", w.Label1},
            {"Shape2", w.Shape2}, {"StaticText1", w.StaticText1}, {"Memo1", w.Memo1},
            {"StaticText2", w.StaticText2}};
        QCOMPARE(controls[name]->geometry(), rect);
        // isVisibleTo asks whether the control would show if the window did, so the answer does
        // not depend on the window system having mapped the window yet.
        QTEST(controls[name]->isVisibleTo(&w), "visible");
    }

    void frequencyTextFitsTheDisplay_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : {"145.200.00 MHz", "888.888.88 MHz", "1AB.CDE.F0 MHz", "439.125.50 MHz"})
            QTest::newRow(text) << QString::fromLatin1(text);
        // Digits differ in width in a proportional font, so each one fills a whole text of its
        // own, for example "AAA.AAA.AA MHz". If all of these fit, so does a mixture of them, apart
        // from small spacing effects between unlike neighbours.
        for (QChar d : QStringLiteral("0123456789ABCDEF")) {
            const QString text = QString(3, d) + "." + QString(3, d) + "." + QString(2, d) + " MHz";
            QTest::newRow(qPrintable(text)) << text;
        }
    }
    void frequencyTextFitsTheDisplay()
    {
        QFETCH(QString, text);
        Station s;
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        TStaticText *display = w.StaticText1;
        display->setText(text);
        QCOMPARE(display->width(), 260);
        // The contents fill the whole control: no frame or margin takes away from the 260 pixels
        // the width checks below count on.
        QCOMPARE(display->contentsRect(), QRect(0, 0, 260, 44));
        // Large, heavy, italic type.
        const QFontInfo info(display->font());
        // QFontInfo describes the font actually found on this machine, not the one asked for, so
        // the size is checked as a range and a substitute font may pass.
        QVERIFY2(info.pixelSize() >= 24 && info.pixelSize() <= 29, qPrintable(QString::number(info.pixelSize())));
        QVERIFY(info.italic());
        QVERIFY(info.weight() >= QFont::Bold);
        // Right-aligned: the text's ink starts inside the display and is no
        // wider than it.
        const QFontMetricsF fm(display->font());
        const QRectF ink = fm.boundingRect(text);
        // Right-aligned text starts at 260 less its advance, and ink.left() is negative where an
        // italic glyph leans out to the left. With an advance of 250 and a left of -3 the ink
        // starts at 7, inside the display.
        QVERIFY2(260 - fm.horizontalAdvance(text) + ink.left() >= 0,
                 qPrintable(QStringLiteral("advance %1, ink %2").arg(fm.horizontalAdvance(text)).arg(ink.left())));
        QVERIFY(ink.width() <= 260);
        // As drawn: the display's left column is bare panel blue.
        const QImage shot = display->grab().toImage();
        for (int y = 0; y < shot.height(); ++y)
            QCOMPARE(shot.pixelColor(0, y), QColor(0xB6, 0xD0, 0xE2));
    }

    void labelsAndMenu()
    {
        Station s;
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        QCOMPARE(w.Label1->text(), QStringLiteral("Recent frequency: (doubleclick to skip)"));
        QCOMPARE(w.Label3->pos(), QPoint(384, 0));
        QCOMPARE(w.Label4->pos(), QPoint(432, 0));
        QCOMPARE(w.Label6->text(), QStringLiteral("Lines:"));
        QCOMPARE(w.client->size(), QSize(477, 263));
        QStringList menu;
        // The menus are flattened into one list, with entries indented by two spaces, so names,
        // order and nesting are compared in a single step. A separator would show up as an entry
        // of two blanks.
        for (QAction *a : w.menuBar()->actions()) {
            menu << a->text();
            if (a->menu())
                for (QAction *i : a->menu()->actions())
                    menu << "  " + i->text();
        }
        // The additions' Station menu sits between View and About.
        QCOMPARE(menu, (QStringList{"File", "  Settings", "  Save data...", "  Clear data", "  Exit", "Cat", "  On",
                                    "  Off", "View", "  Heard freqs", "Station", "  History...", "  Channels...",
                                    "  Station settings...", "  Journal server...", "About"}));
        QVERIFY(w.On1->actionGroup() && w.On1->actionGroup() == w.Off1->actionGroup());
        QVERIFY(w.On1->actionGroup()->isExclusive());
        // Windowed controls are drawn over the panel: SKIP over the frequency display.
        const QObjectList order = w.client->children();
        // The children of a widget are listed in stacking order, later ones on top. The position
        // in this list therefore decides what is drawn over what.
        QVERIFY(order.indexOf(w.StaticText2) > order.indexOf(w.StaticText1));
        QVERIFY(order.indexOf(w.StaticText1) > order.indexOf(w.Shape2));
    }

    void resizeRule_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QSize>("memo");
        QTest::newRow("designed") << QSize(477, 263) << QSize(465, 187);
        // The view keeps its distances from the panel's edges: the designed sizes differ by 477 -
        // 465 = 12 and 263 - 187 = 76, so 800 x 600 gives 788 x 524.
        QTest::newRow("larger") << QSize(800, 600) << QSize(788, 524);
        // The same rule would give 10 - 12 and 50 - 76, both below zero, and each is held at 0.
        QTest::newRow("too low and narrow: empty, never negative") << QSize(10, 50) << QSize(0, 0);
    }
    void resizeRule()
    {
        QFETCH(QSize, client);
        Station s;
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        // Without this the panel's minimum size would hold the small row's 10 x 50 back, and the
        // limit at zero would go untested.
        w.client->setMinimumSize(0, 0);
        w.client->resize(client);
        QTEST(w.Memo1->size(), "memo");
        QCOMPARE(w.Memo1->pos(), QPoint(8, 72));
        // Only the log view takes up the new space; the signal panel stays at its designed place
        // and size.
        QCOMPARE(w.Shape1->geometry(), QRect(264, 16, 209, 44));
    }

    void aboutWindow()
    {
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        QStringList seen;
        // The dialog is examined from inside this callback, while the menu command that opened it
        // has not yet returned. The texts go into seen, so a dialog that never came up leaves the
        // list empty and fails the comparison after the command.
        closer.onDialog = [&](QWidget *d) {
            if (auto *about = qobject_cast<TAbout *>(d)) {
                seen << about->windowTitle() << about->Label1->text();
                QCOMPARE(about->Button1->geometry(), QRect(88, 88, 75, 25));
                // At its place and width; as tall as its font needs.
                QCOMPARE(about->Label1->geometry().topLeft(), QPoint(0, 16));
                QCOMPARE(about->Label1->width(), 246);
                QVERIFY(about->Label1->height() >= 13);
                // The dialog is ended by its own button, as a user would do it; that lets the
                // trigger below return.
                QTest::mouseClick(about->Button1, Qt::LeftButton);
            }
        };
        p.Paaformi.About1->trigger();
        QCOMPARE(seen, (QStringList{"About", "Kelvara-847 v" KELVARA_VERSION}));
        QVERIFY(!p.About.isVisible());
    }

    void repeatedFailureIsReportedAgainAfterASuccess()
    {
        // The guard of the poll tick and the receive event: a failure that
        // repeats is reported once, and again once a call has succeeded.
        ModalCloser closer;
        RepeatGuard guard;
        int calls = 0;
        const std::function<void()> fail = [&calls] {
            ++calls;
            throw ECommError(QStringLiteral("Write error"), 5);
        };
        const std::function<void()> succeed = [&calls] { ++calls; };
        // The first failure is reported, the second is not, the success resets the guard, the
        // fourth call is reported again and the fifth is not. That makes two boxes from five
        // calls.
        for (const auto &call : {fail, fail, succeed, fail, fail})
            guard.run(call);
        // The guard holds back the report, not the call: every one of the five functions has run.
        QCOMPARE(calls, 5);
        QCOMPARE(closer.texts(), (QStringList{"Write error (Error: 5) ", "Write error (Error: 5) "}));
        QCOMPARE(closer.boxes.first().icon, QMessageBox::Critical);
    }

    void logViewFollowsTheEnd_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("scroll");
        QTest::newRow("short lines, view at the end") << 70 << "end";
        QTest::newRow("wrapped lines, view at the end") << 160 << "end";
        QTest::newRow("scrolled to the top stays") << 70 << "top";
        QTest::newRow("wrapped lines, scrolled to the middle stays") << 160 << "middle";
    }
    void logViewFollowsTheEnd()
    {
        QFETCH(int, length);
        QFETCH(QString, scroll);
        Station s;
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        // The view needs its real size on screen before positions mean anything; scrolling and
        // wrapping both depend on it.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        LineView *view = w.Memo1;
        QScrollBar *bar = view->verticalScrollBar();
        int appended = 0;
        const auto append = [&] {
            view->appendLine(QStringLiteral("%1 ").arg(appended++, 3, 10, QLatin1Char('0'))
                             + QString(length - 4, QLatin1Char('x')));
            QCoreApplication::processEvents(); // painted, so wrapped lines are laid out
        };
        // Shows both ends of the line: its first and its last character.
        const auto shown = [view](int line) {
            // A wrapped line covers several rows on screen, so a check of its start alone would
            // pass with its tail cut off. The cursor is measured at the start of the block and
            // again at its end.
            QTextCursor c(view->document()->findBlockByNumber(line));
            const QRect first = view->cursorRect(c);
            c.movePosition(QTextCursor::EndOfBlock);
            const QRect last = view->cursorRect(c);
            return view->viewport()->rect().contains(first) && view->viewport()->rect().contains(last);
        };
        for (int i = 0; i < 40; ++i) {
            append();
            QVERIFY2(shown(i), qPrintable(QStringLiteral("line %1 out of sight").arg(i)));
        }
        // The lines must overflow the view, or there would be nothing to scroll and the rows that
        // scroll away would pass without testing anything.
        QVERIFY(bar->maximum() > 0);
        if (scroll == QLatin1String("end"))
            return;
        bar->setValue(scroll == QLatin1String("top") ? 0 : bar->maximum() / 2);
        QCoreApplication::processEvents();
        // Two measures of the same thing: the line at the top edge and the bar's value. Both must
        // stay the same while lines are added, so the text the user is reading does not move.
        const int top = view->cursorForPosition(QPoint(0, 0)).blockNumber();
        const int value = bar->value();
        for (int i = 0; i < 20; ++i) {
            append();
            QCOMPARE(view->cursorForPosition(QPoint(0, 0)).blockNumber(), top);
            QCOMPARE(bar->value(), value);
            QVERIFY(!shown(appended - 1));
        }
        // Back at the end, the view follows again.
        bar->setValue(bar->maximum());
        append();
        QVERIFY(shown(appended - 1));
        // 40 lines at first, 20 while scrolled away and 1 back at the end make 61. Wrapped rows do
        // not count as lines.
        QCOMPARE(view->count(), 61);
    }

    void windowsArePlacedByTheirFrame_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QSize>("client"); // the outer size less the designed frame (8 x 27)
        QTest::newRow("main window, below its menu bar") << "Paaformi" << QPoint(203, 120) << QSize(477, 263);
        QTest::newRow("About") << "About" << QPoint(230, 174) << QSize(246, 129);
        QTest::newRow("Settings") << "Settings" << QPoint(350, 253) << QSize(265, 337);
        QTest::newRow("Heard") << "Heard" << QPoint(766, 248) << QSize(188, 227);
    }
    void windowsArePlacedByTheirFrame()
    {
        QFETCH(QString, window);
        QFETCH(QPoint, place);
        QFETCH(QSize, client);
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        QRect frame, inner;
        // Takes both rectangles while the window is on screen, as the frame is known only after
        // the window system has added it. The results are kept outside the lambda for the
        // comparisons at the end.
        const auto look = [&](QWidget *d) {
            QVERIFY(QTest::qWaitForWindowExposed(d));
            frame = d->frameGeometry();
            inner = d->geometry();
            // The window system gives the window a frame (2 pixels here), so
            // the frame and the client area are told apart.
            QVERIFY2(frame.topLeft() != inner.topLeft(), "no frame: the test cannot tell frame from client");
        };
        if (window == "Paaformi") {
            look(&p.Paaformi);
            // The main window's geometry includes its menu bar, but the expected size is that of
            // the panel below it. Moving the top edge down by the bar's height leaves the bottom
            // in place and shortens the rectangle.
            inner.setTop(inner.top() + p.Paaformi.menuBar()->height());
        } else {
            closer.onDialog = [&](QWidget *d) {
                if (d->objectName() != window)
                    return;
                look(d);
                // Closing the dialog lets the menu command that opened it return; without this the
                // test would hang there.
                d->close();
            };
            QMap<QString, QAction *> commands{{"About", p.Paaformi.About1},
                                              {"Settings", p.Paaformi.Settings1},
                                              {"Heard", p.Paaformi.Heardfreqs1}};
            commands[window]->trigger();
        }
        // A default QRect is invalid, so this fails if the dialog with the wanted name never came
        // up and nothing was measured.
        QVERIFY(frame.isValid());
        QCOMPARE(frame.topLeft(), place);
        QCOMPARE(inner.size(), client);
        QVERIFY(closer.boxes.isEmpty());
    }

    void windowsCloseByTheirWaysNotByEscape_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        for (const char *window : {"About", "Settings", "Heard"}) {
            const QString w = QString::fromLatin1(window);
            QTest::addRow("%s: Escape", window) << w << "Escape" << false;
            QTest::addRow("%s: Escape in a control", window) << w << "Escape in a control" << false;
            QTest::addRow("%s: close box", window) << w << "close box" << true;
            QTest::addRow("%s: Alt+F4", window) << w << "Alt+F4" << true;
        }
        QTest::newRow("About: OK") << "About" << "button" << true;
        QTest::newRow("Settings: OK") << "Settings" << "button" << true;
    }
    void windowsCloseByTheirWaysNotByEscape()
    {
        QFETCH(QString, window);
        QFETCH(QString, how);
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        const QMap<QString, QWidget *> controls{{"About", p.About.Button1},
                                                {"Settings", p.Settings.ComboBox1->lineEdit()},
                                                {"Heard", p.Heard.kuullut}};
        // The Heard window has no entry because no row asks for its button; its close box and
        // Alt+F4 are the ways tested for it.
        const QMap<QString, QAbstractButton *> buttons{{"About", p.About.Button1}, {"Settings", p.Settings.Button1}};
        int shown = 0;
        bool closed = false;
        closer.onDialog = [&](QWidget *d) {
            if (d->objectName() != window)
                return;
            ++shown;
            // Key presses go to the active window, so the dialog must be active first, or an
            // Escape that does nothing would prove nothing.
            QVERIFY(QTest::qWaitForWindowActive(d));
            if (how == "Escape") {
                QTest::keyClick(d, Qt::Key_Escape);
            } else if (how == "Escape in a control") {
                controls[window]->setFocus();
                QTest::keyClick(controls[window], Qt::Key_Escape);
            } else if (how == "close box") {
                d->windowHandle()->close(); // as the window system asks
            } else if (how == "Alt+F4") {
                QTest::keyClick(controls[window], Qt::Key_F4, Qt::AltModifier);
            } else {
                QTest::mouseClick(buttons[window], Qt::LeftButton);
            }
            // Noted before the fallback below closes a dialog that stayed open. The fallback is
            // needed in the Escape rows, as the menu command returns only when the dialog has
            // gone.
            closed = !d->isVisible();
            if (!closed)
                d->close();
        };
        const QMap<QString, QAction *> commands{
            {"About", p.Paaformi.About1}, {"Settings", p.Paaformi.Settings1}, {"Heard", p.Paaformi.Heardfreqs1}};
        commands[window]->trigger();
        QCOMPARE(shown, 1);
        QTEST(closed, "closes");
        QVERIFY(!commands.isEmpty() && !p.About.isVisible() && !p.Settings.isVisible() && !p.Heard.isVisible());
        QVERIFY(closer.boxes.isEmpty());
    }

    void textKeepsItsColourUnderADarkTheme_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("themeFirst"); // dark before the windows are made, or switched to later
        // Fourteen controls, each under both orders, make 28 rows. The orders differ in substance:
        // a palette set first is inherited when the windows are made, one set later reaches
        // windows that already exist.
        for (bool first : {true, false})
            for (const char *control : {"Label1", "Label3", "Label2", "Label6", "Label7", "StaticText1", "StaticText2",
                                        "Memo1", "menu bar", "Settings Label1", "Settings CheckBox1",
                                        "Settings Button1", "About Label2", "About Button1"})
                QTest::addRow("%s, %s", control, first ? "dark from the start" : "dark later")
                    << QString::fromLatin1(control) << first;
    }
    void textKeepsItsColourUnderADarkTheme()
    {
        QFETCH(QString, control);
        QFETCH(bool, themeFirst);
        const QPalette original = QApplication::palette();
        // The palette belongs to the whole application and would leak into later tests. The guard
        // restores it even when a failed check returns early, and since it is declared before the
        // Station it runs after the Station has gone.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
        if (themeFirst)
            QApplication::setPalette(darkTheme());
        Station s;
        s.writeIni({.catOn = false});
        Program &p = s.start();
        TPaaformi &w = p.Paaformi;
        if (!themeFirst)
            QApplication::setPalette(darkTheme());
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The view is empty after the start, so it needs a line before black ink can be looked for
        // in it; the SKIP label below is likewise hidden until shown.
        w.Memo1->appendLine("3.1.2026  9:41:07 - 9:41:19   145.200.00 MHz   signal: 12  dur:  0:00:12 12");
        w.StaticText2->show();

        // The control, the part of it that holds its text, and the fixed
        // background it stands on.
        QWidget *widget = nullptr;
        QRect area;
        QColor background(0xD4, 0xD0, 0xC8); // the classic button face
        QPalette::ColorRole role = QPalette::WindowText;
        const QColor blue(0xB6, 0xD0, 0xE2);
        const QMap<QString, QLabel *> labels{{"Label1", w.Label1},           {"Label3", w.Label3},
                                             {"Label2", w.Label2},           {"Label6", w.Label6},
                                             {"Label7", w.Label7},           {"StaticText1", w.StaticText1},
                                             {"StaticText2", w.StaticText2}, {"Settings Label1", p.Settings.Label1},
                                             {"About Label2", p.About.Label2}};
        if (labels.contains(control)) {
            widget = labels[control];
            // The prefix must stand at the start of the name, so "About Label2" does not match
            // "Label2" and keeps the button-face background set above.
            if (control.startsWith("Label2") || control.startsWith("Label6") || control.startsWith("Label7")
                || control.startsWith("StaticText"))
                background = blue;
        } else if (control == "Memo1") {
            // A text view draws its text on the viewport, a child widget, so that is what has to
            // be grabbed.
            widget = w.Memo1->viewport();
            background = QColor(0xC0, 0xC0, 0xC0);
            role = QPalette::Text;
        } else if (control == "menu bar") {
            widget = w.menuBar();
            area = w.menuBar()->actionGeometry(w.File1->menuAction());
            role = QPalette::ButtonText;
        } else if (control == "Settings CheckBox1") {
            widget = p.Settings.CheckBox1;
            QStyleOptionButton option;
            option.initFrom(p.Settings.CheckBox1);
            option.text = p.Settings.CheckBox1->text();
            // The style is asked for the part beside the tick box, so that the box and its mark do
            // not count as text or background.
            area = widget->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, widget);
        } else {
            QPushButton *button = control == "About Button1" ? p.About.Button1 : p.Settings.Button1;
            widget = button;
            area = button->rect().adjusted(6, 6, -6, -6); // the face inside the bevel
            role = QPalette::ButtonText;
            background = QColor(); // shaded, and tinted while it has the focus: light is enough
        }
        // A null rectangle means no part was singled out, and the whole control is examined.
        if (area.isNull())
            area = widget->rect();
        QCOMPARE(widget->palette().color(role), QColor(Qt::black));

        // As drawn: black ink on the fixed background.
        const QImage shot = widget->grab().toImage().copy(area);
        int darkest = 255;
        qsizetype onBackground = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                darkest = std::min(darkest, qGray(c.rgb()));
                // With a fixed background the pixel must match exactly. For buttons, whose colour
                // was left invalid above, a grey of 180 or more counts as light enough.
                onBackground += background.isValid() ? c == background : qGray(c.rgb()) >= 180;
            }
        // Smoothed text may not reach pure black at small sizes, so a grey below 40 is accepted.
        // Light theme text such as 0xEE would stay far above it.
        QVERIFY2(darkest < 40, qPrintable(QStringLiteral("darkest grey %1").arg(darkest)));
        // More than a third of the area must be background: for 60 x 15 = 900 pixels that is over
        // 300. The rest leaves room for the letters and their smoothed edges.
        QVERIFY2(onBackground > shot.width() * shot.height() / 3,
                 qPrintable(QStringLiteral("%1 of %2 pixels of the background")
                                .arg(onBackground)
                                .arg(shot.width() * shot.height())));
    }

    void logViewLineList()
    {
        LineView view;
        QCOMPARE(view.count(), 0);
        view.appendLine("one");
        view.appendLine(QString(300, 'x')); // wraps on screen, still one line
        QCOMPARE(view.count(), 2);
        QCOMPARE(view.line(0), QStringLiteral("one"));
        // Each appended line ends in a line break, which leaves an empty block at the end of the
        // document. count() and lines() do not take that block for a line.
        QCOMPARE(view.toPlainText(), "one\n" + QString(300, 'x') + "\n");
        view.clearLines();
        QCOMPARE(view.count(), 0);
        // The text ends without a line break here, so appendLine has to start a new line itself;
        // otherwise the result would be the single line "typedtwo".
        view.setPlainText("typed"); // text without a line break after it
        view.appendLine("two");
        QCOMPARE(view.lines(), (QStringList{"typed", "two"}));
    }
};

// Supplies main(), which creates the application and runs the private slots. The generated code is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
