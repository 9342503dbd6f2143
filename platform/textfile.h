// Whole-file reading and writing with the run-time I/O failure texts
// ("File not found", "File access denied", "Disk full", "I/O error %d"...).
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/failure.h"

// The failure for an errno value, with its I/O code and text.
EInOutError ioErrorFromErrno(int err);

// The whole file; raises EInOutError when it cannot be read.
QByteArray readWholeFile(const QString &path);

// Replaces the file whole or not at all: written beside it and renamed over
// it, or, where the folder may not be written, written in place. A failure
// raises EInOutError and leaves an earlier file as it was where possible.
void replaceFile(const QString &path, const QByteArray &content);

// Appends to an existing file. When one of its last 128 bytes is a Ctrl+Z,
// the file is first cut at the first such byte among them.
void appendToFile(const QString &path, const QByteArray &content);
