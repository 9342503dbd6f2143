// A small tmpfs of a test's own on a temporary folder (root only; tests
// skip without it), to fill to the last byte, free again, or make read-only.
#pragma once

#include <QString>
#include <QTemporaryDir>

class SmallDisk {
public:
    explicit SmallDisk(int kilobytes = 256);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    // The folder, or a file in it.
    QString path(const QString &name = {}) const { return name.isEmpty() ? m_dir.path() : m_dir.filePath(name); }
    void fill();         // after the files a test puts on it
    void free();         // what fill() took
    bool makeReadOnly(); // the whole file system

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
