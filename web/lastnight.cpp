#include "web/lastnight.h"

namespace web {

NightWindow nightEndingOn(const QDate &, int, int, const QTimeZone &)
{
    return {};
}

std::optional<QJsonObject> lastNightReport(QSqlDatabase, const NightWindow &, const QTimeZone &, QString *error)
{
    if (error)
        *error = QStringLiteral("not built yet");
    return std::nullopt;
}

} // namespace web
