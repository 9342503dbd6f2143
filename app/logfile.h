// The bytes of a saved log: every line in the locale's encoding followed by
// CR LF, in order; an empty log gives no bytes.
#pragma once

#include <QByteArray>

class LineView;

QByteArray logFileContent(const LineView &log);
