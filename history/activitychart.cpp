#include "history/activitychart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QValueAxis>

namespace {

QChartView *chartView(QWidget *parent)
{
    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(240, 160);
    return view;
}

// A step line: flat over each hour at its count.
QLineSeries *steps(const QList<history::HourCount> &hours, const QString &name, qint64 &total)
{
    auto *series = new QLineSeries;
    series->setName(name);
    QList<QPointF> points;
    points.reserve(hours.size() * 2);
    for (qsizetype i = 0; i < hours.size(); ++i) {
        points.append({double(i), double(hours[i].hits)});
        points.append({double(i + 1), double(hours[i].hits)});
        total += hours[i].hits;
    }
    series->replace(points);
    return series;
}

void clear(QChart *chart)
{
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

double roundedTop(qint64 most)
{
    // Whole numbers on the axis, with a little room above the highest.
    return double(std::max<qint64>(4, most + std::max<qint64>(1, most / 10)));
}

} // namespace

int labelStepHours(qint64 hours, int labels)
{
    for (int step : {1, 2, 3, 6, 12, 24, 48, 72, 168, 336, 720, 1440, 2880, 8760})
        if (hours / step <= labels)
            return step;
    return int(std::max<qint64>(8760, hours / std::max(1, labels)));
}

ActivityChart::ActivityChart(QWidget *parent)
    : QWidget(parent), m_hourlyView(chartView(this)), m_profileView(chartView(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_hourlyView, 3);
    layout->addWidget(m_profileView, 2);
    show({}, {}, {}, {}, QTimeZone::systemTimeZone());
}

void ActivityChart::show(const QList<history::HourCount> &all, const QList<history::HourCount> &selected,
                         const QString &selectedLabel, const QList<qint64> &profile, const QTimeZone &zone)
{
    const bool utc = zone == QTimeZone::utc();
    QChart *hourly = m_hourlyView->chart();
    clear(hourly);
    hourly->setTitle(utc ? QStringLiteral("Hits per hour (UTC)") : QStringLiteral("Hits per hour"));
    m_hours = all.size();
    m_hits = m_selectedHits = 0;
    qint64 most = 0;
    for (const auto &h : all)
        most = std::max(most, h.hits);
    auto *x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    auto *y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%d"));
    y->setRange(0, roundedTop(most));
    y->applyNiceNumbers();
    hourly->addAxis(x, Qt::AlignBottom);
    hourly->addAxis(y, Qt::AlignLeft);
    if (!all.isEmpty()) {
        QLineSeries *series = steps(all, QStringLiteral("All frequencies"), m_hits);
        hourly->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
        if (!selected.isEmpty()) {
            QLineSeries *mine = steps(selected, selectedLabel, m_selectedHits);
            hourly->addSeries(mine);
            mine->attachAxis(x);
            mine->attachAxis(y);
        }
        // Labels on whole steps of the zone's own hours.
        const int step = labelStepHours(all.size(), 8);
        const bool days = step >= 24;
        x->setRange(0, double(all.size()));
        QHash<QString, int> used; // an axis takes each label once
        for (qsizetype i = 0; i <= all.size(); ++i) {
            const QDateTime at = all.first().hourUtc.addSecs(i * 3600).toTimeZone(zone);
            const int hourOfDay = at.time().hour();
            const bool onStep = days ? hourOfDay == 0 && at.date().toJulianDay() % (step / 24) == 0
                                     : at.time().minute() == 0 && hourOfDay % step == 0;
            if (!onStep)
                continue;
            const QString label =
                at.toString(days || hourOfDay == 0 ? QStringLiteral("MM-dd") : QStringLiteral("HH:mm"));
            x->append(label + QString(used[label]++, QChar(0x200B)), double(i));
        }
    }
    hourly->legend()->setVisible(!selected.isEmpty());

    QChart *profileChart = m_profileView->chart();
    clear(profileChart);
    profileChart->setTitle(profile.isEmpty() ? QStringLiteral("Hour of day: select a frequency")
                                             : selectedLabel + (utc ? QStringLiteral(" by hour (UTC)")
                                                                    : QStringLiteral(" by hour of day")));
    auto *bars = new QBarSet(QStringLiteral("Hits"));
    qint64 top = 0;
    for (int h = 0; h < 24; ++h) {
        const qint64 n = h < profile.size() ? profile[h] : 0;
        bars->append(double(n));
        top = std::max(top, n);
    }
    auto *barSeries = new QBarSeries;
    barSeries->append(bars);
    barSeries->setBarWidth(0.9);
    profileChart->addSeries(barSeries);
    // Every third hour named: 24 names do not fit under the bars.
    auto *hx = new QCategoryAxis;
    hx->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    hx->setRange(-0.5, 23.5);
    for (int h = 0; h < 24; h += 3)
        hx->append(QString::number(h), h);
    auto *hy = new QValueAxis;
    hy->setLabelFormat(QStringLiteral("%d"));
    hy->setRange(0, roundedTop(top));
    hy->applyNiceNumbers();
    profileChart->addAxis(hx, Qt::AlignBottom);
    profileChart->addAxis(hy, Qt::AlignLeft);
    barSeries->attachAxis(hx);
    barSeries->attachAxis(hy);
    profileChart->legend()->setVisible(false);
}
