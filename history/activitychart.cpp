/*
 * Draws hits per time bin as stacked bars with the blind spans shaded over them, and beside that a
 * bar for each hour of the day. Data comes in through show, which keeps it in members and redraws
 * both charts; the hover handlers later turn a bar index or an x position back into text from
 * those same members, so a tip matches the last show. Bars, shading and time labels share one x
 * scale on which bar i covers i - 0.5 to i + 0.5. The constructor builds series and axes once and
 * ends with an empty show, and later calls change them in place.
 */
#include "history/activitychart.h"

#include <QAreaSeries>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>

namespace {

QChartView *chartView(QWidget *parent)
{
    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignTop);
    // Room on the right for the half of the last label past the last bar.
    chart->setMargins(QMargins(4, 4, 24, 4));
    // The view takes ownership of the chart, so deleting the view is enough.
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    // Room for the bars, their labels and both axes' titles.
    view->setMinimumSize(240, 200);
    return view;
}

// Four whole steps of 1, 2 or 5 times a power of ten, above the highest.
void setHitsRange(QValueAxis *axis, qint64 most)
{
    // With 37 hits at most, 4, 8 and 20 are too low and 4 * 10 fits, so the axis runs to 40. The
    // test is strict: 40 hits give a step of 20 and an axis to 80, so the highest bar stays below
    // the top. No hits at all give 0 to 4, never an empty range.
    qint64 step = 1;
    for (qint64 power = 1;; power *= 10) {
        const qint64 steps[] = {power, 2 * power, 5 * power};
        const auto fits = std::find_if(std::begin(steps), std::end(steps), [most](qint64 s) { return 4 * s > most; });
        if (fits != std::end(steps)) {
            step = *fits;
            break;
        }
    }
    // Five ticks make four intervals, so each tick falls on a multiple of step and the "%d" labels
    // lose no fraction.
    axis->setTickCount(5);
    axis->setRange(0, double(4 * step));
}

// A bin's place on the clock of the zone, counted from 1970: minutes, hours,
// days or weeks (from a Monday). Labels go where it is a whole step.
qint64 ordinalOf(const QDateTime &startUtc, history::BinUnit unit, const QTimeZone &zone)
{
    // The offset in force at that instant is added before dividing, so whole steps follow the wall
    // clock on either side of a daylight saving change.
    const qint64 local = startUtc.toMSecsSinceEpoch() + qint64(zone.offsetFromUtc(startUtc)) * 1000;
    const qint64 day = startUtc.toTimeZone(zone).date().toJulianDay();
    switch (unit) {
    case history::BinUnit::Minute: return local / 60'000;
    case history::BinUnit::Hour: return local / 3'600'000;
    case history::BinUnit::Day: return day; // Julian day 0 is a Monday: a step of 7 names Mondays
    // Since day 0 is a Monday, Monday to Sunday share one quotient and the number goes up by one
    // each Monday.
    case history::BinUnit::Week: return day / 7;
    }
    return 0;
}

QString hitsText(qint64 n)
{
    return n == 1 ? QStringLiteral("1 hit") : QStringLiteral("%1 hits").arg(n);
}

// Any zone other than UTC is called local time, whether or not it is the system's own.
QString zoneWords(const QTimeZone &zone)
{
    return zone == QTimeZone::utc() ? QStringLiteral("UTC") : QStringLiteral("local time");
}

// Replaces the values inside the set, so the set keeps its place in its series. Appending alone
// would add the new bars after the old ones.
void setValues(QBarSet *set, const QList<qreal> &values)
{
    if (set->count() > 0)
        set->remove(0, set->count());
    set->append(values);
}

} // namespace

// Returns the smallest listed step that needs no more than labels names, rounding up: 100 hour
// bins for 8 labels would need 9 names at 12 hours but 5 at 24, so 24 is taken. A labels value
// below 1 counts as 1. With no bins the step is 1, so the result can always be used as a divisor.
int labelStep(history::BinUnit unit, qint64 bins, int labels)
{
    static const QList<int> minutes{1, 2, 5, 10, 15, 30, 60, 120, 180};
    static const QList<int> hours{1, 2, 3, 6, 12, 24, 48, 72, 96};
    // From 7 up the steps are whole weeks, which keeps the named days on Mondays.
    static const QList<int> days{1, 2, 7, 14, 28, 56, 84, 112, 168};
    static const QList<int> weeks{1, 2, 4, 13, 26, 52, 104, 260, 520};
    const QList<int> &steps = unit == history::BinUnit::Minute ? minutes
                              : unit == history::BinUnit::Hour ? hours
                              : unit == history::BinUnit::Day  ? days
                                                               : weeks;
    const qint64 most = std::max(1, labels);
    for (int step : steps)
        if ((bins + step - 1) / step <= most)
            return step;
    // Past the longest listed step the bins are simply shared out, rounded up: 2000 minute bins
    // for 8 labels need 12 names even at 180, so the step becomes 250.
    return int((bins + most - 1) / most);
}

ActivityChart::ActivityChart(QWidget *parent)
    : QWidget(parent), m_binView(chartView(this)), m_profileView(chartView(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_binView, 3);
    layout->addWidget(m_profileView, 2);

    QChart *bins = m_binView->chart();
    m_series = new QStackedBarSeries;
    m_series->setBarWidth(0.8);
    m_others = new QBarSet(QStringLiteral("All frequencies"), this);
    // Not in the series yet: show appends it when there is a selection and takes it out again when
    // there is none. The widget is its parent meanwhile.
    m_selected = new QBarSet(QString(), this);
    m_series->append(m_others);
    // Upper edge of the shaded area. It is handed only to the area series, not added to the chart,
    // so it is not drawn as a line of its own.
    m_blindEdge = new QLineSeries(this);
    m_blind = new QAreaSeries(m_blindEdge);
    m_blind->setName(QStringLiteral("Blind"));
    m_blind->setPen(Qt::NoPen);
    m_blind->setBrush(QColor(90, 90, 90, 70));
    m_timeAxis = new QCategoryAxis;
    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_hitsAxis = new QValueAxis;
    m_hitsAxis->setLabelFormat(QStringLiteral("%d"));
    bins->legend()->setAlignment(Qt::AlignRight);
    bins->addSeries(m_series);
    bins->addSeries(m_blind);
    bins->addAxis(m_timeAxis, Qt::AlignBottom);
    bins->addAxis(m_hitsAxis, Qt::AlignLeft);
    // Series and axes must already be in the chart before they are attached. Both series use the
    // same two axes, which is what lines the shading up with the bars.
    for (QAbstractSeries *series : std::initializer_list<QAbstractSeries *>{m_series, m_blind}) {
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_hitsAxis);
    }
    connect(m_series, &QStackedBarSeries::hovered, this,
            [this](bool on, int index, QBarSet *) { hovered(binText(index), on); });
    connect(m_blind, &QAreaSeries::hovered, this,
            [this](const QPointF &at, bool on) { hovered(blindText(at.x()), on); });

    QChart *profile = m_profileView->chart();
    // Filled with 24 zeros here because show replaces values by index and so needs every hour to
    // exist.
    m_bars = new QBarSet(QStringLiteral("Hits"));
    for (int h = 0; h < 24; ++h)
        m_bars->append(0);
    auto *bars = new QBarSeries;
    bars->append(m_bars);
    bars->setBarWidth(0.9);
    profile->addSeries(bars);
    // Every third hour named: 24 names do not fit under the bars.
    m_hoursOfDay = new QCategoryAxis;
    m_hoursOfDay->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_hoursOfDay->setRange(-0.5, 23.5);
    for (int h = 0; h < 24; h += 3)
        m_hoursOfDay->append(QString::number(h), h);
    m_profileHits = new QValueAxis;
    m_profileHits->setLabelFormat(QStringLiteral("%d"));
    m_profileHits->setTitleText(QStringLiteral("Hits"));
    profile->addAxis(m_hoursOfDay, Qt::AlignBottom);
    profile->addAxis(m_profileHits, Qt::AlignLeft);
    bars->attachAxis(m_hoursOfDay);
    bars->attachAxis(m_profileHits);
    profile->legend()->setVisible(false);
    connect(bars, &QBarSeries::hovered, this, [this](bool on, int index, QBarSet *) { hovered(profileText(index), on); });
    // Gives the unit, zone, titles and hits ranges a defined state before any data arrives.
    show({}, history::BinUnit::Hour, {}, {}, {}, QTimeZone::systemTimeZone());
}

// An empty text, as for an index outside the bins, hides the tip even when on is true, since
// QToolTip shows nothing for it.
void ActivityChart::hovered(const QString &text, bool on)
{
    m_hoverText = on ? text : QString();
    if (on)
        QToolTip::showText(QCursor::pos(), text, this);
    else
        QToolTip::hideText();
}

// Removes the zero-width spaces show adds to tell repeated labels apart, so the result is the text
// as seen and may hold duplicates.
QStringList ActivityChart::timeLabels() const
{
    QStringList out;
    for (const QString &label : m_timeAxis->categoriesLabels())
        out.append(QString(label).remove(QChar(0x200B)));
    return out;
}

// Names the whole bar whichever part is under the cursor: 12 hits of which 5 are the selected
// frequency's read "12 hits", then the selected label with "5 hits". An index outside the bins
// gives an empty text.
QString ActivityChart::binText(int index) const
{
    if (index < 0 || index >= m_bins.size())
        return {};
    const history::BinCount &b = m_bins[index];
    const QDateTime start = b.startUtc.toTimeZone(m_zone), end = b.endUtc.toTimeZone(m_zone);
    QString when;
    switch (m_unit) {
    case history::BinUnit::Minute: when = start.toString(QStringLiteral("yyyy-MM-dd HH:mm")); break;
    case history::BinUnit::Hour:
        when = start.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" - ")
               + end.toString(QStringLiteral("HH:mm"));
        break;
    case history::BinUnit::Day: when = start.toString(QStringLiteral("ddd yyyy-MM-dd")); break;
    case history::BinUnit::Week:
        when = QStringLiteral("Week from ") + start.toString(QStringLiteral("ddd yyyy-MM-dd"));
        break;
    }
    QString text = when + QStringLiteral(": ") + hitsText(b.hits);
    // show leaves m_selectedBins either empty or as long as m_bins, so this check also tells
    // whether there is a selection.
    if (index < m_selectedBins.size())
        text += QStringLiteral(", %1: %2").arg(m_selectedLabel, hitsText(m_selectedBins[index].hits));
    return text;
}

// m_blindX and m_blindTimes run in parallel: the first holds the drawn ends, perhaps widened, the
// second the real times. The hit test uses the drawn ends and the text the real ones, so a widened
// stall still reports its true length.
QString ActivityChart::blindText(double x) const
{
    for (qsizetype i = 0; i < m_blindX.size(); ++i) {
        if (x < m_blindX[i].first || x > m_blindX[i].second)
            continue;
        const auto &[from, to] = m_blindTimes[i];
        return QStringLiteral("Blind %1 - %2 (%3)")
            .arg(history::timeText(from, m_zone), history::timeText(to, m_zone),
                 history::durationText(from.msecsTo(to)));
    }
    return {};
}

// The end hour wraps, so 23 reads "23:00 - 00:00". Hours past the end of a short profile count as
// 0, while an empty profile gives no text.
QString ActivityChart::profileText(int hour) const
{
    if (hour < 0 || hour >= 24 || m_profile.isEmpty())
        return {};
    return QStringLiteral("%1:00 - %2:00: %3")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg((hour + 1) % 24, 2, 10, QLatin1Char('0'))
        .arg(hitsText(hour < m_profile.size() ? m_profile[hour] : 0));
}

void ActivityChart::show(const QList<history::BinCount> &all, history::BinUnit unit,
                         const QList<history::BinCount> &selected, const QString &selectedLabel,
                         const QList<qint64> &profile, const QTimeZone &zone, const QList<history::BlindSpan> &blind)
{
    // Indexed by the unit's number, as titles is below, so both arrays must keep the order of
    // BinUnit.
    static const char *const unitNames[] = {"minute", "hour", "day", "week"};
    const char *unitName = unitNames[int(unit)];
    m_bins = all;
    m_unit = unit;
    m_zone = zone;
    // The selection is matched to the bins by index alone, so a list of another length is dropped
    // and the chart shows no selection.
    m_selectedBins = selected.size() == all.size() ? selected : QList<history::BinCount>{};
    m_selectedLabel = selectedLabel;
    m_profile = profile;

    QChart *chart = m_binView->chart();
    // The title on the axis, not above the chart: the bars keep the height.
    m_hitsAxis->setTitleText(QStringLiteral("Hits per %1").arg(QLatin1String(unitName)));
    static const char *const titles[] = {"Minute", "Hour", "Day", "Week from Monday"};
    m_timeAxis->setTitleText(QStringLiteral("%1 (%2)").arg(QLatin1String(titles[int(unit)]), zoneWords(zone)));

    // The selected frequency's part of each bar on top of the others'.
    const bool withSelection = !m_selectedBins.isEmpty();
    m_hits = m_selectedHits = 0;
    qint64 most = 0;
    QList<qreal> others, mine;
    others.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        // The counts in all include the selected frequency, so its part is subtracted before
        // stacking: 12 hits with 5 selected become 7 below and 5 on top, and the bar still ends at
        // 12.
        const qint64 part = withSelection ? m_selectedBins[i].hits : 0;
        others.append(qreal(all[i].hits - part));
        mine.append(qreal(part));
        m_hits += all[i].hits;
        m_selectedHits += part;
        most = std::max(most, all[i].hits);
    }
    setValues(m_others, others);
    m_others->setLabel(withSelection ? QStringLiteral("Other frequencies") : QStringLiteral("All frequencies"));
    m_selected->setLabel(selectedLabel);
    if (withSelection) {
        setValues(m_selected, mine);
        if (!m_series->barSets().contains(m_selected))
            m_series->append(m_selected);
    } else if (m_series->barSets().contains(m_selected)) {
        // take leaves the set alive for the next selection; remove would delete it and leave
        // m_selected dangling.
        m_series->take(m_selected);
    }
    setHitsRange(m_hitsAxis, most);

    // Bar i stands on [i - 0.5, i + 0.5]; a span's ends fall within their
    // bars by their share of the bar's time. A short stall still shows.
    const auto xOf = [&all](const QDateTime &t) {
        // Finds the first bin ending after t, which needs the bins in time order. For an hour bin
        // 3 starting at 10:00, 10:15 gives 2.5 + 0.25 = 2.75. A time before its bin goes to that
        // bar's left edge, one past the last bin to the right end of the plot.
        const auto bin = std::upper_bound(all.begin(), all.end(), t,
                                          [](const QDateTime &at, const history::BinCount &b) { return at < b.endUtc; });
        if (bin == all.end())
            return double(all.size()) - 0.5;
        const qsizetype i = bin - all.begin();
        if (t <= bin->startUtc)
            return double(i) - 0.5;
        return double(i) - 0.5 + double(bin->startUtc.msecsTo(t)) / double(bin->startUtc.msecsTo(bin->endUtc));
    };
    constexpr double kNarrowest = 0.15;
    m_blindX.clear();
    m_blindTimes.clear();
    QList<QPointF> edge;
    // Read after setHitsRange, so the shading reaches the full height of the new range.
    const double top = m_hitsAxis->max();
    if (!all.isEmpty()) {
        for (const history::BlindSpan &s : blind) {
            if (s.toUtc <= all.first().startUtc || s.fromUtc >= all.last().endUtc)
                continue;
            double a = xOf(s.fromUtc), b = xOf(s.toUtc);
            // A span narrower than 0.15 of a bar, 9 minutes on hour bins, is widened around its
            // middle and kept within the first and last bar's edges.
            if (b - a < kNarrowest) {
                const double mid = (a + b) / 2;
                a = std::max(-0.5, mid - kNarrowest / 2);
                b = std::min(double(all.size()) - 0.5, a + kNarrowest);
            }
            // Widened spans can overlap. In hour bin 0 from 10:00, stalls at 10:10-10:12 and
            // 10:15-10:16 become -0.39 to -0.24 and -0.32 to -0.17, and are joined as -0.39 to
            // -0.17. Only the right end ever moves, so the spans must come in order of their
            // start.
            if (!m_blindX.isEmpty() && a <= m_blindX.last().second) {
                m_blindX.last().second = std::max(m_blindX.last().second, b);
                m_blindTimes.last().second = std::max(m_blindTimes.last().second, s.toUtc);
                // Drops the last span's two right-hand points so that they can be set again
                // further right.
                edge.resize(edge.size() - 2);
                edge.append({m_blindX.last().second, top});
                edge.append({m_blindX.last().second, 0});
                continue;
            }
            m_blindX.append({a, b});
            m_blindTimes.append({s.fromUtc, s.toUtc});
            // Four points a span: up from 0, across the top and down to 0. Between spans the edge
            // runs along 0, so nothing is shaded there.
            edge.append({a, 0});
            edge.append({a, top});
            edge.append({b, top});
            edge.append({b, 0});
        }
    }
    m_blindEdge->replace(edge);
    m_blind->setVisible(!m_blindX.isEmpty());
    for (QLegendMarker *marker : chart->legend()->markers(m_blind))
        marker->setVisible(!m_blindX.isEmpty());
    // Plain bars with no selection and no shading have nothing to tell apart, so the legend gives
    // its room to them.
    chart->legend()->setVisible(withSelection || !m_blindX.isEmpty());

    // Labels on whole steps of the zone's clock, made again only when the
    // bins or the zone change.
    const QString labelsFor = all.isEmpty() ? QString()
                                            : all.first().startUtc.toString(Qt::ISODate) + u'/'
                                                  + QString::number(all.size()) + u'/' + QString::number(int(unit))
                                                  + u'/' + QString::fromUtf8(zone.id());
    // The key holds the first start, the bin count, the unit and the zone, so a refresh that only
    // changes hit counts leaves the axis labels alone.
    if (labelsFor != m_labelsFor) {
        m_labelsFor = labelsFor;
        for (const QString &label : m_timeAxis->categoriesLabels())
            m_timeAxis->remove(label);
        // At least one bar wide, so the range stays valid with no bins.
        m_timeAxis->setRange(-0.5, std::max<double>(0.5, double(all.size()) - 0.5));
        const int step = labelStep(unit, all.size(), 8);
        QHash<QString, int> used; // an axis takes each label once
        for (qsizetype i = 0; i < all.size(); ++i) {
            // The last bin is named when no bin fell on a whole step, so the axis is not left
            // without a label.
            if (ordinalOf(all[i].startUtc, unit, zone) % step != 0 && !(i == all.size() - 1 && used.isEmpty()))
                continue;
            const QDateTime at = all[i].startUtc.toTimeZone(zone);
            QString format;
            switch (unit) {
            case history::BinUnit::Minute: format = QStringLiteral("HH:mm"); break;
            case history::BinUnit::Hour:
                // Midnight carries the date: 48 hour bins get a step of 6 and read as a date,
                // 06:00, 12:00, 18:00, then the next date.
                format = at.time() == QTime(0, 0) ? QStringLiteral("MM-dd") : QStringLiteral("HH:mm");
                break;
            case history::BinUnit::Day: format = QStringLiteral("MM-dd"); break;
            case history::BinUnit::Week: format = QStringLiteral("yyyy-MM-dd"); break;
            }
            const QString label = at.toString(format);
            // The first use of a label stays plain and each repeat gets one more zero-width space:
            // on 48 hour bins the second 06:00 has one. Without it the axis would refuse the
            // repeat. The label stands at the bar's left edge, where the bin begins.
            m_timeAxis->append(label + QString(used[label]++, QChar(0x200B)), double(i) - 0.5);
        }
    }

    const bool utc = zone == QTimeZone::utc();
    m_profileView->chart()->setTitle(profile.isEmpty() ? QStringLiteral("Hour of day: select a frequency")
                                                       : selectedLabel + (utc ? QStringLiteral(" by hour (UTC)")
                                                                              : QStringLiteral(" by hour of day")));
    m_hoursOfDay->setTitleText(QStringLiteral("Hour of day (%1)").arg(zoneWords(zone)));
    qint64 topHits = 0;
    for (int h = 0; h < 24; ++h) {
        // A profile shorter than 24 hours is filled up with zeros, which also clears the bars of
        // an earlier selection.
        const qint64 n = h < profile.size() ? profile[h] : 0;
        m_bars->replace(h, double(n));
        topHits = std::max(topHits, n);
    }
    setHitsRange(m_profileHits, topHits);
}
