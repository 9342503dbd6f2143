#include "platform/hamlibreply.h"

#include <algorithm>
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
        if (strengthDb <= b.db)
            return a.level
                   + int(std::lround(double(strengthDb - a.db) * (b.level - a.level) / double(b.db - a.db)));
    }
    return 31;
}

uint8_t statusByte(bool busy, int level)
{
    return busy ? uint8_t(std::clamp(level, 0, 31)) : uint8_t(0x80);
}

std::optional<std::array<uint8_t, 5>> frequencyReply(double hz)
{
    const double tens = std::round(hz / 10.0);
    if (!(tens >= 0.0) || tens * 10.0 >= kHighestHz)
        return std::nullopt;
    auto value = static_cast<uint32_t>(tens);
    std::array<uint8_t, 5> reply{0, 0, 0, 0, 0x08};
    for (int i = 3; i >= 0; --i) {
        const uint32_t low = value % 10;
        value /= 10;
        const uint32_t high = value % 10;
        value /= 10;
        reply[size_t(i)] = uint8_t(high << 4 | low);
    }
    return reply;
}

QString reportText(double hz)
{
    const auto tens = static_cast<long long>(std::llround(hz / 10.0));
    const QString digits = QString::number(tens).rightJustified(8, QLatin1Char('0'));
    const qsizetype mhz = digits.size() - 5;
    return digits.left(mhz) + QLatin1Char('.') + digits.mid(mhz, 3) + QLatin1Char('.') + digits.right(2)
           + QStringLiteral(" MHz");
}

} // namespace hamlibreply
