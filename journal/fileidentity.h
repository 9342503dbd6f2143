// Which file a path names. SQLite goes on writing into a journal deleted,
// renamed or replaced under it with no error; whoever holds the journal
// open compares the file it opened with the one at the name, and follows
// the name when they differ.
#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace journal {

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity &) const = default;
};

// Nothing when no file is at the path.
std::optional<FileIdentity> fileIdentity(const QString &path);

// The file in folder that is the one given (a journal set aside under
// another name); empty when none is.
QString fileWithIdentity(const QString &folder, const FileIdentity &identity);

} // namespace journal
