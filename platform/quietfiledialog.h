// File dialogs that never open the files they list. Qt's own dialog tells a
// file's type by reading its first bytes, in a thread of its own, for every
// file of the folder shown, from the moment the dialog is made, and again
// whenever the folder changes. Opening and closing kelvara.db, its -wal or
// its -shm from here would drop the journal's SQLite locks (POSIX locks
// belong to the process, and any close releases them): an outside reader
// would then take itself for the last connection and delete the live WAL.
#pragma once

#include <QFileDialog>
#include <QString>

// A dialog in folder that lists files by their names alone: made on an
// empty folder, given the name-only icon provider, then moved to folder.
class QuietFileDialog : public QFileDialog {
    Q_OBJECT
public:
    QuietFileDialog(QWidget *parent, const QString &caption, const QString &folder);
};

// QFileDialog::getSaveFileName with such a dialog (never the platform's).
QString quietSaveFileName(QWidget *parent, const QString &caption, const QString &suggestedName,
                          const QString &filter);
