// The settings dialog: every close writes kelvara.ini and reloads it, a
// refused close keeps it open, the up-down control, and the double-click
// that adds the current frequency to the skip list.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include <optional>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "machine/catframes.h"
#include "machine/freqtext.h"
#include "app/panelwidgets.h"
#include "platform/comm.h"
#include "platform/lineview.h"
#include "settings/updown.h"
#include "support/answers.h"
#include "support/labeltext.h"
#include "support/line.h"
#include "support/modalcloser.h"
#include "support/station.h"
#include "support/unprivileged.h"

namespace {

// Asks the line itself through the radio's device path, not the program's own idea of the speed.
// The result is a termios constant, so compare it with B9600 and its like, not with the number
// 9600.
speed_t portSpeed(Station &s)
{
    const termios t = lineSettings(s.radio().devicePath());
    return cfgetospeed(&t);
}

// The lines after [Reject] are the skip list, one entry a line, so that key stands last. The other
// settings each take one line, with the value straight after the bracket.
const QByteArray kWorkedExample = "[COMPort]Com2\r\n[COMSpeed]9600\r\n[Beep]1\r\n[CATOn]0\r\n[SkipS]5\r\n"
                                  "[Reject]\r\n145.200.00 MHz\r\n433.500.00 MHz\r\n";
}

// Each test makes its own Station, puts a kelvara.ini in place and then starts the program, since
// the settings are read at the start. Settings1->trigger() shows the dialog and comes back once it
// is closed, so whatever must happen while it is open goes into closer.onDialog, set before the
// trigger.
class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void workedExampleLoadsIntoTheControls()
    {
        Station s;
        s.writeRaw(kWorkedExample);
        ModalCloser closer;
        Program &p = s.start();
        // Com2 is not there to open: waited for, the settings loaded all the same.
        QCOMPARE(p.Paaformi.windowTitle(), QStringLiteral("Kelvara-847 - waiting for port: Com2"));
        QCOMPARE(p.Settings.ComboBox1->currentText(), QStringLiteral("Com2"));
        QCOMPARE(p.Settings.ComboBox2->currentText(), QStringLiteral("9600"));
        QVERIFY(p.Settings.CheckBox1->isChecked());
        QVERIFY(!p.Settings.CheckBox2->isChecked());
        // The number is held by UpDown1 and shown by MaskEdit1, two separate widgets, so a load
        // has to reach both.
        QCOMPARE(p.Settings.UpDown1->position(), 5);
        QCOMPARE(p.Settings.MaskEdit1->text(), QStringLiteral("5"));
        // The skip list is held as one text with the line ends taken out and nothing put between
        // the entries.
        QCOMPARE(p.Paaformi.Machine.skipText, QStringLiteral("145.200.00 MHz433.500.00 MHz"));
        QCOMPARE(p.Paaformi.Comm1->DeviceName(), QStringLiteral("Com2"));
        QCOMPARE(p.Paaformi.SerialPort->BaudRate(), TBaudRate::br9600);
    }

    // The text in "how" picks the branch in the test's onDialog; a text other than "ok" or "close"
    // is taken as Alt+F4.
    void closingWritesTheFileInTheWritersLayout_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK button") << "ok";
        QTest::newRow("close box") << "close";
        QTest::newRow("Alt+F4") << "alt+f4";
    }
    // Every way of closing has to do the whole round: take the controls' values, write the file in
    // the fixed layout and load it again. The starting file is untidy on purpose, so that a file
    // left alone cannot pass for one written anew.
    void closingWritesTheFileInTheWritersLayout()
    {
        QFETCH(QString, how);
        Station s;
        const QByteArray port = QByteArray::fromStdString(s.radio().devicePath());
        // Four things here must not survive the rewrite as they stand: the line without a key, the
        // doubled [Beep], the 75 seconds and the empty line inside the skip list.
        s.writeRaw("note without key\r\n[COMPort]" + port + "\r\n[COMSpeed]57600\r\n[Beep]0\r\n[Beep]1\r\n"
                   "[CATOn]0\r\n[SkipS]75\r\n[Reject]\r\n145.200.00 MHz\r\n\r\n433.500.00 MHz\r\n");
        ModalCloser closer;
        Program &p = s.start();
        int shown = 0;
        bool closed = false;
        // The hook is handed other dialogs too, so it leaves alone whatever is not the settings
        // dialog; otherwise the count in shown would be off.
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            ++shown;
            // The three ways enter at different places: a click on the button, a close request to
            // the native window, and a key press given to a child widget, which has to work its
            // way up to the dialog.
            if (how == "ok")
                QTest::mouseClick(p.Settings.Button1, Qt::LeftButton);
            else if (how == "close")
                p.Settings.windowHandle()->close(); // as the window system asks
            else
                QTest::keyClick(p.Settings.RichEdit1, Qt::Key_F4, Qt::AltModifier);
            // Noted before the fallback below, which closes a dialog that stayed open so that
            // trigger() can return. The failure then shows at QVERIFY(closed) and the test does
            // not hang.
            closed = !p.Settings.isVisible();
            if (!closed)
                p.Settings.close();
        };
        QCOMPARE(p.Settings.UpDown1->position(), 75); // not yet shown: kept as read
        p.Paaformi.Settings1->trigger();
        QCOMPARE(shown, 1);
        QVERIFY(closed);
        // The note is gone, the second [Beep] won over the first, and 75 was brought down to 59,
        // the top of the up-down control. The skip list stops at the empty line, so 145.200.00 MHz
        // stays and 433.500.00 MHz is dropped.
        QCOMPARE(s.iniBytes(), "[COMPort]" + port + "\r\n[COMSpeed]57600\r\n[Beep]1\r\n[CATOn]0\r\n[SkipS]59\r\n"
                                                    "[Reject]\r\n145.200.00 MHz\r\n");
        // The list in use must match the shortened one in the file, which shows that the reload
        // after the write took effect.
        QCOMPARE(p.Paaformi.Machine.skipText, QStringLiteral("145.200.00 MHz"));
        QVERIFY(closer.boxes.isEmpty());
    }

    void bytesOutsideAsciiComeBackUnchanged_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QByteArray>("entries");
        // A lone A0 byte is a no-break space in Latin-1, while C2 A0 is the same character in
        // UTF-8. Each must come back as it was, neither turned into the other nor into a plain
        // space.
        QTest::newRow("Latin-1 skip-list line and no-break spaces")
            << QByteArray() << QByteArray("\xC4\xE4ni 433.500.00 MHz\r\n145.200.00\xA0MHz\r\n145.200.00\xC2\xA0MHz\r\n");
        // The first line is valid UTF-8. After it come a lead byte with nothing behind it and two
        // bytes that cannot start a character; a plain UTF-8 decode would put replacement
        // characters there and lose them.
        QTest::newRow("UTF-8 text and stray bytes")
            << QByteArray() << QByteArray("Pyh\xC3\xA4j\xC3\xA4rvi\r\n\xC3\r\n\x80\xFF\r\n");
        // The name ends in A0, so trimming that counts a no-break space as white space would cut
        // the path short and the port would not open.
        QTest::newRow("port through a link with a Latin-1 name") << QByteArray("r\xE4\xA0") << QByteArray("x\r\n");
    }
    // Loads and saves with no change made in the dialog and compares the whole file byte for byte,
    // so reading and writing must be exact opposites for any byte in a row.
    void bytesOutsideAsciiComeBackUnchanged()
    {
        QFETCH(QByteArray, link);
        QFETCH(QByteArray, entries);
        Station s;
        QByteArray port = QByteArray::fromStdString(s.radio().devicePath());
        // The link is made from raw bytes with symlink(), because its name is not valid UTF-8 and
        // might not come through a QString whole. With no link name in the row, the radio's own
        // path is the port.
        if (!link.isEmpty()) {
            const QByteArray linkPath = QFile::encodeName(s.path(".")) + "/" + link;
            QCOMPARE(::symlink(port.constData(), linkPath.constData()), 0);
            port = linkPath;
        }
        // Already in the writer's layout, with its key order, line ends and in-range values, so
        // that any difference after the save comes from the bytes under test.
        const QByteArray file = "[COMPort]" + port + "\r\n[COMSpeed]57600\r\n[Beep]0\r\n[CATOn]0\r\n[SkipS]1\r\n"
                                "[Reject]\r\n" + entries;
        s.writeRaw(file);
        ModalCloser closer;
        Program &p = s.start();
        QVERIFY(p.Paaformi.Comm1->Enabled()); // the port opened under its own name
        closer.onDialog = [&](QWidget *d) {
            if (d == &p.Settings)
                QTest::mouseClick(p.Settings.Button1, Qt::LeftButton);
        };
        p.Paaformi.Settings1->trigger();
        QVERIFY(!p.Settings.isVisible());
        QCOMPARE(s.iniBytes(), file);
        // Twice: the reload gave the dialog the same bytes again.
        p.Paaformi.Settings1->trigger();
        QCOMPARE(s.iniBytes(), file);
        // In the first row two entries look like this frequency but hold a no-break space. They
        // must not match the text with a plain space, so keeping the bytes does not widen what is
        // skipped.
        QVERIFY(!isSkipped(QStringLiteral("145.200.00 MHz"), p.Paaformi.Machine.skipText));
        QVERIFY(closer.boxes.isEmpty());
    }

    // A QDialog closes on Escape by default, and here a close means a write. Escape must therefore
    // do nothing at all, whichever control has the focus.
    void escapeNeitherClosesNorWrites()
    {
        Station s;
        const QByteArray port = QByteArray::fromStdString(s.radio().devicePath());
        // The line without a key serves as a marker: a write drops it, so the file shows whether
        // one took place.
        const QByteArray file = "note without key\r\n[COMPort]" + port + "\r\n[CATOn]0\r\n[Reject]\r\nx\r\n";
        s.writeRaw(file);
        ModalCloser closer;
        Program &p = s.start();
        bool stayedOpen = false;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            // A key goes to the widget with the focus first and moves to its parent if not used
            // there. The editable combo box, the list, the check box and the button can each treat
            // Escape in their own way, so each is tried.
            for (QWidget *w : QList<QWidget *>{&p.Settings, p.Settings.ComboBox1->lineEdit(), p.Settings.ComboBox2,
                                               p.Settings.RichEdit1, p.Settings.CheckBox1, p.Settings.Button1})
                QTest::keyClick(w, Qt::Key_Escape);
            stayedOpen = p.Settings.isVisible();
            QCOMPARE(s.iniBytes(), file);
            p.Settings.close();
        };
        p.Paaformi.Settings1->trigger();
        QVERIFY(stayedOpen);
        QVERIFY(!s.iniBytes().contains("note")); // the close wrote it
        QVERIFY(closer.boxes.isEmpty());
    }

    // A close whose write fails must keep the dialog open with the user's changes in it and leave
    // the file as it was; the next close, once writing is possible, saves those changes.
    void readOnlyFileRefusesTheClose()
    {
        Station s;
        s.writeIni({.catOn = false});
        const QByteArray original = s.iniBytes();
        ModalCloser closer;
        Program &p = s.start();
        ::chmod(QFile::encodeName(s.iniPath()).constData(), 0444);
        int shown = 0;
        bool stayedOpen = false;
        QByteArray whileRefused;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            ++shown;
            // Changes one value, so that the file after a successful write differs from the
            // original and the two can be told apart.
            p.Settings.CheckBox1->setChecked(true);
            {
                // File permissions do not hold root back, so the rights are given up for this
                // close. The inner block ends that before the rest of the hook runs.
                Unprivileged user;
                p.Settings.close(); // the box is shown and closed before this returns
            }
            stayedOpen = p.Settings.isVisible();
            whileRefused = s.iniBytes();
            // Writable again: the next close goes through and writes.
            ::chmod(QFile::encodeName(s.iniPath()).constData(), 0666);
            p.Settings.close();
        };
        p.Paaformi.Settings1->trigger();
        // The refused close did not end the dialog and open it anew: both closes happened within
        // one showing.
        QCOMPARE(shown, 1);
        QVERIFY(stayedOpen);
        QCOMPARE(whileRefused, original);
        QVERIFY(!p.Settings.isVisible());
        // One box for two closes: the refused one speaks, the one that goes through says nothing.
        QCOMPARE(closer.texts(), QStringList{"File access denied."});
        QCOMPARE(closer.boxes.first().icon, QMessageBox::Critical);
        // Only the beep differs from the original, and it is the change made before the refusal,
        // so the refusal did not throw it away.
        QCOMPARE(s.iniBytes(), QByteArray(original).replace("[Beep]0", "[Beep]1"));
    }

    // "target" names the kind of device, not a path, as the paths exist only once the test runs: a
    // second simulated radio, a path with nothing there, or a plain file. "boxes" holds the whole
    // list of messages expected.
    void anotherPortIsTakenAsTheDialogCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("catOn");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("OK, another radio, CAT on") << "ok" << "radio" << true << QStringList{};
        QTest::newRow("close box, another radio, CAT off") << "close" << "radio" << false << QStringList{};
        QTest::newRow("Alt+F4, a device not there yet, CAT on") << "alt+f4" << "missing" << true << QStringList{};
        QTest::newRow("OK, a file, no terminal: said once")
            << "ok" << "file" << true << QStringList{"Invalid device handle, access denied (Error: -1) "};
    }
    void anotherPortIsTakenAsTheDialogCloses()
    {
        // Another port chosen while one is open: the dialog closes and the
        // file names it; the radio on the old port hears CAT off and nothing
        // after; the new port opens at once, or is waited for.
        QFETCH(QString, how);
        QFETCH(QString, target);
        QFETCH(bool, catOn);
        QFETCH(QStringList, boxes);
        Station s;
        s.writeIni({.catOn = catOn});
        sim::Ft847 other;
        other.start();
        // Copies what the second radio has heard into a QByteArray, so that it can be compared
        // with the CAT frames; r holds the bytes until the copy is made.
        const auto heardByOther = [&other] {
            const auto r = other.received();
            return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
        };
        const QString port = target == "radio"     ? QString::fromStdString(other.devicePath())
                             : target == "missing" ? s.path("by-id-other")
                                                   : s.path("not-a-terminal");
        // Makes an empty file at the path. It exists and can be opened, but it is no terminal,
        // which is a different failure from a missing device.
        if (target == "file")
            QFile(port).open(QIODevice::WriteOnly);
        ModalCloser closer;
        Program &p = s.start();
        TPaaformi &w = p.Paaformi;
        // Waits until the old radio is being polled, so that the CAT off expected later ends a
        // session that had really begun.
        if (catOn)
            QTRY_VERIFY(s.received().contains(catframes::readStatus));
        int shown = 0;
        bool closed = false;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            ++shown;
            // The path is not among the box's own entries, so it is set as edited text, the way a
            // typed port would arrive.
            p.Settings.ComboBox1->setEditText(port);
            if (how == "ok")
                QTest::mouseClick(p.Settings.Button1, Qt::LeftButton);
            else if (how == "close")
                p.Settings.windowHandle()->close();
            else
                QTest::keyClick(p.Settings.RichEdit1, Qt::Key_F4, Qt::AltModifier);
            closed = !p.Settings.isVisible();
            if (!closed)
                p.Settings.close();
        };
        w.Settings1->trigger();
        QCOMPARE(shown, 1);
        QVERIFY(closed);
        QVERIFY(s.iniBytes().startsWith("[COMPort]" + port.toLocal8Bit() + "\r\n"));
        QCOMPARE(w.Comm1->DeviceName(), port);
        // Changing the port must not change the CAT switch, whether it was on or off.
        QCOMPARE(w.On1->isChecked(), catOn);
        // The bytes reach the simulated radio in their own time, so this waits. Checking the end
        // of what it heard, not just whether CAT off is in there, catches a poll sent after it.
        if (catOn)
            QTRY_VERIFY(s.received().endsWith(catframes::catOff));
        const QByteArray oldHeard = s.received();
        // Half a second of silence on the old port: a timer still polling it would add bytes here.
        // The wait also gives a repeated error box time to appear before the boxes are compared.
        QTest::qWait(500);
        QCOMPARE(s.received(), oldHeard);
        QCOMPARE(closer.texts(), boxes);

        if (target == "missing") {
            QCOMPARE(w.windowTitle(), "Kelvara-847 - waiting for port: " + port);
            QVERIFY(!w.Comm1->Enabled());
            other.setLink(port.toStdString()); // plugged in: taken at the next try
            QTRY_VERIFY_WITH_TIMEOUT(w.Comm1->Enabled(), 20000);
        }
        // A path that is no terminal is named in the title and waited for like a missing one. The
        // test ends here, as the second radio is never connected in this row.
        if (target == "file") {
            QCOMPARE(w.windowTitle(), "Kelvara-847 - waiting for port: " + port);
            QVERIFY(!w.Comm1->Enabled());
            QVERIFY(w.PortAwaited());
            return;
        }
        QVERIFY(w.Comm1->Enabled());
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        if (catOn) {
            // Compared from the first byte: CAT on has to come before the first status read, with
            // nothing ahead of either.
            QTRY_VERIFY(heardByOther().startsWith(catframes::catOn + catframes::readStatus));
            QVERIFY(w.Timer1->isActive());
        } else {
            // With CAT off the port is open but must stay silent, so some time is allowed for a
            // stray frame to show up.
            QTest::qWait(300);
            QCOMPARE(heardByOther(), QByteArray());
        }
        // Compared again because the new port may have opened since the last check, and that must
        // not bring a message.
        QCOMPARE(closer.texts(), boxes);
    }

    // kelvara.ini edited by hand with another port and speed, then File /
    // Settings: read whole, then applied whole. The radio on the old port
    // hears CAT off and nothing after; the new port opens at the new speed.
    // A file that cannot be read whole changes nothing: its error is said,
    // the dialog does not open, and the skip list, the port and the
    // controls hold.
    void fileReadWholeThenAppliedWhole_data()
    {
        QTest::addColumn<QString>("skipSeconds");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("a new port and speed") << "3" << QStringList{};
        // The bad value stands after the port and the speed. A reader that applied each line as it
        // came would have switched the port before reaching the error.
        QTest::newRow("the same, with a bad skip seconds after them")
            << "x" << QStringList{"'x' is not a valid integer value."};
    }
    void fileReadWholeThenAppliedWhole()
    {
        QFETCH(QString, skipSeconds);
        QFETCH(QStringList, boxes);
        Station s;
        s.radio().setStatusOverride(0x80);
        // Every value checked later differs from the one in the second file: 2 seconds, this one
        // entry and the first radio's port. Each can thus show which of the two files is in force.
        s.writeIni({.skipSeconds = "2", .reject = {"145.200.00 MHz"}});
        sim::Ft847 other;
        other.setStatusOverride(0x80);
        other.start();
        const auto heardByOther = [&other] {
            const auto r = other.received();
            return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
        };
        ModalCloser closer;
        Program &p = s.start();
        TPaaformi &w = p.Paaformi;
        QTRY_VERIFY(s.received().contains(catframes::readStatus));
        const QString oldPort = w.Comm1->DeviceName();
        const QString otherPort = QString::fromStdString(other.devicePath());
        s.writeIni({.port = otherPort, .speed = "9600", .skipSeconds = skipSeconds, .reject = {"433.500.00 MHz"}});
        int shown = 0;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            ++shown;
            p.Settings.close();
        };
        w.Settings1->trigger();
        // The error box is waited for, not expected at once. With no box expected, the empty list
        // passes straight away.
        QTRY_COMPARE(closer.texts(), boxes);
        if (!boxes.isEmpty()) {
            QCOMPARE(shown, 0);
            QCOMPARE(w.Machine.skipText, QStringLiteral("145.200.00 MHz"));
            QCOMPARE(p.Settings.ComboBox1->currentText(), oldPort);
            QCOMPARE(p.Settings.UpDown1->position(), 2);
            QCOMPARE(w.Comm1->DeviceName(), oldPort);
            // The old port must still be polled after the failed load. If 4 status reads were
            // counted here, the test goes on at 7, which also leaves time for a wrong switch to
            // reach the other radio.
            const qsizetype polls = s.received().count(catframes::readStatus);
            QTRY_VERIFY(s.received().count(catframes::readStatus) >= polls + 3);
            QCOMPARE(heardByOther(), QByteArray());
            return;
        }
        QCOMPARE(shown, 1);
        QCOMPARE(w.Comm1->DeviceName(), otherPort);
        QCOMPARE(w.Machine.skipText, QStringLiteral("433.500.00 MHz"));
        QTRY_VERIFY(heardByOther().startsWith(catframes::catOn + catframes::readStatus));
        QCOMPARE(other.lineSpeed(), 9600);
        QVERIFY(s.received().endsWith(catframes::catOff));
        const QByteArray oldHeard = s.received();
        QTest::qWait(300);
        QCOMPARE(s.received(), oldHeard);
    }

    // The last two rows start from different speeds, 9600 and 4800, so a fixed speed used in place
    // of an unknown text would fail one of them.
    void speedTextReachesTheOpenPort_data()
    {
        QTest::addColumn<QString>("atStart");
        QTest::addColumn<QString>("later");
        QTest::addColumn<speed_t>("startSpeed");
        QTest::addColumn<speed_t>("laterSpeed");
        QTest::newRow("4800, then 9600") << "4800" << "9600" << speed_t(B4800) << speed_t(B9600);
        QTest::newRow("9600, then 57600") << "9600" << "57600" << speed_t(B9600) << speed_t(B57600);
        QTest::newRow("57600, then 4800") << "57600" << "4800" << speed_t(B57600) << speed_t(B4800);
        QTest::newRow("no such speed leaves it") << "9600" << "11520" << speed_t(B9600) << speed_t(B9600);
        QTest::newRow("no speed leaves it") << "4800" << "" << speed_t(B4800) << speed_t(B4800);
    }
    void speedTextReachesTheOpenPort()
    {
        // Read on the line itself: the port opens at the file's speed, and a
        // later load gives the open port the new one at once.
        QFETCH(QString, atStart);
        QFETCH(QString, later);
        Station s;
        s.writeIni({.speed = atStart, .catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        QVERIFY(p.Paaformi.Comm1->Enabled());
        // QTEST compares with the column of that name in the current row, so the string must match
        // the one given to addColumn.
        QTEST(portSpeed(s), "startSpeed");
        // Written while the program runs; the settings command below reads it before the dialog
        // opens.
        s.writeIni({.speed = later, .catOn = false});
        closer.onDialog = [&](QWidget *d) {
            if (d == &p.Settings)
                p.Settings.close();
        };
        p.Paaformi.Settings1->trigger();
        QTEST(portSpeed(s), "laterSpeed");
        QVERIFY(closer.boxes.isEmpty());
    }

    void typedSpeedRoundTrips()
    {
        // A speed typed into the box that is no speed of the port is saved
        // and shown as typed, and leaves the port's speed as it was.
        Station s;
        s.writeIni({.speed = "9600", .catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        // Gathers what the box shows at each opening. Its size tells the first opening, where a
        // speed is typed, from the second, where the dialog is just closed.
        QStringList shownSpeeds;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            shownSpeeds << p.Settings.ComboBox2->currentText();
            if (shownSpeeds.size() == 1) {
                QLineEdit *edit = p.Settings.ComboBox2->lineEdit();
                // The typing has to replace the 9600 in the box; without the selection the new
                // digits would be added to the old ones.
                edit->selectAll();
                QTest::keyClicks(edit, QStringLiteral("19200"));
            }
            p.Settings.close();
        };
        p.Paaformi.Settings1->trigger();
        QVERIFY(s.iniBytes().contains("\r\n[COMSpeed]19200\r\n"));
        QCOMPARE(p.Settings.ComboBox2->currentText(), QStringLiteral("19200"));
        QCOMPARE(portSpeed(s), speed_t(B9600));
        // The second opening reads the odd speed back from the file and saves it again, so it must
        // hold through a load as well as a save.
        p.Paaformi.Settings1->trigger();
        QCOMPARE(shownSpeeds, (QStringList{"9600", "19200"}));
        QVERIFY(s.iniBytes().contains("\r\n[COMSpeed]19200\r\n"));
        QCOMPARE(portSpeed(s), speed_t(B9600));
        QVERIFY(closer.boxes.isEmpty());
    }

    void settingsCommandRereadsTheFile()
    {
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        IniFields changed{.catOn = false, .skipSeconds = "9"};
        s.writeIni(changed);
        // No position can be -1, so that value means the dialog was not shown. It is set again
        // before the second trigger, or the 9 from the first would remain.
        int seen = -1;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            seen = p.Settings.UpDown1->position();
            p.Settings.close();
        };
        p.Paaformi.Settings1->trigger();
        QCOMPARE(seen, 9);
        // Without the file the dialog does not open.
        QFile::remove(s.iniPath());
        seen = -1;
        p.Paaformi.Settings1->trigger();
        QTRY_COMPARE(closer.texts(), QStringList{"File not found."});
        QCOMPARE(seen, -1);
    }

    // Starts at 58, one step below the top, so the first click up reaches 59 and the second meets
    // the limit. The lower limit is then tried from 0.
    void upDownClicks()
    {
        Station s;
        s.writeIni({.catOn = false, .skipSeconds = "58"});
        ModalCloser closer;
        Program &p = s.start();
        QStringList texts;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            // The two buttons are children of the up-down control and are found by object name;
            // renaming them there gives null pointers here.
            auto *up = p.Settings.UpDown1->findChild<QToolButton *>("up");
            auto *down = p.Settings.UpDown1->findChild<QToolButton *>("down");
            QTest::mouseClick(up, Qt::LeftButton);
            texts << p.Settings.MaskEdit1->text();
            QTest::mouseClick(up, Qt::LeftButton); // at 59: no change
            texts << p.Settings.MaskEdit1->text() + "/" + QString::number(p.Settings.UpDown1->position());
            // Position and text are both set, so that the click down starts with the two in
            // agreement and a change in either would show.
            p.Settings.UpDown1->setPosition(0);
            p.Settings.MaskEdit1->setText("0");
            QTest::mouseClick(down, Qt::LeftButton); // at 0: no change
            texts << p.Settings.MaskEdit1->text() + "/" + QString::number(p.Settings.UpDown1->position());
            p.Settings.close();
        };
        p.Paaformi.Settings1->trigger();
        QCOMPARE(texts, (QStringList{"59", "59/59", "0/0"}));
        QVERIFY(s.iniBytes().contains("[SkipS]0\r\n"));
    }

    // Needs no station or running program: the dialog is built by itself and its properties are
    // read without showing it.
    void layoutAndTabOrder()
    {
        TSettings d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(d.ComboBox1->geometry(), QRect(8, 24, 145, 21));
        QCOMPARE(d.ComboBox2->geometry(), QRect(8, 72, 145, 21));
        QCOMPARE(d.RichEdit1->geometry(), QRect(8, 168, 193, 73));
        QCOMPARE(d.UpDown1->geometry(), QRect(8, 264, 16, 24));
        QCOMPARE(d.MaskEdit1->geometry(), QRect(32, 264, 19, 21));
        QCOMPARE(d.Button1->geometry(), QRect(8, 304, 75, 25));
        QVERIFY(d.MaskEdit1->isReadOnly());
        QCOMPARE(d.RichEdit1->toolTip(),
                 QStringLiteral("List unwanted frequencies here one per row. They will not be logged when scanning."));
        QStringList speeds;
        for (int i = 0; i < d.ComboBox2->count(); ++i)
            speeds << d.ComboBox2->itemText(i);
        // The speeds stand in text order, not by size: "57600" comes before "9600" because 5 sorts
        // before 9.
        QCOMPARE(speeds, (QStringList{"4800", "57600", "9600"}));
        QVERIFY(d.ComboBox1->findText("Com1") >= 0 && d.ComboBox1->findText("Com9") >= 0);
        // Tab: port, speed, OK, the two boxes, the skip list, the seconds field;
        // the up-down control is passed by.
        QList<QWidget *> order;
        QWidget *w = d.ComboBox1;
        // Follows the focus chain as Tab would. Widgets that take no focus are passed over, and so
        // are those whose parent is not the dialog, such as the line edit inside a combo box.
        // Seven steps cover the expected controls once each.
        for (int i = 0; i < 7; ++i) {
            order << w;
            w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != &d)
                w = w->nextInFocusChain();
        }
        QCOMPARE(order, (QList<QWidget *>{d.ComboBox1, d.ComboBox2, d.Button1, d.CheckBox1, d.CheckBox2, d.RichEdit1,
                                          d.MaskEdit1}));
    }

    void doubleClickAddsTheFrequency()
    {
        Station s;
        // The file ends with a 1A byte after the last entry. The check with endsWith further down
        // wants the new entry straight after the old one, so that byte must not be left between
        // them or behind them.
        s.writeRaw("[COMPort]" + QByteArray::fromStdString(s.radio().devicePath())
                   + "\r\n[CATOn]0\r\n[Reject]\r\n145.200.00 MHz\r\n\x1A");
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        // Before the first frequency nothing is written.
        QTest::mouseDClick(w.StaticText1, Qt::LeftButton);
        QCOMPARE(w.Machine.skipText, QStringLiteral("145.200.00 MHz"));
        // Set by hand in place of a reading from the radio; the double-click adds whatever text
        // stands here.
        w.Machine.freqText = QStringLiteral("144.800.00 MHz");
        QTest::mouseDClick(w.StaticText1, Qt::LeftButton);
        QCOMPARE(w.Machine.skipText, QStringLiteral("145.200.00 MHz144.800.00 MHz"));
        QVERIFY(s.iniBytes().endsWith("145.200.00 MHz\r\n144.800.00 MHz\r\n"));
        QTest::mouseDClick(w.StaticText1, Qt::LeftButton); // already skipped: not again
        QCOMPARE(s.iniBytes().count("144.800.00 MHz"), 1);
        QVERIFY(closer.boxes.isEmpty());
    }

    // "after" is what should follow the head of the file, since the head holds a device path known
    // only at run time. An empty "after" means no file at all.
    void doubleClickPaths_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("skipText");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("no kelvara.ini") << "missing" << QByteArray() << "145.200.00 MHz"
                                        << QStringList{"File not found."};
        QTest::newRow("read-only kelvara.ini")
            << "readonly" << QByteArray("[Reject]\r\n145.200.00 MHz\r\n") << "145.200.00 MHz"
            << QStringList{"File access denied."};
        // The frequency lands on the last line; the joined list still holds both.
        QTest::newRow("last line without a line end")
            << "noend" << QByteArray("[Reject]\r\n145.200.00 MHz144.800.00 MHz\r\n")
            << "145.200.00 MHz144.800.00 MHz" << QStringList{};
    }
    // The program loads a good file first, and the file is changed behind its back afterwards. The
    // double-click thus meets the trouble with 145.200.00 MHz already in its list.
    void doubleClickPaths()
    {
        QFETCH(QString, file);
        Station s;
        const QByteArray head = "[COMPort]" + QByteArray::fromStdString(s.radio().devicePath()) + "\r\n[CATOn]0\r\n";
        s.writeRaw(head + "[Reject]\r\n145.200.00 MHz\r\n");
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QCOMPARE(w.Machine.skipText, QStringLiteral("145.200.00 MHz"));
        if (file == "missing") {
            QFile::remove(s.iniPath());
        } else if (file == "readonly") {
            ::chmod(QFile::encodeName(s.iniPath()).constData(), 0444);
        } else {
            // Without a line end the added text joins the last line: "145.200.00 MHz" and
            // "144.800.00 MHz" become one entry in the file. The list in memory reads the same
            // either way, as it puts nothing between entries.
            s.writeRaw(head + "[Reject]\r\n145.200.00 MHz");
        }
        w.Machine.freqText = QStringLiteral("144.800.00 MHz");
        {
            // An optional lets one row give up its rights while the others keep theirs; the
            // block's end restores them before the file is read for the checks.
            std::optional<Unprivileged> user; // root may write a read-only file
            if (file == "readonly")
                user.emplace();
            QTest::mouseDClick(w.StaticText1, Qt::LeftButton);
        }
        QFETCH(QByteArray, after);
        QCOMPARE(contentOf(s.iniPath()), after.isEmpty() ? after : head + after);
        // Tells a missing file from an empty one, which the content alone may not: a failed
        // double-click must not create the file.
        QCOMPARE(QFile::exists(s.iniPath()), file != "missing");
        QTEST(w.Machine.skipText, "skipText");
        QTEST(closer.texts(), "boxes");
        for (const ModalCloser::Box &box : closer.boxes)
            QCOMPARE(box.icon, QMessageBox::Critical);
    }

    // Each label grows to its caption, as the designed ones sized themselves,
    // where it stands: "Cat communications po" and "Skip lis" were cut.
    void labelsShowTheirWholeText_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("Label1") << "Label1" << "Cat communications port" << QPoint(8, 8);
        QTest::newRow("Label2") << "Label2" << "Cat communications speed" << QPoint(8, 56);
        QTest::newRow("Label3") << "Label3" << "Skip list" << QPoint(8, 152);
        QTest::newRow("Label4") << "Label4" << "Skip signals shorter than" << QPoint(8, 248);
        QTest::newRow("Label5") << "Label5" << "Seconds" << QPoint(56, 268);
    }
    void labelsShowTheirWholeText()
    {
        QFETCH(QString, label);
        TSettings d;
        // The rows are made before any dialog exists, so they carry names that are matched to
        // widgets here. A new row needs its entry in this map too, since an unknown name gives a
        // null pointer.
        const QMap<QString, QLabel *> labels{
            {"Label1", d.Label1}, {"Label2", d.Label2}, {"Label3", d.Label3}, {"Label4", d.Label4}, {"Label5", d.Label5}};
        QLabel *l = labels[label];
        QTEST(l->text(), "text");
        QTEST(l->pos(), "place");
        QCOMPARE(cutText(l), QString());
        // A label that grows to its caption could run past the edge of the window, so it must also
        // lie wholly inside the dialog.
        QVERIFY(d.rect().contains(l->geometry()));
        QCOMPARE(d.size(), QSize(265, 337)); // the designed window, as it was
    }
};

// Supplies main() with an application object, which widgets need. The .moc include has to follow
// the class, because a Q_OBJECT class defined in a .cpp file gets its generated code that way.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
