#include "machine/listeningmachine.h"

#include <algorithm>

#include "machine/catframes.h"
#include "machine/frequency.h"
#include "machine/freqtext.h"
#include "machine/logline.h"

ListeningMachine::ListeningMachine(MachineSink &sink, const MachineSettings &settings, Clock &clock)
    : m_sink(sink), m_settings(settings), m_clock(clock)
{
}

// ---- Polling and the wait for the frequency ----

void ListeningMachine::setPolling(bool on)
{
    // Whatever switches polling ends the wait for a frequency reply.
    endWait();
    if (on == m_polling)
        return; // enabling a running timer keeps its interval going
    m_polling = on;
    if (on)
        m_watch.pollingOn(m_clock.paceMs());
    else
        m_watch.pollingOff();
    m_sink.setPolling(on);
}

void ListeningMachine::armReply(std::chrono::milliseconds after)
{
    m_replyArmed = true;
    m_sink.armReplyTimer(after);
}

void ListeningMachine::stopReply()
{
    if (!m_replyArmed)
        return;
    m_replyArmed = false;
    m_sink.stopReplyTimer();
}

void ListeningMachine::endWait()
{
    m_awaiting = false;
    m_lateToSkip = 0;
    m_late.clear();
    m_reply.clear();
    stopReply();
}

void ListeningMachine::pollTick()
{
    if (const auto gap = m_watch.tick(m_clock.paceMs()))
        m_sink.pollGap(utcAt(gap->startMs), gap->lengthMs);
    m_polls.sent(m_clock.monotonicMs());
    m_sink.sendFrame(catframes::readStatus);
    asked();
}

void ListeningMachine::asked()
{
    // With CAT off the radio is not expected to answer.
    if (!m_catOn)
        return;
    const qint64 now = m_clock.paceMs();
    m_watch.asked(now);
    if (!m_watch.fallsSilent(now))
        return;
    // Nothing measured the signal: the meter shows none.
    meterLevel = 0;
    m_sink.showMeter(meterLevel);
    m_sink.radioSilent(utcAt(m_watch.silentSinceMs()));
}

void ListeningMachine::answered()
{
    if (m_watch.answered())
        m_sink.radioAnswering();
}

QDateTime ListeningMachine::utcAt(qint64 paceMs) const
{
    return m_clock.utcNow().addMSecs(paceMs - m_clock.paceMs());
}

void ListeningMachine::catOn()
{
    m_catOn = true;
    // Whatever was asked before CAT went off has had its answer dropped.
    m_polls.clear();
    m_sink.sendFrame(catframes::catOn);
    setPolling(true);
}

void ListeningMachine::stopWatching()
{
    const bool silent = m_watch.silent();
    m_watch.stopAsking();
    if (silent)
        m_sink.radioUnwatched();
}

void ListeningMachine::catOff()
{
    m_catOn = false;
    stopWatching();
    endPeriod(WhyNot::CatOff);
    m_sink.sendFrame(catframes::catOff);
    setPolling(false);
}

void ListeningMachine::catOffWhileLost()
{
    m_catOn = false;
    stopWatching();
    endPeriod(WhyNot::CatOff);
    setPolling(false);
}

// ---- Receiving ----

void ListeningMachine::bytesRead(const unsigned char *bytes, int n)
{
    // With CAT off nothing was asked: a stray byte is read and dropped, and
    // starts neither a period nor the polls.
    if (n <= 0 || !m_catOn)
        return;
    answered();
    if (m_awaiting) {
        gather(bytes, n);
        return;
    }
    m_polls.answered(n);
    runPasses(QByteArray(reinterpret_cast<const char *>(bytes), n), false);
}

void ListeningMachine::gather(const unsigned char *bytes, int n)
{
    // An adapter may hand the five bytes over in several reads: taken
    // piecemeal they made a wrong frequency, and a narrow-mode byte read as
    // a status byte ended the period. Status bytes still on their way when
    // the frame went out come first and are no part of the reply.
    for (int i = 0; i < n; ++i) {
        if (m_lateToSkip > 0) {
            --m_lateToSkip;
            m_late.append(char(bytes[i]));
        } else {
            m_reply.append(char(bytes[i]));
        }
    }
    if (m_reply.size() >= kFrequencyReplySize)
        takeReply(m_reply.right(kFrequencyReplySize));
    else if (m_late.size() + m_reply.size() >= kFrequencyReplySize)
        armReply(kSettle); // a poll thought open may have had its answer lost
    else if (!m_reply.isEmpty())
        armReply(kReadTimeout); // the rest, or what came
}

void ListeningMachine::replyTimerFired()
{
    if (!m_replyArmed)
        return;
    m_replyArmed = false;
    if (!m_awaiting)
        return;
    const QByteArray all = m_late + m_reply;
    if (all.size() >= kFrequencyReplySize) {
        takeReply(all.right(kFrequencyReplySize));
        return;
    }
    if (!m_reply.isEmpty()) {
        takeReply(m_reply);
        return;
    }
    // Nothing of the reply came back: the frame or the reply was lost. Only
    // a radio asked with CAT on is asked again.
    m_late.clear();
    if (!m_catOn)
        return;
    armReply(kFrequencyRetry);
    m_sink.sendFrame(catframes::readFrequency);
    asked();
}

void ListeningMachine::takeReply(QByteArray reply)
{
    endWait();
    // Every poll sent before the frame has had its answer, or never will.
    m_polls.clear();
    runPasses(reply, true);
}

void ListeningMachine::runPasses(const QByteArray &bytes, bool frequencyReply)
{
    unsigned char first[4] = {0, 0, 0, 0};
    std::copy_n(bytes.constData(), std::min<qsizetype>(4, bytes.size()), reinterpret_cast<char *>(first));
    const unsigned char status = first[0];
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (!m_polling) {
            const QString text = frequencyText(first);
            showFrequencyText(text, frequencyHz(text));
        }
        pass(status, frequencyReply);
        // The read-frequency frame has just gone out: the rest of this read
        // answered polls sent before it (a stalled moment lets two status
        // bytes come together), and would make a frequency of status bytes.
        if (m_awaiting && !frequencyReply)
            break;
    }
}

void ListeningMachine::pass(unsigned char status, bool frequencyReply)
{
    if (!inSignal && m_polling)
        signalByte = status;
    meterLevel = meterLevelOf(status);
    m_sink.showMeter(meterLevel);
    busy = isBusyStatus(status);
    kasittely();
    if (inSignal && !frequencyReply)
        m_periodLevel = std::max(m_periodLevel, meterLevel);
}

void ListeningMachine::showFrequencyText(const QString &text, std::optional<qint64> hz)
{
    freqText = text;
    m_sink.showFrequency(freqText);
    m_sink.showSkip(isSkipped(freqText, skipText));
    if (inSignal) {
        m_periodFrequency = text;
        m_periodHz = hz;
        m_sink.periodFrequency(text, hz);
    }
}

void ListeningMachine::statusRead(bool squelchOpen, int level)
{
    if (!m_catOn)
        return;
    answered();
    // A poll answered after the read-frequency frame went out is stale.
    if (m_awaiting)
        return;
    pass(statusByteOf(squelchOpen, level), false);
}

void ListeningMachine::frequencyRead(qint64 hz)
{
    if (!m_catOn)
        return;
    answered();
    if (!m_awaiting)
        return; // no frame waits for it
    endWait();
    const qint64 tens = (std::max<qint64>(hz, 0) + 5) / 10;
    showFrequencyText(frequencyTextFromHz(tens * 10), tens * 10);
    // The reply's one pass: polling resumes and the period goes on.
    kasittely();
}

// ---- Busy periods ----

void ListeningMachine::kasittely()
{
    if (!m_polling)
        setPolling(true);
    if (busy) {
        const bool starts = !inSignal;
        if (starts)
            startPeriod();
        inSignal = true;
        m_sink.showBusy(true);
        if (starts)
            m_sink.periodStarted({signalStart, signalStartMs, signalByte});
        return;
    }
    const qint64 seconds = elapsedSeconds(m_clock.monotonicMs() - signalStartMs);
    const int skipSeconds = qint16(m_settings.skipSeconds());
    const bool skipped = isSkipped(freqText, skipText);
    if (shouldLog(skipSeconds, seconds, inSignal, skipped)) {
        const QDateTime now = m_clock.localNow();
        LogLineParts parts;
        parts.date = dateText(now.date(), m_regional);
        parts.start = timeText(signalStart.toLocalTime().time().msecsSinceStartOfDay(), m_regional);
        parts.end = timeText(now.time().msecsSinceStartOfDay(), m_regional);
        parts.freqText = freqText;
        parts.signalByte = signalByte;
        const qint64 durationMs = m_clock.monotonicMs() - signalStartMs;
        parts.duration = timeText(durationMs, m_regional);
        parts.seconds = seconds;
        PeriodRecord r = record(WhyNot::Logged);
        r.endUtc = now.toUTC();
        r.durationMs = durationMs;
        r.logLine = logLine(parts);
        m_sink.periodEnded(r);
    } else if (inSignal && !m_periodRecorded) {
        m_sink.periodEnded(record(skipped ? WhyNot::SkipList : WhyNot::TooShort));
    }
    m_sink.showSkip(false);
    inSignal = false;
    m_sink.showBusy(false);
}

void ListeningMachine::startPeriod()
{
    if (m_settings.beep())
        m_sink.tone();
    signalStart = m_clock.utcNow();
    signalStartMs = m_clock.monotonicMs();
    m_periodLevel = 0;
    m_periodFrequency.clear();
    m_periodHz.reset();
    m_periodRecorded = false;
    setPolling(false);
    m_awaiting = true;
    m_lateToSkip = m_polls.open(signalStartMs);
    if (m_catOn)
        armReply(kFrequencyRetry);
    try {
        m_sink.sendFrame(catframes::readFrequency);
    } catch (...) {
        // The port failed outright: no reply is waited for and none is
        // asked again; the period has not begun.
        endWait();
        throw;
    }
    asked();
}

PeriodRecord ListeningMachine::record(WhyNot why) const
{
    PeriodRecord r;
    r.startUtc = signalStart;
    r.endUtc = m_clock.utcNow();
    r.startMonotonicMs = signalStartMs;
    r.durationMs = m_clock.monotonicMs() - signalStartMs;
    r.frequencyText = m_periodFrequency;
    r.frequencyHz = m_periodHz;
    r.statusByte = signalByte;
    r.level = m_periodLevel;
    r.whyNot = why;
    return r;
}

void ListeningMachine::cutPeriod(WhyNot why)
{
    if (!inSignal || m_periodRecorded)
        return;
    m_periodRecorded = true;
    m_sink.periodEnded(record(why));
}

void ListeningMachine::endPeriod(WhyNot why)
{
    if (!inSignal)
        return;
    cutPeriod(why);
    m_sink.showSkip(false);
    inSignal = false;
    busy = false;
    m_sink.showBusy(false);
}

void ListeningMachine::portLost()
{
    // Lost, not silent: nothing can be asked of it now.
    m_watch.stopAsking();
    m_polls.clear();
    setPolling(false);
    endPeriod(WhyNot::PortLost);
}

void ListeningMachine::portBack()
{
    m_polls.clear();
}

void ListeningMachine::programEnds()
{
    cutPeriod(WhyNot::Exit);
}
