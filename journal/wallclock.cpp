#include "journal/wallclock.h"

#include <algorithm>

namespace history {

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;

} // namespace

QDateTime instantOf(QDate date, QTime time, const QTimeZone &zone)
{
    if (!date.isValid() || !time.isValid())
        return {};
    // The reading as if it were UTC; an offset in force at instant t maps
    // it to t = reading - offset. Qt 6.4 makes readings in a gap invalid,
    // so the offsets are tried here by hand.
    const qint64 reading = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const auto offsetAt = [&zone](qint64 ms) {
        return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC))) * 1000;
    };
    // A day either side lies beyond any change near the reading.
    const qint64 before = offsetAt(reading - kDayMs), after = offsetAt(reading + kDayMs);
    // The larger offset gives the earlier instant: an overlap's first
    // occurrence.
    for (const qint64 offset : {std::max(before, after), std::min(before, after)})
        if (offsetAt(reading - offset) == offset)
            return QDateTime::fromMSecsSinceEpoch(reading - offset, Qt::UTC);
    // In a gap: the change itself lies between these two, the first with
    // the old offset, the second with the new; halve to the millisecond.
    qint64 low = reading - after, high = reading - before;
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        (offsetAt(middle) == after ? high : low) = middle;
    }
    return QDateTime::fromMSecsSinceEpoch(high, Qt::UTC);
}

} // namespace history
