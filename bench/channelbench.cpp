/*
 * Times the channel list in four places: an import done in this process, the same import through
 * the command, a plain naming loop, and the command's stats and export over a large journal. One
 * generated list of 5,000 channels feeds them all, as CHIRP bytes, as a file or as rows saved
 * straight into a journal. Each journal lives in one temporary directory and is reached through a
 * helper that opens it, prepares its schema and drops the connection again. The large journal is
 * exported once before the list is saved and once after, so the order of those steps is what makes
 * the two times comparable.
 */
#include "bench/channelbench.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <random>

#include "journal/channelfile.h"
#include "journal/channels.h"
#include "journal/schema.h"

namespace bench {

namespace {

constexpr int kChannels = 5'000;
constexpr int kPeriods = 1'000'000;
constexpr qint64 kSpanMs = 30LL * 24 * 3600 * 1000;

// 5,000 channels 25 kHz apart from 144 MHz, each a tenth with its own
// tolerance, as a CHIRP file.
std::vector<channels::Channel> benchChannels()
{
    // The fields cycle with different periods (3, 4, 7 and 10), so the rows mix filled and empty
    // values. Channel 0 has a note, a tone, the skip mark and its own tolerance, while channel 1
    // has only its name and frequency.
    std::vector<channels::Channel> list;
    for (int i = 0; i < kChannels; ++i) {
        channels::Channel c;
        c.frequencyHz = 144'000'000 + qint64(i) * 25'000;
        c.name = QStringLiteral("Channel %1").arg(i);
        c.note = i % 3 == 0 ? QStringLiteral("note %1").arg(i) : QString();
        c.skip = i % 7 == 0;
        c.tone = i % 4 == 0 ? QStringLiteral("Tone 88.5") : QString();
        if (i % 10 == 0)
            c.toleranceHz = 2'500;
        list.push_back(c);
    }
    return list;
}

double secondsSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// A figure passes only when complete is true and the time is strictly below the target. A caller
// that marks failure with a negative time must rule it out through complete, because -1 is below
// any target here.
Figure seconds(const QString &name, double s, double target, bool complete, const QString &more = {})
{
    Figure f{name, QString::number(s, 'f', 3) + QStringLiteral(" s") + more,
             QStringLiteral("< %1 s").arg(target, 0, 'f', 1), complete && s < target, {}};
    f.data.insert(QStringLiteral("seconds"), s);
    return f;
}

// The conditions run left to right, so work sees only an open journal whose schema is ready. The
// inner block destroys the handle before removeDatabase, since Qt complains of a connection still
// in use otherwise; for the same reason work must not keep a query or a copy of the handle after
// it returns.
bool withJournal(const QString &path, const QString &name, const std::function<bool(QSqlDatabase &)> &work)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open() && journal::prepareSchema(db, false).kind == journal::SchemaOutcome::Ready && work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Periods on the channels' frequencies and between them (a third within
// no channel's reach), a hundredth with no frequency.
bool writePeriods(QSqlDatabase &db)
{
    QSqlQuery q(db);
    // A negative cache_size counts KiB, so this allows about 500 MB. Both settings come before
    // BEGIN, because SQLite does not let synchronous change inside a transaction, and the single
    // transaction spares a commit for each row.
    q.exec(QStringLiteral("PRAGMA cache_size = -500000"));
    q.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    q.exec(QStringLiteral("BEGIN"));
    q.prepare(QStringLiteral("INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                             " frequency_text, status_byte, level, logged) VALUES (?, 'bench', ?, ?, ?, ?, ?, 0, ?, 1)"));
    // The fixed seed gives the same durations, frequencies and levels in every run. Only the
    // timestamps move, as they are counted back from now.
    std::mt19937 random(847);
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = end - kSpanMs;
    bool ok = true;
    for (int i = 0; i < kPeriods && ok; ++i) {
        // The step is 2,592,000,000 / 1,000,000 = 2,592 ms. Durations run from 2,500 to 62,499 ms,
        // so neighbouring periods often overlap.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * (kSpanMs / kPeriods), Qt::UTC);
        const int duration = 2'500 + int(random() % 60'000);
        // Steps of 12.5 kHz are half the channel spacing: an even draw lands exactly on a channel,
        // an odd one midway between two. Draw 2 gives 144,025,000 Hz, which is Channel 1.
        const qint64 hz = 144'000'000 + qint64(random() % (kChannels * 2)) * 12'500;
        const bool none = random() % 100 == 0;
        q.bindValue(0, QStringLiteral("c%1").arg(i));
        q.bindValue(1, journal::isoUtc(at));
        q.bindValue(2, journal::isoUtc(at.addMSecs(duration)));
        q.bindValue(3, duration);
        // A typed null QVariant stores SQL NULL, which keeps a missing frequency apart from 0 Hz.
        q.bindValue(4, none ? QVariant(QMetaType::fromType<qint64>()) : QVariant(hz));
        q.bindValue(5, none ? QStringLiteral("") : QStringLiteral("x"));
        q.bindValue(6, int(random() % 32));
        ok = q.exec();
    }
    // The COMMIT stands before ok so that the transaction is closed even after a failed insert;
    // the rows written so far then stay, but the result is false.
    return QSqlQuery(db).exec(QStringLiteral("COMMIT")) && ok;
}

} // namespace

void channelRun(Report &report)
{
    QTemporaryDir dir;
    const std::vector<channels::Channel> list = benchChannels();
    const QByteArray chirp = channels::writeChirp(list);
    const QString file = dir.filePath(QStringLiteral("channels.csv"));
    {
        // The block closes the file, and so flushes it, before the command is started on it.
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(chirp);
    }

    // In the process: the file read, compared with the list there, written.
    {
        const QString db = dir.filePath(QStringLiteral("inprocess.db"));
        QElapsedTimer t;
        t.start();
        bool ok = false;
        std::size_t added = 0;
        // The result comes out through ok and added, which keep their failing values when the
        // lambda returns early. The time also covers opening the journal and preparing its schema.
        withJournal(db, QStringLiteral("bench-import"), [&](QSqlDatabase &journal) {
            const channels::ChannelFile read = channels::readChannelFile(chirp);
            QString error;
            const auto there = channels::readChannels(journal, &error, true);
            if (!there || !read.faults.empty())
                return false;
            const channels::ImportPlan plan = channels::planImport(*there, read.channels, channels::fieldsOf(read.format));
            added = plan.added.size();
            ok = channels::saveChannels(journal, plan.toSave(), QDateTime::currentDateTimeUtc(), QStringLiteral("bench"),
                                        &error);
            return ok;
        });
        // The journal starts empty, so all 5,000 channels have to count as added; fewer would mean
        // the time belongs to a smaller job.
        report.add(seconds(QStringLiteral("Import of 5,000 CHIRP channels (read, plan, write)"), secondsSince(t), 1.0,
                           ok && added == std::size_t(kChannels)));
    }

    // As a user runs it: kelvara-journal channels import, a new journal.
    {
        const QString db = dir.filePath(QStringLiteral("command.db"));
        // The schema is prepared before the clock starts, so the command's time does not include
        // creating it.
        withJournal(db, QStringLiteral("bench-made"), [](QSqlDatabase &) { return true; });
        QProcess import;
        QElapsedTimer t;
        t.start();
        import.start(QStringLiteral(KELVARA_JOURNAL),
                     {QStringLiteral("--db"), db, QStringLiteral("channels"), QStringLiteral("import"), file});
        const bool done = import.waitForFinished(120'000);
        const double s = secondsSince(t);
        const QByteArray out = import.readAllStandardOutput();
        report.add(seconds(QStringLiteral("kelvara-journal channels import, 5,000 channels"), s, 1.0,
                           done && import.exitCode() == 0 && out.contains("5000 added"),
                           QStringLiteral("; %1 lines").arg(out.count('\n'))));
    }

    // Naming: 1,000,000 frequencies by 5,000 channels.
    {
        // The frequencies are drawn before the timer starts, so only building the matcher and the
        // lookups are timed. They fall anywhere in the 125 MHz from 144 MHz up, not on a grid.
        std::mt19937 random(847);
        std::vector<qint64> frequencies(kPeriods);
        for (qint64 &hz : frequencies)
            hz = 144'000'000 + qint64(random() % (kChannels * 25'000));
        QElapsedTimer t;
        t.start();
        const channels::ChannelMatcher matcher(list);
        std::size_t named = 0;
        for (qint64 hz : frequencies)
            named += matcher.match(hz) != nullptr;
        const double s = secondsSince(t);
        report.add(seconds(QStringLiteral("Naming 1,000,000 periods by 5,000 channels"), s, 1.0, named > 0,
                           QStringLiteral("; %1 named").arg(named)));
    }

    // kelvara-journal over 1,000,000 periods and the 5,000 channels.
    std::printf("channels: writing a journal of %d periods...\n", kPeriods);
    std::fflush(stdout);
    const QString big = dir.filePath(QStringLiteral("big.db"));
    const bool made = withJournal(big, QStringLiteral("bench-big"), [&](QSqlDatabase &db) { return writePeriods(db); });
    if (!made) {
        report.note(QStringLiteral("channels: the big journal could not be written"));
        return;
    }
    // One run of the command: seconds, or -1 when it failed.
    const auto timed = [&](const QStringList &arguments, QByteArray *out) {
        QProcess run;
        QElapsedTimer t;
        t.start();
        run.start(QStringLiteral(KELVARA_JOURNAL), QStringList{"--db", big} + arguments);
        const bool done = run.waitForFinished(300'000);
        const double s = secondsSince(t);
        *out = run.readAllStandardOutput();
        // The exit code means something only after a normal exit, so that is checked first.
        return done && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 ? s : -1.0;
    };
    const QString csv = dir.filePath(QStringLiteral("export.csv"));
    QByteArray out;
    // The same export before the list is there: what the names cost.
    const double bare = timed({"export", "--csv", csv}, &out);
    // Saved only after the bare export, which would otherwise carry the names too.
    const bool listed = withJournal(big, QStringLiteral("bench-list"), [&](QSqlDatabase &db) {
        QString error;
        return channels::saveChannels(db, list, QDateTime::currentDateTimeUtc(), QStringLiteral("bench"), &error);
    });
    const double stats = timed({"stats"}, &out);
    const int lines = int(out.count('\n'));
    // The stats >= 0 test keeps a failed run's -1 from passing as a fast one, and the search for
    // "Channel " shows that names reached the output.
    report.add(seconds(QStringLiteral("kelvara-journal stats with names, 1,000,000 periods"), stats, 1.0,
                       listed && stats >= 0 && out.contains("Channel "), QStringLiteral("; %1 lines").arg(lines)));
    const double named = timed({"export", "--csv", csv}, &out);
    // With 4.0 s bare, up to 5.0 s with names passes. Both times must be positive, or a failed
    // named run at -1 would satisfy the ratio.
    Figure f{QStringLiteral("kelvara-journal export with names, 1,000,000 periods"),
             QStringLiteral("%1 s (%2 s without the list); %3 MB")
                 .arg(named, 0, 'f', 3)
                 .arg(bare, 0, 'f', 3)
                 .arg(double(QFile(csv).size()) / 1e6, 0, 'f', 0),
             QStringLiteral("within 1.25x"), listed && bare > 0 && named > 0 && named <= bare * 1.25, {}};
    f.data.insert(QStringLiteral("seconds"), named);
    f.data.insert(QStringLiteral("withoutNamesSeconds"), bare);
    report.add(f);
}

} // namespace bench
