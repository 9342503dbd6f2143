/*
 * Keeps the rows and notes of a bench run in memory and gives them out in three ways: a progress
 * line as each row is added, a Markdown table at the end, and a JSON file. The table, the file and
 * the overall verdict read the same two lists without changing them, so they cover just what was
 * added before the call.
 */
#include "bench/report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

#include <algorithm>
#include <cstdio>

namespace bench {

void Report::add(const Figure &figure)
{
    m_figures.append(figure);
    // One arg call puts all four strings in at once, so a value that itself holds text like "%2"
    // is not taken for a placeholder.
    const QString line = QStringLiteral("  %1 %2 (%3) %4\n")
                             .arg(figure.name.leftJustified(58), figure.value, figure.target,
                                  figure.pass ? QStringLiteral("pass") : QStringLiteral("FAIL"));
    std::fputs(line.toUtf8().constData(), stdout);
    // Flushed so that the row shows at once even when stdout is a pipe.
    std::fflush(stdout);
}

void Report::print() const
{
    // The widths start at the lengths of the headings "figure", "value" and "target".
    qsizetype wName = 6, wValue = 5, wTarget = 6;
    for (const Figure &f : m_figures) {
        wName = std::max(wName, f.name.size());
        wValue = std::max(wValue, f.value.size());
        wTarget = std::max(wTarget, f.target.size());
    }
    auto row = [&](const QString &a, const QString &b, const QString &c, const QString &d) {
        const QString line = QStringLiteral("| %1 | %2 | %3 | %4 |\n")
                                 .arg(a.leftJustified(wName), b.leftJustified(wValue), c.leftJustified(wTarget),
                                      d.leftJustified(4));
        std::fputs(line.toUtf8().constData(), stdout);
    };
    std::printf("\n");
    row(QStringLiteral("figure"), QStringLiteral("value"), QStringLiteral("target"), QStringLiteral("pass"));
    row(QString(wName, u'-'), QString(wValue, u'-'), QString(wTarget, u'-'), QStringLiteral("----"));
    for (const Figure &f : m_figures)
        row(f.name, f.value, f.target, f.pass ? QStringLiteral("yes") : QStringLiteral("NO"));
    for (const QString &n : m_notes)
        std::printf("%s\n", qPrintable(n));
    std::fflush(stdout);
}

bool Report::writeJson(const QString &path) const
{
    QJsonArray rows;
    for (const Figure &f : m_figures) {
        // A copy of the row's numbers; the four keys inserted next replace any of the same name in
        // it.
        QJsonObject o = f.data;
        o.insert(QStringLiteral("figure"), f.name);
        o.insert(QStringLiteral("value"), f.value);
        o.insert(QStringLiteral("target"), f.target);
        o.insert(QStringLiteral("pass"), f.pass);
        rows.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("figures"), rows);
    root.insert(QStringLiteral("notes"), QJsonArray::fromStringList(m_notes));
    root.insert(QStringLiteral("host"), QSysInfo::machineHostName());
    root.insert(QStringLiteral("allPassed"), allPassed());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(QJsonDocument(root).toJson()) > 0;
}

bool Report::allPassed() const
{
    // True for a report without rows; notes do not count.
    return std::all_of(m_figures.begin(), m_figures.end(), [](const Figure &f) { return f.pass; });
}

QString ms(double value, int decimals)
{
    return QString::number(value, 'f', decimals) + QStringLiteral(" ms");
}

} // namespace bench
