/*
 * Turns a port state into its stored word; a value outside the enum reads "not open".
 */
#include "journal/stationlive.h"

QString portWord(StationLive::Port port)
{
    switch (port) {
    case StationLive::Port::Open:
        return QStringLiteral("open");
    case StationLive::Port::Lost:
        return QStringLiteral("lost");
    case StationLive::Port::NotOpen:
        break;
    }
    return QStringLiteral("not open");
}
