// The benchmark table: one row a figure with its value, its target and
// whether it was met, printed and written as JSON.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace bench {

struct Figure {
    QString name;
    QString value;    // as printed
    QString target;   // as printed
    bool pass = true;
    QJsonObject data; // the numbers behind the row
};

class Report {
public:
    void add(const Figure &figure);
    void note(const QString &text) { m_notes.append(text); }
    void print() const;
    bool writeJson(const QString &path) const;
    bool allPassed() const;

private:
    QList<Figure> m_figures;
    QStringList m_notes;
};

QString ms(double value, int decimals = 2);

} // namespace bench
