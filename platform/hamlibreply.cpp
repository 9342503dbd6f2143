/*
 * Turns a signal strength in dB into a meter step by table interpolation, and into a squelch
 * decision by one comparison.
 */
#include "platform/hamlibreply.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace hamlibreply {

int meterLevelFromStrength(int strengthDb)
{
    struct Point {
        int db;
        int level;
    };
    static constexpr Point kScale[] = {{-54, 0}, {-48, 3}, {0, 19}, {60, 31}};
    if (strengthDb <= kScale[0].db)
        return 0;
    for (size_t i = 1; i < std::size(kScale); ++i) {
        const Point a = kScale[i - 1], b = kScale[i];
        // For -20 dB the segment is -48 to 0: 3 + round(28 * 16 / 48) = 12.
        if (strengthDb <= b.db)
            return a.level
                   + int(std::lround(double(strengthDb - a.db) * (b.level - a.level) / double(b.db - a.db)));
    }
    return 31;
}

bool squelchOpenAt(int strengthDb, int thresholdDb)
{
    return strengthDb >= thresholdDb;
}

} // namespace hamlibreply
