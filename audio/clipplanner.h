// Which stretch of audio each clip holds, decided from the periods alone:
// a clip begins the pre-roll before its first opening and ends the hang
// after its last period; the next period joins it when it opens before
// that end and turns out to be on the same frequency. A clip is not closed
// while a joining period could still be heard of (its start reaches us a
// little after the instant it names). Plain values and instants on the
// machine's monotonic time line; the recorder's worker drives it.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <limits>
#include <optional>

#include "machine/machinesink.h"

struct PlannedPeriod {
    qint64 startMs = 0;
    QDateTime startUtc;
    std::optional<qint64> endMs; // set when it ended
    QString id;                  // the journal's row, known at its end
    QString frequencyText;
    std::optional<qint64> frequencyHz;
    bool frequencyKnown = false; // its reply came, or it ended
    std::optional<WhyNot> whyNot; // set when it ended: logged, or why not
};

struct PlannedClip {
    static constexpr qint64 kOpen = std::numeric_limits<qint64>::max();
    int seq = 0;
    qint64 startMs = 0;        // the first opening less the pre-roll
    qint64 limitMs = kOpen;    // audio before this instant surely belongs to it
    std::optional<qint64> endMs; // decided: the clip ends here
    QList<PlannedPeriod> periods;
};

class ClipPlanner {
public:
    // How long to wait for a joining period's start to reach us.
    static constexpr qint64 kDefaultMarginMs = 300;
    // A period whose frequency is still unknown this long after it opened
    // is taken as another frequency (its audio must stay in the ring).
    static constexpr qint64 kDefaultUndecidedMs = 30000;

    ClipPlanner(qint64 prerollMs, qint64 hangMs, qint64 marginMs = kDefaultMarginMs,
                qint64 undecidedMs = kDefaultUndecidedMs);

    void started(const PeriodStart &start);
    void frequency(const QString &text, std::optional<qint64> hz);
    void ended(const PeriodRecord &record, const QString &id);
    // Time passed: a clip no period can join any more is given its end.
    void advance(qint64 nowMs);
    // The program ends: every clip ends at audioEndMs at the latest, and a
    // period still waiting to be joined or not gets its own clip.
    void finish(qint64 audioEndMs);

    // Clips decided so far and not yet taken, oldest first.
    const QList<PlannedClip> &clips() const { return m_clips; }
    // The clip of this seq is written and done with: forget it.
    void remove(int seq);
    // The earliest instant at which advance() may decide something.
    std::optional<qint64> nextDecisionMs() const;
    // Where the audio of a period still waiting to be joined or not begins.
    std::optional<qint64> candidateFromMs() const;

private:
    static bool sameFrequency(const PlannedPeriod &a, const PlannedPeriod &b);
    PlannedClip *lastClip();
    void newClip(const PlannedPeriod &first);
    void decideCandidate(bool join);
    void closeWaiting(qint64 atMs);

    const qint64 m_prerollMs, m_hangMs, m_marginMs, m_undecidedMs;
    QList<PlannedClip> m_clips;
    std::optional<PlannedPeriod> m_candidate; // opened within the last clip's hang, frequency unknown
    int m_nextSeq = 1;
};
