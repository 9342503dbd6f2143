/*
 * Drives the program's real main window inside this process and times three things: adding log
 * lines one at a time, saving a long log, and condensing it to the frequencies heard. Each run
 * starts its own station with the radio link switched off, fills the log, times its steps with a
 * QElapsedTimer, and adds its figures to the caller's report. A figure passes only when the time
 * is within its limit and the result is complete, so a quick run that lost lines still fails.
 */
#include "bench/logbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

#include "app/logfile.h"
#include "machine/logline.h"
#include "app/program.h"
#include "bench/measure.h"
#include "platform/lineview.h"
#include "platform/textfile.h"
#include "support/station.h"

namespace bench {

namespace {

// The number is cut into groups of three, three and two digits: i = 1 gives 14400125 and so
// "144.001.25 MHz". Results stay distinct while the number has eight digits, which holds for i
// below 684,800.
QString frequencyOf(int i)
{
    // Distinct eight-digit frequencies from 144.000.00 upwards.
    const int digits = 14400000 + i * 125;
    const QString d = QString::number(digits).rightJustified(8, u'0');
    return d.left(3) + u'.' + d.mid(3, 3) + u'.' + d.mid(6, 2) + QStringLiteral(" MHz");
}

// The program shown in a folder of its own, its port on an idle radio and
// CAT control off, so that nothing but the benchmark adds lines.
class Bench : public Station {
public:
    Bench()
    {
        // The settings have to be on disk before the start that reads them. The events left over
        // from starting are then handled here, so they don't fall into the first timed step.
        writeIni({.catOn = false});
        start();
        QCoreApplication::processEvents();
    }
    TPaaformi &window() { return program().Paaformi; }
};

} // namespace

void appendRun(Report &report, int lines)
{
    std::printf("%d log lines appended one by one...\n", lines);
    std::fflush(stdout);
    Bench b;
    TPaaformi &w = b.window();
    const int64_t rssBefore = rssKb(::getpid());
    const int tenth = lines / 10;
    double firstMs = 0, lastMs = 0;
    QElapsedTimer timer;
    for (int i = 0; i < lines; ++i) {
        // A busy period of 2.5 s ends: the logging branch of the busy-period
        // handler, then the event loop repaints as it would after a receive.
        w.Machine.freqText = frequencyOf(i % 997);
        w.Machine.signalByte = 5 + i % 20;
        w.Machine.inSignal = true;
        w.Machine.busy = false;
        // Both start times are taken before the clock is stepped, which gives the period its
        // length without waiting for it. The timer starts after the step, so only the handler and
        // the repaint are measured.
        w.Machine.signalStart = w.clock().utcNow();
        w.Machine.signalStartMs = w.clock().monotonicMs();
        w.clock().step(2500);
        timer.start();
        w.Machine.kasittely();
        QCoreApplication::processEvents();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        if (i < tenth)
            firstMs += elapsed;
        else if (i >= lines - tenth)
            lastMs += elapsed;
    }
    const int64_t rssAfter = rssKb(::getpid());
    const bool counted = w.Memo1->count() == lines;
    // Both tenths hold the same number of lines, so the ratio of the sums is also the ratio per
    // line. A value near 1 means an append costs the same however long the log has grown.
    const double ratio = lastMs / firstMs;
    Figure f{QStringLiteral("%1 appends: last 10 % against first 10 %").arg(lines),
             QStringLiteral("%1× (%2 / %3 a line); memory %4 MB, %5 KB a line")
                 .arg(ratio, 0, 'f', 2)
                 .arg(ms(lastMs / tenth, 3), ms(firstMs / tenth, 3))
                 .arg(double(rssAfter - rssBefore) / 1024, 0, 'f', 0)
                 .arg(double(rssAfter - rssBefore) / lines, 0, 'f', 2),
             QStringLiteral("≤ 1.5×"), ratio <= 1.5 && counted, {}};
    if (!counted)
        f.value += QStringLiteral("; %1 lines held").arg(w.Memo1->count());
    f.data.insert(QStringLiteral("ratio"), ratio);
    f.data.insert(QStringLiteral("firstMsPerLine"), firstMs / tenth);
    f.data.insert(QStringLiteral("lastMsPerLine"), lastMs / tenth);
    f.data.insert(QStringLiteral("rssGrowthKb"), double(rssAfter - rssBefore));
    report.add(f);
}

void bulkRun(Report &report, int lines, int distinct)
{
    std::printf("save and heard freqs over %d lines, %d distinct...\n", lines, distinct);
    std::fflush(stdout);
    Bench b;
    TPaaformi &w = b.window();
    const RegionalSettings regional = RegionalSettings::fromLocale(QLocale());
    QStringList log;
    log.reserve(lines);
    const QDate day(2026, 12, 16);
    for (int i = 0; i < lines; ++i) {
        LogLineParts parts;
        // Starts lie 86 ms apart, so a million lines end at about 86,003,000 ms and fit in one day
        // of 86,400,000. The remainder wraps longer logs past midnight, and the 64-bit product
        // keeps them from overflowing.
        parts.date = dateText(day, regional);
        parts.start = timeText(qint64(i) * 86 % 86'400'000, regional);
        parts.end = timeText((qint64(i) * 86 + 3000) % 86'400'000, regional);
        // The frequencies repeat in turn, so lines must be at least distinct for each one to
        // occur. The heard count is checked against this number at the end.
        parts.freqText = frequencyOf(i % distinct);
        parts.signalByte = i % 32;
        parts.duration = timeText(3000, regional);
        parts.seconds = 3;
        log.append(logLine(parts));
    }
    // The file the save must give: every line and its CR LF, nothing else.
    qint64 expectedBytes = 0;
    for (const QString &line : log)
        expectedBytes += line.toLocal8Bit().size() + 2;
    QElapsedTimer timer;
    timer.start();
    w.Memo1->appendLines(log);
    QCoreApplication::processEvents(); // the view takes the load in before anything else is timed
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    log.clear();

    // What Save data does once the name is confirmed, without the dialog.
    const QString file = b.path(QStringLiteral("weekend.txt"));
    timer.start();
    // The time covers both building the content from the log view and writing it. Success is
    // judged by the size on disk: a missing file gives size 0 and fails the comparison with the
    // expected bytes.
    replaceFile(file, logFileContent(*w.Memo1));
    const double saveMs = double(timer.nsecsElapsed()) / 1e6;
    const qint64 size = QFileInfo(file).size();

    // The heard window closes as soon as it is up.
    QTimer::singleShot(0, &b.program().Heard, [&b] { b.program().Heard.reject(); });
    timer.start();
    w.Heardfreqs1Click();
    const double heardMs = double(timer.nsecsElapsed()) / 1e6;
    const int heardLines = b.program().Heard.kuullut->count();

    Figure save{QStringLiteral("Save of %1 lines (file write, no dialog)").arg(lines),
                ms(saveMs, 0)
                    + QStringLiteral(" (%1 of %2 bytes; bulk load %3)").arg(size).arg(expectedBytes).arg(ms(loadMs, 0)),
                QStringLiteral("< 2 s, every byte"), saveMs < 2000 && size == expectedBytes, {}};
    save.data.insert(QStringLiteral("ms"), saveMs);
    save.data.insert(QStringLiteral("bytes"), double(size));
    save.data.insert(QStringLiteral("expectedBytes"), double(expectedBytes));
    save.data.insert(QStringLiteral("loadMs"), loadMs);
    report.add(save);
    Figure heard{QStringLiteral("Heard freqs over %1 lines, %2 distinct").arg(lines).arg(distinct),
                 ms(heardMs, 0) + QStringLiteral(" (%1 heard)").arg(heardLines),
                 QStringLiteral("< 1 s"),
                 heardMs < 1000 && heardLines == distinct, {}};
    heard.data.insert(QStringLiteral("ms"), heardMs);
    heard.data.insert(QStringLiteral("heard"), heardLines);
    report.add(heard);
}

} // namespace bench
