// The Station menu's windows as a user meets them: in Station settings a
// chosen model chooses the Hamlib link, shows in the list and names what
// the device field wants; both windows open inside the screen, on screens
// from a small touch display to a large monitor; the Journal server window
// keeps its fields' size after Save and says what address it saved. The
// Audio tab shows each [audio] key of kelvara.conf, its bounds included,
// writes them back on OK with the file's other keys kept, and refuses a
// capture device with no name.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>

#include "app/program.h"
#include "journal/journal.h"
#include "journal/journalrow.h"
#include "station/audiotab.h"
#include "station/radiotab.h"
#include "station/serverwindow.h"
#include "station/stationwindow.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/station.h"

namespace {

// The screens of the test's display, side by side: a 7-inch touch display,
// a netbook, a laptop and a desktop monitor.
struct TestScreen {
    const char *name;
    QRect geometry;
};
constexpr TestScreen kScreens[] = {
    {"touch800x480", QRect(0, 0, 800, 480)},
    {"netbook1024x600", QRect(800, 0, 1024, 600)},
    {"laptop1366x768", QRect(1824, 0, 1366, 768)},
    {"desktop1280x1024", QRect(3190, 0, 1280, 1024)},
};

QScreen *screenNamed(const QString &name)
{
    for (QScreen *s : QGuiApplication::screens())
        if (s->name() == name)
            return s;
    return nullptr;
}

void writeRadio(const QString &conf, const QByteArray &radio)
{
    QFile file(conf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[radio]\n" + radio);
}

int rowOf(const RadioTab &radio, int model)
{
    for (int i = 0; i < radio.Models->count(); ++i)
        if (radio.Models->item(i)->data(Qt::UserRole).toInt() == model)
            return i;
    return -1;
}

bool shownInList(const QListWidget *list, const QListWidgetItem *item)
{
    const QRect rect = list->visualItemRect(item);
    return !rect.isEmpty() && list->viewport()->rect().contains(rect);
}

// A word-wrapped status line shows all its lines.
bool showsWholeText(const QLabel *label)
{
    return label->text().isEmpty() || label->height() >= label->heightForWidth(label->width());
}

} // namespace

class TestStationWindow : public QObject {
    Q_OBJECT
private slots:
    // -- Station settings ----------------------------------------------

    void choosingAModelChoosesHamlib_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("how");
        QTest::newRow("FT-847 clicked") << 1001 << "click";
        QTest::newRow("NET rigctl clicked") << 2 << "click";
        QTest::newRow("next model by the arrow key") << 1001 << "key";
    }
    void choosingAModelChoosesHamlib()
    {
        QFETCH(int, model);
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        writeRadio(conf, "link=native\nmodel=1001\n");
        ModalCloser closer;
        StationWindow window(conf);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RadioTab &radio = *window.Radio;
        // Loading a model from the file is no choice: the link stays native.
        QVERIFY(radio.NativeButton->isChecked());
        QCOMPARE(radio.chosenModel()->model, 1001);
        if (how == "click") {
            QListWidgetItem *item = radio.Models->item(rowOf(radio, model));
            radio.Models->scrollToItem(item);
            QTest::mouseClick(radio.Models->viewport(), Qt::LeftButton, {},
                              radio.Models->visualItemRect(item).center());
        } else {
            radio.Models->setFocus();
            QTest::keyClick(radio.Models, Qt::Key_Down);
        }
        QVERIFY(radio.chosenModel());
        if (how == "click")
            QCOMPARE(radio.chosenModel()->model, model);
        else
            QVERIFY(radio.chosenModel()->model != 1001);
        QVERIFY(radio.HamlibButton->isChecked());
        QVERIFY(!radio.NativeButton->isChecked());
        QVERIFY(closer.boxes.isEmpty());
    }

    void deviceLabelFitsTheModel_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("example");
        QTest::newRow("NET rigctl (2): rigctld's host:port") << 2 << "rigctld address (host:port):" << "localhost:4532";
        QTest::newRow("Yaesu FT-847 (1001): a serial line") << 1001 << "Serial device:" << "/dev/ttyUSB0";
        QTest::newRow("Icom IC-R8600 (3079): a serial line") << 3079 << "Serial device:" << "/dev/ttyUSB0";
        QTest::newRow("FLRig (4): a program on the network") << 4 << "Address (host:port):" << "host:port";
        QTest::newRow("Hamlib Dummy (1): no port") << 1 << "Device:" << "";
    }
    void deviceLabelFitsTheModel()
    {
        QFETCH(int, model);
        QTemporaryDir dir;
        StationWindow window(dir.filePath(QStringLiteral("kelvara.conf")));
        RadioTab &radio = *window.Radio;
        const int row = rowOf(radio, model);
        QVERIFY(row >= 0);
        // From a model of the other kind, so the label has to change.
        radio.Models->setCurrentRow(rowOf(radio, model == 2 ? 1001 : 2));
        radio.Models->setCurrentRow(row);
        auto *form = radio.findChild<QFormLayout *>();
        QVERIFY(form);
        auto *label = qobject_cast<QLabel *>(form->labelForField(radio.Device));
        QVERIFY(label);
        QTEST(label->text(), "label");
        QTEST(radio.Device->lineEdit()->placeholderText(), "example");
    }

    void chosenModelIsInView_data()
    {
        QTest::addColumn<QByteArray>("radio");
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("search");
        QTest::newRow("no kelvara.conf: NET rigctl") << QByteArray() << 2 << "";
        QTest::newRow("FT-847, far down the list") << QByteArray("link=hamlib\nmodel=1001\n") << 1001 << "";
        QTest::newRow("native link, model kept") << QByteArray("link=native\nmodel=3079\n") << 3079 << "";
        QTest::newRow("after a search is cleared") << QByteArray("link=hamlib\nmodel=1001\n") << 1001 << "icom";
    }
    void chosenModelIsInView()
    {
        QFETCH(QByteArray, radio);
        QFETCH(int, model);
        QFETCH(QString, search);
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        if (!radio.isEmpty())
            writeRadio(conf, radio);
        StationWindow window(conf);
        RadioTab &tab = *window.Radio;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QListWidgetItem *item = tab.Models->currentItem();
        QVERIFY(item);
        QCOMPARE(item->data(Qt::UserRole).toInt(), model);
        if (!search.isEmpty()) {
            tab.Search->setText(search);
            tab.Models->scrollToTop();
            tab.Search->clear();
        }
        QVERIFY(tab.Models->count() > 100); // a list that has to scroll
        QTRY_VERIFY2_WITH_TIMEOUT(shownInList(tab.Models, item), qPrintable(item->text()), kGenerousMs);
    }

    void windowsOpenOnTheScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("mainAt"); // the main window's frame, on that screen
        QTest::addColumn<QString>("window");
        for (const char *window : {"Station settings", "Journal server"}) {
            for (const TestScreen &s : kScreens) {
                QTest::addRow("%s, %s, main window at its place", window, s.name)
                    << s.name << QPoint(203, 120) << window;
                QTest::addRow("%s, %s, main window at the bottom right", window, s.name)
                    << s.name << QPoint(s.geometry.width() - 485, s.geometry.height() - 309) << window;
            }
        }
    }
    void windowsOpenOnTheScreen()
    {
        QFETCH(QString, screen);
        QFETCH(QPoint, mainAt);
        QFETCH(QString, window);
        QScreen *target = screenNamed(screen);
        QVERIFY2(target, "the test's screens are missing: run it on the offscreen platform");
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.move(target->geometry().topLeft() + mainAt);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(w.screen(), target, kGenerousMs);
        QRect frame, inner;
        const auto look = [&](QWidget *d) {
            QVERIFY(QTest::qWaitForWindowExposed(d));
            frame = d->frameGeometry();
            inner = d->geometry();
        };
        if (window == "Station settings") {
            closer.onDialog = [&](QWidget *d) {
                if (auto *station = qobject_cast<StationWindow *>(d)) {
                    look(station);
                    station->reject();
                }
            };
            w.Stationsettings1->trigger();
        } else {
            w.JournalServer1->trigger();
            look(w.serverWindow());
        }
        QVERIFY(frame.isValid());
        QVERIFY2(frame != inner, "no frame: the test cannot tell the frame from the window");
        QVERIFY2(target->availableGeometry().contains(frame),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QVERIFY(closer.boxes.isEmpty());
    }

    // -- Station settings, Audio ---------------------------------------

    // What the tab shows for a kelvara.conf: each key, the defaults where
    // the file has none, the bounds of each range (a narrower box would
    // show less and write it back), the limits of 0 by their words.
    void audioTabShowsEachKey_data()
    {
        QTest::addColumn<QByteArray>("audio"); // [audio] of kelvara.conf; empty: no file
        QTest::addColumn<bool>("record");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("preroll");
        QTest::addColumn<int>("hang");
        QTest::addColumn<QString>("keepDays"); // as the box shows it
        QTest::addColumn<QString>("keepMb");
        QTest::addColumn<bool>("keepNotLogged");
        QTest::newRow("no kelvara.conf: the defaults")
            << QByteArray() << false << "default" << 16000 << 1000 << 700 << "90 days" << "1024 MB" << false;
        QTest::newRow("the upper bounds, a device with commas")
            << QByteArray("record=true\ndevice=\"plughw:CARD=Radio,DEV=0\"\nrate=48000\npreroll_ms=10000\n"
                          "hang_ms=10000\nkeep_days=36500\nkeep_mb=4000000\nkeep_not_logged=true\n")
            << true << "plughw:CARD=Radio,DEV=0" << 48000 << 10000 << 10000 << "36500 days" << "4000000 MB"
            << true;
        QTest::newRow("the lower bounds, no limits")
            << QByteArray("record=false\ndevice=pulse\nrate=8000\npreroll_ms=0\nhang_ms=0\nkeep_days=0\nkeep_mb=0\n"
                          "keep_not_logged=false\n")
            << false << "pulse" << 8000 << 0 << 0 << "however old" << "no limit" << false;
        QTest::newRow("out of range: the nearest bound")
            << QByteArray("record=true\nrate=96000\npreroll_ms=20000\nhang_ms=-5\n")
            << true << "default" << 48000 << 10000 << 0 << "90 days" << "1024 MB" << false;
    }
    void audioTabShowsEachKey()
    {
        QFETCH(QByteArray, audio);
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        if (!audio.isEmpty()) {
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[audio]\n" + audio);
        }
        StationWindow window(conf);
        QCOMPARE(window.Tabs->tabText(window.Tabs->indexOf(window.Audio)), QStringLiteral("Audio"));
        const AudioTab &tab = *window.Audio;
        QTEST(tab.Record->isChecked(), "record");
        QTEST(tab.Device->currentText(), "device");
        QTEST(tab.Rate->value(), "rate");
        QTEST(tab.Preroll->value(), "preroll");
        QTEST(tab.Hang->value(), "hang");
        QTEST(tab.KeepDays->text(), "keepDays");
        QTEST(tab.KeepMb->text(), "keepMb");
        QTEST(tab.KeepNotLogged->isChecked(), "keepNotLogged");
    }

    // Values typed into the tab are what kelvara.conf holds after OK, as
    // the program reads them at its next start; [radio] is written as well
    // and the file's other groups stay.
    void audioTabSavesWhatWasTyped()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        {
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[journal]\nstation=North hut\n[radio]\nlink=hamlib\nmodel=1001\ndevice=/dev/ttyUSB3\n"
                       "[history]\nutc=true\n");
        }
        ModalCloser closer;
        StationWindow window(conf);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Tabs->setCurrentWidget(window.Audio);
        AudioTab &tab = *window.Audio;
        QTest::mouseClick(tab.Record, Qt::LeftButton, {}, QPoint(6, tab.Record->height() / 2));
        QVERIFY(tab.Record->isChecked());
        const auto type = [](QWidget *field, const QString &text) {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, text);
            QTest::keyClick(field, Qt::Key_Tab);
        };
        type(tab.Device, QStringLiteral("hw:1,0"));
        type(tab.Rate, QStringLiteral("24000"));
        type(tab.Preroll, QStringLiteral("2500"));
        type(tab.Hang, QStringLiteral("1500"));
        type(tab.KeepDays, QStringLiteral("30"));
        type(tab.KeepMb, QStringLiteral("0")); // no limit
        QCOMPARE(tab.KeepMb->text(), QStringLiteral("no limit"));
        QTest::mouseClick(tab.KeepNotLogged, Qt::LeftButton, {}, QPoint(6, tab.KeepNotLogged->height() / 2));
        QVERIFY(tab.KeepNotLogged->isChecked());
        window.accept();
        QTRY_COMPARE_WITH_TIMEOUT(window.result(), int(QDialog::Accepted), kGenerousMs);
        QVERIFY(closer.boxes.isEmpty());

        QSettings ini(conf, QSettings::IniFormat);
        QCOMPARE(ini.value("audio/record").toString(), QStringLiteral("true"));
        QCOMPARE(ini.value("audio/rate").toInt(), 24000);
        QCOMPARE(ini.value("audio/preroll_ms").toInt(), 2500);
        QCOMPARE(ini.value("audio/hang_ms").toInt(), 1500);
        QCOMPARE(ini.value("audio/keep_days").toInt(), 30);
        QCOMPARE(ini.value("audio/keep_mb").toInt(), 0);
        QCOMPARE(ini.value("audio/keep_not_logged").toString(), QStringLiteral("true"));
        QCOMPARE(ini.value("journal/station").toString(), QStringLiteral("North hut"));
        QCOMPARE(ini.value("history/utc").toString(), QStringLiteral("true"));
        QCOMPARE(ini.value("radio/device").toString(), QStringLiteral("/dev/ttyUSB3"));
        const StationConf loaded = loadStationConf(conf);
        QVERIFY2(loaded.problems.isEmpty(), qPrintable(loaded.problems.join(u'\n')));
        QCOMPARE(loaded.audio.device, QStringLiteral("hw:1,0")); // the comma kept
        QCOMPARE(loaded.audio.record, true);
        QCOMPARE(loaded.audio.rate, 24000);
        QCOMPARE(loaded.audio.keepMb, 0);
        QCOMPARE(loaded.audio.keepNotLogged, true);
        QCOMPARE(int(loaded.radio.link), int(RadioConf::Link::Hamlib));
        QCOMPARE(loaded.radio.hamlib.model, 1001);
    }

    // A capture device with no name is no device: OK says so over the
    // Audio tab and writes nothing.
    void audioTabRefusesNoDevice()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        ModalCloser closer;
        StationWindow window(conf);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.Tabs->currentWidget(), static_cast<QWidget *>(window.Radio));
        window.Audio->Device->setCurrentText(QStringLiteral("  "));
        window.accept();
        QTRY_COMPARE_WITH_TIMEOUT(closer.texts(),
                                  QStringList{"Give the capture device's ALSA name (default, if unsure)."},
                                  kGenerousMs);
        QCOMPARE(window.Tabs->currentWidget(), static_cast<QWidget *>(window.Audio));
        QVERIFY(window.isVisible());
        QVERIFY(!QFile::exists(conf));
    }

    // -- Journal server ------------------------------------------------

    void afterSaveFieldsKeepTheirSizeAndTheStatusNamesTheAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("status");
        QTest::newRow("password in the URI")
            << "postgresql://kelvara:hunter2@127.0.0.1:1/north?sslmode=disable"
            << "postgresql://kelvara@127.0.0.1:1/north?sslmode=disable"
            << "Saved: the journal goes to database north on 127.0.0.1 port 1 as kelvara. The password was left "
               "out; put it in ~/.pgpass.";
        QTest::newRow("no password")
            << "postgresql://listener@127.0.0.1:1/south" << "postgresql://listener@127.0.0.1:1/south"
            << "Saved: the journal goes to database south on 127.0.0.1 port 1 as listener.";
        QTest::newRow("a socket folder, the user's own database")
            << "postgresql://%2Fnonexistent%2Fkelvara-socket:1" << "postgresql://%2Fnonexistent%2Fkelvara-socket:1"
            << "Saved: the journal goes to the user's own database on the socket in /nonexistent/kelvara-socket "
               "port 1.";
        QTest::newRow("no server") << "" << "" << "Saved: no journal server; the rows stay in kelvara.db.";
    }
    void afterSaveFieldsKeepTheirSizeAndTheStatusNamesTheAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, field);
        QFETCH(QString, status);
        Station s;
        s.writeIni({.catOn = false});
        // A server saved before, so that Save changes what the window says.
        QCOMPARE(saveJournalServer(s.path(QStringLiteral("kelvara.conf")),
                                   QStringLiteral("postgresql://before@127.0.0.1:1/earlier"), QStringLiteral("North hut")),
                 QString());
        ModalCloser closer; // the sync's report on a server it cannot reach
        TPaaformi &w = s.start().Paaformi;
        // A row to send, so that the sync goes to the server.
        PortEventRow lost;
        lost.atUtc = w.clock().utcNow();
        lost.kind = PortEventKind::Lost;
        lost.device = QStringLiteral("/dev/ttyUSB0");
        lost.reason = QStringLiteral("Read error (Error: 5) ");
        w.journal()->record(lost);
        w.JournalServer1->trigger();
        ServerWindow *window = w.serverWindow();
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY2_WITH_TIMEOUT(window->reachedLabel->text().startsWith("Server not reached: "),
                                  qPrintable(window->reachedLabel->text()), kGenerousMs);
        window->testButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->testRunning(), kGenerousMs);
        QVERIFY(!window->testResult->text().isEmpty());
        const QSize server = window->serverEdit->size(), station = window->stationEdit->size();

        window->serverEdit->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(window->serverEdit, Qt::Key_Delete);
        else
            QTest::keyClicks(window->serverEdit, typed);
        // The result of Test connection was about the address typed over.
        QCOMPARE(window->testResult->text(), QString());
        window->saveButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->saving() && !window->saveResult->text().isEmpty(), kGenerousMs);
        QCOMPARE(window->serverEdit->text(), field);
        QCOMPARE(window->saveResult->text(), status);
        QCOMPARE(QSettings(s.path(QStringLiteral("kelvara.conf")), QSettings::IniFormat).value("journal/server").toString(),
                 field);
        if (!typed.isEmpty()) // the new server's sync, which cannot reach it either
            QTRY_VERIFY_WITH_TIMEOUT(window->reachedLabel->text().startsWith("Server not reached: "), kGenerousMs);
        else
            QCOMPARE(window->reachedLabel->text(), QStringLiteral("No journal server: the rows stay in kelvara.db."));
        QApplication::processEvents();
        QCOMPARE(window->serverEdit->size(), server);
        QCOMPARE(window->stationEdit->size(), station);
        for (QLabel *line : {window->testResult, window->saveResult, window->reachedLabel, window->waitingLabel})
            QVERIFY2(showsWholeText(line), qPrintable(line->text()));
        QVERIFY(window->screen()->availableGeometry().contains(window->frameGeometry()));
    }
};

int main(int argc, char *argv[])
{
    // The offscreen platform with the screens above, unless another
    // platform was asked for (to look at the windows on a display).
    QTemporaryDir dir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        QJsonArray screens;
        for (const TestScreen &s : kScreens)
            screens.append(QJsonObject{{"name", s.name},
                                       {"x", s.geometry.x()},
                                       {"y", s.geometry.y()},
                                       {"width", s.geometry.width()},
                                       {"height", s.geometry.height()},
                                       {"logicalDpi", 96},
                                       {"logicalBaseDpi", 96},
                                       {"dpr", 1}});
        QFile config(dir.filePath(QStringLiteral("screens.json")));
        if (!config.open(QIODevice::WriteOnly)
            || config.write(QJsonDocument(QJsonObject{{"screens", screens}}).toJson()) < 0)
            return 2;
        config.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestStationWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stationwindow.moc"
