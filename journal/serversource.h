// Opening the journal server for reading, as History and kelvara-journal
// do: nothing is created or written there, and a server set up by a newer
// program is refused (its tables may mean something else).
#pragma once

#include <QString>

namespace journal {

struct ServerReading {
    enum Kind {
        Ready,  // the server's journal, of this program's version
        Empty,  // reached, but no station has sent anything yet
        Newer,  // set up by a newer program: not read
        Failed, // not reached, or it answers no query (message says why)
    } kind = Ready;
    int version = 0;
    QString message; // one line, never the password; empty when Ready or Empty
    bool usable() const { return kind == Ready || kind == Empty; }
};

// Adds the QPSQL connection `connection` in the calling thread and opens
// it to uri. The caller closes it and removes it (QSqlDatabase::removeDatabase)
// whatever the outcome.
ServerReading openServerForReading(const QString &uri, const QString &connection);

} // namespace journal
