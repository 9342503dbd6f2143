// Where the headless station says what happened: standard error, one line
// each. Under systemd, whose journal reads the stream, each line starts with
// its priority ("<3>" an error), so the journal files it at that level and
// adds the time itself; anywhere else each line starts with the local time
// ("2026-12-18 06:31:02 ").
#pragma once

#include <QString>

#include <cstdio>

class ServiceReport {
public:
    enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

    // Writes to stream; prefixes the priority when withPriority, else the time.
    ServiceReport(std::FILE *stream, bool withPriority) : m_stream(stream), m_withPriority(withPriority) {}
    // Standard error, with priorities when it is systemd's journal.
    static ServiceReport forStandardError();

    // One line; line ends inside the text become blanks.
    void say(Priority priority, const QString &text) const;
    void error(const QString &text) const { say(Error, text); }

    // The standard error stream is the one systemd's JOURNAL_STREAM names.
    static bool standardErrorIsJournal();

private:
    std::FILE *m_stream;
    bool m_withPriority;
};
