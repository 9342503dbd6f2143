// Whole-file writing and appending with their failure texts, on real files.
#include <QtTest>

#include <sys/stat.h>

#include "platform/textfile.h"
#include "support/unprivileged.h"

namespace {

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EInOutError &e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestTextFile : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0777);
    }

    void replaceWritesExactBytes()
    {
        const QString path = m_dir->filePath("a.txt");
        replaceFile(path, "one\r\ntwo\r\n");
        QCOMPARE(contentOf(path), QByteArray("one\r\ntwo\r\n"));
        replaceFile(path, QByteArray());
        QCOMPARE(QFileInfo(path).size(), 0);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"a.txt"}); // no temporary left
    }

    void replaceKeepsModeOfTheOldFile()
    {
        const QString path = m_dir->filePath("a.txt");
        put(path, "old");
        ::chmod(QFile::encodeName(path).constData(), 0640);
        replaceFile(path, "new");
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }

    void replaceThroughALinkWritesItsTarget()
    {
        QDir(m_dir->path()).mkdir("logs");
        const QString target = m_dir->filePath("logs/band.txt");
        const QString link = m_dir->filePath("band.txt");
        put(target, "old");
        QVERIFY(QFile::link("logs/band.txt", link));
        replaceFile(link, "new\r\n");
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QCOMPARE(contentOf(target), QByteArray("new\r\n"));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"band.txt"});
        QCOMPARE(QDir(m_dir->filePath("logs")).entryList(QDir::Files), QStringList{"band.txt"});
    }

    void newFileGetsTheModeTheUmaskGives_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("mode");
        QTest::newRow("022") << 0022 << 0644;
        QTest::newRow("002") << 0002 << 0664;
        QTest::newRow("077") << 0077 << 0600;
    }
    void newFileGetsTheModeTheUmaskGives()
    {
        QFETCH(int, umask);
        const QString path = m_dir->filePath("new.txt");
        const mode_t old = ::umask(mode_t(umask));
        replaceFile(path, "x");
        ::umask(old);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QTEST(int(st.st_mode & 07777), "mode");
    }

    void failures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        QTest::newRow("read a missing file") << "read-missing" << "File not found";
        QTest::newRow("read in a missing folder") << "read-missing-folder" << "Invalid filename";
        QTest::newRow("write into a missing folder") << "write-missing-folder" << "Invalid filename";
        QTest::newRow("write a read-only file") << "write-readonly" << "File access denied";
        QTest::newRow("read an unreadable file") << "read-unreadable" << "File access denied";
        QTest::newRow("write onto a full disk") << "write-full" << "Disk full";
        QTest::newRow("append to a missing file") << "append-missing" << "File not found";
        QTest::newRow("write a folder") << "write-folder" << "File access denied";
    }
    void failures()
    {
        QFETCH(QString, what);
        const QString file = m_dir->filePath("f.txt");
        const QString missingFolder = m_dir->filePath("nowhere/f.txt");
        put(file, "kept\r\n");
        std::function<void()> action;
        if (what == "read-missing") action = [&] { readWholeFile(m_dir->filePath("none")); };
        if (what == "read-missing-folder") action = [&] { readWholeFile(missingFolder); };
        if (what == "write-missing-folder") action = [&] { replaceFile(missingFolder, "x"); };
        if (what == "write-readonly" || what == "read-unreadable")
            ::chmod(QFile::encodeName(file).constData(), what == "write-readonly" ? 0444 : 0222);
        if (what == "write-readonly") action = [&] { replaceFile(file, "x"); };
        if (what == "read-unreadable") action = [&] { readWholeFile(file); };
        if (what == "write-full") action = [&] { replaceFile(QStringLiteral("/dev/full"), "x"); };
        if (what == "append-missing") action = [&] { appendToFile(m_dir->filePath("none"), "x"); };
        if (what == "write-folder") action = [&] { replaceFile(m_dir->path(), "x"); };
        Unprivileged user;
        QTEST(failureOf(action), "text");
        if (what.startsWith("write"))
            QCOMPARE(contentOf(file), QByteArray("kept\r\n"));
    }

    void readOnlyFolderWritesInPlace()
    {
        const QString sub = m_dir->filePath("ro");
        QDir().mkdir(sub);
        const QString path = sub + "/kelvara.ini";
        put(path, "old");
        ::chmod(QFile::encodeName(path).constData(), 0666);
        ::chmod(QFile::encodeName(sub).constData(), 0555);
        {
            Unprivileged user;
            replaceFile(path, "new\r\n");
        }
        QCOMPARE(contentOf(path), QByteArray("new\r\n"));
    }

    void appendCutsAtCtrlZ_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("plain end") << QByteArray("a\r\n") << QByteArray("a\r\nX\r\n");
        QTest::newRow("Ctrl+Z at the end") << QByteArray("a\r\n\x1A") << QByteArray("a\r\nX\r\n");
        QTest::newRow("first Ctrl+Z of the tail") << QByteArray("a\r\n\x1A" "b\x1A") << QByteArray("a\r\nX\r\n");
        QTest::newRow("Ctrl+Z beyond the last 128 bytes stays")
            << QByteArray("\x1A") + QByteArray(200, 'z') << QByteArray("\x1A") + QByteArray(200, 'z') + "X\r\n";
        QTest::newRow("last line without end") << QByteArray("a") << QByteArray("aX\r\n");
    }
    void appendCutsAtCtrlZ()
    {
        QFETCH(QByteArray, before);
        const QString path = m_dir->filePath("kelvara.ini");
        put(path, before);
        appendToFile(path, "X\r\n");
        QTEST(contentOf(path), "after");
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
