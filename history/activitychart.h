// History's two charts: hits per hour across the range (all frequencies,
// and the selected one over them), and the selected frequency's starts by
// hour of the day.
#pragma once

#include <QTimeZone>
#include <QWidget>

#include "journal/historyquery.h"

class QBarSet;
class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

class ActivityChart : public QWidget {
    Q_OBJECT
public:
    explicit ActivityChart(QWidget *parent = nullptr);

    // selected: the selected frequency's hits on the same hours (empty: none
    // selected); profile: its 24 hour-of-day counts (empty: none).
    void show(const QList<history::HourCount> &all, const QList<history::HourCount> &selected,
              const QString &selectedLabel, const QList<qint64> &profile, const QTimeZone &zone);

    QChartView *hourlyView() const { return m_hourlyView; }
    QChartView *profileView() const { return m_profileView; }
    // What is drawn, for tests: points of the hourly series and the bars.
    qint64 shownHours() const { return m_hours; }
    qint64 shownHits() const { return m_hits; }
    qint64 shownSelectedHits() const { return m_selectedHits; }

private:
    // Made once; a reload changes their points and labels only, which
    // keeps the window's thread (and the poll on it) free.
    QChartView *m_hourlyView;
    QChartView *m_profileView;
    QLineSeries *m_all, *m_selected;
    QCategoryAxis *m_hourAxis;
    QValueAxis *m_hitsAxis;
    QBarSet *m_bars;
    QValueAxis *m_profileHits;
    QString m_labelsFor; // the hours and zone the time labels were made for
    qint64 m_hours = 0, m_hits = 0, m_selectedHits = 0;
};

// Where an axis across hours puts its labels: the step in hours between
// them, for about `labels` labels over `hours`.
int labelStepHours(qint64 hours, int labels);
