// The four FT-847 CAT frames the program sends: four parameter bytes, all
// 01, then the opcode. The CAT-on frame ends in a zero byte, so frames are
// counted byte strings, never zero-terminated ones.
#pragma once

#include <QByteArray>

namespace catframes {

inline QByteArray frame(char opcode)
{
    return QByteArray("\x01\x01\x01\x01", 4) + opcode;
}

inline const QByteArray catOn = frame('\x00');
inline const QByteArray catOff = frame('\x80');
inline const QByteArray readStatus = frame('\xE7');
inline const QByteArray readFrequency = frame('\x03');

} // namespace catframes
