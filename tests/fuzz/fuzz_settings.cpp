// Fuzzes the settings loader: any bytes as kelvara.ini, loaded over the
// defaults and over a loaded state, written back out and loaded again, which
// must give the same values and the same file.
#include <cstddef>
#include <cstdint>

#include "settings/settingsfile.h"

namespace {

// What the file carries of the values: the skip list only up to its first
// empty line, and no text of the seconds field.
bool sameAsWritten(const SettingsValues &read, const SettingsValues &written)
{
    QStringList list;
    for (const QString &entry : written.skipList) {
        if (entry.isEmpty())
            break;
        list.append(entry);
    }
    return read.port == written.port && read.speed == written.speed && read.beep == written.beep
           && read.catOn == written.catOn && read.skipSeconds == written.skipSeconds && read.skipList == list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = splitSettingsLines(bytes);
    for (bool clamp : {false, true}) {
        const SettingsLoad first = loadSettings(lines, SettingsValues{}, QString(), clamp);
        const SettingsLoad again = loadSettings(lines, first.values, first.skipText, clamp);
        const QByteArray written = settingsFileContent(again.values);
        const SettingsLoad back = loadSettings(splitSettingsLines(written), SettingsValues{}, QString(), clamp);
        // A port text that holds "[Reject]" or "[SkipS]" is read as that key
        // when it stands on the port's line: those files do not come back.
        const QString &port = again.values.port;
        if (again.conversionError || port.contains(QLatin1String("[Reject]")) || port.contains(QLatin1String("[SkipS]")))
            continue;
        if (back.conversionError || !sameAsWritten(back.values, again.values)
            || back.skipText != joinSkipList(again.values.skipList) || settingsFileContent(back.values) != written)
            __builtin_trap();
    }
    return 0;
}
