// Fuzzes the settings loader: any bytes as kelvara.ini, loaded over the
// defaults and over a loaded state, and written back out.
#include <cstddef>
#include <cstdint>

#include "settings/settingsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = splitSettingsLines(bytes);
    for (bool clamp : {false, true}) {
        const SettingsLoad first = loadSettings(lines, SettingsValues{}, QString(), clamp);
        const SettingsLoad again = loadSettings(lines, first.values, first.skipText, clamp);
        const QByteArray written = settingsFileContent(again.values);
        loadSettings(splitSettingsLines(written), again.values, again.skipText, clamp);
    }
    return 0;
}
