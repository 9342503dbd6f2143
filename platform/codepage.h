// The system code page: text files and device names are bytes. Text is taken
// from them as UTF-8 where the bytes are UTF-8; any other byte is kept as
// itself (held as U+DC80 + byte, a lone surrogate no valid text contains), so
// writing the text back gives exactly the bytes that were read.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString fromCodePage(QByteArrayView bytes);
QByteArray toCodePage(QStringView text);
