#include "journal/livestate.h"

bool LiveState::settle(const StationLive &next, const QDateTime &nowUtc)
{
    StationLive compared = next;
    compared.changedUtc = m_live.changedUtc;
    if (compared == m_live)
        return false;
    m_live = next;
    m_live.changedUtc = nowUtc.toUTC();
    return true;
}

// The frequency shown is again the last one heard: a period cut before its
// reply came leaves the one before.
void LiveState::closeSquelch(StationLive &live) const
{
    live.squelchOpen = false;
    live.openSinceUtc = QDateTime();
    live.frequencyText = m_lastText;
    live.frequencyHz = m_lastHz;
}

bool LiveState::portOpened(const QString &device, const QDateTime &nowUtc)
{
    StationLive next = m_live;
    next.port = StationLive::Port::Open;
    next.device = device;
    return settle(next, nowUtc);
}

bool LiveState::portAwaited(const QString &device, const QDateTime &nowUtc)
{
    StationLive next = m_live;
    // A lost port stays lost while it is tried again.
    if (next.port != StationLive::Port::Lost)
        next.port = StationLive::Port::NotOpen;
    next.device = device;
    closeSquelch(next);
    return settle(next, nowUtc);
}

bool LiveState::portLost(const QDateTime &nowUtc)
{
    StationLive next = m_live;
    next.port = StationLive::Port::Lost;
    // A running period's end cannot be heard now.
    closeSquelch(next);
    return settle(next, nowUtc);
}

bool LiveState::portClosed(const QDateTime &nowUtc)
{
    StationLive next = m_live;
    next.port = StationLive::Port::NotOpen;
    closeSquelch(next);
    return settle(next, nowUtc);
}

bool LiveState::catSwitched(bool on, const QDateTime &nowUtc)
{
    StationLive next = m_live;
    next.catOn = on;
    // Nothing polls the squelch with CAT off.
    if (!on)
        closeSquelch(next);
    return settle(next, nowUtc);
}

bool LiveState::periodStarted(const QDateTime &startUtc, const QDateTime &nowUtc)
{
    StationLive next = m_live;
    next.squelchOpen = true;
    next.openSinceUtc = startUtc.toUTC();
    // The scanner has moved on: the last frequency is not this one's.
    next.frequencyText.clear();
    next.frequencyHz.reset();
    return settle(next, nowUtc);
}

bool LiveState::periodFrequency(const QString &text, std::optional<qint64> hz, const QDateTime &nowUtc)
{
    StationLive next = m_live;
    next.frequencyText = text;
    next.frequencyHz = hz;
    m_lastText = text;
    m_lastHz = hz;
    return settle(next, nowUtc);
}

bool LiveState::periodEnded(const QString &text, std::optional<qint64> hz, const QDateTime &nowUtc)
{
    StationLive next = m_live;
    if (!text.isEmpty()) {
        m_lastText = text;
        m_lastHz = hz;
    }
    closeSquelch(next);
    return settle(next, nowUtc);
}
