// What the journal keeps: one row per ended busy period, logged or not, and
// one per loss and return of the port. Plain values, copied to the writer.
#pragma once

#include <QDateTime>
#include <QString>

// Why a period was not logged (Logged = it was).
enum class WhyNot { Logged, TooShort, SkipList, PortLost };

struct PeriodRow {
    QString id;                 // unique; the journal makes one (a UUID without braces) when empty
    QDateTime startUtc, endUtc; // UTC, milliseconds
    qint64 durationMs = 0;      // from the monotonic clock
    QString frequencyText;      // "145.200.00 MHz" as the log shows it, may be empty
    int statusByte = 0;         // the status byte that started the period
    int level = 0;              // strongest meter level 0..31 seen in the period
    WhyNot whyNot = WhyNot::Logged;
    QString logLine;            // the log line exactly as appended; empty when not logged
};

enum class PortEventKind { Lost, Back };

struct PortEventRow {
    QDateTime atUtc;
    PortEventKind kind = PortEventKind::Lost;
    QString device;
    QString reason;
    QString id; // unique; the journal makes one when empty
};
