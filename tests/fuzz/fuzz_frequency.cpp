// Fuzzes the decoding of reply bytes into the frequency text, the meter and
// the busy flag, and the heard list's reading of a log line built from them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/freqtext.h"
#include "machine/logline.h"
#include "windows/heardlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::array<unsigned char, 1024> buffer{};
    std::memcpy(buffer.data(), data, std::min(size, buffer.size()));
    const QString text = frequencyText(buffer.data());
    if (text.size() != 14)
        __builtin_trap();
    const int level = meterLevelOf(buffer[0]);
    if (level < 0 || level > 31 || isBusyStatus(buffer[0]) != (buffer[0] < 0x80))
        __builtin_trap();

    LogLineParts parts;
    parts.date = QStringLiteral("16.12.2026");
    parts.start = QStringLiteral("2.18.38");
    parts.end = QStringLiteral("2.18.41");
    parts.freqText = text;
    parts.signalByte = buffer[0];
    parts.duration = QStringLiteral("0.00.03");
    parts.seconds = 3;
    if (heardExtract(logLine(parts)) != text.left(10))
        __builtin_trap();
    // Arbitrary text as a log line.
    heardExtract(QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
