// Answers a test gives the program's dialogs, and what it reads back.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// Types the name into the save dialog and confirms it; an empty name cancels.
void answerSaveDialog(QWidget *dialog, const QString &name, const QString &filter = {});
// The bytes of a file; empty when it cannot be read.
QByteArray contentOf(const QString &path);
