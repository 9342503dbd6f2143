/*
 * Takes a parsed file through refusal, comparison and writing in that order, filling one report on
 * the way. An early return hands back what is known by then, so written stays false unless the
 * save succeeded. The version for bytes parses first and then takes the same path.
 */
#include "journal/channelimport.h"

namespace channels {

bool refusedWhole(const ChannelFile &file, bool strict)
{
    return file.unreadable || (strict && !file.faults.empty());
}

ImportReport importChannelBytes(const QSqlDatabase &db, const QByteArray &bytes, bool strict, bool dryRun,
                                const QDateTime &nowUtc, const QString &station)
{
    return importChannelFile(db, readChannelFile(bytes), strict, dryRun, nowUtc, station);
}

ImportReport importChannelFile(const QSqlDatabase &db, ChannelFile file, bool strict, bool dryRun,
                               const QDateTime &nowUtc, const QString &station)
{
    ImportReport report;
    report.file = std::move(file);
    if (refusedWhole(report.file, strict)) {
        report.refused = true;
        return report;
    }
    std::vector<Channel> there;
    if (db.isValid()) {
        // Deleted rows too: importing one again brings it back.
        auto found = readChannels(db, &report.error, true);
        // A failed read ends with refused false and an empty plan, so the error text is what shows
        // it.
        if (!found)
            return report;
        there = std::move(*found);
    }
    report.plan = planImport(there, report.file.channels, fieldsOf(report.file.format));
    if (!dryRun) {
        report.written = saveChannels(db, report.plan.toSave(), nowUtc, station, &report.error);
    }
    return report;
}

} // namespace channels
