// Save data, Clear data and Heard freqs on the real window, with the save
// dialog driven as a user would and real files in a temporary folder.
#include <QtTest>

#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>

#include <sys/stat.h>

#include "app/panelwidgets.h"
#include "app/savedialog.h"
#include "platform/lineview.h"
#include "support/answers.h"
#include "support/modalcloser.h"
#include "support/station.h"
#include "support/unprivileged.h"

namespace {

// Runs the window's Save data, Clear data, Heard freqs and Settings commands and checks what they
// leave behind on disk and on screen. A test starts a Station, fills Memo1 and, where a dialog
// will open, sets closer.onDialog before it triggers the command, because the results are checked
// straight after trigger() and the modal dialog must be answered by then. The handler runs while
// the dialog is open; the message boxes met on the way are read from the ModalCloser afterwards.
// These sample lines are shared by several tests: one is an error text without a frequency, and
// 145.200.00 occurs twice.
const QStringList kLines{
    "3.1.2026  9:41:07 - 9:41:19   145.200.00 MHz   signal: 12  dur:  0:00:12 12",
    "Error reading incoming data...",
    "1/3/26  9:45:00 PM - 9:45:30 PM   433.500.00 MHz   signal: 3  dur:  12:00:30 AM 30",
    "3 Jan 2026  09:50:00 - 09:50:05   145.200.00 MHz   signal: 7  dur:  00:00:05 5",
    "14.1.2003  12:34:56 - 12:35:10   014.200.00 MHz   signal: 1  dur:  0:00:14 14",
};

// Picks a file type as a user does: opens the list, moves to the entry and
// presses Return (so picking the selected entry again counts too).
void pickFilter(QFileDialog *dialog, const QString &filter)
{
    // Found by object name among the widgets Qt builds when it draws the file dialog itself; a
    // native platform dialog has no such child.
    auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    // A failed check in this helper returns from the helper only; the calling test goes on,
    // already marked as failed.
    QVERIFY(types);
    types->showPopup();
    QAbstractItemView *list = types->view();
    // This only moves the highlight in the open list. For a filter that is not offered findText
    // gives -1, the index is invalid, and the comparison at the end fails.
    list->setCurrentIndex(types->model()->index(types->findText(filter), 0));
    // Return makes the combo box report an activation, which it does even when the entry is the
    // current one; setting the index from code would pass unnoticed in that case.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(dialog->selectedNameFilter(), filter);
}

// The names the dialog's file list shows.
// The journal's files (kelvara.db and its -wal and -shm) are beside the
// settings in the start folder; these tests are about the others.
QStringList withoutJournal(QStringList names)
{
    // The list is taken by value, so the caller's copy keeps its entries. One prefix covers the
    // database and its two companions, whichever of them exist at that moment.
    names.removeIf([](const QString &n) { return n.startsWith(QLatin1String("kelvara.db")); });
    return names;
}

// Reads the rows under the view's root index, so the result is the current folder after the
// dialog's filter has been applied. Sorting makes it independent of the view's order. The file
// model fills in the background, so a caller has to retry the comparison rather than read once.
QStringList listedFiles(QFileDialog *dialog)
{
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    QStringList names;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    names.sort();
    return withoutJournal(names);
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data runs first and gives the rows
// its partner is repeated for. The tests build their own Station, so what one saves or logs does
// not reach the next.
class TestLogCommands : public QObject {
    Q_OBJECT
private slots:
    void saveWritesEveryLineWithCrLf_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("bytes");
        // The error line is in the expected bytes too: the save writes the log as it stands,
        // without picking out the lines that hold a frequency. The last line ends in CR LF like
        // the others.
        QTest::newRow("three lines") << kLines.mid(0, 3)
                                     << (kLines[0] + "\r\n" + kLines[1] + "\r\n" + kLines[2] + "\r\n").toLocal8Bit();
        QTest::newRow("empty log: 0 bytes") << QStringList{} << QByteArray();
    }
    void saveWritesEveryLineWithCrLf()
    {
        QFETCH(QStringList, lines);
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.Memo1->appendLines(lines);
        const QString target = s.path("band.txt");
        // The lambda captures by reference, which holds because the target and the dialog's answer
        // both live until trigger() has returned.
        closer.onDialog = [&](QWidget *d) { answerSaveDialog(d, target); };
        w.Savedata1->trigger();
        QTEST(contentOf(target), "bytes");
        // Exactly one box: the target is new, so no overwrite question comes before the report.
        // The row with the empty log expects the same report.
        QCOMPARE(closer.texts(), QStringList{"Data saved in " + target});
        QCOMPARE(closer.boxes.first().icon, QMessageBox::NoIcon);
        QCOMPARE(QDir::currentPath(), QFileInfo(s.iniPath()).absolutePath()); // settings stay where they were
    }

    // The empty name given to answerSaveDialog is the cancelled case. The log holds a line, so a
    // save that went ahead would leave a file in the folder listing or a box in the closer.
    void cancelWritesNothing()
    {
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.Memo1->appendLine("x");
        closer.onDialog = [&](QWidget *d) { answerSaveDialog(d, {}); };
        w.Savedata1->trigger();
        QVERIFY(closer.boxes.isEmpty());
        QCOMPARE(withoutJournal(QDir(s.path(".")).entryList(QDir::Files)), QStringList{"kelvara.ini"});
    }

    void overwriteAsksAndNoExtensionIsAdded()
    {
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.Memo1->appendLine("new");
        const QString target = s.path("band");
        QFile old(target);
        old.open(QIODevice::WriteOnly);
        // The old text is 30 bytes and the new one 5 ("new" and CR LF), so a save that did not cut
        // the file to its new length would leave the old tail behind.
        old.write("old contents that are longer\r\n");
        old.close();
        closer.onDialog = [&](QWidget *d) {
            // The name is answered as plain "band", so the dialog has to stand in the Station's
            // folder for it to meet the existing file.
            qobject_cast<SaveDialog *>(d)->setDirectory(s.path("."));
            answerSaveDialog(d, "band", SaveDialog::kAscii);
        };
        w.Savedata1->trigger();
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        // The ASCII filter is the selected one here, the case where a default extension could slip
        // in; the file must be "band" and not "band.txt".
        QVERIFY(!QFile::exists(target + ".txt"));
        QCOMPARE(closer.boxes.size(), 2); // the question, then the report
        QVERIFY(closer.boxes.first().text.contains("already exists"));
        QCOMPARE(closer.boxes.last().text, "Data saved in " + target);
        // The next time the dialog offers the same name and filter.
        QString offered, filter;
        // A second handler replaces the first: it reads what the dialog offers on opening, then
        // rejects it, so this round writes nothing.
        closer.onDialog = [&](QWidget *d) {
            auto *dialog = qobject_cast<SaveDialog *>(d);
            offered = dialog->chosenFile();
            filter = dialog->selectedNameFilter();
            dialog->reject();
        };
        w.Savedata1->trigger();
        QCOMPARE(offered, target);
        QCOMPARE(filter, SaveDialog::kAscii);
    }

    // The columns are the filter picked before typing, the typed name, and the filters picked
    // after it, in order. Qt's file dialog can swap the extension of a typed name when the filter
    // changes in save mode, so the rows cover a matching extension, a foreign one and none.
    void filterSwitchKeepsTheTypedName_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("then");
        const QString all = SaveDialog::kAllFiles;
        const QString ascii = SaveDialog::kAscii;
        QTest::newRow("band.txt, then All files") << ascii << "band.txt" << QStringList{all};
        QTest::newRow("band.txt, All files picked again") << all << "band.txt" << QStringList{all};
        QTest::newRow("band.log, then ASCII") << all << "band.log" << QStringList{ascii};
        QTest::newRow("band.log, ASCII and back") << all << "band.log" << QStringList{ascii, all};
        QTest::newRow("no extension") << all << "band" << QStringList{ascii, all, ascii};
    }
    void filterSwitchKeepsTheTypedName()
    {
        QFETCH(QString, first);
        QFETCH(QString, name);
        QFETCH(QStringList, then);
        Station s;
        s.writeIni({.catOn = false});
        // One file of each extension lets the listing tell the filters apart: ASCII shows old.txt
        // alone, All files shows both and the settings file.
        for (const char *other : {"old.txt", "old.log"}) {
            QFile f(s.path(QString::fromLatin1(other)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.Memo1->appendLine("line");
        QStringList shown;
        closer.onDialog = [&](QWidget *d) {
            // For a widget that is not the save dialog the cast gives null and the handler leaves
            // it alone.
            auto *dialog = qobject_cast<SaveDialog *>(d);
            if (!dialog)
                return;
            dialog->setDirectory(s.path("."));
            pickFilter(dialog, first);
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // Typed keys are inserted into what the field already holds, so an offered name has to
            // go first.
            edit->clear();
            QTest::keyClicks(edit, name);
            for (const QString &filter : then) {
                pickFilter(dialog, filter);
                shown << edit->text();
                // The filter still chooses the files listed.
                const QStringList listed = filter == SaveDialog::kAscii
                                               ? QStringList{"old.txt"}
                                               : QStringList{"kelvara.ini", "old.log", "old.txt"};
                // The listing follows the filter with a delay, so the comparison is repeated until
                // it holds or times out.
                QTRY_COMPARE(listedFiles(dialog), listed);
            }
            QTest::keyClick(edit, Qt::Key_Return);
        };
        w.Savedata1->trigger();
        // One entry per filter picked: the row without an extension picks three, so "band" is
        // expected three times.
        QCOMPARE(shown, QStringList(then.size(), name));
        QCOMPARE(closer.texts(), QStringList{"Data saved in " + s.path(name)});
        QCOMPARE(contentOf(s.path(name)), QByteArray("line\r\n"));
        // The whole folder is compared, so a stray second file, such as the name with another
        // extension added, would fail the test as well as a missing one.
        QStringList files = withoutJournal(QDir(s.path(".")).entryList(QDir::Files));
        files.sort();
        QStringList expected{"kelvara.ini", "old.log", "old.txt", name};
        expected.removeDuplicates();
        expected.sort();
        QCOMPARE(files, expected);
    }

    // The first column only selects how the target is prepared. On Linux a write to /dev/full
    // fails with "no space left", which gives the full-disk case without filling a disk.
    void saveFailures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        QTest::newRow("folder that does not exist") << "nofolder" << "Invalid filename.";
        QTest::newRow("read-only file") << "readonly" << "File access denied.";
        QTest::newRow("full disk") << "full" << "Disk full.";
    }
    void saveFailures()
    {
        QFETCH(QString, what);
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.Memo1->appendLines(kLines);
        // In the read-only row this file is the target itself; in the other two it is a bystander.
        // In all three its contents must survive.
        QString target = s.path("kept.txt");
        QFile earlier(target);
        earlier.open(QIODevice::WriteOnly);
        earlier.write("earlier\r\n");
        earlier.close();
        if (what == "nofolder")
            target = s.path("gone/band.txt");
        else if (what == "full")
            target = QStringLiteral("/dev/full");
        else
            ::chmod(QFile::encodeName(target).constData(), 0444);
        closer.onDialog = [&](QWidget *d) { answerSaveDialog(d, target); };
        {
            // Mode 0444 does not stop a process that runs as root, so the save runs inside this
            // object's scope. The scope closes before the checks below.
            Unprivileged user;
            w.Savedata1->trigger();
        }
        QCOMPARE(closer.boxes.size(), what == "nofolder" ? 1 : 2); // an existing file is asked about first
        QTEST(closer.boxes.last().text, "text");
        QCOMPARE(closer.boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(contentOf(s.path("kept.txt")), QByteArray("earlier\r\n"));
        // A failed save must leave the log in the window complete, so the user can try again with
        // another name.
        QCOMPARE(w.Memo1->lines(), kLines);
        QVERIFY(!w.tallennus->isVisible());
    }

    // The handler adds a line before it answers, so the test passes only if the save reads the log
    // after the dialog has closed. A copy taken before opening it would lack "while open".
    void aLineLoggedWhileTheDialogIsOpenIsSaved()
    {
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.Memo1->appendLine("before");
        const QString target = s.path("band.txt");
        closer.onDialog = [&](QWidget *d) {
            w.Memo1->appendLine("while open");
            answerSaveDialog(d, target);
        };
        w.Savedata1->trigger();
        QCOMPARE(contentOf(target), QByteArray("before\r\nwhile open\r\n"));
    }

    void undoInTheEditorsNotInTheLog_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("undoes");
        QTest::newRow("skip-list editor") << "skip list" << true;
        QTest::newRow("Heard list") << "heard" << true;
        QTest::newRow("log view") << "log" << false;
    }
    void undoInTheEditorsNotInTheLog()
    {
        QFETCH(QString, view);
        QFETCH(bool, undoes);
        Station s;
        // The skip list gets an entry so that its editor opens with text in it; the check that
        // "before" is not empty depends on this.
        s.writeIni({.catOn = false, .reject = {"145.200.00 MHz"}});
        ModalCloser closer;
        Program &p = s.start();
        TPaaformi &w = p.Paaformi;
        w.Memo1->appendLines(kLines);
        QString before, typed, undone, undoneTwice;
        // Types at the end of the text, then Ctrl+Z twice: the first undoes
        // the typing, the second finds nothing more of the user's to undo.
        const auto edit = [&](LineView *text) {
            text->setFocus();
            // With the cursor at the end the typed keys land after the existing text, which is
            // what the comparison with before + "xy" relies on.
            text->moveCursor(QTextCursor::End);
            before = text->toPlainText();
            QTest::keyClicks(text, "xy");
            typed = text->toPlainText();
            QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
            undone = text->toPlainText();
            // If the text loaded by the program were on the undo stack, this second Ctrl+Z would
            // take it away and undoneTwice would differ from undone.
            QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
            undoneTwice = text->toPlainText();
        };
        closer.onDialog = [&](QWidget *d) {
            if (d == &p.Settings && view == "skip list")
                edit(p.Settings.RichEdit1);
            else if (d == &p.Heard && view == "heard")
                edit(p.Heard.kuullut);
            qobject_cast<QDialog *>(d)->close();
        };
        if (view == "skip list") {
            w.Settings1->trigger();
        } else if (view == "heard") {
            // The handler edits on both openings. The second overwrites the captured texts, so the
            // checks describe the list with lines from the earlier opening.
            w.Heardfreqs1->trigger(); // once, so the list holds lines appended before
            w.Heardfreqs1->trigger();
        } else {
            // The log view sits in the main window and not in a dialog, so that window has to be
            // active before the view can take the focus.
            QVERIFY(QTest::qWaitForWindowActive(&w));
            edit(w.Memo1);
        }
        QVERIFY(!before.isEmpty());
        QCOMPARE(typed, before + "xy");
        // The log view accepts the typing like the others but ignores the undo, so there "undone"
        // still ends in "xy".
        QCOMPARE(undone, undoes ? before : typed);
        QCOMPARE(undoneTwice, undone); // the program's own text stays
        QVERIFY(closer.boxes.isEmpty());
    }

    void clearData()
    {
        Station s;
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        w.Memo1->appendLines(kLines);
        // The state is first set to values other than the cleared ones, so that a reset that did
        // nothing would show.
        w.totalDurationMs = 5000;
        w.Machine.freqText = "145.200.00 MHz";
        w.StaticText1->setText(w.Machine.freqText);
        w.StaticText2->show();
        w.Image1->show();
        w.Cleardata1->trigger();
        QCOMPARE(w.Memo1->count(), 0);
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 00:00:00"));
        QCOMPARE(w.Label5->text(), QStringLiteral("00:00:00"));
        QCOMPARE(w.Label7->text(), QStringLiteral("0"));
        // Only the display goes back to the bare unit. The machine keeps its frequency text, as
        // checked below, because clearing the log does not touch the listening state.
        QCOMPARE(w.StaticText1->text(), QStringLiteral("MHz"));
        // isVisibleTo asks whether the label would show if the window did, so the answer does not
        // depend on the window being on screen.
        QVERIFY(!w.StaticText2->isVisibleTo(&w));
        QCOMPARE(w.totalDurationMs, 0);
        QCOMPARE(w.Machine.freqText, QStringLiteral("145.200.00 MHz"));
        QVERIFY(w.Image1->isVisibleTo(&w)); // lamps are not touched
    }

    void heardFreqsCondensesTheLog()
    {
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        Program &p = s.start();
        TPaaformi &w = p.Paaformi;
        w.Memo1->appendLines(kLines);
        int shown = 0;
        closer.onDialog = [&](QWidget *d) {
            if (d == &p.Heard) {
                ++shown;
                QVERIFY(p.Heard.isModal());
                p.Heard.close();
            }
        };
        w.Heardfreqs1->trigger();
        // Five log lines give three entries: the error line has no frequency and the second
        // 145.200.00 is a repeat. The order is that of first appearance, and the unit is left off.
        const QStringList heard{"145.200.00", "433.500.00", "014.200.00"};
        QCOMPARE(p.Heard.kuullut->lines(), heard);
        // Again over the same log: nothing new. A cleared log leaves the list,
        // and on the empty log the window shows the list as it stands.
        w.Heardfreqs1->trigger();
        w.Cleardata1->trigger();
        w.Heardfreqs1->trigger();
        // Three openings so far: the first, the repeat, and the one over the emptied log. The
        // window opens even when it has nothing to add.
        QCOMPARE(shown, 3);
        QCOMPARE(p.Heard.kuullut->lines(), heard);
        // The log now holds this line alone, yet its frequency is added after the three already in
        // the list.
        w.Memo1->appendLine("3.1.2026  9:41:07 - 9:41:19   144.800.00 MHz   signal: 2  dur:  0:00:12 12");
        w.Heardfreqs1->trigger();
        QCOMPARE(p.Heard.kuullut->lines(), heard + QStringList{"144.800.00"});
        QCOMPARE(shown, 4);
        QCOMPARE(p.Heard.windowTitle(), QStringLiteral("Heard"));
        QCOMPARE(p.Heard.kuullut->geometry(), QRect(0, 0, 185, 225));
    }
};

// Creates a QApplication, which the widgets need before the first one is built.
QTEST_MAIN(TestLogCommands)
#include "tst_logcommands.moc"
