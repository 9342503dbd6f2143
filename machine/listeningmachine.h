// ListeningMachine: the machine that hears. It turns what the radio answers
// into busy periods: the poll and its pause, the frequency reply gathered
// whole and asked for again when lost, the passes over each read, kasittely,
// and each period's record and log line. It knows no widget, timer or port:
// what it does goes out through its MachineSink, inline and in order, and
// the settings and the clock are read at the moment they are used. It also
// notices a radio that stops answering and polls that stall.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

#include "machine/machinesink.h"
#include "machine/pollsinflight.h"
#include "machine/pollwatch.h"
#include "platform/clock.h"
#include "platform/regional.h"

class ListeningMachine {
public:
    static constexpr int kFrequencyReplySize = 5;
    // A read-frequency frame with no answer at all is sent again this often.
    static constexpr std::chrono::milliseconds kFrequencyRetry{1000};
    // The rest of a reply that stopped half-way is waited for this long.
    static constexpr std::chrono::milliseconds kReadTimeout{1000};
    // Five bytes are in hand, but a byte taken for a late status reply may
    // have been the reply's own: more bytes are waited for this long.
    static constexpr std::chrono::milliseconds kSettle{250};

    ListeningMachine(MachineSink &sink, const MachineSettings &settings, Clock &clock);

    // ---- Inputs ----
    // The bytes of one read of an FT-847 link (none: no passes).
    void bytesRead(const unsigned char *bytes, int n);
    // What a link that knows its readings answered: a poll, and a
    // read-frequency frame (the frequency in hertz).
    void statusRead(bool squelchOpen, int level);
    void frequencyRead(qint64 hz);
    // A tick of the poll timer: the read-status frame.
    void pollTick();
    void replyTimerFired();
    // The CAT commands' part: the frame, then polling on or off. CAT off
    // ends a running period there (recorded, not logged); while it is off,
    // what the radio sends is dropped.
    void catOn();
    void catOff();
    // CAT off with the port lost: no frame can go.
    void catOffWhileLost();
    // The port failed outright: a running period's end cannot be heard.
    void portLost();
    void portBack();
    // The program ends: a running period is recorded, not logged.
    void programEnds();

    void setRegional(const RegionalSettings &regional) { m_regional = regional; }
    const RegionalSettings &regional() const { return m_regional; }

    // ---- State ----
    bool polling() const { return m_polling; }
    bool catIsOn() const { return m_catOn; }
    bool awaitingReply() const { return m_awaiting; }
    // CAT is on and the radio has answered nothing for a while: since when.
    bool radioSilent() const { return m_watch.silent(); }
    QDateTime radioSilentSince() const { return utcAt(m_watch.silentSinceMs()); }

    // The monitor fields.
    QString freqText;
    QString skipText;           // rebuilt by the settings loader
    bool busy = false;
    bool inSignal = false;
    int signalByte = 0;
    int meterLevel = 0;
    QDateTime signalStart;      // in UTC; the texts show it as local time
    qint64 signalStartMs = 0;   // monotonic, for the durations

    void kasittely();

private:
    void setPolling(bool on);
    void armReply(std::chrono::milliseconds after);
    void stopReply();
    void endWait();
    // The passes of one read, or of a reply taken whole, over its first four
    // bytes (zero where fewer came).
    void runPasses(const QByteArray &bytes, bool frequencyReply);
    void pass(unsigned char status, bool frequencyReply);
    void showFrequencyText(const QString &text, std::optional<qint64> hz);
    void gather(const unsigned char *bytes, int n);
    void takeReply(QByteArray reply); // a copy: the wait it ends holds the bytes
    void startPeriod();
    // Records the running period without a quiet byte (its end was not heard).
    void cutPeriod(WhyNot why);
    // The same, and the period is over: the next busy byte starts a new one.
    void endPeriod(WhyNot why);
    PeriodRecord record(WhyNot why) const;
    // A question that wants an answer went out; one has come.
    void asked();
    // Nothing is asked any more: a silence then has no end to be heard.
    void stopWatching();
    void answered();
    QDateTime utcAt(qint64 paceMs) const; // a pace reading as an instant

    MachineSink &m_sink;
    const MachineSettings &m_settings;
    Clock &m_clock;
    RegionalSettings m_regional;

    bool m_polling = false;
    bool m_catOn = false;
    bool m_replyArmed = false;
    PollsInFlight m_polls;
    PollWatch m_watch;

    // The wait for a frequency reply.
    bool m_awaiting = false;
    int m_lateToSkip = 0;       // status bytes still on their way when the frame went out
    QByteArray m_late;          // bytes taken for them
    QByteArray m_reply;         // bytes of the reply so far

    // The running period.
    int m_periodLevel = 0;
    QString m_periodFrequency;
    std::optional<qint64> m_periodHz;
    bool m_periodRecorded = false; // cut by CAT off, and recorded then
};
