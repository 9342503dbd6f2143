// A reading of the wall clock (a date and a time typed for a range) turned
// into an instant in a zone, the same way for History's range and for
// kelvara-journal's --since and --until. Daylight saving makes some
// readings name no instant and some name two:
// - in a gap (the clock jumps forward), the first instant after the gap:
//   03:30 on 29 March 2026 in Helsinki is 04:00 EEST (01:00 UTC);
// - in an overlap (the clock turns back), its first occurrence: 03:30 on
//   25 October 2026 in Helsinki is 03:30 EEST (00:30 UTC).
#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace history {

// The instant, in UTC; invalid only for an invalid date or time.
QDateTime instantOf(QDate date, QTime time, const QTimeZone &zone);

} // namespace history
