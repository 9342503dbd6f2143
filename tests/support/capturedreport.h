// What a headless station's report wrote, through a real stream. lines()
// gives each line without the time it starts with by hand (rawLines() with it).
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "service/servicereport.h"

class CapturedReport {
public:
    explicit CapturedReport(bool withPriority = false) : m_file(std::tmpfile()), report(m_file, withPriority) {}
    ~CapturedReport() { std::fclose(m_file); }
    QStringList lines() const
    {
        static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        QStringList out = rawLines();
        for (QString &line : out)
            line.remove(time);
        return out;
    }
    QStringList rawLines() const
    {
        std::fflush(m_file);
        QByteArray all;
        std::rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            all.append(buffer, qsizetype(n));
        std::fseek(m_file, 0, SEEK_END);
        QStringList out = QString::fromLocal8Bit(all).split(QLatin1Char('\n'));
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

private:
    std::FILE *m_file;

public:
    ServiceReport report;
};
