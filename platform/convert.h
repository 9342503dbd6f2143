// Text-to-integer conversion: leading blanks, an optional sign, then decimal
// digits to the end ("$", "x", "X" or "0x" before hexadecimal digits).
// Anything else raises EConvertError "'%s' is not a valid integer value".
#pragma once

#include <QString>

int StrToInt(const QString &text);
