// A listening post for the link benchmarks: one simulated FT-847 and one
// client polling it in a process of its own — the program itself, kelvarad,
// the plain poll() floor or the minimal Qt floor.
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

#include "sim/ft847sim.h"

namespace bench {

enum class ClientKind { Program, Headless, FloorPoll, FloorQt };

class Post {
public:
    // journal false: the program's folder gets a kelvara.conf that turns
    // its journal off.
    Post(ClientKind kind, std::vector<sim::Signal> scenario, bool journal = true);
    ~Post();

    // A kelvara.conf for the program's folder; before start().
    void setConf(const QByteArray &text);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    void start();
    void stop();
    // SIGTERM, and the time until the process has ended (-1: it did not
    // within 10 s).
    double terminateMs();
    pid_t pid() const { return pid_t(m_process.processId()); }
    sim::Ft847 &radio() { return *m_radio; }
    QString label() const;
    // Periods in the kelvara.db of the client's folder; -1 when there is
    // no such file or it cannot be read. Ask once the client has stopped.
    int journalledPeriods() const;

private:
    ClientKind m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<sim::Ft847> m_radio;
    QProcess m_process;
};

// Signals on a fixed beat: count of them, each lengthMs long, one every
// periodMs from firstMs, on a cycle of a few frequencies.
std::vector<sim::Signal> beat(int count, int64_t firstMs, int64_t lengthMs, int64_t periodMs);

// Intervals in ms between the read-status frames the radio received in [from, to).
std::vector<double> pollIntervals(const sim::Ft847 &radio, std::chrono::steady_clock::time_point from,
                                  std::chrono::steady_clock::time_point to);

} // namespace bench
