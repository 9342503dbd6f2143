// Condensing the log into distinct heard frequencies.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The frequency of a log line: the ten digits and points of the frequency
// text standing before "   signal: ", such as 145.200.00, with every
// megahertz digit of a frequency from 1 GHz up (1296.500.00); empty when the
// line carries no frequency.
QString heardExtract(QStringView line);

// The heard list's lines and a fast test for "occurs in one of them".
class HeardList {
public:
    explicit HeardList(const QStringList &lines);
    // Adds the extract when it is not empty and no heard line contains it;
    // true when it was added.
    bool add(const QString &extract);
    const QStringList &added() const { return m_added; }

private:
    bool contains(const QString &extract) const;
    void index(const QString &line);

    QStringList m_lines;
    QSet<QString> m_windows; // every 10-character piece of every line
    QStringList m_added;
};
