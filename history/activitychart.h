// History's two charts: hits per bin across the range (all frequencies,
// the selected one's part of each bar, and the stretches the station was
// blind shaded over them), and the selected frequency's starts by hour of
// the day. Each bar says its count when the pointer rests on it.
#pragma once

#include <QTimeZone>
#include <QWidget>

#include "journal/historyquery.h"

class QAreaSeries;
class QBarSet;
class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QStackedBarSeries;
class QValueAxis;

class ActivityChart : public QWidget {
    Q_OBJECT
public:
    explicit ActivityChart(QWidget *parent = nullptr);

    // selected: the selected frequency's hits in the same bins (empty: none
    // selected); profile: its 24 hour-of-day counts (empty: none); blind:
    // the spans when no station shown could hear.
    void show(const QList<history::BinCount> &all, history::BinUnit unit, const QList<history::BinCount> &selected,
              const QString &selectedLabel, const QList<qint64> &profile, const QTimeZone &zone,
              const QList<history::BlindSpan> &blind = {});

    QChartView *binView() const { return m_binView; }
    QChartView *profileView() const { return m_profileView; }
    // What is drawn, for tests: the bars, their hits, the axis labels, the
    // shaded spans (from and to on the bars' axis, bar i centred on i).
    qint64 shownBins() const { return m_bins.size(); }
    history::BinUnit shownUnit() const { return m_unit; }
    qint64 shownHits() const { return m_hits; }
    qint64 shownSelectedHits() const { return m_selectedHits; }
    QStringList timeLabels() const;
    QList<std::pair<double, double>> shownBlind() const { return m_blindX; }
    // What the bar under the pointer says, as its tooltip shows it (empty
    // when the pointer left it).
    QString hoverText() const { return m_hoverText; }
    // The texts of bar i of each chart, and of a shaded span at x.
    QString binText(int index) const;
    QString blindText(double x) const;
    QString profileText(int hour) const;

private:
    void hovered(const QString &text, bool on);

    // Made once; a reload changes their values and labels only, which
    // keeps the window's thread (and the poll on it) free.
    QChartView *m_binView;
    QChartView *m_profileView;
    QStackedBarSeries *m_series;
    QBarSet *m_others, *m_selected;
    QLineSeries *m_blindEdge;
    QAreaSeries *m_blind;
    QCategoryAxis *m_timeAxis;
    QValueAxis *m_hitsAxis;
    QBarSet *m_bars;
    QValueAxis *m_profileHits;
    QCategoryAxis *m_hoursOfDay;
    QString m_labelsFor; // the bins and zone the time labels were made for
    QList<history::BinCount> m_bins;
    QList<history::BinCount> m_selectedBins;
    QList<qint64> m_profile;
    QString m_selectedLabel;
    history::BinUnit m_unit = history::BinUnit::Hour;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QList<std::pair<double, double>> m_blindX;
    QList<std::pair<QDateTime, QDateTime>> m_blindTimes; // of each shaded span
    QString m_hoverText;
    qint64 m_hits = 0, m_selectedHits = 0;
};

// Every how many bins a label goes under the bars, for at most `labels` of
// them over `bins` bins of a unit; minutes and hours on whole steps of the
// clock (5 min, 15 min, 3 h...), days and weeks on whole numbers of them.
int labelStep(history::BinUnit unit, qint64 bins, int labels);
