// The History window, real and offscreen, opened from the main window's
// Station menu over a small journal of known periods: range, filter and
// sort; skip this frequency through the skip list; the UTC choice and the
// window's place kept in kelvara.conf; a period the program ends while the
// window is open appears in it; a refused range; a newer journal and none;
// From and To across the clock's changes, read again when local time and
// UTC are switched; an export refused with its reason.
// A journal server named in kelvara.conf (a real PostgreSQL) is read
// instead, with its stations; one not reached, or gone away, gives way to
// the local file until a reload finds it again.
// The port's events of the range, its blind time and shaded spans; the
// chart's bins for each range, its axes' titles, a bar's count on hover.
// The recordings: the Clip column for each state, Play and a double-click
// heard through a real sound server (PulseAudio's null sink), Play all in
// order with each file once, why a recording not kept cannot be played,
// and what became of a clip shown in place as the journal takes it.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QChart>
#include <QChartView>
#include <QAbstractAxis>
#include <QRegularExpression>
#include <chrono>
#include <ctime>

#include "audio/clipplayer.h"
#include "history/activitychart.h"
#include "history/betweenpolls.h"
#include "history/historymodels.h"
#include "history/historywindow.h"
#include "history/porteventsmodel.h"
#include "journal/channels.h"
#include "journal/journalsync.h"
#include "journal/schema.h"
#include "sim/scenario.h"
#include "settings/stationconf.h"
#include "support/historyjournal.h"
#include "support/journalfiles.h"
#include "support/pgserver.h"
#include "support/sinkmonitor.h"
#include "support/soundserver.h"
#include "support/smalldisk.h"
#include "support/station.h"
#include "support/tcpproxy.h"
#include "support/threads.h"

namespace {

QStringList column(const QAbstractItemModel *model, int column)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out.append(model->index(r, column).data().toString());
    return out;
}

// What From and To show, as their edits hold it.
QDateTime wallClock(QDate date, QTime time)
{
    return QDateTime(date, time, Qt::UTC);
}

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

void selectFrequency(HistoryWindow *h, const QString &label)
{
    const int row = int(column(h->sortedModel, FrequencyTableModel::Frequency).indexOf(label));
    QVERIFY(row >= 0);
    h->table->selectRow(row);
}

// As a user does it: a press and release, then the second press.
void doubleClick(QAbstractItemView *view, const QModelIndex &index)
{
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

// The row of the period of that id among those shown; -1: not shown.
int periodRowOf(const HistoryWindow &h, const QString &id)
{
    const QList<history::Period> &rows = h.periodModel->rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].id == id)
            return i;
    return -1;
}

QString clipShown(const HistoryWindow &h, const QString &id)
{
    const int row = periodRowOf(h, id);
    return row < 0 ? QStringLiteral("(not shown)") : h.periodModel->index(row, PeriodTableModel::Clip).data().toString();
}

ClipRef clipOf(const char *path, qint64 offsetMs, qint64 lengthMs, ClipState state = ClipState::Kept)
{
    ClipRef clip;
    clip.path = QString::fromUtf8(path);
    clip.offsetMs = offsetMs;
    clip.lengthMs = lengthMs;
    clip.state = state;
    return clip;
}

// A journal of the known periods and its window, 145.200.00 MHz selected:
// p1 (07:00), p2 (08:30), p9 (13:00, OTHER), p3 (21:59:50), newest first.
// The journal is kept in a folder of its own ([journal] file), the clips
// under the start folder that holds kelvara.conf.
struct ClipWindow {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("journal/kelvara.db"));
    std::unique_ptr<Journal> journal;
    std::unique_ptr<HistoryWindow> h;

    bool make(const QList<std::pair<const char *, ClipRef>> &clips, bool live = false)
    {
        if (!QDir(dir.path()).mkpath(QStringLiteral("journal")) || !writeHistoryJournal(file))
            return false;
        for (const auto &[id, clip] : clips)
            if (!writePeriodClip(file, QString::fromLatin1(id), clip))
                return false;
        if (live)
            journal = std::make_unique<Journal>(confFor(file), dir.path());
        h = std::make_unique<HistoryWindow>(file, dir.filePath(QStringLiteral("kelvara.conf")), journal.get(),
                                            std::function<void(const QString &)>{});
        h->show();
        return QTest::qWaitForWindowExposed(h.get());
    }
    bool showFrequency()
    {
        if (!QTest::qWaitFor([this] { return h->idle() && h->sortedModel->rowCount() == 3; }, kGenerousMs))
            return false;
        selectFrequency(h.get(), QStringLiteral("145.200.00 MHz"));
        return QTest::qWaitFor([this] { return h->idle() && h->periodModel->rowCount() == 4; }, kGenerousMs);
    }
    // A clip file under the start folder, as the recorder leaves it.
    bool writeClip(const char *path, const QList<ClipTone> &tones)
    {
        const QString full = dir.filePath(QString::fromUtf8(path));
        return QDir().mkpath(QFileInfo(full).absolutePath()) && writeToneClip(full, tones);
    }
};

} // namespace

Q_DECLARE_METATYPE(history::BinUnit)

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_pg = std::make_unique<PgServer>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE history")));
        QVERIFY(writeHistoryServer(m_pg->uri(QStringLiteral("history"))));
    }
    void cleanupTestCase() { m_pg.reset(); }

    void fromTheStationMenu()
    {
        Station s;
        QVERIFY(writeHistoryJournal(s.path(QStringLiteral("kelvara.db"))));
        s.writeIni({});
        TPaaformi &w = s.start().Paaformi;
        QStringList menus;
        for (QAction *a : w.menuBar()->actions())
            menus.append(a->text());
        QCOMPARE(menus, (QStringList{"File", "Cat", "View", "Station", "About"}));
        QCOMPARE(w.Station1->actions().first()->text(), QStringLiteral("History..."));

        w.History1->trigger();
        HistoryWindow *h = w.History;
        QVERIFY(h && h->isVisible());
        QVERIFY(!h->isModal());
        // All, logged: 145.200.00 (4 hits), no frequency (2), 439.125.50 (1), busiest first.
        QTRY_COMPARE_WITH_TIMEOUT(column(h->sortedModel, FrequencyTableModel::Frequency),
                                  (QStringList{"145.200.00 MHz", "no frequency", "439.125.50 MHz"}), kGenerousMs);
        QCOMPARE(column(h->sortedModel, FrequencyTableModel::Hits), (QStringList{"4", "2", "1"}));
        QCOMPARE(h->chart->shownHits(), qint64(7));

        // Sorted by each column as numbers and instants, not as text.
        h->table->sortByColumn(FrequencyTableModel::Total, Qt::AscendingOrder);
        QCOMPARE(column(h->sortedModel, FrequencyTableModel::Total), (QStringList{"0:00:07", "0:00:10", "0:00:56"}));
        h->table->sortByColumn(FrequencyTableModel::Frequency, Qt::DescendingOrder);
        QCOMPARE(column(h->sortedModel, FrequencyTableModel::Frequency),
                 (QStringList{"439.125.50 MHz", "145.200.00 MHz", "no frequency"}));
        h->table->sortByColumn(FrequencyTableModel::Last, Qt::DescendingOrder);
        QCOMPARE(column(h->sortedModel, FrequencyTableModel::Frequency).first(), QStringLiteral("439.125.50 MHz"));
        h->table->sortByColumn(FrequencyTableModel::Strongest, Qt::DescendingOrder);
        QCOMPARE(column(h->sortedModel, FrequencyTableModel::Strongest), (QStringList{"20", "12", "9"}));

        // The filter box on the frequency's text.
        QTest::keyClicks(h->filterBox, QStringLiteral("439.1"));
        QCOMPARE(column(h->sortedModel, FrequencyTableModel::Frequency), (QStringList{"439.125.50 MHz"}));
        h->filterBox->clear();
        QCOMPARE(h->sortedModel->rowCount(), 3);

        // The table as CSV, written by the window's worker.
        const QString csv = s.path(QStringLiteral("table.csv"));
        h->exportTo(csv, true);
        QTRY_VERIFY_WITH_TIMEOUT(h->exportTable->isEnabled() && QFile::exists(csv), kGenerousMs);
        QList<QByteArray> lines = contentOf(csv).split('\n');
        QCOMPARE(lines.first(), QByteArray("frequency_hz,frequency_text,hits,total_s,longest_s,first_heard_utc,"
                                           "first_heard_local,last_heard_utc,last_heard_local,strongest_level\r"));
        lines.removeFirst();
        std::sort(lines.begin(), lines.end());
        QCOMPARE(lines, (QList<QByteArray>{
                            "",
                            ",no frequency,2,7.000,4.000,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,"
                            "2026-01-03T11:00:04.000Z,2026-01-03T13:00:04.000+02:00,9\r",
                            "145200000,145.200.00 MHz,4,56.500,25.500,2026-01-03T07:00:00.000Z,"
                            "2026-01-03T09:00:00.000+02:00,2026-01-03T22:00:10.000Z,2026-01-04T00:00:10.000+02:00,12\r",
                            "439125500,439.125.50 MHz,1,10.000,10.000,2026-03-29T00:59:55.000Z,"
                            "2026-03-29T02:59:55.000+02:00,2026-03-29T01:00:05.000Z,2026-03-29T04:00:05.000+03:00,20\r"}));

        // Not logged too: the skip list's period joins 145.200.00.
        const int before = h->loads();
        h->skipList->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(h->loads() > before && h->idle(), kGenerousMs);
        selectFrequency(h, QStringLiteral("145.200.00 MHz"));
        QTRY_COMPARE_WITH_TIMEOUT(h->periodModel->rowCount(), 5, kGenerousMs);
        // Newest first: 21:59:50, 13:00 OTHER, 12:00 on the skip list, 08:30, 07:00
        QCOMPARE(h->periodModel->index(2, PeriodTableModel::Logged).data().toString(), QStringLiteral("skip list"));
        QCOMPARE(h->chart->shownSelectedHits(), qint64(5));
        h->skipList->setChecked(false);

        // A range with nothing in it (the journal is of January and March 2026).
        h->range->setCurrentIndex(HistoryWindow::LastHour);
        QTRY_VERIFY_WITH_TIMEOUT(h->idle() && h->sortedModel->rowCount() == 0, kGenerousMs);
        QCOMPARE(h->chart->shownHits(), qint64(0));
        // From after to is refused and said so.
        h->range->setCurrentIndex(HistoryWindow::FromTo);
        h->from->setDateTime(wallClock(QDate(2026, 2, 1), QTime(0, 0)));
        h->to->setDateTime(wallClock(QDate(2026, 1, 1), QTime(0, 0)));
        QVERIFY(h->message->isVisible());
        QVERIFY(h->message->text().contains(QStringLiteral("after its end")));
        h->from->setDateTime(wallClock(QDate(2026, 1, 1), QTime(0, 0)));
        h->to->setDateTime(wallClock(QDate(2026, 1, 4), QTime(0, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(h->idle() && h->sortedModel->rowCount() == 2, kGenerousMs); // January: no 439
        QVERIFY(!h->message->isVisible());
        h->range->setCurrentIndex(HistoryWindow::All);
        QTRY_VERIFY_WITH_TIMEOUT(h->idle() && h->sortedModel->rowCount() == 3, kGenerousMs);

        // Skip this frequency: kelvara.ini's skip list, as the double-click writes it.
        selectFrequency(h, QStringLiteral("145.200.00 MHz"));
        QVERIFY(h->skipButton->isEnabled());
        QTest::mouseClick(h->skipButton, Qt::LeftButton);
        QVERIFY(s.iniBytes().endsWith("[Reject]\r\n145.200.00 MHz\r\n"));
        QVERIFY(w.Machine.skipText.contains(QStringLiteral("145.200.00 MHz")));
        QTest::mouseClick(h->skipButton, Qt::LeftButton); // already there: not twice
        QCOMPARE(s.iniBytes().count("145.200.00 MHz"), 1);
        selectFrequency(h, QStringLiteral("no frequency"));
        QVERIFY(!h->skipButton->isEnabled());

        // Live: a period the program ends now appears.
        const int64_t now = s.radio().scenarioTimeMs();
        std::string error;
        s.radio().setScenario(sim::parseScenario(std::to_string(now + 500) + " 2500 145.500.00 10\n", &error));
        QTRY_VERIFY_WITH_TIMEOUT(column(h->sortedModel, FrequencyTableModel::Frequency)
                                     .contains(QStringLiteral("145.500.00 MHz")),
                                 kGenerousMs);

        // UTC, and the window's size, kept in kelvara.conf.
        h->times->setCurrentIndex(1);
        h->resize(900, 610);
        h->close();
        QVERIFY(!h->isVisible());
        const QString conf = s.path(QStringLiteral("kelvara.conf"));
        QTRY_VERIFY_WITH_TIMEOUT(QSettings(conf, QSettings::IniFormat).value("history/utc").toString() == "true",
                                 kGenerousMs);
        // The place it was closed at, not one saved before (the UTC choice saves it too).
        QTRY_VERIFY_WITH_TIMEOUT(
            QSettings(conf, QSettings::IniFormat).value("history/geometry").toString() == h->saveGeometry().toBase64(),
            kGenerousMs);
        HistoryWindow again(s.path(QStringLiteral("kelvara.db")), conf, nullptr, {});
        QCOMPARE(again.times->currentIndex(), 1);
        QCOMPARE(again.size(), QSize(900, 610));
    }

    // A result waits until the poll leaves room: 10 ms after a tick (its
    // reply is read), no later than 25 ms before the next.
    void roomBetweenPolls_data()
    {
        QTest::addColumn<int>("remaining");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("wait");
        QTest::newRow("poll stopped") << -1 << 80 << 0;
        QTest::newRow("at the tick") << 80 << 80 << 10;
        QTest::newRow("reply still coming") << 75 << 80 << 5;
        QTest::newRow("10 ms after") << 70 << 80 << 0;
        QTest::newRow("middle") << 40 << 80 << 0;
        QTest::newRow("25 ms before") << 25 << 80 << 0;
        QTest::newRow("too close: after the next") << 24 << 80 << 34;
        QTest::newRow("tick overdue") << 0 << 80 << 10;
        QTest::newRow("a slow rig's poll") << 290 << 300 << 0;
        QTest::newRow("interval with no room") << 20 << 30 << 0;
    }
    void roomBetweenPolls()
    {
        QFETCH(int, remaining);
        QFETCH(int, interval);
        QTEST(history::msBeforeApplying(remaining, interval), "wait");
    }

    void resultsLandBetweenPolls()
    {
        // Opened from the main window, the History window takes the main
        // thread for a result only where the poll leaves room.
        Station s;
        QVERIFY(writeHistoryJournal(s.path(QStringLiteral("kelvara.db"))));
        s.writeIni({});
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        w.History1->trigger();
        HistoryWindow *h = w.History;
        QTRY_VERIFY_WITH_TIMEOUT(h->loads() > 0 && h->idle(), kGenerousMs);
        // Its queries give way to the main thread on a busy machine.
        QCOMPARE(threadNiceness(QStringLiteral("history")), std::optional<int>(10));
        QList<int> remaining;
        connect(h->frequencyModel, &QAbstractItemModel::modelReset, this,
                [&] { remaining.append(w.Timer1->remainingTime()); });
        constexpr int reloads = 24;
        for (int i = 0; i < reloads; ++i) {
            const int before = h->loads();
            h->reload();
            QTRY_VERIFY_WITH_TIMEOUT(h->loads() > before && h->idle(), kGenerousMs);
        }
        QCOMPARE(remaining.size(), reloads);
        // Taken anywhere, a third of them would fall in the kept parts; a
        // thread held up by a busy machine may push one or two there.
        const int interval = w.Timer1->interval();
        const qsizetype crowded = std::count_if(remaining.begin(), remaining.end(), [&](int r) {
            return r < history::kBeforePollMs - 5 || interval - r < history::kAfterPollMs - 2;
        });
        QStringList seen;
        for (int r : remaining)
            seen.append(QString::number(r));
        QVERIFY2(crowded <= 2, qPrintable(QStringLiteral("ms to the next poll at each: ") + seen.join(u' ')));
    }

    void newerAndMissingJournals()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        {
            HistoryWindow none(dir.filePath(QStringLiteral("kelvara.db")), conf, nullptr, {});
            QTRY_VERIFY_WITH_TIMEOUT(none.loads() > 0, kGenerousMs);
            QCOMPARE(none.sortedModel->rowCount(), 0);
            QVERIFY(!none.message->isVisible());
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("kelvara.db")))); // never made
            // The program writes its first periods: a reload finds them.
            QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
            const int before = none.loads();
            none.reload();
            QTRY_VERIFY_WITH_TIMEOUT(none.loads() > before && none.sortedModel->rowCount() == 3, kGenerousMs);
        }
        const QString db = dir.filePath(QStringLiteral("newer.db"));
        QVERIFY(writeHistoryJournal(db));
        QVERIFY(setJournalVersion(db, journal::kSchemaVersion + 1));
        const QByteArray bytes = contentOf(db);
        HistoryWindow newer(db, conf, nullptr, {});
        newer.show();
        QTRY_VERIFY_WITH_TIMEOUT(newer.loads() > 0 && newer.sortedModel->rowCount() == 3, kGenerousMs);
        QVERIFY(newer.message->isVisible());
        QVERIFY2(newer.message->text().contains(QStringLiteral("newer")) &&
                     newer.message->text().contains(QStringLiteral("read-only")),
                 qPrintable(newer.message->text()));
        QCOMPARE(contentOf(db), bytes);
    }

    // kelvara.db replaced under the open window (moved away, a new one
    // started at its name): the next load reads the file at the name, and
    // the window says so.
    void journalReplacedWhileShown()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(file));
        HistoryWindow h(file, dir.filePath(QStringLiteral("kelvara.conf")), nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        QVERIFY(QFile::rename(file, dir.filePath(QStringLiteral("last-year.db"))));
        {
            Journal next(confFor(file), dir.path());
            recordPeriods(next, 0, 2);
        }
        const int before = h.loads();
        h.reload();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > before, kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency), QStringList{QStringLiteral("145.200.00 MHz")});
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Hits), QStringList{QStringLiteral("2")});
        QVERIFY2(h.message->text().contains(file + QStringLiteral(" was moved, replaced or deleted while shown")),
                 qPrintable(h.message->text()));
    }

    // From and To in Helsinki across the clock's changes (03:00 EET to 04:00
    // EEST on 29 March 2026, 04:00 EEST back to 03:00 EET on 25 October): a
    // time the clock skips is the first instant after the jump, one it shows
    // twice is its first occurrence; To is taken to the end of its minute.
    // Period 4 (439.125.50) starts at 00:59:55 UTC on 29 March.
    void rangeAcrossClockChanges_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QDateTime>("fromUtc");
        QTest::addColumn<QDateTime>("toUtc");
        QTest::addColumn<QStringList>("frequencies");
        const QDate spring(2026, 3, 29), autumn(2026, 10, 25);
        QTest::newRow("winter") << wallClock(QDate(2026, 1, 3), QTime(9, 0)) << wallClock(QDate(2026, 1, 3), QTime(10, 0))
                                << false << utc("2026-01-03T07:00:00.000Z") << utc("2026-01-03T08:01:00.000Z")
                                << QStringList{"145.200.00 MHz"};
        QTest::newRow("from in the gap") << wallClock(spring, QTime(3, 30)) << wallClock(spring, QTime(5, 0)) << false
                                         << utc("2026-03-29T01:00:00.000Z") << utc("2026-03-29T02:01:00.000Z")
                                         << QStringList{};
        QTest::newRow("to in the gap") << wallClock(spring, QTime(2, 59)) << wallClock(spring, QTime(3, 30)) << false
                                       << utc("2026-03-29T00:59:00.000Z") << utc("2026-03-29T01:01:00.000Z")
                                       << QStringList{"439.125.50 MHz"};
        QTest::newRow("from in the overlap") << wallClock(autumn, QTime(3, 30)) << wallClock(autumn, QTime(4, 0))
                                             << false << utc("2026-10-25T00:30:00.000Z")
                                             << utc("2026-10-25T02:01:00.000Z") << QStringList{};
        QTest::newRow("UTC has no gap") << wallClock(spring, QTime(0, 59)) << wallClock(spring, QTime(3, 30)) << true
                                        << utc("2026-03-29T00:59:00.000Z") << utc("2026-03-29T03:31:00.000Z")
                                        << QStringList{"439.125.50 MHz"};
    }
    void rangeAcrossClockChanges()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(bool, utc);
        QFETCH(QStringList, frequencies);
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), dir.filePath(QStringLiteral("kelvara.conf")),
                        nullptr, {});
        h.show();
        h.times->setCurrentIndex(utc ? 1 : 0);
        h.range->setCurrentIndex(HistoryWindow::FromTo);
        h.from->setDateTime(from);
        h.to->setDateTime(to);
        const std::optional<history::Filter> f = h.filter();
        QVERIFY(f);
        QTEST(f->fromUtc, "fromUtc");
        QTEST(f->toUtc, "toUtc");
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0, kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency), frequencies);
        QVERIFY(!h.message->isVisible());
    }

    // From and To are read in the zone shown: switching it reads the range
    // again. 09:00-10:00 on 3 January is 07:00-08:01 UTC in local time
    // (period 1 on 145.200.00) and 09:00-10:01 in UTC (period 6, no
    // frequency, at 10:00).
    void switchingZoneReadsTheRangeAgain()
    {
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), dir.filePath(QStringLiteral("kelvara.conf")),
                        nullptr, {});
        h.show();
        h.range->setCurrentIndex(HistoryWindow::FromTo);
        h.from->setDateTime(wallClock(QDate(2026, 1, 3), QTime(9, 0)));
        h.to->setDateTime(wallClock(QDate(2026, 1, 3), QTime(10, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0, kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency), QStringList{"145.200.00 MHz"});
        for (const auto &[times, shown] :
             {std::pair{1, QStringList{"no frequency"}}, std::pair{0, QStringList{"145.200.00 MHz"}}}) {
            const int before = h.loads();
            h.times->setCurrentIndex(times);
            QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > before, kGenerousMs);
            QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency), shown);
        }
    }

    // The night's holes: the range's blind time under the table, the port's
    // events listed newest first, the spans shaded on the chart where they
    // fell; one station's alone when it is chosen.
    void holesShown()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(path));
        QVERIFY(writePortEvents(path, {
                                          {"2026-01-03T08:00:00.000Z", "lost", "read error"},
                                          {"2026-01-03T08:30:00.000Z", "back"},
                                          {"2026-01-03T10:00:00.000Z", "silent", "no answer from the radio"},
                                          {"2026-01-03T10:15:00.000Z", "answering"},
                                          {"2026-01-03T11:00:00.000Z", "gap", "4210 ms"},
                                          {"2026-01-03T12:00:00.000Z", "lost", "unplugged", "OTHER"},
                                          {"2026-01-03T12:10:00.000Z", "back", "", "OTHER"},
                                      }));
        HistoryWindow h(path, dir.filePath(QStringLiteral("kelvara.conf")), nullptr, {});
        h.show();
        h.times->setCurrentIndex(1); // UTC
        h.range->setCurrentIndex(HistoryWindow::FromTo);
        h.from->setDateTime(wallClock(QDate(2026, 1, 3), QTime(6, 0)));
        h.to->setDateTime(wallClock(QDate(2026, 1, 3), QTime(13, 59))); // to 14:00
        QTRY_COMPARE_WITH_TIMEOUT(h.blindTime->text(), QStringLiteral("Blind time in this range: OH2TEST 0:45:04, OTHER 0:10:00"),
                                  kGenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        QCOMPARE(column(h.eventModel, PortEventTableModel::Time),
                 (QStringList{"2026-01-03 12:10:00", "2026-01-03 12:00:00", "2026-01-03 11:00:00", "2026-01-03 10:15:00",
                              "2026-01-03 10:00:00", "2026-01-03 08:30:00", "2026-01-03 08:00:00"}));
        QCOMPARE(column(h.eventModel, PortEventTableModel::Event),
                 (QStringList{"port back", "port lost", "poll stalled", "radio answering", "radio silent", "port back",
                              "port lost"}));
        QCOMPARE(column(h.eventModel, PortEventTableModel::Station).count(QStringLiteral("OTHER")), 2);
        QCOMPARE(h.eventModel->index(2, PortEventTableModel::Reason).data().toString(), QStringLiteral("4210 ms"));
        // Hours 06..13 UTC: bar i stands on [i - 0.5, i + 0.5]. 08:00-08:30
        // is the first half of bar 2, 10:00-10:15 the first quarter of bar 4,
        // the stall a narrow stripe at the start of bar 5, OTHER's ten
        // minutes the first sixth of bar 6.
        QCOMPARE(h.chart->shownUnit(), history::BinUnit::Hour);
        QCOMPARE(h.chart->shownBins(), qint64(8));
        const QList<std::pair<double, double>> shaded = h.chart->shownBlind();
        QCOMPARE(shaded.size(), 4);
        const QList<std::pair<double, double>> expected{{1.5, 2.0}, {3.5, 3.75}, {4.5, 4.5}, {5.5, 5.5 + 1.0 / 6}};
        for (qsizetype i = 0; i < shaded.size(); ++i) {
            QVERIFY2(shaded[i].first <= expected[i].first + 1e-3 && shaded[i].second >= expected[i].second - 1e-3,
                     qPrintable(QStringLiteral("span %1: %2-%3").arg(i).arg(shaded[i].first).arg(shaded[i].second)));
            QVERIFY(shaded[i].second - shaded[i].first < 0.6); // within its bar
        }
        // A shaded span says when and how long under the pointer.
        QChartView *view = h.chart->binView();
        const QPointF at = view->chart()->mapToPosition(QPointF(1.75, 0.5), view->chart()->series().first());
        QTest::mouseMove(view->viewport(), view->mapFromScene(at) + QPoint(0, 1));
        QTest::mouseMove(view->viewport(), view->mapFromScene(at));
        QTRY_COMPARE_WITH_TIMEOUT(h.chart->hoverText(),
                                  QStringLiteral("Blind 2026-01-03 08:00:00 - 2026-01-03 08:30:00 (0:30:00)"), kGenerousMs);
        // Local time: 06:00-14:00 is 04:00-12:00 UTC, and its times are
        // the local ones.
        h.times->setCurrentIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(h.blindTime->text(), QStringLiteral("Blind time in this range: OH2TEST 0:45:04"),
                                  kGenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        QCOMPARE(h.eventModel->index(0, PortEventTableModel::Time).data().toString(),
                 QStringLiteral("2026-01-03 13:00:00"));
        h.times->setCurrentIndex(1);

        h.station->setCurrentIndex(h.station->findText(QStringLiteral("OTHER")));
        QTRY_COMPARE_WITH_TIMEOUT(h.blindTime->text(), QStringLiteral("Blind time in this range: OTHER 0:10:00"),
                                  kGenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        QCOMPARE(column(h.eventModel, PortEventTableModel::Event), (QStringList{"port back", "port lost"}));
        QCOMPARE(h.chart->shownBlind().size(), 1);

        // A range with no event in it.
        h.station->setCurrentIndex(0);
        h.from->setDateTime(wallClock(QDate(2026, 1, 3), QTime(20, 0)));
        h.to->setDateTime(wallClock(QDate(2026, 1, 3), QTime(22, 59)));
        QTRY_COMPARE_WITH_TIMEOUT(h.blindTime->text(), QStringLiteral("Blind time in this range: none"), kGenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        QCOMPARE(h.eventModel->rowCount(), 0);
        QVERIFY(h.chart->shownBlind().isEmpty());
    }

    // The chart's bins follow the range, and its axes say what they count.
    void binsFollowTheRange_data()
    {
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("times"); // 0 local, 1 UTC
        QTest::addColumn<history::BinUnit>("unit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("timeAxis");
        QTest::addColumn<QString>("label"); // the form of the time axis's labels
        QTest::newRow("last hour") << int(HistoryWindow::LastHour) << 0 << history::BinUnit::Minute << "Hits per minute"
                                   << "Minute (local time)" << "^\\d\\d:\\d\\d$";
        QTest::newRow("last 24 hours") << int(HistoryWindow::Last24Hours) << 0 << history::BinUnit::Hour
                                       << "Hits per hour" << "Hour (local time)" << "^(\\d\\d:00|\\d\\d-\\d\\d)$";
        QTest::newRow("last 7 days") << int(HistoryWindow::Last7Days) << 0 << history::BinUnit::Day << "Hits per day"
                                     << "Day (local time)" << "^\\d\\d-\\d\\d$";
        QTest::newRow("last 7 days, UTC") << int(HistoryWindow::Last7Days) << 1 << history::BinUnit::Day
                                          << "Hits per day" << "Day (UTC)" << "^\\d\\d-\\d\\d$";
        QTest::newRow("all: 85 days") << int(HistoryWindow::All) << 0 << history::BinUnit::Day << "Hits per day"
                                      << "Day (local time)" << "^\\d\\d-\\d\\d$";
        QTest::newRow("from - to: a year") << int(HistoryWindow::FromTo) << 1 << history::BinUnit::Week
                                           << "Hits per week" << "Week from Monday (UTC)"
                                           << "^\\d\\d\\d\\d-\\d\\d-\\d\\d$";
    }
    void binsFollowTheRange()
    {
        QFETCH(int, range);
        QFETCH(int, times);
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), dir.filePath(QStringLiteral("kelvara.conf")),
                        nullptr, {});
        h.show();
        h.times->setCurrentIndex(times);
        h.from->setDateTime(wallClock(QDate(2025, 7, 1), QTime(0, 0)));
        h.to->setDateTime(wallClock(QDate(2026, 6, 30), QTime(23, 59)));
        h.range->setCurrentIndex(range);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0, kGenerousMs);
        QFETCH(history::BinUnit, unit);
        QTRY_COMPARE_WITH_TIMEOUT(h.chart->shownUnit(), unit, kGenerousMs);
        const QChart *chart = h.chart->binView()->chart();
        QTEST(chart->axes(Qt::Vertical).first()->titleText(), "title");
        QTEST(chart->axes(Qt::Horizontal).first()->titleText(), "timeAxis");
        QFETCH(QString, label);
        const QStringList labels = h.chart->timeLabels();
        QVERIFY(!labels.isEmpty() && labels.size() <= 9);
        for (const QString &l : labels)
            QVERIFY2(QRegularExpression(label).match(l).hasMatch(), qPrintable(l));
        if (range == HistoryWindow::All) {
            // 3 January to 29 March: 86 local days, 7 hits.
            QCOMPARE(h.chart->shownBins(), qint64(86));
            QCOMPARE(h.chart->shownHits(), qint64(7));
            QCOMPARE(labels.first(), QStringLiteral("01-05")); // Mondays
        }
        if (range == HistoryWindow::FromTo) // 30 June 2025 to 29 June 2026, Mondays
            QCOMPARE(h.chart->shownBins(), qint64(53));
    }

    // Each bar says its count where the pointer rests on it: the range's,
    // and the selected frequency's part; the hour of day's bars theirs.
    void barsSayTheirCount()
    {
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), dir.filePath(QStringLiteral("kelvara.conf")),
                        nullptr, {});
        h.resize(1240, 720);
        h.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h));
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0 && h.chart->shownBins() == 86, kGenerousMs);
        // The pointer over a bar says its count. A chart drawn again while
        // the pointer rests (a late reload) hears of no pointer until it
        // moves, as with a hand on the mouse: so it leaves the bars and
        // comes back until the text shows.
        const auto hoverShows = [&h](QChartView *view, int bar, qreal height, const QString &expected) {
            QDeadlineTimer until(kGenerousMs);
            do {
                QAbstractSeries *series = view->chart()->series().first();
                const QPointF at = view->chart()->mapToPosition(QPointF(bar, height), series);
                const QPoint pos = view->mapFromScene(at);
                QTest::mouseMove(view->viewport(), pos + QPoint(0, 1));
                QTest::mouseMove(view->viewport(), pos);
                if (QTest::qWaitFor([&] { return h.chart->hoverText() == expected; }, 1000))
                    return true;
                QTest::mouseMove(view->viewport(), QPoint(1, 1));
            } while (!until.hasExpired());
            return false;
        };
        // 3 January (local): periods 1, 2, 3, 6, 7 and OTHER's 9.
        QVERIFY2(hoverShows(h.chart->binView(), 0, 3, QStringLiteral("Sat 2026-01-03: 6 hits")),
                 qPrintable(h.chart->hoverText()));
        QVERIFY2(hoverShows(h.chart->binView(), 85, 0.5, QStringLiteral("Sun 2026-03-29: 1 hit")),
                 qPrintable(h.chart->hoverText()));

        selectFrequency(&h, QStringLiteral("145.200.00 MHz"));
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.chart->shownSelectedHits() == 4, kGenerousMs);
        QVERIFY2(hoverShows(h.chart->binView(), 0, 5, QStringLiteral("Sat 2026-01-03: 6 hits, 145.200.00 MHz: 4 hits")),
                 qPrintable(h.chart->hoverText()));
        // 145.200.00's starts at 09:00, 10:30, 23:59:50 local and OTHER's
        // at 15:00.
        QVERIFY2(hoverShows(h.chart->profileView(), 9, 0.5, QStringLiteral("09:00 - 10:00: 1 hit")),
                 qPrintable(h.chart->hoverText()));
        QVERIFY2(hoverShows(h.chart->profileView(), 23, 0.5, QStringLiteral("23:00 - 00:00: 1 hit")),
                 qPrintable(h.chart->hoverText()));
    }

    // Opened with no place kept, on a 1366 x 768 screen: the window and its
    // frame fit with room for a panel, and both tables show every column
    // whole, the periods newest first with the end's day when it differs.
    void defaultSizeShowsEveryColumn()
    {
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), dir.filePath(QStringLiteral("kelvara.conf")),
                        nullptr, {});
        QCOMPARE(h.screen()->geometry().size(), QSize(1366, 768));
        h.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h));
        // A panel of 40 px and a title bar of 30 px take their share.
        QVERIFY2(h.frameGeometry().width() <= 1366 && h.frameGeometry().height() <= 768 - 40 - 30,
                 qPrintable(QStringLiteral("%1 x %2").arg(h.frameGeometry().width()).arg(h.frameGeometry().height())));
        QVERIFY(h.minimumSizeHint().width() <= h.width() && h.minimumSizeHint().height() <= h.height());
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        selectFrequency(&h, QStringLiteral("145.200.00 MHz"));
        QTRY_COMPARE_WITH_TIMEOUT(h.periodModel->rowCount(), 4, kGenerousMs);
        // 07:00, 08:30, 13:00 (OTHER), 21:59:50 UTC, in Helsinki, newest first.
        QCOMPARE(column(h.periodModel, PeriodTableModel::Start),
                 (QStringList{"2026-01-03 23:59:50", "2026-01-03 15:00:00", "2026-01-03 10:30:00",
                              "2026-01-03 09:00:00"}));
        QCOMPARE(column(h.periodModel, PeriodTableModel::End),
                 (QStringList{"00:00:10 +1d", "15:00:01", "10:30:25", "09:00:10"}));
        QCOMPARE(h.periodModel->index(0, PeriodTableModel::End).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("2026-01-04 00:00:10"));
        for (QTableView *view : {h.table, h.periods}) {
            const QHeaderView *header = view->horizontalHeader();
            const int last = header->count() - 1;
            QVERIFY2(header->sectionViewportPosition(last) + header->sectionSize(last) <= view->viewport()->width(),
                     qPrintable(view->model()->headerData(last, Qt::Horizontal).toString()));
            QCOMPARE(header->offset(), 0);
            for (int col = 0; col <= last; ++col)
                QVERIFY2(static_cast<QAbstractItemView *>(view)->sizeHintForColumn(col) <= header->sectionSize(col),
                         qPrintable(view->model()->headerData(col, Qt::Horizontal).toString()));
        }
    }

    // From and To, disabled for a range of the list, show the instants it
    // stands for, to the minute, in the zone shown: the clock's for a range
    // that ends now, the first period's for All (07:00 UTC on 3 January).
    void rangeInForceShown_data()
    {
        QTest::addColumn<int>("range");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<qint64>("fromAgo"); // seconds before now; -1: fixedFrom
        QTest::addColumn<QDateTime>("fixedFrom");
        QTest::newRow("last hour") << int(HistoryWindow::LastHour) << false << qint64(3600) << QDateTime();
        QTest::newRow("last 24 hours") << int(HistoryWindow::Last24Hours) << false << qint64(24 * 3600) << QDateTime();
        QTest::newRow("last 7 days, UTC") << int(HistoryWindow::Last7Days) << true << qint64(7 * 24 * 3600)
                                          << QDateTime();
        QTest::newRow("all") << int(HistoryWindow::All) << false << qint64(-1)
                             << wallClock(QDate(2026, 1, 3), QTime(9, 0));
        QTest::newRow("all, UTC") << int(HistoryWindow::All) << true << qint64(-1)
                                  << wallClock(QDate(2026, 1, 3), QTime(7, 0));
    }
    void rangeInForceShown()
    {
        QFETCH(int, range);
        QFETCH(bool, utc);
        QFETCH(qint64, fromAgo);
        QFETCH(QDateTime, fixedFrom);
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), dir.filePath(QStringLiteral("kelvara.conf")),
                        nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0, kGenerousMs);
        // The wall clock's reading to the minute, as the edits hold it.
        const auto reading = [utc](const QDateTime &instant) {
            const QDateTime local = utc ? instant.toUTC() : instant.toLocalTime();
            return wallClock(local.date(), QTime(local.time().hour(), local.time().minute()));
        };
        const QDateTime before = QDateTime::currentDateTimeUtc();
        h.times->setCurrentIndex(utc ? 1 : 0);
        h.range->setCurrentIndex(HistoryWindow::FromTo); // another range first: the one asked for is read anew
        h.range->setCurrentIndex(range);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QVERIFY(!h.from->isEnabled() && !h.to->isEnabled());
        if (fromAgo < 0) {
            QCOMPARE(h.from->dateTime(), fixedFrom);
        } else {
            QVERIFY2(h.from->dateTime() >= reading(before.addSecs(-fromAgo))
                         && h.from->dateTime() <= reading(after.addSecs(-fromAgo)),
                     qPrintable(h.from->dateTime().toString(Qt::ISODate)));
        }
        QVERIFY2(h.to->dateTime() >= reading(before) && h.to->dateTime() <= reading(after),
                 qPrintable(h.to->dateTime().toString(Qt::ISODate)));
        // From - to starts from the range that was in force, and is kept as typed.
        const QDateTime shownFrom = h.from->dateTime();
        h.range->setCurrentIndex(HistoryWindow::FromTo);
        QVERIFY(h.from->isEnabled() && h.to->isEnabled());
        QCOMPARE(h.from->dateTime(), shownFrom);
        h.from->setDateTime(wallClock(QDate(2026, 1, 2), QTime(12, 34)));
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        QCOMPARE(h.from->dateTime(), wallClock(QDate(2026, 1, 2), QTime(12, 34)));
    }

    // A period the journal takes while the window is open is added to what
    // it shows, with no whole reload: as a whole reload then shows it, and
    // only where the range and the choices count it. The selected
    // frequency's new period goes on top of its list.
    void newPeriodAddedWithoutReload_data()
    {
        QTest::addColumn<bool>("fromTo");   // 1-4 January 2026, else All
        QTest::addColumn<bool>("tooShort"); // also the too short
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<int>("whyNot"); // WhyNot
        QTest::addColumn<QStringList>("frequencies");
        QTest::addColumn<QStringList>("hits");
        QTest::addColumn<int>("selectedPeriods"); // of 145.200.00 MHz
        const QString jan4 = QStringLiteral("2026-01-04T06:00:00.000Z");
        QTest::newRow("logged, frequency shown")
            << false << false << jan4 << "145.200.00 MHz" << int(WhyNot::Logged)
            << QStringList{"145.200.00 MHz", "no frequency", "439.125.50 MHz"} << QStringList{"5", "2", "1"} << 5;
        QTest::newRow("logged, a new frequency")
            << false << false << jan4 << "430.000.00 MHz" << int(WhyNot::Logged)
            << QStringList{"145.200.00 MHz", "no frequency", "430.000.00 MHz", "439.125.50 MHz"}
            << QStringList{"4", "2", "1", "1"} << 4;
        QTest::newRow("too short, not asked for")
            << false << false << jan4 << "145.200.00 MHz" << int(WhyNot::TooShort)
            << QStringList{"145.200.00 MHz", "no frequency", "439.125.50 MHz"} << QStringList{"4", "2", "1"} << 4;
        QTest::newRow("too short, asked for")
            << false << true << jan4 << "439.125.50 MHz" << int(WhyNot::TooShort)
            << QStringList{"145.200.00 MHz", "439.125.50 MHz", "no frequency"} << QStringList{"4", "3", "2"} << 4;
        QTest::newRow("within From - to")
            << true << false << QStringLiteral("2026-01-03T23:00:00.000Z") << "145.200.00 MHz" << int(WhyNot::Logged)
            << QStringList{"145.200.00 MHz", "no frequency"} << QStringList{"5", "2"} << 5;
        QTest::newRow("after From - to")
            << true << false << QStringLiteral("2026-01-05T00:00:00.000Z") << "145.200.00 MHz" << int(WhyNot::Logged)
            << QStringList{"145.200.00 MHz", "no frequency"} << QStringList{"4", "2"} << 4;
    }
    void newPeriodAddedWithoutReload()
    {
        QFETCH(bool, fromTo);
        QFETCH(bool, tooShort);
        QFETCH(QString, start);
        QFETCH(QString, frequency);
        QFETCH(int, whyNot);
        QFETCH(QStringList, frequencies);
        QFETCH(QStringList, hits);
        QFETCH(int, selectedPeriods);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(file));
        Journal journal(confFor(file), dir.path());
        HistoryWindow h(file, dir.filePath(QStringLiteral("kelvara.conf")), &journal, {});
        h.show();
        h.tooShort->setChecked(tooShort);
        if (fromTo) {
            h.range->setCurrentIndex(HistoryWindow::FromTo);
            h.from->setDateTime(wallClock(QDate(2026, 1, 1), QTime(0, 0)));
            h.to->setDateTime(wallClock(QDate(2026, 1, 4), QTime(23, 59)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0, kGenerousMs);
        selectFrequency(&h, QStringLiteral("145.200.00 MHz"));
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.periodModel->rowCount() == 4, kGenerousMs);
        const int whole = h.wholeLoads();
        const int loads = h.loads();

        PeriodRow row;
        row.startUtc = QDateTime::fromString(start, Qt::ISODateWithMs).toUTC();
        row.endUtc = row.startUtc.addMSecs(1500);
        row.durationMs = 1500;
        row.frequencyText = frequency;
        row.level = 17;
        row.whyNot = WhyNot(whyNot);
        row.logLine = row.whyNot == WhyNot::Logged ? QStringLiteral("line") : QString();
        journal.record(row);
        // The journal says it wrote the row; the window adds what counts.
        QTRY_VERIFY_WITH_TIMEOUT(h.loads() > loads && h.idle(), kGenerousMs);
        QCOMPARE(h.wholeLoads(), whole);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency), frequencies);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Hits), hits);
        QCOMPARE(h.periodModel->rowCount(), selectedPeriods);
        if (selectedPeriods > 4)
            QCOMPARE(h.periodModel->index(0, PeriodTableModel::Start).data().toString(),
                     history::timeText(row.startUtc, QTimeZone::systemTimeZone()));

        // A whole reload shows the same.
        const QStringList shown[] = {column(h.sortedModel, FrequencyTableModel::Frequency),
                                     column(h.sortedModel, FrequencyTableModel::Total),
                                     column(h.sortedModel, FrequencyTableModel::Last),
                                     column(h.sortedModel, FrequencyTableModel::Strongest),
                                     column(h.periodModel, PeriodTableModel::Start)};
        const qint64 hitsShown = h.chart->shownHits();
        h.reload();
        QTRY_VERIFY_WITH_TIMEOUT(h.wholeLoads() > whole && h.idle(), kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency), shown[0]);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Total), shown[1]);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Last), shown[2]);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Strongest), shown[3]);
        QCOMPARE(column(h.periodModel, PeriodTableModel::Start), shown[4]);
        QCOMPARE(h.chart->shownHits(), hitsShown);
    }

    // A port event the journal takes while the window is open changes the
    // blind time and the events shown: the table is read whole for it.
    void portEventReadsWhole()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(file));
        Journal journal(confFor(file), dir.path());
        HistoryWindow h(file, dir.filePath(QStringLiteral("kelvara.conf")), &journal, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0, kGenerousMs);
        QCOMPARE(h.eventModel->rowCount(), 0);
        const int whole = h.wholeLoads();
        PortEventRow lost;
        lost.atUtc = QDateTime(QDate(2026, 1, 3), QTime(12, 30), Qt::UTC);
        lost.kind = PortEventKind::Lost;
        lost.device = QStringLiteral("/dev/ttyUSB0");
        lost.reason = QStringLiteral("Input/output error");
        journal.record(lost);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.eventModel->rowCount() == 1, kGenerousMs);
        QVERIFY(h.wholeLoads() > whole);
    }

    // Export periods: the selected frequency's periods when one is
    // selected, else every period of the range; the message says how many
    // went where.
    void exportSelectedFrequency_data()
    {
        QTest::addColumn<QString>("selected"); // empty: none
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("says");
        QTest::newRow("none selected") << QString() << QStringList{"p1", "p2", "p3", "p4", "p6", "p7", "p9"}
                                       << "7 periods written to ";
        QTest::newRow("145.200.00") << "145.200.00 MHz" << QStringList{"p1", "p2", "p3", "p9"}
                                    << "4 periods of 145.200.00 MHz written to ";
        QTest::newRow("439.125.50") << "439.125.50 MHz" << QStringList{"p4"} << "1 period of 439.125.50 MHz written to ";
        QTest::newRow("no frequency") << "no frequency" << QStringList{"p6", "p7"}
                                      << "2 periods with no frequency written to ";
    }
    void exportSelectedFrequency()
    {
        QFETCH(QString, selected);
        QFETCH(QStringList, ids);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), dir.filePath(QStringLiteral("kelvara.conf")),
                        nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        if (!selected.isEmpty())
            selectFrequency(&h, selected);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        const QString csv = dir.filePath(QStringLiteral("out.csv"));
        QSignalSpy finished(&h, &HistoryWindow::exportFinished);
        h.exportTo(csv, false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
        QCOMPARE(finished.first().at(1).toLongLong(), qint64(ids.size()));
        QList<QByteArray> lines = contentOf(csv).split('\n');
        QCOMPARE(lines.takeFirst(), QByteArray("id,station,start_utc,start_local,end_utc,end_local,duration_s,"
                                               "frequency_hz,frequency_text,level,logged,why_not,clip\r"));
        QCOMPARE(lines.takeLast(), QByteArray());
        QStringList written;
        for (const QByteArray &line : lines)
            written.append(QString::fromLatin1(line.left(line.indexOf(','))));
        written.sort();
        QCOMPARE(written, ids);
        QCOMPARE(h.message->text(), says + csv);
        QVERIFY(h.message->isVisible());

        // The table: as many frequencies as it shows.
        h.exportTo(csv, true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kGenerousMs);
        QCOMPARE(h.message->text(), QStringLiteral("3 frequencies written to ") + csv);
    }

    // An export that cannot be made says why and writes nothing under the
    // name given: a journal that is no database, a newer program's journal
    // whose periods this one cannot read, a full disk.
    void exportRefused_data()
    {
        QTest::addColumn<QByteArray>("journal"); // "history": the known periods
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<bool>("tableOnly");
        QTest::addColumn<QString>("says");
        QTest::newRow("no database, periods") << QByteArray(4096, 'x') << false << false << false
                                              << "kelvara.db: not a readable journal";
        QTest::newRow("no database, table") << QByteArray(4096, 'x') << false << false << true
                                            << "kelvara.db: not a readable journal";
        QTest::newRow("newer, periods") << QByteArray("history") << true << false << false
                                        << "kelvara.db was written by a newer Kelvara-847 (journal version 4, "
                                           "this one reads 3): no such column: level";
        QTest::newRow("full disk, periods") << QByteArray("history") << false << true << false
                                            << "out.csv: No space left on device";
        QTest::newRow("full disk, table") << QByteArray("history") << false << true << true
                                          << "out.csv: No space left on device";
    }
    void exportRefused()
    {
        QFETCH(QByteArray, journal);
        QFETCH(bool, newer);
        QFETCH(bool, fullDisk);
        QFETCH(bool, tableOnly);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        if (journal == "history") {
            QVERIFY(writeHistoryJournal(db));
        } else {
            put(db, journal);
        }
        if (newer) {
            // What a later version might do to a column this one reads.
            QVERIFY(JournalWriterConnection(db).exec(QStringLiteral("ALTER TABLE periods RENAME COLUMN level TO peak")));
            QVERIFY(setJournalVersion(db, journal::kSchemaVersion + 1));
        }
        SmallDisk disk;
        if (fullDisk && !disk.mounted())
            QSKIP("a tmpfs of the test's own needs root");
        const QString target = fullDisk ? disk.path(QStringLiteral("out.csv")) : dir.filePath(QStringLiteral("out.csv"));
        if (fullDisk)
            disk.fill();
        HistoryWindow h(db, dir.filePath(QStringLiteral("kelvara.conf")), nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0, kGenerousMs);
        QSignalSpy finished(&h, &HistoryWindow::exportFinished);
        h.exportTo(target, tableOnly);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
        const QString error = finished.first().at(2).toString();
        QVERIFY2(error.contains(says), qPrintable(error));
        QCOMPARE(finished.first().at(1).toLongLong(), qint64(0));
        QVERIFY2(h.message->text().contains(QStringLiteral("Export to %1 failed: ").arg(target))
                     && h.message->text().contains(says),
                 qPrintable(h.message->text()));
        QVERIFY(!QFile::exists(target));
        QVERIFY(h.exportPeriods->isEnabled() && h.exportTable->isEnabled());
    }

    // Both stations on the server, then one; rows another station's sync
    // sends appear; the periods say whose they are.
    void readingTheServer()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        const QString uri = m_pg->uri(QStringLiteral("history"));
        QCOMPARE(saveJournalServer(conf, uri, QStringLiteral("OH2TEST")), QString());
        // No local file at all: the server's rows are what is shown.
        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), conf, nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Hits), (QStringList{"4", "2", "1"}));
        QVERIFY2(h.source->text().contains(QStringLiteral("server")) && h.source->text().contains(m_pg->socketFolder()),
                 qPrintable(h.source->text()));
        QVERIFY(!h.message->isVisible());
        QStringList stations;
        for (int i = 0; i < h.station->count(); ++i)
            stations.append(h.station->itemText(i));
        QCOMPARE(stations, (QStringList{"All stations", "OH2TEST", "OTHER"}));

        // Newest first: 21:59:50, 13:00 OTHER, 08:30, 07:00
        selectFrequency(&h, QStringLiteral("145.200.00 MHz"));
        QTRY_COMPARE_WITH_TIMEOUT(column(h.periodModel, PeriodTableModel::Station),
                                  (QStringList{"OH2TEST", "OTHER", "OH2TEST", "OH2TEST"}), kGenerousMs);

        h.station->setCurrentIndex(2);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && column(h.sortedModel, FrequencyTableModel::Frequency)
                                                 == QStringList{"145.200.00 MHz"},
                                 kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Hits), (QStringList{"1"}));
        QTRY_COMPARE_WITH_TIMEOUT(column(h.periodModel, PeriodTableModel::Station), (QStringList{"OTHER"}),
                                  kGenerousMs);
        h.station->setCurrentIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);

        // A third station's kelvara.db, sent by its sync: the window
        // follows what was sent, with no reload asked for.
        const QString third = dir.filePath(QStringLiteral("third.db"));
        QVERIFY(writeHistoryJournal(third));
        QVERIFY(JournalWriterConnection(third).exec(
            QStringLiteral("UPDATE periods SET id = 'third-' || id, station = 'THIRD' WHERE logged = 1")));
        QVERIFY(JournalWriterConnection(third).exec(QStringLiteral("DELETE FROM periods WHERE logged = 0")));
        JournalSync sync(third, uri);
        h.followSync(&sync);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.station->count() == 4, kGenerousMs);
        QCOMPARE(h.station->itemText(3), QStringLiteral("THIRD"));
        QTRY_COMPARE_WITH_TIMEOUT(column(h.sortedModel, FrequencyTableModel::Hits), (QStringList{"8", "4", "2"}),
                                  kGenerousMs);
    }

    // Names from the channel list of the journal shown (the local file, or
    // the server when it is read): the Name column of both tables, the
    // filter by frequency, name or tag (any case), the sort by name, and
    // Name this frequency handing on the frequency selected.
    // Channels: 145.203.00 "OH2RAA" (Repeaters), 145.300.00 "Far" and
    // 439.125.00 "UHF link" (Links); the server's 145.203.00 is "OH2RAA
    // server". Within 5 kHz: 145.200.00 and 439.125.50 named, none other.
    void namesFromTheChannelList_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("frequencies"); // in order of frequency
        QTest::addColumn<QStringList>("names");
        const QStringList all{"no frequency", "145.200.00 MHz", "439.125.50 MHz"};
        QTest::newRow("every frequency") << false << "" << all << QStringList{"", "OH2RAA", "UHF link"};
        QTest::newRow("by name, any case") << false << "oh2" << QStringList{"145.200.00 MHz"} << QStringList{"OH2RAA"};
        QTest::newRow("by tag") << false << "REPEAT" << QStringList{"145.200.00 MHz"} << QStringList{"OH2RAA"};
        QTest::newRow("by another tag") << false << "links" << QStringList{"439.125.50 MHz"}
                                        << QStringList{"UHF link"};
        QTest::newRow("by frequency still") << false << "439.1" << QStringList{"439.125.50 MHz"}
                                            << QStringList{"UHF link"};
        QTest::newRow("a channel never heard names nothing") << false << "Far" << QStringList{} << QStringList{};
        QTest::newRow("the note is not searched") << false << "output" << QStringList{} << QStringList{};
        QTest::newRow("the server's list") << true << "" << all << QStringList{"", "OH2RAA server", "UHF link"};
        QTest::newRow("the server's names filtered") << true << "server" << QStringList{"145.200.00 MHz"}
                                                     << QStringList{"OH2RAA server"};
    }
    void namesFromTheChannelList()
    {
        QFETCH(bool, server);
        QFETCH(QString, filter);
        QFETCH(QStringList, frequencies);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(db));
        QVERIFY(JournalWriterConnection(db).exec(QStringLiteral("DELETE FROM periods WHERE station = 'OTHER'")));
        const auto channel = [](qint64 hz, const char *name, const char *tag, const char *note) {
            channels::Channel c;
            c.frequencyHz = hz;
            c.name = QString::fromUtf8(name);
            c.tag = QString::fromUtf8(tag);
            c.note = QString::fromUtf8(note);
            return c;
        };
        {
            JournalWriterConnection writer(db);
            QString error;
            QVERIFY2(channels::saveChannels(writer.db(),
                                            {channel(145'203'000, "OH2RAA", "Repeaters", "Output, 88.5 Hz tone"),
                                             channel(145'300'000, "Far", "", ""),
                                             channel(439'125'000, "UHF link", "Links", "")},
                                            QDateTime::currentDateTimeUtc(), QStringLiteral("OH2TEST"), &error),
                     qPrintable(error));
        }
        if (server) {
            static int made = 0;
            const QString name = QStringLiteral("named%1").arg(++made);
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name)));
            QVERIFY(writeHistoryServer(m_pg->uri(name)));
            QVERIFY(m_pg->exec(name, QStringLiteral("DELETE FROM periods WHERE station = 'OTHER'")));
            QVERIFY(m_pg->exec(name, QStringLiteral(
                                         "INSERT INTO channels (frequency_hz, name, tag, note, watch, skip, deleted,"
                                         " changed_utc, changed_by) VALUES"
                                         " (145203000, 'OH2RAA server', 'Repeaters', '', 0, 0, 0,"
                                         " '2026-01-03T07:00:00.000Z', 'OTHER'),"
                                         " (439125000, 'UHF link', 'Links', '', 0, 0, 0,"
                                         " '2026-01-03T07:00:00.000Z', 'OTHER')")));
            QCOMPARE(saveJournalServer(conf, m_pg->uri(name), QStringLiteral("OH2TEST")), QString());
        }
        HistoryWindow h(db, conf, nullptr, {});
        qint64 named = 0;
        h.setNamer([&named](qint64 hz) { named = hz; });
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        QCOMPARE(h.source->text().contains(QStringLiteral("server")), server);
        h.table->sortByColumn(FrequencyTableModel::Frequency, Qt::AscendingOrder);
        QTest::keyClicks(h.filterBox, filter);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency), frequencies);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Name), names);
        QCOMPARE(h.sortedModel->headerData(FrequencyTableModel::Name, Qt::Horizontal).toString(), QStringLiteral("Name"));
        if (frequencies.isEmpty() || frequencies.first() == u"no frequency")
            return;
        // The periods of the first shown carry its name; Name this
        // frequency hands on its hertz.
        h.table->selectRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.periodModel->rowCount() > 0, kGenerousMs);
        const QStringList periodNames = column(h.periodModel, PeriodTableModel::Name);
        QCOMPARE(periodNames, QStringList(periodNames.size(), names.first()));
        QVERIFY(h.nameButton->isVisible() && h.nameButton->isEnabled());
        h.nameButton->click();
        QCOMPARE(named, frequencies.first() == u"145.200.00 MHz" ? qint64(145'200'000) : qint64(439'125'500));
    }

    // Sorted by name: the named by name in either order, the unnamed after them.
    void sortedByName()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(db));
        {
            JournalWriterConnection writer(db);
            channels::Channel a, b;
            a.frequencyHz = 145'200'000;
            a.name = QStringLiteral("zulu");
            b.frequencyHz = 439'125'500;
            b.name = QStringLiteral("Alpha");
            QString error;
            QVERIFY2(channels::saveChannels(writer.db(), {a, b}, QDateTime::currentDateTimeUtc(),
                                            QStringLiteral("OH2TEST"), &error),
                     qPrintable(error));
        }
        HistoryWindow h(db, dir.filePath(QStringLiteral("kelvara.conf")), nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        QVERIFY(!h.nameButton->isVisible()); // no namer: no button
        h.table->sortByColumn(FrequencyTableModel::Name, Qt::AscendingOrder);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Name), (QStringList{"Alpha", "zulu", ""}));
        h.table->sortByColumn(FrequencyTableModel::Name, Qt::DescendingOrder);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Name), (QStringList{"zulu", "Alpha", ""}));
    }

    // A server not reached: said so (never the password), the local file
    // shown instead; the next reload reads the server once it is right.
    void serverNotReached()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(db));
        QVERIFY(JournalWriterConnection(db).exec(QStringLiteral("DELETE FROM periods WHERE station = 'OTHER'")));
        const QString nowhere = QStringLiteral("postgresql://kelvara@/history?host=%1/none").arg(m_pg->socketFolder());
        QCOMPARE(saveJournalServer(conf, nowhere, QStringLiteral("OH2TEST")), QString());
        HistoryWindow h(db, conf, nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Hits), (QStringList{"3", "2", "1"})); // no OTHER here
        QVERIFY(h.message->isVisible());
        QVERIFY2(h.message->text().contains(QStringLiteral("could not be read"))
                     && h.message->text().contains(QStringLiteral("/none"))
                     && h.message->text().contains(QStringLiteral("local file")),
                 qPrintable(h.message->text()));
        QVERIFY2(h.source->text().contains(db), qPrintable(h.source->text()));
        QCOMPARE(h.station->count(), 2); // All stations, OH2TEST

        QCOMPARE(saveJournalServer(conf, m_pg->uri(QStringLiteral("history")), QStringLiteral("OH2TEST")), QString());
        const int before = h.loads();
        h.reload();
        QTRY_VERIFY_WITH_TIMEOUT(h.loads() > before && h.idle()
                                     && column(h.sortedModel, FrequencyTableModel::Hits).value(0) != "3",
                                 kGenerousMs);
        QVERIFY2(h.source->text().contains(QStringLiteral("server")), qPrintable(h.source->text()));
        QVERIFY(!h.message->isVisible());
        QCOMPARE(h.station->findText(QStringLiteral("OTHER")), 2); // the server's, not in this file
    }

    // The server stops while the window reads it: the local file, said
    // so; back on the server at Reload once it runs again. Last: it stops
    // the server.
    void serverGoneAway()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(db));
        QVERIFY(JournalWriterConnection(db).exec(QStringLiteral("DELETE FROM periods WHERE station = 'OTHER'")));
        QCOMPARE(saveJournalServer(conf, m_pg->uri(QStringLiteral("history")), QStringLiteral("OH2TEST")), QString());
        HistoryWindow h(db, conf, nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.loads() > 0 && h.station->findText(QStringLiteral("OTHER")) > 0,
                                 kGenerousMs);
        QVERIFY(!h.message->isVisible());

        QVERIFY(m_pg->stop());
        int before = h.loads();
        h.reload();
        QTRY_VERIFY_WITH_TIMEOUT(h.loads() > before && h.idle(), kGenerousMs);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Hits), (QStringList{"3", "2", "1"}));
        QVERIFY2(h.message->isVisible() && h.message->text().contains(QStringLiteral("could not be read"))
                     && h.message->text().contains(QStringLiteral("local file")),
                 qPrintable(h.message->text()));
        QVERIFY2(h.source->text().contains(db), qPrintable(h.source->text()));
        QCOMPARE(h.station->findText(QStringLiteral("OTHER")), -1);

        QVERIFY(m_pg->start());
        // A change of the range stays on the local file: only Reload tries
        // the server (each try may take the connect time-out).
        before = h.loads();
        h.tooShort->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(h.loads() > before && h.idle(), kGenerousMs);
        QVERIFY(h.message->isVisible());
        QCOMPARE(h.station->findText(QStringLiteral("OTHER")), -1);
        h.tooShort->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(h.idle(), kGenerousMs);
        before = h.loads();
        QTest::mouseClick(h.reloadButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h.loads() > before && h.idle() && h.station->findText(QStringLiteral("OTHER")) > 0,
                                 kGenerousMs);
        QVERIFY(!h.message->isVisible());
        QVERIFY2(h.source->text().contains(QStringLiteral("server")), qPrintable(h.source->text()));
    }

    // A station's backlog of 6,000 rows reaches a distant server (30 ms
    // each way through a loopback proxy) in a dozen batches: while they
    // come the window reloads at most once every 5 s, and once more for
    // the last, however many batches; then it shows every row.
    void syncBacklogReloadsAtItsPace()
    {
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE backlog")));
        QVERIFY(writeHistoryServer(m_pg->uri(QStringLiteral("backlog"))));
        TcpProxy proxy(m_pg->socketFolder() + QStringLiteral("/.s.PGSQL.5432"), std::chrono::milliseconds(30));
        QVERIFY2(proxy.ok(), qPrintable(proxy.error()));
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        QCOMPARE(saveJournalServer(conf, proxy.uri(QStringLiteral("backlog")), QStringLiteral("OH2TEST")), QString());
        const QString backlog = dir.filePath(QStringLiteral("backlog.db"));
        QVERIFY(writeHistoryJournal(backlog));
        QVERIFY(JournalWriterConnection(backlog).exec(QStringLiteral("DELETE FROM periods")));
        // One a second from 10:00 UTC on 4 January, 145.500.00 MHz.
        QVERIFY(JournalWriterConnection(backlog).exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999)"
            " INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text,"
            " status_byte, level, logged, why_not, log_line)"
            " SELECT 'backlog-' || i, 'BACKLOG',"
            " printf('2026-01-04T%02d:%02d:%02d.000Z', 10 + i / 3600, i / 60 % 60, i % 60),"
            " printf('2026-01-04T%02d:%02d:%02d.500Z', 10 + i / 3600, i / 60 % 60, i % 60),"
            " 500, 145500000, '145.500.00 MHz', 0, 5, 1, NULL, 'line' FROM n")));

        HistoryWindow h(dir.filePath(QStringLiteral("kelvara.db")), conf, nullptr, {});
        h.show();
        QTRY_VERIFY_WITH_TIMEOUT(h.idle() && h.sortedModel->rowCount() == 3, kGenerousMs);
        const int before = h.loads();
        QElapsedTimer took;
        took.start();
        JournalSync sync(backlog, proxy.uri(QStringLiteral("backlog")));
        QSignalSpy batches(&sync, &JournalSync::sent);
        h.followSync(&sync);
        QTRY_VERIFY_WITH_TIMEOUT(sync.state().waiting == 0 && h.idle()
                                     && column(h.sortedModel, FrequencyTableModel::Hits)
                                            == QStringList({"6000", "4", "2", "1"}),
                                 2 * kGenerousMs);
        const qint64 ms = took.elapsed();
        const int reloads = h.loads() - before;
        QCOMPARE(batches.size(), 12);
        QCOMPARE(column(h.sortedModel, FrequencyTableModel::Frequency).first(), QStringLiteral("145.500.00 MHz"));
        QVERIFY2(reloads >= 1 && reloads <= ms / 5000 + 2,
                 qPrintable(QStringLiteral("%1 reloads in %2 ms").arg(reloads).arg(ms)));
    }

    // -- Recordings ----------------------------------------------------

    // The Clip column: a mark where the recording is kept, the word for
    // what became of one that is not, nothing where none was made; Play on
    // a period whose recording is not kept says why and plays nothing.
    void clipColumnAndWhyNotPlayed_data()
    {
        QTest::addColumn<int>("state"); // ClipState; -1: no recording made
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("why");
        QTest::newRow("not recorded") << -1 << "" << "This period was not recorded.";
        QTest::newRow("being recorded") << int(ClipState::Recording) << "recording"
                                        << "This period is still being recorded; it can be played once its "
                                           "recording is kept.";
        QTest::newRow("deleted") << int(ClipState::Deleted) << "deleted"
                                 << "This period's recording was deleted to keep the recordings within the days and "
                                    "megabytes of Station settings, Audio.";
        QTest::newRow("disk full") << int(ClipState::DiskFull) << "disk full"
                                   << "This period's recording was not kept: the disk was full.";
        QTest::newRow("no device") << int(ClipState::NoDevice) << "no device"
                                   << "This period was not recorded: no capture device was there.";
        QTest::newRow("failed") << int(ClipState::Failed) << "failed"
                                << "This period's recording was not kept: it could not be written.";
        QTest::newRow("not logged") << int(ClipState::NotLogged) << "not logged"
                                    << "This period's recording was not kept: the period was not logged (Station "
                                       "settings, Audio, keeps such recordings).";
    }

    // A clip cut short plays as a kept one does, and says what it is.
    void cutShortClipMarkedAndPlayable()
    {
        ClipWindow w;
        QVERIFY(w.make({{"p1", clipOf("recordings/2026-01-03/070000_145.200.00 MHz.opus", 1000, 2400,
                                      ClipState::CutShort)}}));
        QVERIFY(w.showFrequency());
        HistoryWindow &h = *w.h;
        QCOMPARE(clipShown(h, "p1"), QStringLiteral("\u266A cut short"));
        const QModelIndex cell = h.periodModel->index(periodRowOf(h, "p1"), PeriodTableModel::Clip);
        QCOMPARE(h.periodModel->data(cell, Qt::ToolTipRole).toString(),
                 QStringLiteral("recordings/2026-01-03/070000_145.200.00 MHz.opus (double-click to play)\nCut short: it "
                                "holds only what was heard before the capture device went away or overran, or the "
                                "program stopped."));
        QVERIFY(h.playAllButton->isEnabled());
    }
    void clipColumnAndWhyNotPlayed()
    {
        QFETCH(int, state);
        QFETCH(QString, mark);
        QFETCH(QString, why);
        ClipWindow w;
        // p2 is kept, p1 as the row says.
        QList<std::pair<const char *, ClipRef>> clips{
            {"p2", clipOf("recordings/2026-01-03/083000_145.200.00 MHz.opus", 1000, 27200)}};
        if (state >= 0)
            clips.append({"p1", clipOf(state == int(ClipState::Recording) ? "" : "recordings/2026-01-03/070000_145.200.00 MHz.opus",
                                       1000, 11700, ClipState(state))});
        QVERIFY(w.make(clips));
        QVERIFY(w.showFrequency());
        HistoryWindow &h = *w.h;
        QCOMPARE(h.periodModel->headerData(PeriodTableModel::Clip, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Clip"));
        QCOMPARE(clipShown(h, "p1"), mark);
        QCOMPARE(clipShown(h, "p2"), QStringLiteral("\u266A"));
        QCOMPARE(clipShown(h, "p3"), QString());
        QVERIFY(h.playAllButton->isEnabled()); // p2's
        h.periods->selectRow(periodRowOf(h, "p1"));
        QVERIFY(h.playButton->isEnabled());
        QTest::mouseClick(h.playButton, Qt::LeftButton);
        QVERIFY(h.message->isVisible());
        QCOMPARE(h.message->text(), why);
        QVERIFY(!h.player->isPlaying());
        QVERIFY(!h.stopButton->isEnabled());
    }

    // Play plays the selected period's recording from just before its
    // opening, a double-click another's; the position shows as it goes,
    // and the sound server hears each file's tones.
    void playAndDoubleClickPlayTheRecording()
    {
        SoundServer sound;
        QVERIFY2(sound.start(), qPrintable(sound.why()));
        ClipWindow w;
        // A second of what came before the opening (250 Hz), then the period.
        QVERIFY(w.writeClip("recordings/2026-01-03/070000_145.200.00 MHz.opus", {{250, 1000}, {600, 2000}}));
        QVERIFY(w.writeClip("recordings/2026-01-03/083000_145.200.00 MHz.opus", {{1400, 1500}}));
        QVERIFY(w.make({{"p1", clipOf("recordings/2026-01-03/070000_145.200.00 MHz.opus", 1000, 3000)},
                        {"p2", clipOf("recordings/2026-01-03/083000_145.200.00 MHz.opus", 0, 1500)}}));
        QVERIFY(w.showFrequency());
        HistoryWindow &h = *w.h;
        const QList<double> tones{250, 600, 1000, 1400};

        SinkMonitor monitor;
        QVERIFY(monitor.start());
        QSignalSpy finished(h.player, &ClipPlayer::finished);
        h.periods->selectRow(periodRowOf(h, "p1"));
        QTest::mouseClick(h.playButton, Qt::LeftButton);
        QVERIFY(h.stopButton->isEnabled());
        static const QRegularExpression position(QStringLiteral("^0:0[0-3] / 0:03$"));
        QTRY_VERIFY_WITH_TIMEOUT(position.match(h.playPosition->text()).hasMatch() && h.playProgress->value() > 0,
                                 kGenerousMs);
        QCOMPARE(h.playProgress->maximum(), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
        QCOMPARE(tonesInOrder(monitor.stop(), tones), (QList<double>{250, 600}));
        QVERIFY(!h.message->isVisible());
        QVERIFY(!h.stopButton->isEnabled());
        QCOMPARE(h.playPosition->text(), QString());

        QVERIFY(monitor.start());
        const QModelIndex p2 = h.periodModel->index(periodRowOf(h, "p2"), PeriodTableModel::Clip);
        h.periods->scrollTo(p2);
        doubleClick(h.periods, p2);
        QTRY_VERIFY2_WITH_TIMEOUT(h.playPosition->text().endsWith(QStringLiteral(" / 0:01")),
                                  qPrintable(h.playPosition->text() + u'|' + h.message->text()), kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kGenerousMs);
        QCOMPARE(tonesInOrder(monitor.stop(), tones), QList<double>{1400});

        // A kept recording whose file is gone: the player says so.
        QVERIFY(QFile::remove(w.dir.filePath(QStringLiteral("recordings/2026-01-03/083000_145.200.00 MHz.opus"))));
        doubleClick(h.periods, p2);
        QTRY_COMPARE_WITH_TIMEOUT(h.message->text(),
                                  QStringLiteral("Cannot play %1: the file is missing.")
                                      .arg(w.dir.filePath(QStringLiteral("recordings/2026-01-03/083000_145.200.00 MHz.opus"))),
                                  kGenerousMs);
    }

    // Play all: the selected frequency's kept recordings, oldest first,
    // a file two periods share once, those not kept left out; Stop ends it,
    // and so does closing the window.
    void playAllInOrderEachFileOnce()
    {
        SoundServer sound;
        QVERIFY2(sound.start(), qPrintable(sound.why()));
        ClipWindow w;
        QVERIFY(w.writeClip("recordings/2026-01-03/070000_145.200.00 MHz.opus", {{600, 800}}));
        QVERIFY(w.writeClip("recordings/2026-01-03/130000_145.200.00 MHz.opus", {{1000, 800}}));
        QVERIFY(w.writeClip("recordings/2026-01-03/215950_145.200.00 MHz.opus", {{1400, 800}}));
        QVERIFY(w.make({// p1 and p2 in one recording (as if a short drop apart)
                        {"p1", clipOf("recordings/2026-01-03/070000_145.200.00 MHz.opus", 0, 800)},
                        {"p2", clipOf("recordings/2026-01-03/070000_145.200.00 MHz.opus", 400, 800)},
                        {"p9", clipOf("recordings/2026-01-03/130000_145.200.00 MHz.opus", 0, 800, ClipState::Deleted)},
                        {"p3", clipOf("recordings/2026-01-03/215950_145.200.00 MHz.opus", 0, 800)}}));
        QVERIFY(w.showFrequency());
        HistoryWindow &h = *w.h;
        SinkMonitor monitor;
        QVERIFY(monitor.start());
        QSignalSpy positions(h.player, &ClipPlayer::position);
        QSignalSpy finished(h.player, &ClipPlayer::finished);
        QTest::mouseClick(h.playAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h.playPosition->text().endsWith(QStringLiteral(" (1 of 2)")), kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
        QCOMPARE(tonesInOrder(monitor.stop(), {600, 1000, 1400}), (QList<double>{600, 1400}));
        QList<int> items;
        for (const QList<QVariant> &p : std::as_const(positions))
            if (items.isEmpty() || items.last() != p.at(0).toInt())
                items.append(p.at(0).toInt());
        QCOMPARE(items, (QList<int>{0, 1}));

        // Stop: silence, and nothing more said.
        QTest::mouseClick(h.playAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h.stopButton->isEnabled() && !h.playPosition->text().isEmpty(), kGenerousMs);
        QTest::mouseClick(h.stopButton, Qt::LeftButton);
        QVERIFY(!h.player->isPlaying());
        QVERIFY(!h.stopButton->isEnabled());
        QCOMPARE(h.playPosition->text(), QString());
        QCOMPARE(h.playProgress->value(), 0);

        // Closing the window silences it too.
        QTest::mouseClick(h.playAllButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!h.playPosition->text().isEmpty(), kGenerousMs);
        h.close();
        QVERIFY(!h.player->isPlaying());
        QCOMPARE(h.playPosition->text(), QString());
    }

    // What became of a clip reaches the period shown without a whole
    // reload: one recorded while the window is open becomes kept, then the
    // retention deletes its file (a note for every period of the station
    // in that file); a period taken while its recording is made shows so,
    // then kept.
    void clipNotesShownInPlace()
    {
        ClipWindow w;
        ClipRef recording;
        recording.state = ClipState::Recording;
        QVERIFY(w.make({{"p1", recording}, {"p2", recording}}, true));
        QVERIFY(w.showFrequency());
        HistoryWindow &h = *w.h;
        QCOMPARE(clipShown(h, "p1"), QStringLiteral("recording"));
        QCOMPARE(clipShown(h, "p2"), QStringLiteral("recording"));
        const int whole = h.wholeLoads();

        const char *file = "recordings/2026-01-03/070000_145.200.00 MHz.opus";
        for (const char *id : {"p1", "p2"}) {
            ClipNote kept;
            kept.periodId = QString::fromLatin1(id);
            kept.clip = clipOf(file, id == QByteArray("p1") ? 1000 : 5000, 92000);
            w.journal->record(kept);
        }
        QTRY_COMPARE_WITH_TIMEOUT(clipShown(h, "p1"), QStringLiteral("\u266A"), kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(clipShown(h, "p2"), QStringLiteral("\u266A"), kGenerousMs);
        QCOMPARE(h.periodModel->rows().at(periodRowOf(h, "p2")).clip->offsetMs, 5000);
        QVERIFY(h.playAllButton->isEnabled());

        // A period the journal takes while its recording is made, then kept.
        PeriodRow live;
        live.id = QStringLiteral("live");
        live.startUtc = utc("2026-01-04T06:00:00.000Z");
        live.endUtc = live.startUtc.addMSecs(4000);
        live.durationMs = 4000;
        live.frequencyText = QStringLiteral("145.200.00 MHz");
        live.level = 9;
        live.logLine = QStringLiteral("line");
        live.clip = recording;
        w.journal->record(live);
        QTRY_COMPARE_WITH_TIMEOUT(clipShown(h, "live"), QStringLiteral("recording"), kGenerousMs);
        ClipNote liveKept;
        liveKept.periodId = live.id;
        liveKept.clip = clipOf("recordings/2026-01-04/080000_145.200.00 MHz.opus", 1000, 5700);
        liveKept.clip.overruns = 2;
        w.journal->record(liveKept);
        QTRY_COMPARE_WITH_TIMEOUT(clipShown(h, "live"), QStringLiteral("\u266A"), kGenerousMs);
        QCOMPARE(*h.periodModel->rows().at(periodRowOf(h, "live")).clip, liveKept.clip);

        ClipNote deleted;
        deleted.clip = clipOf(file, 0, 0, ClipState::Deleted);
        w.journal->record(deleted);
        QTRY_COMPARE_WITH_TIMEOUT(clipShown(h, "p1"), QStringLiteral("deleted"), kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(clipShown(h, "p2"), QStringLiteral("deleted"), kGenerousMs);
        QCOMPARE(clipShown(h, "p3"), QString());
        QCOMPARE(clipShown(h, "live"), QStringLiteral("\u266A")); // another file
        QCOMPARE(h.wholeLoads(), whole);
        // A whole reload shows the same.
        h.reload();
        QTRY_VERIFY_WITH_TIMEOUT(h.wholeLoads() > whole && h.idle() && h.periodModel->rowCount() == 5, kGenerousMs);
        QCOMPARE(clipShown(h, "live"), QStringLiteral("\u266A"));
        QCOMPARE(clipShown(h, "p1"), QStringLiteral("deleted"));
        QCOMPARE(clipShown(h, "p2"), QStringLiteral("deleted"));
    }

private:
    std::unique_ptr<PgServer> m_pg;
};

int main(int argc, char *argv[])
{
    qputenv("TZ", "Europe/Helsinki");
    tzset();
    // Offscreen, a screen of 1366 x 768: the smallest History is made for.
    QTemporaryDir screenDir;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const QString config = screenDir.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"screens": [{"name": "1366x768", "x": 0, "y": 0, "width": 1366, "height": 768,)"
                       R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    }
    QApplication app(argc, argv);
    TestHistoryWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historywindow.moc"
