/*
 * Measures how long the program takes to exit on SIGTERM while its outside partners keep it
 * waiting. Each launch builds a fresh directory with configuration, two silent listeners and a
 * journal locked by another connection, starts the program, waits for its connections and then
 * sends the signal. The launches run one after another, and their times are reduced to a worst
 * case and a median.
 */
#include "bench/endingbench.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "bench/measure.h"
#include "support/journalfiles.h"
#include "support/silentlistener.h"
#include "support/station.h"

namespace bench {

namespace {

// One launch: -1 when the program did not come to the state to measure, or
// did not end within a minute.
double oneEnding()
{
    QTemporaryDir dir;
    SilentListener rigctld, server;
    put(dir.filePath(QStringLiteral("kelvara.ini")), iniText({.port = QStringLiteral("/dev/null")}));
    put(dir.filePath(QStringLiteral("kelvara.conf")),
        QStringLiteral("[radio]\nlink=hamlib\nmodel=2\ndevice=127.0.0.1:%1\n"
                       "[journal]\nstation=BENCH\nserver=postgresql://kelvara@127.0.0.1:%2/kelvara\n")
            .arg(rigctld.port())
            .arg(server.port())
            .toUtf8());
    const QString file = dir.filePath(QStringLiteral("kelvara.db"));
    {
        Journal made(confFor(file), dir.path());
        recordPeriods(made, 0, 1);
    }
    JournalWriterConnection holder(file);
    // The transaction is never ended here, so the lock lasts as long as holder does, which is past
    // the program's exit.
    holder.exec(QStringLiteral("BEGIN EXCLUSIVE"));

    QProcess program;
    program.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KELVARA_PROGRAM), {});
    if (!program.waitForStarted())
        return -1;
    const QDeadlineTimer reached(60'000);
    while (!(rigctld.connected() && server.connected()) && !reached.hasExpired())
        QThread::msleep(10);
    // Each worker into its wait: the rig's first answer, the server's, the lock.
    QThread::msleep(500);
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    // A program killed by the signal itself counts as a crash exit in Qt, so only one that handles
    // SIGTERM and returns gives a time.
    if (!program.waitForFinished(60'000) || program.exitStatus() != QProcess::NormalExit)
        return -1;
    return double(ending.nsecsElapsed()) / 1e6;
}

} // namespace

void endingRun(Report &report, int launches)
{
    std::printf("SIGTERM to the end with Hamlib, the server and the journal all stuck, %d launches...\n", launches);
    std::fflush(stdout);
    std::vector<double> ends;
    bool all = true;
    for (int i = 0; i < launches; ++i) {
        const double ms = oneEnding();
        // A failed launch adds no time but still fails the whole figure, so the worst value cannot
        // look good merely because the bad launches were left out.
        all = all && ms >= 0;
        if (ms >= 0)
            ends.push_back(ms);
    }
    const double worst = ends.empty() ? -1 : *std::max_element(ends.begin(), ends.end());
    Figure figure{QStringLiteral("window: SIGTERM to exit, Hamlib, server and journal stuck, worst of %1").arg(launches),
                  ms(worst, 1) + QStringLiteral(", median ") + ms(percentile(ends, 50), 1),
                  QStringLiteral("≤ 2000 ms"), all && worst >= 0 && worst <= 2000, {}};
    figure.data.insert(QStringLiteral("worstMs"), worst);
    report.add(figure);
}

} // namespace bench
