// An export written to its file whole or not at all, as History and
// kelvara-journal write CSV: every write is checked, and the bytes still
// buffered at the end are flushed and synced to the disk before the file
// takes its name, so a full disk is a failure, never an empty or cut file.
#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

namespace history {

// write fills the device and says whether it went well. False from it or
// from the file: nothing under path changes (an earlier file stays as it
// was) and error says "PATH: why" when the file was at fault.
bool writeExportFile(const QString &path, const std::function<bool(QIODevice &)> &write, QString &error);

} // namespace history
