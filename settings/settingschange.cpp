/*
 * Compares two sets of settings field by field; each difference found sets a flag and adds a
 * phrase. beep is not compared, so a change there alone leaves any() false.
 */
#include "settings/settingschange.h"

namespace {

// Stops at the first empty line, as joinSkipList does, so the count covers the entries that make
// up the joined text.
int entries(const QStringList &skipList)
{
    int n = 0;
    for (const QString &line : skipList) {
        if (line.isEmpty())
            break;
        ++n;
    }
    return n;
}

QString entriesText(int n)
{
    if (n == 0)
        return QStringLiteral("empty");
    return n == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(n);
}

QString was(const QString &now, const QString &before)
{
    return QStringLiteral("%1 (was %2)").arg(now.isEmpty() ? QStringLiteral("none") : now,
                                              before.isEmpty() ? QStringLiteral("none") : before);
}

} // namespace

SettingsChange settingsChange(const SettingsValues &before, const QString &skipBefore, const SettingsValues &after,
                              const QString &skipAfter)
{
    SettingsChange c;
    if (after.port != before.port) {
        c.port = true;
        c.words << QStringLiteral("port ") + was(after.port, before.port);
    }
    if (after.speed != before.speed) {
        c.speed = true;
        c.words << QStringLiteral("speed ") + was(after.speed, before.speed);
    }
    if (after.catOn != before.catOn) {
        c.catOn = true;
        c.words << (after.catOn ? QStringLiteral("CAT on (was off)") : QStringLiteral("CAT off (was on)"));
    }
    if (after.skipSeconds != before.skipSeconds) {
        c.skipSeconds = true;
        c.words << QStringLiteral("skip seconds %1 (was %2)").arg(after.skipSeconds).arg(before.skipSeconds);
    }
    // The joined texts decide, not the lists: "AB", "C" and "A", "BC" both join to "ABC" and count
    // as unchanged.
    if (skipAfter != skipBefore) {
        c.skipList = true;
        const int now = entries(after.skipList);
        const int then = entries(before.skipList);
        // With equal counts, "3 entries (was 3 entries)" would hide that the contents differ, so
        // the phrase says "changed" instead.
        c.words << (now == then ? QStringLiteral("skip list changed (%1)").arg(entriesText(now))
                                : QStringLiteral("skip list %1 (was %2)").arg(entriesText(now), entriesText(then)));
    }
    return c;
}
