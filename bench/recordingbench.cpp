/*
 * Measures what recording costs and how exactly its clips begin, both against a sound server that
 * lives for the whole run. The cost run compares two headless clients that differ only in whether
 * they record, beside a plain poll() client. The exactness run has the window program in this
 * process, so it can read the program's state directly, and ties tones from a player to the
 * radio's status. Waiting is done in an event loop, because the second run depends on signals
 * delivered to this thread.
 */
#include "bench/recordingbench.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/paalomake.h"
#include "bench/measure.h"
#include "bench/post.h"
#include "platform/catlink.h"
#include "support/journalfiles.h"
#include "support/opusclip.h"
#include "support/soundserver.h"
#include "support/station.h"
#include "support/toneplayer.h"

namespace bench {

using steady = std::chrono::steady_clock;

namespace {

// These two go into the client's configuration and also into the waits and sums below, so both
// sides change together.
constexpr int kPrerollMs = 1000;
constexpr int kHangMs = 700;
constexpr uint8_t kQuiet = 0x80;
constexpr uint8_t kBusy = 0x0C;

QByteArray audioConf(bool record)
{
    return QStringLiteral("[audio]\nrecord=%1\ndevice=\"%2\"\nrate=16000\npreroll_ms=%3\nhang_ms=%4\n")
        .arg(record ? QStringLiteral("true") : QStringLiteral("false"), SoundServer::captureDevice())
        .arg(kPrerollMs)
        .arg(kHangMs)
        .toUtf8();
}

// Tones one after another, each its own, for as long as asked: something
// for the capture to hear all the while.
QList<ToneSignal> toneBed(double seconds)
{
    QList<ToneSignal> script;
    // A 1900 ms tone every 2000 ms, the pitch rising from 400 to 3250 Hz in steps of 150 and
    // starting over after 20 tones.
    for (qint64 at = 0, i = 0; at < qint64(seconds * 1000); at += 2000, ++i)
        script.append({at, 1900, 400.0 + double(i % 20) * 150, 0, 0});
    return script;
}

// Keeps events flowing while it waits; a plain sleep would stall the in-process program and the
// tone player's signals.
void waitMs(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// 30 ms of CPU in 1 s of wall time is 3 %. Several busy threads can bring it above 100.
double corePercent(int64_t cpuNs, steady::duration wall)
{
    const double wallNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    return wallNs > 0 ? 100.0 * double(cpuNs) / wallNs : 0;
}

QString percentText(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" %");
}

// kelvarad with recording on and off beside the poll() floor, all on one
// beat of signals while tones play into the sink.
void costRun(Report &report, double seconds)
{
    // The beat must outlast warm-up and measurement: 60 s give 24 signals, the last starting at 70
    // s, while measuring ends at about 63 s.
    const int count = int(seconds / 3) + 4;
    const std::vector<sim::Signal> scenario = beat(count, 1000, 1500, 3000);
    Post on(ClientKind::Headless, scenario);
    Post off(ClientKind::Headless, scenario);
    Post floorPoll(ClientKind::FloorPoll, scenario);
    on.setConf(audioConf(true));
    off.setConf(audioConf(false));
    TonePlayer bed(SoundServer::playbackDevice());
    // The extra 6 s cover the 3 s of warm-up and leave some to spare.
    if (!bed.play(toneBed(seconds + 6))) {
        report.add({QStringLiteral("recording: CPU on − off"), bed.why(), QStringLiteral("a sound server"), false, {}});
        return;
    }
    for (Post *p : {&on, &off, &floorPoll})
        p->start();
    waitMs(3000); // start-up, the first polls and the ring's first fill are not part of it
    const auto from = steady::now();
    // cpuNs counts from the start of the process, so only the difference between two readings
    // belongs to the window.
    const int64_t onFrom = cpuNs(on.pid()), offFrom = cpuNs(off.pid());
    waitMs(qint64(seconds * 1000));
    const auto to = steady::now();
    const double onCpu = corePercent(cpuNs(on.pid()) - onFrom, to - from);
    const double offCpu = corePercent(cpuNs(off.pid()) - offFrom, to - from);
    const auto onIntervals = pollIntervals(on.radio(), from, to);
    const auto floorIntervals = pollIntervals(floorPoll.radio(), from, to);
    for (Post *p : {&on, &off, &floorPoll})
        p->stop();
    int clips = 0;
    QDirIterator it(on.path(QStringLiteral("recordings")), {QStringLiteral("*.opus")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++clips;
    }

    // The clip count guards against a cheap result from a recorder that did nothing: 60 s ask for
    // at least 19 clips.
    Figure cpu{QStringLiteral("recording at 16 kHz: kelvarad's CPU, on − off"),
               percentText(onCpu - offCpu) + QStringLiteral(" of a core (on ") + percentText(onCpu)
                   + QStringLiteral(", off ") + percentText(offCpu) + QStringLiteral("); %1 clips").arg(clips),
               QStringLiteral("≤ 3 % of a core, clips made"), onCpu - offCpu <= 3.0 && clips >= int(seconds / 3) - 1,
               {}};
    cpu.data.insert(QStringLiteral("onCorePercent"), onCpu);
    cpu.data.insert(QStringLiteral("offCorePercent"), offCpu);
    cpu.data.insert(QStringLiteral("clips"), clips);
    report.add(cpu);
    const double p99 = percentile(onIntervals, 99), floorP99 = percentile(floorIntervals, 99);
    Figure tail{QStringLiteral("recording: kelvarad's poll interval p99"),
                ms(p99, 3) + QStringLiteral("; floor ") + ms(floorP99, 3),
                QStringLiteral("≤ floor p99 + 1 ms"), p99 <= floorP99 + 1.0 && !onIntervals.empty(), {}};
    tail.data.insert(QStringLiteral("p99Ms"), p99);
    tail.data.insert(QStringLiteral("floorP99Ms"), floorP99);
    report.add(tail);
}

// The window program in this process: where each clip begins against the
// instant its busy byte was seen less the pre-roll, the tone's onset in the
// clip standing for the instant it was heard.
void exactnessRun(Report &report, int signalCount)
{
    Station s;
    // Set before the program starts, so that it does not begin inside a signal.
    s.radio().setStatusOverride(kQuiet);
    s.writeIni({.skipSeconds = QStringLiteral("0")});
    put(s.path(QStringLiteral("kelvara.conf")), audioConf(true));
    TPaaformi &w = s.start().Paaformi;
    std::vector<qint64> busySeen;
    QObject context;
    bool wasInSignal = false;
    QObject::connect(w.Comm1, &CatLink::RxChar, &context, [&] {
        // Several bytes arrive during one signal; only the change into it is noted, giving one
        // entry per signal.
        if (w.Machine.inSignal && !wasInSignal)
            busySeen.push_back(w.Machine.signalStartMs);
        wasInSignal = w.Machine.inSignal;
    });
    // Lets more than one full pre-roll go by before the first tone is played.
    waitMs(kPrerollMs + 2000);

    QList<ToneSignal> script;
    QList<double> candidates{250};
    for (int i = 0; i < signalCount; ++i) {
        // Tones start at 1000, 5000, 9000 ms and so on, each with its own pitch, so a clip can be
        // checked for the tone that belongs to it.
        script.append({1000 + qint64(i) * 4000, 1500 + (i % 3) * 500, 500.0 + i * 100, 250, kPrerollMs + 300});
        candidates.append(500.0 + i * 100);
    }
    // -1 marks a tone the player has not reported as opened; such a signal is skipped below.
    std::vector<qint64> heard(size_t(signalCount), -1);
    TonePlayer player(SoundServer::playbackDevice());
    QObject::connect(&player, &TonePlayer::opened, &context, [&](int i, qint64 atMs) {
        heard[size_t(i)] = atMs;
        // The frequency is set before the status turns busy, so the new one is already in place
        // when the signal is noticed. For i = 3 it is 14507500.
        s.radio().setFrequencyReply(QStringLiteral("%1").arg(14500000 + i * 2500, 8, 10, QLatin1Char('0')).toStdString());
        s.radio().setStatusOverride(kBusy);
    });
    QObject::connect(&player, &TonePlayer::closed, &context, [&](int, qint64) { s.radio().setStatusOverride(kQuiet); });
    bool finished = false;
    QObject::connect(&player, &TonePlayer::finished, &context, [&] { finished = true; });
    if (!player.play(script)) {
        report.add({QStringLiteral("recording: clip start"), player.why(), QStringLiteral("a sound server"), false, {}});
        return;
    }
    while (!finished)
        waitMs(100);
    // Gives the last period its hang time and some margin to close; the flush then has up to 30 s
    // to bring the rows into the file read below.
    waitMs(kHangMs + 1500);
    w.journal()->flush(std::chrono::milliseconds(30000));

    std::vector<double> errors;
    qint64 bytes = 0;
    double clipMs = 0;
    JournalReader reader(w.journal()->path());
    const QList<QSqlRecord> rows = reader.records(QStringLiteral("periods"));
    // Rows, tones and busy instants are matched by index alone, and the loop ends with the
    // shortest of them.
    for (int i = 0; i < rows.size() && i < signalCount && size_t(i) < busySeen.size(); ++i) {
        const QString path = s.path(rows[i].value("clip_path").toString());
        const DecodedClip clip = decodeOpus(path);
        // A skipped clip adds no error value, which leaves the count short of signalCount and
        // fails the figure.
        if (!clip.error.isEmpty() || heard[size_t(i)] < 0)
            continue;
        const double onset = clip.onsetMs(script[i].toneHz, candidates);
        if (onset < 0)
            continue;
        // A tone heard at 10000 and found 1010 ms into the clip puts the first sample at 8990.
        // With the busy byte seen at 9995 the goal is 8995, so the error is -5 ms: the clip began
        // early.
        const double firstSample = double(heard[size_t(i)]) - onset;
        errors.push_back(firstSample - double(busySeen[size_t(i)] - kPrerollMs));
        bytes += QFileInfo(path).size();
        clipMs += clip.lengthMs();
    }
    std::vector<double> absolute;
    for (double e : errors)
        absolute.push_back(std::abs(e));
    // The 100th percentile is the maximum. No clips at all give 0 here, but the count check still
    // fails the figure.
    const double worst = absolute.empty() ? 0 : percentile(absolute, 100);
    Figure start{QStringLiteral("recording: clip start against busy byte − pre-roll"),
                 QStringLiteral("worst %1, median %2; %3 of %4 clips")
                     .arg(ms(worst, 1), ms(percentile(errors, 50), 1))
                     .arg(errors.size())
                     .arg(signalCount),
                 QStringLiteral("within ± 20 ms, every clip"), worst <= 20.0 && int(errors.size()) == signalCount, {}};
    start.data.insert(QStringLiteral("worstMs"), worst);
    start.data.insert(QStringLiteral("medianMs"), percentile(errors, 50));
    start.data.insert(QStringLiteral("clips"), double(errors.size()));
    report.add(start);
    // 180,000 bytes for 60,000 ms are a sixtieth of an hour's worth, so 10.8 MB per hour.
    const double mbPerHour = clipMs > 0 ? double(bytes) / (clipMs / 3'600'000.0) / 1e6 : 0;
    Figure storage{QStringLiteral("recording: storage per hour of sound"),
                   QString::number(mbPerHour, 'f', 1) + QStringLiteral(" MB (24 kbit/s is 10.8 MB before Ogg's framing)"),
                   QStringLiteral("for the record"), mbPerHour > 0, {}};
    storage.data.insert(QStringLiteral("mbPerHour"), mbPerHour);
    report.add(storage);
}

} // namespace

void recordingRun(Report &report, double seconds)
{
    std::printf("recording every period, %.0f s and 12 signals...\n", seconds);
    std::fflush(stdout);
    SoundServer sound;
    // Both runs play into this server and capture from it, so without it neither is tried.
    if (!sound.start()) {
        report.add({QStringLiteral("recording"), sound.why(), QStringLiteral("a sound server"), false, {}});
        return;
    }
    costRun(report, seconds);
    exactnessRun(report, 12);
}

} // namespace bench
