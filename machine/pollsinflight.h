// The read-status polls the radio has not answered yet. A radio (or a slow
// adapter) that answers later than the next poll leaves a status byte on its
// way when the read-frequency frame goes out; that byte comes before the
// frequency reply and is no part of it. Replies come in order, one byte a
// poll, so each byte read answers the oldest poll still open; a poll open for
// longer than kForgetAfter, or beyond the kMost newest, will not be answered.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <deque>

class PollsInFlight {
public:
    static constexpr std::chrono::milliseconds kForgetAfter{1000};
    static constexpr int kMost = 4;

    void sent(qint64 atMs)
    {
        m_sentAt.push_back(atMs);
        if (int(m_sentAt.size()) > kMost)
            m_sentAt.pop_front();
    }
    void answered(int bytes)
    {
        for (; bytes > 0 && !m_sentAt.empty(); --bytes)
            m_sentAt.pop_front();
    }
    int open(qint64 nowMs)
    {
        while (!m_sentAt.empty() && nowMs - m_sentAt.front() > kForgetAfter.count())
            m_sentAt.pop_front();
        return int(m_sentAt.size());
    }
    void clear() { m_sentAt.clear(); }

private:
    std::deque<qint64> m_sentAt;
};
