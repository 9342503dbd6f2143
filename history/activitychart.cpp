#include "history/activitychart.h"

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
QList<QPointF> steps(const QList<history::HourCount> &hours, qint64 &total)
{
    QList<QPointF> points;
    points.reserve(hours.size() * 2);
    for (qsizetype i = 0; i < hours.size(); ++i) {
        points.append({double(i), double(hours[i].hits)});
        points.append({double(i + 1), double(hours[i].hits)});
        total += hours[i].hits;
    }
    return points;
}

// Four whole steps of 1, 2 or 5 times a power of ten, above the highest.
void setHitsRange(QValueAxis *axis, qint64 most)
{
    qint64 step = 1;
    for (qint64 power = 1;; power *= 10) {
        const qint64 steps[] = {power, 2 * power, 5 * power};
        const auto fits = std::find_if(std::begin(steps), std::end(steps), [most](qint64 s) { return 4 * s > most; });
        if (fits != std::end(steps)) {
            step = *fits;
            break;
        }
    }
    axis->setTickCount(5);
    axis->setRange(0, double(4 * step));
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

    QChart *hourly = m_hourlyView->chart();
    m_all = new QLineSeries;
    m_all->setName(QStringLiteral("All frequencies"));
    m_selected = new QLineSeries;
    m_hourAxis = new QCategoryAxis;
    m_hourAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_hitsAxis = new QValueAxis;
    m_hitsAxis->setLabelFormat(QStringLiteral("%d"));
    hourly->addSeries(m_all);
    hourly->addSeries(m_selected);
    hourly->addAxis(m_hourAxis, Qt::AlignBottom);
    hourly->addAxis(m_hitsAxis, Qt::AlignLeft);
    for (QLineSeries *series : {m_all, m_selected}) {
        series->attachAxis(m_hourAxis);
        series->attachAxis(m_hitsAxis);
    }

    QChart *profile = m_profileView->chart();
    m_bars = new QBarSet(QStringLiteral("Hits"));
    for (int h = 0; h < 24; ++h)
        m_bars->append(0);
    auto *bars = new QBarSeries;
    bars->append(m_bars);
    bars->setBarWidth(0.9);
    profile->addSeries(bars);
    // Every third hour named: 24 names do not fit under the bars.
    auto *hoursOfDay = new QCategoryAxis;
    hoursOfDay->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    hoursOfDay->setRange(-0.5, 23.5);
    for (int h = 0; h < 24; h += 3)
        hoursOfDay->append(QString::number(h), h);
    m_profileHits = new QValueAxis;
    m_profileHits->setLabelFormat(QStringLiteral("%d"));
    profile->addAxis(hoursOfDay, Qt::AlignBottom);
    profile->addAxis(m_profileHits, Qt::AlignLeft);
    bars->attachAxis(hoursOfDay);
    bars->attachAxis(m_profileHits);
    profile->legend()->setVisible(false);
    show({}, {}, {}, {}, QTimeZone::systemTimeZone());
}

void ActivityChart::show(const QList<history::HourCount> &all, const QList<history::HourCount> &selected,
                         const QString &selectedLabel, const QList<qint64> &profile, const QTimeZone &zone)
{
    const bool utc = zone == QTimeZone::utc();
    QChart *hourly = m_hourlyView->chart();
    hourly->setTitle(utc ? QStringLiteral("Hits per hour (UTC)") : QStringLiteral("Hits per hour"));
    m_hours = all.size();
    m_hits = m_selectedHits = 0;
    qint64 most = 0;
    for (const auto &h : all)
        most = std::max(most, h.hits);
    m_all->replace(steps(all, m_hits));
    m_selected->replace(all.isEmpty() ? QList<QPointF>{} : steps(selected, m_selectedHits));
    m_selected->setName(selectedLabel);
    m_selected->setVisible(!selected.isEmpty());
    setHitsRange(m_hitsAxis, most);
    hourly->legend()->setVisible(!selected.isEmpty());

    // Labels on whole steps of the zone's own hours, made again only when
    // the hours or the zone change.
    const QString labelsFor = all.isEmpty() ? QString()
                                            : all.first().hourUtc.toString(Qt::ISODate) + u'/'
                                                  + QString::number(all.size()) + u'/' + QString::fromUtf8(zone.id());
    if (labelsFor != m_labelsFor) {
        m_labelsFor = labelsFor;
        for (const QString &label : m_hourAxis->categoriesLabels())
            m_hourAxis->remove(label);
        m_hourAxis->setRange(0, std::max<double>(1, double(all.size())));
        const int step = labelStepHours(all.size(), 8);
        const bool days = step >= 24;
        QHash<QString, int> used; // an axis takes each label once
        for (qsizetype i = 0; i <= all.size() && !all.isEmpty(); ++i) {
            const QDateTime at = all.first().hourUtc.addSecs(i * 3600).toTimeZone(zone);
            const int hourOfDay = at.time().hour();
            const bool onStep = days ? hourOfDay == 0 && at.date().toJulianDay() % (step / 24) == 0
                                     : at.time().minute() == 0 && hourOfDay % step == 0;
            if (!onStep)
                continue;
            const QString label =
                at.toString(days || hourOfDay == 0 ? QStringLiteral("MM-dd") : QStringLiteral("HH:mm"));
            m_hourAxis->append(label + QString(used[label]++, QChar(0x200B)), double(i));
        }
    }

    m_profileView->chart()->setTitle(profile.isEmpty() ? QStringLiteral("Hour of day: select a frequency")
                                                       : selectedLabel + (utc ? QStringLiteral(" by hour (UTC)")
                                                                              : QStringLiteral(" by hour of day")));
    qint64 top = 0;
    for (int h = 0; h < 24; ++h) {
        const qint64 n = h < profile.size() ? profile[h] : 0;
        m_bars->replace(h, double(n));
        top = std::max(top, n);
    }
    setHitsRange(m_profileHits, top);
}
