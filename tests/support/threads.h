// The program's threads as the system sees them.
#pragma once

#include <QString>

#include <optional>

// The niceness of this process's thread of that name (a QThread's object
// name); nothing when there is none.
std::optional<int> threadNiceness(const QString &name);
