// PollWatch: whether the radio still answers, and whether the polls keep
// their pace. A radio that answers none of the questions put to it for
// kSilentAfter is silent from the first one it left unanswered; any answer
// ends that. Poll ticks further apart than kGapOver (a blocked event loop, a
// suspended machine) are a gap from the last tick before it. Times are the
// clock's pace readings: milliseconds that really passed, a suspend included.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

class PollWatch {
public:
    static constexpr std::chrono::milliseconds kSilentAfter{3000};
    static constexpr std::chrono::milliseconds kGapOver{2000};

    struct Gap {
        qint64 startMs = 0;
        qint64 lengthMs = 0;
    };

    // Polling started or resumed: the next tick is measured from here.
    void pollingOn(qint64 nowMs) { m_lastTickMs = nowMs; }
    void pollingOff() { m_lastTickMs.reset(); }

    // A poll tick. The gap it ends, if any: answers that came meanwhile
    // could not be read, so the wait for one starts again.
    std::optional<Gap> tick(qint64 nowMs)
    {
        std::optional<Gap> gap;
        if (m_lastTickMs && nowMs - *m_lastTickMs > kGapOver.count()) {
            gap = Gap{*m_lastTickMs, nowMs - *m_lastTickMs};
            m_firstUnansweredMs.reset();
        }
        m_lastTickMs = nowMs;
        return gap;
    }

    // A question went to the radio.
    void asked(qint64 nowMs)
    {
        if (!m_firstUnansweredMs)
            m_firstUnansweredMs = nowMs;
    }
    // True once, when the radio has now been silent for kSilentAfter.
    bool fallsSilent(qint64 nowMs)
    {
        if (m_silent || !m_firstUnansweredMs || nowMs - *m_firstUnansweredMs < kSilentAfter.count())
            return false;
        m_silent = true;
        m_silentSinceMs = *m_firstUnansweredMs;
        return true;
    }
    // Any answer. True when it ends a silence.
    bool answered()
    {
        m_firstUnansweredMs.reset();
        const bool ended = m_silent;
        m_silent = false;
        return ended;
    }
    // Nothing is asked any more (CAT off, the port lost): a silence is no
    // longer known, and none is watched for.
    void stopAsking()
    {
        m_firstUnansweredMs.reset();
        m_silent = false;
    }

    bool silent() const { return m_silent; }
    qint64 silentSinceMs() const { return m_silentSinceMs; }

private:
    std::optional<qint64> m_lastTickMs;
    std::optional<qint64> m_firstUnansweredMs;
    bool m_silent = false;
    qint64 m_silentSinceMs = 0;
};
