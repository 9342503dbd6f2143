// kelvara-bench: runs every benchmark and prints one table of figures with
// their targets; --json writes the table as JSON too.
//   --seconds S   length of the poll-interval and CPU runs (default 60)
//   --signals N   signals for the latency figure (default 1000)
//   --only NAME   one of: idle, service, signals, latency, hamlib, startup, ending, appends, bulk, journal, web,
//                 web-abuse, web-live, history, history-idle, history-server, recording, network, channels
//   --network-signals N, --outage S   the journal server run (default 2000 a station, 300 s)
#include <QApplication>
#include <QCommandLineParser>

#include "bench/channelbench.h"
#include "bench/endingbench.h"
#include "bench/historybench.h"
#include "bench/historyserverbench.h"
#include "bench/webabusebench.h"
#include "bench/webbench.h"
#include "bench/weblivebench.h"
#include "bench/journalbench.h"
#include "bench/linkbench.h"
#include "bench/logbench.h"
#include "bench/networkbench.h"
#include "bench/recordingbench.h"
#include "bench/report.h"

// Reads the options, runs the chosen benchmarks one after another in a fixed order, and turns the
// outcome into an exit code. The runs share one report, which collects their figures and is
// printed once after the last of them. The code is 0 when all figures passed, 1 when one did not,
// and 2 when the JSON file could not be written.
int main(int argc, char **argv)
{
    // Has to come before the QApplication, which picks its platform while it is constructed. With
    // the offscreen platform the windows need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser options;
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of the timed runs."),
                                     QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption signalCount(QStringLiteral("signals"), QStringLiteral("Signals for the latency."),
                                         QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption only(QStringLiteral("only"), QStringLiteral("Run one benchmark."), QStringLiteral("NAME"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Write the table here."), QStringLiteral("FILE"));
    const QCommandLineOption networkSignals(QStringLiteral("network-signals"),
                                            QStringLiteral("Signals a station for the journal server run."),
                                            QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption outage(QStringLiteral("outage"), QStringLiteral("The journal server's outage."),
                                    QStringLiteral("S"), QStringLiteral("300"));
    options.addOptions({seconds, signalCount, only, json, networkSignals, outage});
    options.addHelpOption();
    // Ends the program itself for --help or an unknown option, so no benchmark starts in those
    // cases.
    options.process(app);

    const QString chosen = options.value(only);
    // Without --only every name matches. Otherwise the whole name must be equal, so "web" doesn't
    // also start "web-abuse" or "web-live".
    auto wanted = [&chosen](const char *name) { return chosen.isEmpty() || chosen == QLatin1String(name); };
    bench::Report report;
    // The idle, service and signals runs use this length uncut, while the history and recording
    // runs cap it below.
    const double runSeconds = options.value(seconds).toDouble();
    if (wanted("idle"))
        bench::idleRun(report, runSeconds);
    if (wanted("service"))
        bench::serviceRun(report, runSeconds);
    if (wanted("signals"))
        bench::signalRun(report, runSeconds);
    if (wanted("latency"))
        bench::latencyRun(report, options.value(signalCount).toInt());
    if (wanted("hamlib"))
        bench::hamlibRun(report, options.value(signalCount).toInt());
    if (wanted("startup"))
        bench::startupRun(report, 9);
    if (wanted("ending"))
        bench::endingRun(report, 5);
    if (wanted("appends"))
        bench::appendRun(report, 100'000);
    // A million lines over 10,000 frequencies puts each frequency in the log 100 times.
    if (wanted("bulk"))
        bench::bulkRun(report, 1'000'000, 10'000);
    if (wanted("journal"))
        bench::journalBacklogRun(report, 10'000);
    // The cap only shortens: the default 60 s becomes 30 here and 10 for history-idle, while
    // --seconds 5 stays 5 in both.
    if (wanted("history"))
        bench::historyRun(report, std::min(runSeconds, 30.0));
    if (wanted("history-idle"))
        bench::historyIdleRun(report, std::min(runSeconds, 10.0));
    if (wanted("history-server"))
        bench::historyServerRun(report);
    if (wanted("recording"))
        bench::recordingRun(report, std::min(runSeconds, 30.0));
    if (wanted("web"))
        bench::webRun(report);
    if (wanted("web-abuse"))
        bench::webAbuseRun(report);
    if (wanted("channels"))
        bench::channelRun(report);
    if (wanted("web-live"))
        bench::webLiveRun(report, 50);
    if (wanted("network"))
        bench::networkRun(report, options.value(networkSignals).toInt(), options.value(outage).toDouble());
    report.print();
    // The table is already printed by now, so a failed write doesn't lose the figures. Its code 2
    // takes precedence over the 1 for a missed target.
    if (options.isSet(json) && !report.writeJson(options.value(json)))
        return 2;
    return report.allPassed() ? 0 : 1;
}
