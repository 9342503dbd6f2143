/*
 * Measures the History window and the code beneath it against a generated journal spanning thirty
 * days. One run times name lookup, opening, filtering, changes of range, CSV export and the stats
 * command, then checks that status polling keeps its rhythm while the window recomputes. The other
 * compares the process's CPU use with the window absent, open and minimised, both with a still
 * journal and with a new period each second. Everything in the window happens on the event loop,
 * so the waits pump events and watch the window's load counter together with its idle state. That
 * counter has to be read before the action that causes a load, or a quick load would be missed.
 */
#include "bench/historybench.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include <unistd.h>

#include "app/paalomake.h"
#include "bench/measure.h"
#include "bench/post.h"
#include "history/activitychart.h"
#include "history/historymodels.h"
#include "history/historywindow.h"
#include "journal/channels.h"
#include "journal/schema.h"
#include "sim/scenario.h"
#include "support/station.h"

namespace bench {

namespace {

using steady = std::chrono::steady_clock;

constexpr int kPeriods = 1'000'000;
constexpr int kFrequencies = 10'000;
constexpr int kChannels = 5'000;
constexpr qint64 kSpanMs = 30LL * 24 * 3600 * 1000;

// The journal, written as the program's schema has it, ending now.
bool makeJournal(const QString &path, QString &error, int periodCount = kPeriods)
{
    const QString name = QStringLiteral("bench-history");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        const bool opened = db.open();
        const journal::SchemaOutcome schema = journal::prepareSchema(db, false);
        error = opened ? schema.error.text() : db.lastError().text();
        if (opened && schema.kind == journal::SchemaOutcome::Ready) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA cache_size = -500000"));
            q.exec(QStringLiteral("PRAGMA synchronous = OFF"));
            q.exec(QStringLiteral("BEGIN"));
            q.prepare(QStringLiteral("INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                                     " frequency_text, status_byte, level, logged, why_not, log_line)"
                                     " VALUES (?, 'bench', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            // A fixed seed repeats the same draws in each run. Adding, removing or reordering a
            // call to random() changes all the data after it.
            std::mt19937 random(847);
            const qint64 end = QDateTime::currentMSecsSinceEpoch();
            const qint64 start = end - kSpanMs;
            ok = true;
            for (int i = 0; i < periodCount && ok; ++i) {
                const QDateTime at =
                    QDateTime::fromMSecsSinceEpoch(start + qint64(i) * (kSpanMs / periodCount), Qt::UTC);
                // From 500 to 60,499 ms. Those of 2,000 ms or less are marked below as not logged,
                // so the journal holds both kinds and the window's tooShort box has something to
                // add.
                const int duration = 500 + int(random() % 60'000);
                const int f = int(random() % kFrequencies);
                const qint64 hz = 144'000'000 + qint64(f) * 12'500;
                const bool none = random() % 100 == 0; // a reply that never came
                const int level = int(random() % 32);
                const bool logged = duration > 2000;
                // Cuts the frequency into MHz, kHz and tens of Hz, each padded with zeros:
                // 144,012,500 Hz gives 144, 012 and 50, so "144.012.50 MHz".
                const QString text = none ? QStringLiteral("") : QStringLiteral("%1.%2.%3 MHz")
                                                            .arg(hz / 1'000'000, 3, 10, QLatin1Char('0'))
                                                            .arg(hz / 1000 % 1000, 3, 10, QLatin1Char('0'))
                                                            .arg(hz / 10 % 100, 2, 10, QLatin1Char('0'));
                q.bindValue(0, QStringLiteral("b%1").arg(i));
                q.bindValue(1, journal::isoUtc(at));
                q.bindValue(2, journal::isoUtc(at.addMSecs(duration)));
                q.bindValue(3, duration);
                q.bindValue(4, none ? QVariant(QMetaType::fromType<qint64>()) : QVariant(hz));
                q.bindValue(5, text);
                q.bindValue(6, level);
                q.bindValue(7, level);
                q.bindValue(8, logged ? 1 : 0);
                // A period has either a reason for not being logged or a log line, never both; the
                // other column is NULL.
                q.bindValue(9, logged ? QVariant(QMetaType::fromType<QString>()) : QVariant(QStringLiteral("too short")));
                q.bindValue(10, logged ? QVariant(QStringLiteral("a log line of eighty characters or so, as the program "
                                                                 "writes them...."))
                                       : QVariant(QMetaType::fromType<QString>()));
                ok = q.exec();
                if (!ok)
                    error = q.lastError().text();
            }
            // COMMIT runs whatever ok says, so the transaction does not stay open after a failed
            // insert, and a failed insert still makes the result false.
            ok = QSqlQuery(db).exec(QStringLiteral("COMMIT")) && ok;
            // A name for every other frequency heard, in fifty groups.
            std::vector<channels::Channel> list;
            for (int c = 0; c < kChannels && ok; ++c) {
                channels::Channel channel;
                // Channels are 25 kHz apart and the frequencies heard 12.5 kHz, so channel c sits
                // on frequency number 2c and the odd numbers have no channel of their own.
                channel.frequencyHz = 144'000'000 + qint64(c) * 25'000;
                channel.name = QStringLiteral("Channel %1").arg(c);
                // The groups run from 0 to 49 with 100 channels each. "Group 7" is therefore not
                // the start of another group's tag, which matters to the filter measured later.
                channel.tag = QStringLiteral("Group %1").arg(c % 50);
                list.push_back(channel);
            }
            ok = ok && channels::saveChannels(db, std::move(list), QDateTime::currentDateTimeUtc(),
                                              QStringLiteral("bench"), &error);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Runs the event loop until done() or the patience runs out; seconds taken.
template <typename Done>
double timeUntil(Done done, double patienceS = 120)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < qint64(patienceS * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Share of one core the whole process used while the event loop ran for
// the seconds given.
double cpuShare(double seconds)
{
    const int64_t before = cpuNs(getpid());
    QElapsedTimer run;
    run.start();
    // The event loop as the program runs it, asleep while nothing comes.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return double(cpuNs(getpid()) - before) / double(run.nsecsElapsed());
}

QString percent(double share)
{
    return QString::number(share * 100, 'f', 2) + u'%';
}

// Passes only if complete holds and s is strictly below target, so the callers put their checks on
// the amount of work done into complete. The bare number is also stored under "seconds", beside
// the text made for reading.
Figure seconds(const QString &name, double s, double target, bool complete, const QString &more = {})
{
    Figure f{name, QString::number(s, 'f', 3) + QStringLiteral(" s") + more,
             QStringLiteral("< %1 s").arg(target, 0, 'f', 1), complete && s < target, {}};
    f.data.insert(QStringLiteral("seconds"), s);
    return f;
}

} // namespace

void historyRun(Report &report, double runSeconds)
{
    std::printf("history: writing a journal of %d periods...\n", kPeriods);
    std::fflush(stdout);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kelvara.db"));
    QElapsedTimer made;
    made.start();
    QString error;
    if (!makeJournal(db, error)) {
        report.add({QStringLiteral("history journal"), QStringLiteral("could not be written: ") + error, {}, false, {}});
        return;
    }
    report.note(QStringLiteral("history: the journal of %1 periods took %2 s to write")
                    .arg(kPeriods)
                    .arg(double(made.elapsed()) / 1000, 0, 'f', 1));
    const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));

    {
        // What names add to each whole load: the list read and sorted, and
        // a name looked up for every frequency.
        const QString name = QStringLiteral("bench-channels");
        double readS = 0;
        std::size_t count = 0;
        int named = 0;
        {
            QSqlDatabase handle = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            handle.setDatabaseName(db);
            handle.open();
            QElapsedTimer t;
            t.start();
            QString readError;
            const auto list = channels::readChannels(handle, &readError);
            // A failed read gives the matcher an empty list; the count then stays 0 and the figure
            // fails instead of showing a very short time.
            const channels::ChannelMatcher matcher(list.value_or(std::vector<channels::Channel>{}));
            for (int f = 0; f < kFrequencies; ++f)
                named += matcher.match(144'000'000 + qint64(f) * 12'500) != nullptr;
            readS = double(t.nsecsElapsed()) / 1e9;
            count = matcher.channels().size();
            handle.close();
        }
        QSqlDatabase::removeDatabase(name);
        // Exactly half of the frequencies must find a name: number 2, at 144,025,000 Hz, is
        // Channel 1, while number 1, at 144,012,500 Hz, lies midway between two channels and must
        // stay unnamed. A higher count would mean the matching had become too wide.
        report.add(seconds(QStringLiteral("History names: list read, %1 frequencies named").arg(kFrequencies), readS,
                           0.1, count == std::size_t(kChannels) && named == kChannels,
                           QStringLiteral("; %1 channels, %2 names").arg(count).arg(named)));
    }

    {
        HistoryWindow window(db, conf, nullptr, {});
        window.show();
        // Both conditions are needed: before the first load the window may be idle with nothing to
        // show, and a load counted may be followed by more work.
        const double open = timeUntil([&] { return window.loads() > 0 && window.idle(); });
        const int rows = window.sortedModel->rowCount();
        int named = 0;
        for (int r = 0; r < rows; ++r)
            named += !window.sortedModel->index(r, FrequencyTableModel::Name).data().toString().isEmpty();
        // A million periods over 10,000 frequencies make about 100 for each, so every frequency is
        // expected to have a row. The counts keep a window that opened quickly but only partly
        // filled from passing.
        report.add(seconds(QStringLiteral("History opens on All: table and chart"), open, 1.0,
                           rows >= kFrequencies && named >= kChannels && window.chart->shownHits() > 0,
                           QStringLiteral("; %1 frequencies (%2 named by %3 channels), %4 hits charted")
                               .arg(rows)
                               .arg(named)
                               .arg(kChannels)
                               .arg(window.chart->shownHits())));

        // The filter by a tag, on every row at once.
        QElapsedTimer filtering;
        filtering.start();
        // The time and the row count are taken without returning to the event loop, so the filter
        // has to do its work inside setText. If it were ever deferred, this would time only the
        // text change and count unfiltered rows.
        window.filterBox->setText(QStringLiteral("Group 7"));
        const double filterS = double(filtering.nsecsElapsed()) / 1e9;
        const int tagged = window.sortedModel->rowCount();
        window.filterBox->clear();
        report.add(seconds(QStringLiteral("History filter by name or tag"), filterS, 0.5, tagged > 0,
                           QStringLiteral("; %1 rows of \"Group 7\"").arg(tagged)));

        double worst = 0;
        QStringList each;
        for (int range : {HistoryWindow::LastHour, HistoryWindow::Last24Hours, HistoryWindow::Last7Days}) {
            // Taken before the index changes, so that a load finishing at once still counts as
            // newer.
            const int before = window.loads();
            QElapsedTimer t;
            t.start();
            window.range->setCurrentIndex(range);
            const double s = timeUntil([&] { return window.loads() > before && window.idle(); });
            worst = std::max(worst, s);
            each.append(QStringLiteral("%1 %2 s").arg(window.range->currentText()).arg(s, 0, 'f', 3));
        }
        // No separate check of completeness is needed, because a range that never loads comes back
        // as about 120 s and misses the target by itself.
        report.add(seconds(QStringLiteral("History change of range, slowest"), worst, 0.5, true,
                           QStringLiteral(" (") + each.join(QStringLiteral(", ")) + u')'));

        window.range->setCurrentIndex(HistoryWindow::All);
        timeUntil([&] { return window.idle(); });
        window.tooShort->setChecked(true); // every period, logged or not
        timeUntil([&] { return window.idle(); });
        // Starts below zero because an export of no rows is still a finished one; the wait ends
        // with any count from 0 up.
        qint64 exported = -1;
        QObject::connect(&window, &HistoryWindow::exportFinished,
                         [&](const QString &, qint64 rows, const QString &) { exported = rows; });
        const QString csv = dir.filePath(QStringLiteral("all.csv"));
        QElapsedTimer t;
        t.start();
        window.exportTo(csv, false);
        const double exportS = timeUntil([&] { return exported >= 0; });
        // The row count must equal the periods written, which holds only with the range on All and
        // the too short periods included, as set above.
        report.add(seconds(QStringLiteral("History CSV export of every period"), exportS, 3.0, exported == kPeriods,
                           QStringLiteral("; %1 rows, %2 MB").arg(exported).arg(double(QFile(csv).size()) / 1e6, 0, 'f',
                                                                                 0)));
    }

    {
        QProcess stats;
        QElapsedTimer t;
        t.start();
        stats.start(QStringLiteral(KELVARA_JOURNAL), {QStringLiteral("--db"), db, QStringLiteral("stats")});
        const bool done = stats.waitForFinished(120'000);
        const double s = double(t.nsecsElapsed()) / 1e9;
        const int lines = int(stats.readAllStandardOutput().count('\n'));
        // There has to be more than a line for each frequency, so output cut short fails even when
        // the command exits with 0.
        report.add(seconds(QStringLiteral("kelvara-journal stats"), s, 1.0,
                           done && stats.exitCode() == 0 && lines > kFrequencies,
                           QStringLiteral("; %1 lines").arg(lines)));
    }

    // The program with its History window open over the same journal,
    // recomputing "All" and "Last 7 days" in turn, beside the poll() floor.
    std::printf("history: poll cadence while History recomputes, %.0f s...\n", runSeconds);
    std::fflush(stdout);
    // The floor client polls a radio of its own during the same stretch of time. Whatever else
    // burdens the machine then weighs on both, and the limit is set relative to the floor and not
    // as a fixed number.
    Post floorPoll(ClientKind::FloorPoll, {});
    floorPoll.start();
    Station station;
    station.writeIni();
    {
        // Written before the station starts, so that the program opens the large journal; the
        // block closes the file first.
        QFile f(station.path(QStringLiteral("kelvara.conf")));
        f.open(QIODevice::WriteOnly);
        f.write("[journal]\nfile=" + db.toUtf8() + "\n");
    }
    TPaaformi &main = station.start().Paaformi;
    timeUntil([] { return false; }, 2); // start-up is not part of it
    main.History1->trigger();
    HistoryWindow *window = main.History;
    const auto from = steady::now();
    int recomputed = 0;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < qint64(runSeconds * 1000)) {
        const int before = window->loads();
        // Even counts choose All and odd ones Last 7 days, so from the second pass on the index
        // really changes. Setting the index it already has would make the combo box emit no
        // change.
        window->range->setCurrentIndex(recomputed % 2 ? HistoryWindow::Last7Days : HistoryWindow::All);
        timeUntil([&] { return window->loads() > before && window->idle(); });
        ++recomputed;
    }
    // The last recomputation may run beyond runSeconds, so the end is taken after the loop, and
    // both clients are judged over exactly the same span.
    const auto to = steady::now();
    const std::vector<double> program = pollIntervals(station.radio(), from, to);
    const std::vector<double> floor = pollIntervals(floorPoll.radio(), from, to);
    floorPoll.stop();
    const double p99 = percentile(program, 99), floorP99 = percentile(floor, 99);
    // With a floor p99 of 80.2 ms the program may reach 81.2 ms. An empty list of intervals fails
    // the figure, as no polling at all must not pass for a steady rhythm.
    Figure cadence{QStringLiteral("poll interval p99 while History recomputes"),
                   ms(p99, 3) + QStringLiteral("; floor ") + ms(floorP99, 3)
                       + QStringLiteral("; mean %1, %2 recomputations").arg(ms(mean(program), 3)).arg(recomputed),
                   QStringLiteral("≤ floor p99 + 1 ms"), !program.empty() && p99 <= floorP99 + 1.0, {}};
    cadence.data.insert(QStringLiteral("p99Ms"), p99);
    cadence.data.insert(QStringLiteral("floorP99Ms"), floorP99);
    cadence.data.insert(QStringLiteral("recomputations"), recomputed);
    report.add(cadence);
}

// The order of the measurements matters: both shares without History are taken before the window
// is first opened, because they are the baselines for the later ones. Each quiet measurement
// follows a pause in which the played signals have ended.
void historyIdleRun(Report &report, double runSeconds)
{
    // Over thirty days this is a period about every 20.4 s.
    constexpr int kIdlePeriods = 127'000;
    std::printf("history-idle: writing a journal of %d periods...\n", kIdlePeriods);
    std::fflush(stdout);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kelvara.db"));
    QString error;
    if (!makeJournal(db, error, kIdlePeriods)) {
        report.add({QStringLiteral("history-idle journal"), QStringLiteral("could not be written: ") + error, {}, false,
                    {}});
        return;
    }
    Station station;
    station.writeIni();
    {
        QFile f(station.path(QStringLiteral("kelvara.conf")));
        f.open(QIODevice::WriteOnly);
        f.write("[journal]\nfile=" + db.toUtf8() + "\n");
    }
    // A signal of 0.6 s every second: a period a second, each on a frequency
    // the journal has not heard (a row of its own).
    int played = 0;
    // The start times are relative to the radio's present time. At 10,000 ms the first call writes
    // "10500 600 430.000.00 12" and then "11500 600 430.001.00 12". Five periods more than the
    // seconds measured keep the signals from running out before the measurement ends. The counter
    // played carries on between calls, so the second call uses fresh frequencies; they repeat only
    // after 1,000. The generated journal stays below 269 MHz, so none of them is in it.
    const auto playPeriods = [&] {
        const int64_t now = station.radio().scenarioTimeMs();
        std::string text;
        char frequency[16];
        for (int i = 0; i < int(runSeconds) + 5; ++i, ++played) {
            std::snprintf(frequency, sizeof frequency, "430.%03d.00", played % 1000);
            text += std::to_string(now + 500 + int64_t(i) * 1000) + " 600 " + frequency + " 12\n";
        }
        std::string parseError;
        station.radio().setScenario(sim::parseScenario(text, &parseError));
    };
    const auto quiet = [&] {
        station.radio().setScenario({});
        timeUntil([] { return false; }, 2); // the last period ends and is written
    };
    TPaaformi &main = station.start().Paaformi;
    timeUntil([] { return false; }, 2); // start-up is not part of it
    std::printf("history-idle: %.0f s each, without History and with it...\n", runSeconds);
    std::fflush(stdout);
    const double quietAlone = cpuShare(runSeconds);
    playPeriods();
    const double busyAlone = cpuShare(runSeconds);
    quiet();

    main.History1->trigger();
    HistoryWindow *window = main.History;
    timeUntil([&] { return window->loads() > 0 && window->idle(); });
    // The periods played are shorter than the skip seconds: counted too.
    const int opened = window->loads();
    window->tooShort->setChecked(true);
    timeUntil([&] { return window->loads() > opened && window->idle(); });
    const int rows = window->sortedModel->rowCount();
    timeUntil([] { return false; }, 2); // drawn, settled
    const double quietOpen = cpuShare(runSeconds);
    // Read after the window has settled and before the signals start, so the differences below
    // belong to the busy stretch alone.
    const int loadsBefore = window->loads(), wholeBefore = window->wholeLoads();
    playPeriods();
    const double busyOpen = cpuShare(runSeconds);
    const int updates = window->loads() - loadsBefore, whole = window->wholeLoads() - wholeBefore;
    // Taken before quiet(), so that rows arriving during the pause do not count towards the busy
    // stretch.
    const int rowsAfter = window->sortedModel->rowCount();
    quiet();
    // Minimised only after the radio has gone quiet, so this share compares with quietAlone and
    // not with the busy one.
    window->showMinimized();
    timeUntil([] { return false; }, 1);
    const double quietMinimised = cpuShare(runSeconds);

    // The shares are fractions of a core, so 0.005 is half a percentage point: with 1.20 % without
    // History, up to 1.70 % passes, open as well as minimised. An empty table fails, since an idle
    // window with nothing in it would prove little.
    Figure idle{QStringLiteral("History open, journal unchanged: CPU of a core"),
                percent(quietOpen) + QStringLiteral(" (minimised %1); without History %2; %3 frequencies")
                                         .arg(percent(quietMinimised), percent(quietAlone))
                                         .arg(rows),
                QStringLiteral("≤ without History + 0.5 %"),
                rows > 0 && quietOpen <= quietAlone + 0.005 && quietMinimised <= quietAlone + 0.005, {}};
    idle.data.insert(QStringLiteral("open"), quietOpen);
    idle.data.insert(QStringLiteral("minimised"), quietMinimised);
    idle.data.insert(QStringLiteral("without"), quietAlone);
    report.add(idle);
    // Low CPU use alone is not enough. There must be updates and new rows, which show that the
    // window followed the journal, and no whole reload, which shows that it took in the new
    // periods without reading everything again.
    Figure busy{QStringLiteral("History open, a period a second: CPU of a core"),
                percent(busyOpen) + QStringLiteral("; without History %1; %2 updates, %3 whole reloads, %4 new rows")
                                        .arg(percent(busyAlone))
                                        .arg(updates)
                                        .arg(whole)
                                        .arg(rowsAfter - rows),
                QStringLiteral("≤ without History + 5 %, no whole reload"),
                updates > 0 && whole == 0 && rowsAfter > rows && busyOpen <= busyAlone + 0.05, {}};
    busy.data.insert(QStringLiteral("open"), busyOpen);
    busy.data.insert(QStringLiteral("without"), busyAlone);
    busy.data.insert(QStringLiteral("updates"), updates);
    busy.data.insert(QStringLiteral("wholeReloads"), whole);
    report.add(busy);
}

} // namespace bench
