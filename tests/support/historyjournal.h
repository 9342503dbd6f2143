// A small journal with known periods for History and kelvara-journal, built
// with the program's own schema. Times are UTC; in Europe/Helsinki the third
// period crosses midnight and the fourth the spring change of 29 March 2026.
#pragma once

#include <QList>
#include <QString>

#include "journal/journalrow.h"

struct HistoryRow {
    const char *startUtc;
    int durationMs;
    const char *frequencyText; // frequency_hz from it, NULL where it is none
    int level;
    const char *whyNot;        // nullptr: logged
    const char *station = "OH2TEST";
};

// Rows, in this order (seq 1..9):
//  1 2026-01-03T07:00:00.000Z 10.000 s 145.200.00 MHz level  5 logged
//  2 2026-01-03T08:30:00.000Z 25.500 s 145.200.00 MHz level 12 logged
//  3 2026-01-03T21:59:50.000Z 20.000 s 145.200.00 MHz level  7 logged (local midnight)
//  4 2026-03-29T00:59:55.000Z 10.000 s 439.125.50 MHz level 20 logged (local DST change)
//  5 2026-01-03T07:00:01.000Z  1.000 s 439.125.50 MHz level 30 too short
//  6 2026-01-03T10:00:00.000Z  3.000 s 1AB.CDE.F0 MHz level  3 logged (no frequency)
//  7 2026-01-03T11:00:00.000Z  4.000 s (empty text)   level  9 logged (no frequency)
//  8 2026-01-03T12:00:00.000Z  8.000 s 145.200.00 MHz level 25 skip list
//  9 2026-01-03T13:00:00.000Z  1.000 s 145.200.00 MHz level  1 logged, station OTHER
// Ids are "p1".."p9".
bool writeHistoryJournal(const QString &path);
// The same rows into the journal server at uri (its schema made first),
// station_seq 1..9.
bool writeHistoryServer(const QString &uri);
// Other rows, ids "r1".., into a new journal or a server's (as above).
bool writeHistoryJournal(const QString &path, const QList<HistoryRow> &rows);
bool writeHistoryServer(const QString &uri, const QList<HistoryRow> &rows);

// A row of port_events.
struct HistoryEventRow {
    const char *atUtc;
    const char *kind;
    const char *reason = "";
    const char *station = "OH2TEST";
};
// Into a journal made by writeHistoryJournal, or a server's; ids "e1"...
bool writePortEvents(const QString &path, const QList<HistoryEventRow> &events);
bool writeServerPortEvents(const QString &uri, const QList<HistoryEventRow> &events);

// Gives the period of that id in a journal made above its recording, as
// the journal holds it once the recorder has said what became of it.
bool writePeriodClip(const QString &path, const QString &periodId, const ClipRef &clip);

// Sets user_version of an existing journal.
bool setJournalVersion(const QString &path, int version);
