// The journal's failures on real files: a shut or missing folder, a
// read-only file, a lock held by another connection, a full disk, a damaged
// file, a newer schema. Each is reported once, naming the file and the
// system's reason; the rows wait in memory and arrive afterwards exactly
// once and in order; a damaged or newer file is never written over.
#include <QtTest>

#include <QRandomGenerator>
#include <QRegularExpression>

#include <sys/mount.h>
#include <unistd.h>

#include <optional>

#include "journal/journal.h"
#include "journal/journalwriter.h"
#include "support/journalfiles.h"
#include "support/smalldisk.h"
#include "support/unprivileged.h"

namespace {


} // namespace

// Each case works on real files in a folder of its own: it sets up a cause of failure, records
// numbered rows, and waits on the failed and recovered signals. It then removes the cause and
// reads the file back through a separate reader. recordPeriods returns the ids it recorded, so
// comparing lists of ids catches a lost, doubled or reordered row alike.
class TestJournalFaults : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the files of the one before.
    void init()
    {
        // The new folder is made before the old one is deleted, and deleting a QTemporaryDir
        // removes what is in it.
        m_dir.reset(new QTemporaryDir);
        // Reachable by the unprivileged user of the permission cases.
        QVERIFY(setMode(m_dir->path(), 0777));
        // Rows kept where the journal's folder takes none go here, not
        // into the home of whoever runs the tests.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    }

    // Where no journal file exists yet the open itself fails, as the file would have to be
    // created. Where one exists it opens and the first write fails. That is why the two read-only
    // folder rows expect different reports for the same system error.
    void failureKeepsRowsUntilCured_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("report"); // what follows "Journal PATH "
        QTest::addColumn<QString>("reason"); // the system's words, in the parentheses
        QTest::newRow("read-only folder") << "ro-folder" << "cannot be opened" << "folder: Permission denied";
        QTest::newRow("read-only folder with a journal in it")
            << "ro-folder-existing" << "cannot be written" << "folder: Permission denied";
        QTest::newRow("missing folder") << "missing-folder" << "cannot be opened" << "folder: No such file or directory";
        QTest::newRow("read-only file") << "ro-file" << "cannot be written" << "file: Permission denied";
        // Another program has the journal open; its -wal is not ours to write.
        QTest::newRow("read-only -wal beside it")
            << "ro-wal" << "cannot be written" << "file kelvara.db-wal: Permission denied";
        QTest::newRow("locked by another connection")
            << "locked" << "is locked by another program" << "database is locked";
        QTest::newRow("full disk") << "full" << "cannot be written" << "database or disk is full";
    }
    // One body serves all seven kinds: prepare a file if the kind needs one, bring on the cause,
    // record rows, check the single report, outlast a retry, remove the cause and compare the ids.
    void failureKeepsRowsUntilCured()
    {
        QFETCH(QString, kind);
        QFETCH(QString, report);
        QFETCH(QString, reason);
        // These are declared ahead of the journal so that they are destroyed after it. When a
        // failed check returns early, the journal closes first and the disk it may be writing to
        // goes last.
        std::optional<SmallDisk> disk;
        std::optional<Unprivileged> user;
        std::optional<JournalWriterConnection> locker;
        QString folder = m_dir->path();
        if (kind == "full") {
            // Room, once freed, for the journal and its -wal with every row
            // written in one go.
            disk.emplace(1024);
            if (!disk->mounted())
                QSKIP("needs root to mount a small tmpfs");
            folder = disk->path();
        }
        // The prefix matches both ro-folder and ro-folder-existing. They get a subfolder, so that
        // closing it leaves the temporary folder around it writable.
        const bool readOnlyFolder = kind.startsWith(QStringLiteral("ro-folder"));
        if (readOnlyFolder) {
            folder = m_dir->filePath(QStringLiteral("ro"));
            QVERIFY(QDir().mkdir(folder));
        }
        // For the missing folder nothing creates "later" until the cause is removed further down,
        // so until then the journal has no place for its file.
        const QString file = kind == "missing-folder" ? folder + QStringLiteral("/later/kelvara.db")
                                                      : folder + QStringLiteral("/kelvara.db");
        QStringList expected;
        // The journal in this block is closed at the closing brace, leaving a finished file with
        // row 0 in it. That id heads the expected list, which shows at the end that the old row
        // survived the failure.
        if (kind == "ro-file" || kind == "ro-folder-existing" || kind == "ro-wal") {
            Journal before(confFor(file), folder);
            expected = recordPeriods(before, 0, 1);
        }
        // The file itself is opened to everyone, so the only obstacle left is the one under test:
        // the folder in one case, the -wal in the other.
        if (kind == "ro-folder-existing" || kind == "ro-wal")
            QVERIFY(setMode(file, 0666));
        // SQLite deletes the -wal when the last connection closes. This one reads once, so that
        // the -wal exists, and then stays open to keep it there while its mode is changed.
        std::optional<JournalWriterConnection> other;
        if (kind == "ro-wal") {
            other.emplace(file);
            QVERIFY(other->exec(QStringLiteral("SELECT count(*) FROM periods")));
            QVERIFY(QFileInfo::exists(file + QStringLiteral("-wal")));
        }

        // The cause, before or after the journal starts as the cause needs.
        if (readOnlyFolder)
            QVERIFY(setMode(folder, 0555));
        // The modes are changed before the switch to the unprivileged user, because only a file's
        // owner or root may change them.
        if (kind == "ro-file")
            QVERIFY(setMode(file, 0444));
        if (kind == "ro-wal")
            QVERIFY(setMode(file + QStringLiteral("-wal"), 0444));
        // Permission bits do not stop root, so without this switch the permission cases would see
        // no failure when the tests run as root.
        if (readOnlyFolder || kind == "ro-file" || kind == "ro-wal")
            user.emplace();
        // For the permission and missing-folder kinds the cause is already in place here, so the
        // journal meets it on its first attempt.
        auto journal = std::make_unique<Journal>(confFor(file), folder);
        QSignalSpy failed(journal.get(), &Journal::failed);
        QSignalSpy recovered(journal.get(), &Journal::recovered);
        // These two kinds fail in mid-run. Row 0 is flushed first, so the file is known to work
        // and the row is no longer pending when the later count is taken.
        if (kind == "locked" || kind == "full") {
            expected = recordPeriods(*journal, 0, 1);
            QVERIFY(journal->flush(std::chrono::milliseconds(kGenerousMs)));
        }
        // BEGIN EXCLUSIVE keeps every other connection from writing until the ROLLBACK below,
        // however long the journal retries.
        if (kind == "locked") {
            locker.emplace(file);
            QVERIFY(locker->exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }
        if (kind == "full")
            disk->fill();

        // Enough rows that a full disk cannot take them in the log's slack.
        const int rows = kind == "full" ? 400 : 200;
        // Numbering from 100 keeps these ids apart from row 0: 100 to 499 on the full disk, 100 to
        // 299 otherwise.
        expected += recordPeriods(*journal, 100, rows, kind == "full" ? 400 : 80);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kGenerousMs);
        const QString text = failed.at(0).at(0).toString();
        const QString start = QStringLiteral("Journal %1 %2 (").arg(file, report);
        QVERIFY2(text.startsWith(start), qPrintable(text));
        // The first section drops everything up to the first opening parenthesis, the second keeps
        // what stands before the next closing one. From "Journal P cannot be written (file:
        // Permission denied)." that leaves "file: Permission denied". The check is for
        // containment, so other words may stand around the system's reason.
        QVERIFY2(text.section(u'(', 1).section(u')', 0, 0).contains(reason), qPrintable(text));
        QVERIFY2(text.endsWith(u'.') && !text.contains(u'\n'), qPrintable(text));
        // Exactly the rows recorded since the cause set in are waiting. Row 0 is already in the
        // file and must not be counted.
        QCOMPARE(journal->pendingRows(), rows);
        // Retries come and go while the cause stays: no second report.
        QTest::qWait(int(journal::JournalWriter::kRetryInterval.count()) + 1000);
        // The wait was one retry interval plus a second, long enough for a retry to fall within
        // it. A retry that fails must neither repeat the report, nor announce a recovery, nor drop
        // a row.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(recovered.count(), 0);
        QCOMPARE(journal->pendingRows(), rows);

        // The cause removed.
        user.reset();
        // The unprivileged user is given up before this point, since it might not be allowed to
        // change the modes back.
        if (readOnlyFolder)
            QVERIFY(setMode(folder, 0777));
        if (kind == "ro-file")
            QVERIFY(setMode(file, 0644));
        if (kind == "ro-wal")
            QVERIFY(setMode(file + QStringLiteral("-wal"), 0644));
        if (kind == "missing-folder")
            QVERIFY(QDir().mkdir(QFileInfo(file).absolutePath()));
        // The lock is released while its connection stays open, so recovery must not depend on the
        // other program closing the file.
        if (kind == "locked")
            QVERIFY(locker->exec(QStringLiteral("ROLLBACK")));
        if (kind == "full")
            disk->free();
        QVERIFY(journal->flush(std::chrono::milliseconds(kGenerousMs)));
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, kGenerousMs);
        QCOMPARE(failed.count(), 1);
        // The other connections and the journal are closed before the reader opens the file, so
        // what it finds is what was really left there. The disk stays mounted until the function
        // returns, as in the full case the file lies on it.
        locker.reset();
        other.reset();
        journal.reset();
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")), expected);
    }

    // Reporting once holds for one stretch of failure, not for the journal's lifetime: after a
    // recovery the next failure is announced again. Both counters must therefore equal the episode
    // number on each pass.
    void laterFailureIsANewEpisode()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        Journal journal(confFor(file), m_dir->path());
        QSignalSpy failed(&journal, &Journal::failed);
        QSignalSpy recovered(&journal, &Journal::recovered);
        // Row 0 is flushed so that the journal has its file open and working before the first lock
        // is taken.
        QStringList expected = recordPeriods(journal, 0, 1);
        QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        for (int episode = 1; episode <= 2; ++episode) {
            JournalWriterConnection locker(file);
            QVERIFY(locker.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            // The episodes record ids 100 to 104 and 200 to 204, so the final list shows which
            // episode a missing row came from.
            expected += recordPeriods(journal, episode * 100, 5);
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), episode, kGenerousMs);
            QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
            QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), episode, kGenerousMs);
            // By the time recovered is announced the backlog must already be written, as this
            // check does not wait.
            QCOMPARE(journal.pendingRows(), 0);
        }
        QCOMPARE(failed.count(), 2);
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")), expected);
    }

    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: whatever SQLite's check says
        QTest::newRow("random bytes") << "random" << "file is not a database";
        QTest::newRow("random bytes with -wal and -shm") << "companions" << "file is not a database";
        QTest::newRow("valid header, garbage pages") << "pages" << "";
    }
    // The journal has to notice the damage by itself, move the file aside under a dated name,
    // start a new one and put the rows there. The test takes the new name out of the report and
    // compares the moved file byte for byte.
    void damagedFileIsSetAside()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        // This makes 65536 bytes, filled as 16384 numbers of four bytes. The fixed seed gives the
        // same bytes on every run, so a failure can be repeated.
        QByteArray bytes(16 * 4096, '\0');
        QRandomGenerator generator(847);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        // A real journal of 300 rows is made and closed, then everything after its first 4096
        // bytes is overwritten. A file of 40960 bytes would keep bytes 0 to 4095 and get 36864
        // random ones. The header still reads as SQLite's, so the damage shows only when the pages
        // behind it are looked at.
        if (kind == "pages") {
            {
                Journal first(confFor(file), m_dir->path());
                recordPeriods(first, 0, 300);
            }
            QByteArray made = contentOf(file);
            QVERIFY(made.size() > 4096 * 4);
            made.replace(4096, made.size() - 4096, bytes.left(made.size() - 4096));
            bytes = made;
        }
        put(file, bytes);
        // Companions of a damaged file go with it: a -wal left at the name
        // would be read into the new journal.
        const QByteArray wal = bytes.left(8192);
        if (kind == "companions") {
            put(file + QStringLiteral("-wal"), wal);
            put(file + QStringLiteral("-shm"), bytes.right(32768));
        }

        auto journal = std::make_unique<Journal>(confFor(file), m_dir->path());
        QSignalSpy failed(journal.get(), &Journal::failed);
        QSignalSpy recovered(journal.get(), &Journal::recovered);
        const QStringList ids = recordPeriods(*journal, 1000, 50);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kGenerousMs);
        const QString text = failed.at(0).at(0).toString();
        // Both %1 are replaced by the path, escaped so that its dots match only dots. The first
        // capture is the reason, the second the whole name of the file set aside, which ends in
        // something like ".corrupt-20260103T070004Z".
        const QRegularExpression form(QStringLiteral("^Journal %1 is damaged \\((.+)\\); it was set aside as (%1\\."
                                                     "corrupt-\\d{8}T\\d{6}Z) and a new journal started\\.$")
                                          .arg(QRegularExpression::escape(file)));
        const QRegularExpressionMatch match = form.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        if (!reason.isEmpty())
            QCOMPARE(match.captured(1), reason);
        const QString aside = match.captured(2);
        QVERIFY(journal->flush(std::chrono::milliseconds(kGenerousMs)));
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, kGenerousMs);
        QCOMPARE(failed.count(), 1);
        journal.reset();
        QCOMPARE(contentOf(aside), bytes); // never written over
        // The companions must move under the same new name, because SQLite finds a -wal by adding
        // the suffix to the database's name.
        if (kind == "companions") {
            QCOMPARE(contentOf(aside + QStringLiteral("-wal")), wal);
            // The -shm is SQLite's index of the -wal, rebuilt by whoever opens it.
            QVERIFY(QFileInfo::exists(aside + QStringLiteral("-shm")));
        }
        // Only the ids from 1000 to 1049 may be here. The 300 rows of the damaged journal stay in
        // the file set aside and are not carried over.
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")), ids);
    }

    void newerSchemaIsLeftAlone_data()
    {
        QTest::addColumn<bool>("wal");
        QTest::newRow("rollback journal") << false;
        // The newer program still has it open, its last commit in the -wal.
        QTest::newRow("WAL, the newer program running") << true;
    }
    // A plain connection plays the newer program by making a table of a different shape and schema
    // version 4. The journal must report this, hold its rows and change no byte until the file is
    // gone from the name.
    void newerSchemaIsLeftAlone()
    {
        QFETCH(bool, wal);
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        auto newer = std::make_unique<JournalWriterConnection>(file);
        if (wal)
            QVERIFY(newer->exec(QStringLiteral("PRAGMA journal_mode=WAL")));
        QVERIFY(newer->exec(QStringLiteral("CREATE TABLE periods (whatever TEXT)")));
        QVERIFY(newer->exec(QStringLiteral("PRAGMA user_version = 4")));
        QVERIFY(newer->exec(QStringLiteral("INSERT INTO periods VALUES ('kept')")));
        // Without WAL the program is closed at once. With WAL it stays open, since closing would
        // fold the -wal into the main file and leave no -wal to watch.
        if (!wal)
            newer.reset();
        const QByteArray bytes = contentOf(file);
        const QByteArray walBytes = contentOf(file + QStringLiteral("-wal"));
        QVERIFY(!bytes.isEmpty());
        // This makes sure that the setup is real: the -wal has content in the WAL row and none in
        // the other. Otherwise the later comparison of the -wal could pass by comparing nothing
        // with nothing.
        QCOMPARE(walBytes.isEmpty(), !wal);

        auto journal = std::make_unique<Journal>(confFor(file), m_dir->path());
        QSignalSpy failed(journal.get(), &Journal::failed);
        QSignalSpy recovered(journal.get(), &Journal::recovered);
        const QStringList ids = recordPeriods(*journal, 0, 20);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kGenerousMs);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("Journal %1 was made by a newer version of the program (schema 4, this one knows 3); "
                                "it is left untouched, and the periods are kept and written once it is moved away.")
                     .arg(file));
        QTest::qWait(int(journal::JournalWriter::kRetryInterval.count()) + 1000);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(journal->pendingRows(), 20);
        // The bytes are compared after a retry interval has passed, so the repeated attempts are
        // covered as well as the first.
        QCOMPARE(contentOf(file), bytes);
        QCOMPARE(contentOf(file + QStringLiteral("-wal")), walBytes);

        // Closed by its program and moved away: a new journal takes the rows.
        newer.reset();
        const QString moved = m_dir->filePath(QStringLiteral("newer.db"));
        QVERIFY(QFile::rename(file, moved));
        QVERIFY(journal->flush(std::chrono::milliseconds(kGenerousMs)));
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, kGenerousMs);
        journal.reset();
        // In the WAL case closing the newer program may bring the -wal into the main file, so its
        // bytes may rightly differ. The row read back at the end covers that case.
        if (!wal)
            QCOMPARE(contentOf(moved), bytes);
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")), ids);
        JournalReader old(moved);
        QCOMPARE(old.scalar(QStringLiteral("SELECT whatever FROM periods")).toString(), QStringLiteral("kept"));
    }

    // The file at the name changes under the running journal: the next
    // rows go to whatever is at the name now (a new file where none is),
    // said once; the file that was open keeps what it had.
    void fileChangedAtItsName_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed") << "renamed";
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("replaced by another journal") << "replaced";
    }
    // An open file follows its descriptor, not its name. After a rename or delete, writes would go
    // on succeeding, but into a file that nobody finds at the configured path. The journal
    // therefore has to notice a change that causes no write error.
    void fileChangedAtItsName()
    {
        QFETCH(QString, change);
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        const QString other = m_dir->filePath(QStringLiteral("other.db"));
        QStringList otherIds;
        // The replacement is a sound journal holding rows 500 and 501, closed before it is moved
        // into place.
        if (change == "replaced") {
            Journal made(confFor(other), m_dir->path());
            otherIds = recordPeriods(made, 500, 2);
        }
        Journal journal(confFor(file), m_dir->path());
        QSignalSpy failed(&journal, &Journal::failed);
        const QStringList first = recordPeriods(journal, 0, 3);
        QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        const QString moved = m_dir->filePath(QStringLiteral("moved.db"));
        // "Replaced" takes this branch too: the journal's own files are moved off first, then the
        // other journal takes the name. The results are not checked here, as the -wal and -shm
        // need not exist.
        if (change == "renamed" || change == "replaced") {
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::rename(file + suffix, moved + suffix);
        } else {
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(file + suffix);
        }
        if (change == "replaced")
            QVERIFY(QFile::rename(other, file));
        const QStringList second = recordPeriods(journal, 10, 2);
        QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kGenerousMs);
        // One more row after the report shows that the journal has settled on the new file: it is
        // written without a second report.
        const QStringList third = recordPeriods(journal, 20, 1);
        QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        QTest::qWait(100);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("Journal %1 was moved, replaced or deleted while in use; the periods now go to the "
                                "file at that name.")
                     .arg(file));
        journal.beginEnd();
        QVERIFY(journal.endBy(QDeadlineTimer(kGenerousMs)));
        // The replaced case gives 500, 501, 10, 11, 20, with the rows already there first. In the
        // other two cases otherIds is empty and the new file starts at 10.
        QCOMPARE(JournalReader(file).ids(QStringLiteral("periods")), otherIds + second + third);
        if (change != "deleted")
            QCOMPARE(JournalReader(moved).ids(QStringLiteral("periods")), first);
    }

    // Rows the file cannot take outlive the program: on disk from the moment
    // of failure, named at the end, and taken in when the journal next opens.
    void rowsOutlastTheProgram_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("besideJournal"); // else in the state folder
        QTest::newRow("newer schema") << "newer" << true;
        QTest::newRow("held by BEGIN EXCLUSIVE") << "locked" << true;
        QTest::newRow("read-only folder") << "ro-folder" << false;
        QTest::newRow("full disk") << "full" << false;
    }
    // The cause is in place before the journal starts and outlasts it, so the five rows can
    // survive only in a .waiting file. A second journal, started once the cause is gone, must take
    // them in and remove that file.
    void rowsOutlastTheProgram()
    {
        QFETCH(QString, kind);
        QFETCH(bool, besideJournal);
        const QString state = m_dir->filePath(QStringLiteral("state"));
        std::optional<SmallDisk> disk;
        std::optional<Unprivileged> user;
        std::optional<JournalWriterConnection> other;
        QString folder = m_dir->filePath(QStringLiteral("station"));
        if (kind == "full") {
            disk.emplace(512);
            if (!disk->mounted())
                QSKIP("needs root to mount a small tmpfs");
            folder = disk->path();
        }
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setMode(folder, 0777));
        const QString file = folder + QStringLiteral("/kelvara.db");
        QStringList before;
        // The newer-schema case skips this step because its table has to be created in an empty
        // file. Its list of earlier rows stays empty.
        if (kind != "newer") {
            Journal first(confFor(file), folder);
            before = recordPeriods(first, 0, 1);
        }
        if (kind == "newer") {
            other.emplace(file);
            QVERIFY(other->exec(QStringLiteral("CREATE TABLE periods (whatever TEXT)")));
            QVERIFY(other->exec(QStringLiteral("PRAGMA user_version = 4")));
            other.reset();
        }
        if (kind == "locked") {
            other.emplace(file);
            QVERIFY(other->exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }
        // The file is writable and its folder is not. The temporary folder above stays open to
        // all, so that the unprivileged user can create the state folder in it.
        if (kind == "ro-folder") {
            QVERIFY(setMode(file, 0666));
            QVERIFY(setMode(folder, 0555));
            QVERIFY(setMode(m_dir->path(), 0777));
            user.emplace();
        }
        if (kind == "full")
            disk->fill();

        auto journal = std::make_unique<Journal>(confFor(file), folder);
        QSignalSpy failed(journal.get(), &Journal::failed);
        const QStringList ids = recordPeriods(*journal, 10, 5);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kGenerousMs);
        // On disk while the program still runs: a crash now costs nothing.
        const QString kept = besideJournal ? file + QStringLiteral(".waiting") : [&] {
            // The test does not know the file's name in the state folder, so it looks for a single
            // *.waiting there. The search runs once, without retrying: the file must already exist
            // when the failure is reported. None, or more than one, gives an empty path and fails
            // the check below.
            const QStringList names = QDir(state + QStringLiteral("/kelvara")).entryList({QStringLiteral("*.waiting")});
            return names.size() == 1 ? state + QStringLiteral("/kelvara/") + names.first() : QString();
        }();
        QVERIFY2(!kept.isEmpty(), "no kept rows in the state folder");
        // Each kept row is one line with its own line end, so five line ends mean five complete
        // rows.
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(kept).count('\n'), 5, kGenerousMs);
        journal->beginEnd();
        QVERIFY(journal->endBy(QDeadlineTimer(kGenerousMs)));
        QCOMPARE(journal->endReport(),
                 QStringLiteral("Journal %1 was not written: 5 rows wait in %2 and are written when the journal is "
                                "next opened.")
                     .arg(file, kept));
        journal.reset();
        QCOMPARE(failed.count(), 1);

        // The cause gone, the next start takes them in, once.
        user.reset();
        // Closing the connection also rolls back its open exclusive transaction, which frees the
        // lock.
        other.reset();
        if (kind == "newer")
            QVERIFY(QFile::remove(file));
        if (kind == "ro-folder")
            QVERIFY(setMode(folder, 0777));
        if (kind == "full")
            disk->free();
        {
            Journal next(confFor(file), folder);
            // The .waiting file must disappear before any new row is recorded. Left behind, it
            // would be taken in again at the next start.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(kept), kGenerousMs);
            recordPeriods(next, 20, 1);
            QVERIFY(next.flush(std::chrono::milliseconds(kGenerousMs)));
            next.beginEnd();
            QVERIFY(next.endBy(QDeadlineTimer(kGenerousMs)));
            QCOMPARE(next.endReport(), QString());
        }
        // The kept rows come after those already in the file and before the one recorded later: 0,
        // 10 to 14, 20, or without the 0 in the newer-schema case.
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")), before + ids + QStringList{QStringLiteral("period-000020")});
    }

    // Kept rows come back whole: every field of periods and of each kind of
    // port event as a journal that worked throughout has them, a line torn
    // by a crash passed over, and the rows that were also in memory written
    // once.
    void keptRowsArriveWithEveryField()
    {
        PeriodRow gigahertz = periodNo(1);
        gigahertz.frequencyText = QStringLiteral("1296.500.00 MHz");
        gigahertz.frequencyHz = 1'296'500'000;
        gigahertz.statusByte = 0x1F;
        gigahertz.level = 31;
        // Quotes, a tab and a letter outside ASCII are what a line-based text format has to
        // escape. Unescaped, they would break the line or come back changed.
        gigahertz.logLine = QStringLiteral("ä \"quoted\"\ttab");
        PeriodRow noReply = periodNo(2);
        noReply.frequencyText.clear();
        noReply.whyNot = WhyNot::Exit;
        noReply.logLine.clear();
        // The value is 2^53 + 1. Passed through a double it would come back as 9007199254740992,
        // one less.
        noReply.durationMs = 9'007'199'254'740'993; // past a double's whole numbers
        PeriodRow hexText = periodNo(3);
        hexText.frequencyText = QStringLiteral("14A.200.00 MHz");
        hexText.whyNot = WhyNot::SkipList;
        // The times have milliseconds such as 5, 80 and 1, or none. Written without leading zeros,
        // 4.005 seconds could come back as 4.5.
        const PortEventRow lost{QDateTime(QDate(2026, 1, 3), QTime(7, 0, 4, 5), Qt::UTC), PortEventKind::Lost,
                                QStringLiteral("/dev/ttyUSB0"), QStringLiteral("Input/output error"),
                                QStringLiteral("event-lost")};
        const PortEventRow back{QDateTime(QDate(2026, 1, 3), QTime(7, 0, 6), Qt::UTC), PortEventKind::Back,
                                QStringLiteral("/dev/ttyUSB0"), QString(), QStringLiteral("event-back")};
        const PortEventRow silent{QDateTime(QDate(2026, 1, 3), QTime(7, 1, 0, 80), Qt::UTC), PortEventKind::Silent,
                                  QStringLiteral("/dev/ttyUSB0"), QStringLiteral("no answer from the radio"),
                                  QStringLiteral("event-silent")};
        const PortEventRow answering{QDateTime(QDate(2026, 1, 3), QTime(7, 1, 9, 1), Qt::UTC),
                                     PortEventKind::Answering, QStringLiteral("/dev/ttyUSB0"), QString(),
                                     QStringLiteral("event-answering")};
        const PortEventRow gap{QDateTime(QDate(2026, 1, 3), QTime(7, 2, 0), Qt::UTC), PortEventKind::Gap,
                               QStringLiteral("/dev/ttyUSB0"), QStringLiteral("4210 ms"), QStringLiteral("event-gap")};
        // A clip's period, what became of its clip, and of the file.
        PeriodRow recorded = periodNo(4);
        recorded.clip = ClipRef{QString(), 0, 0, ClipState::Recording, 0};
        // The first note finds its period by id, the second has no id and only the path of the
        // same clip. Both must end up at the one period recorded above.
        const ClipNote kept{recorded.id,
                            ClipRef{QStringLiteral("recordings/2026-01-03/090004_145.200.00 MHz ä.opus"), 1000,
                                    9'007'199'254'740'993, ClipState::Kept, 3},
                            QStringLiteral("note-kept")};
        const ClipNote deleted{QString(),
                               ClipRef{kept.clip.path, 0, 0, ClipState::Deleted, 0},
                               QStringLiteral("note-deleted")};
        // The kinds are interleaved on purpose, and a note follows the period it refers to. Twelve
        // records are made here, which is the number of lines awaited in the .waiting file below.
        const auto recordAll = [&](Journal &j) {
            j.record(periodNo(0));
            j.record(recorded);
            j.record(kept);
            j.record(deleted);
            j.record(lost);
            j.record(gigahertz);
            j.record(back);
            j.record(noReply);
            j.record(hexText);
            j.record(silent);
            j.record(answering);
            j.record(gap);
        };

        const QString reference = m_dir->filePath(QStringLiteral("reference.db"));
        {
            Journal j(confFor(reference), m_dir->path());
            recordAll(j);
            QVERIFY(j.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        {
            Journal j(confFor(file), m_dir->path());
            QSignalSpy failed(&j, &Journal::failed);
            JournalWriterConnection locker(file);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file), kGenerousMs);
            QVERIFY(locker.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            recordAll(j);
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kGenerousMs);
            QTRY_COMPARE_WITH_TIMEOUT(contentOf(file + QStringLiteral(".waiting")).count('\n'), 12, kGenerousMs);
            // The journal ends while the lock is still held, so none of the twelve rows can have
            // reached the database in this run.
            j.beginEnd();
            QVERIFY(j.endBy(QDeadlineTimer(kGenerousMs)));
        }
        // A crash in the middle of a later row's write.
        QFile torn(file + QStringLiteral(".waiting"));
        QVERIFY(torn.open(QIODevice::Append));
        // The text stops inside a date and has no line end, as after a crash in mid-write. It
        // follows the twelve whole lines, which must still be read.
        torn.write("{\"row\":\"period\",\"id\":\"torn\",\"start\":\"2026-01-");
        torn.close();
        {
            // This journal records nothing itself; opening it is enough to bring the rows in. The
            // torn line must not keep the .waiting file from being removed.
            Journal j(confFor(file), m_dir->path());
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(file + QStringLiteral(".waiting")), kGenerousMs);
        }
        JournalReader expected(reference);
        JournalReader actual(file);
        QStringList kinds;
        // The events are also checked against fixed words, since a mistake shared by both journals
        // would not show in the comparison between them.
        for (const QSqlRecord &r : actual.records(QStringLiteral("port_events")))
            kinds << r.value("id").toString() + "=" + r.value("kind").toString() + "/" + r.value("reason").toString();
        QCOMPARE(kinds, (QStringList{"event-lost=lost/Input/output error", "event-back=back/",
                                     "event-silent=silent/no answer from the radio", "event-answering=answering/",
                                     "event-gap=gap/4210 ms"}));
        // Index 1 is the recorded period, the second one written. The deletion note carried zeros
        // for length and overruns, yet the values of the earlier note must remain and only the
        // state become "deleted".
        const QSqlRecord clipRow = actual.records(QStringLiteral("periods")).at(1);
        QCOMPARE(clipRow.value("clip_path").toString(), kept.clip.path);
        QCOMPARE(clipRow.value("clip_length_ms").toLongLong(), 9'007'199'254'740'993);
        QCOMPARE(clipRow.value("clip_state").toString(), QStringLiteral("deleted"));
        QCOMPARE(clipRow.value("clip_overruns").toInt(), 3);
        for (const QString &table :
             {QStringLiteral("periods"), QStringLiteral("port_events"), QStringLiteral("clip_notes")}) {
            QList<QSqlRecord> want = expected.records(table), got = actual.records(table);
            QCOMPARE(got.size(), want.size());
            for (int i = 0; i < want.size(); ++i) {
                // The seq column is taken out of both records, as the two files may number their
                // rows differently. The other columns then line up by position again.
                want[i].remove(want[i].indexOf(QStringLiteral("seq")));
                got[i].remove(got[i].indexOf(QStringLiteral("seq")));
                for (int c = 0; c < want[i].count(); ++c)
                    QCOMPARE(got[i].value(c), want[i].value(c));
            }
        }
    }

    // A long outage must cost no rows: with the one written beforehand, 10,001 ids have to arrive
    // in order, and the backlog counts as a single failure.
    void backlogOfTenThousandRowsArrives()
    {
        const QString file = m_dir->filePath(QStringLiteral("kelvara.db"));
        Journal journal(confFor(file), m_dir->path());
        QSignalSpy failed(&journal, &Journal::failed);
        QSignalSpy recovered(&journal, &Journal::recovered);
        QStringList expected = recordPeriods(journal, 0, 1);
        QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        {
            JournalWriterConnection locker(file);
            QVERIFY(locker.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            expected += recordPeriods(journal, 1, 10'000);
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kGenerousMs);
            // All 10,000 rows are still counted, so the waiting list has not been cut short at
            // some smaller limit.
            QCOMPARE(journal.pendingRows(), 10'000);
            QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
        }
        // The time limit is doubled here, as the whole backlog has to be written within this one
        // call.
        QVERIFY(journal.flush(std::chrono::milliseconds(2 * kGenerousMs)));
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, kGenerousMs);
        JournalReader reader(file);
        QCOMPARE(reader.ids(QStringLiteral("periods")), expected);
    }

private:
    // Held by pointer so that init can swap in a fresh folder; the last one is removed along with
    // the test object.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The generated main creates a QCoreApplication, which gives the waiting checks an event loop
// without needing a display. The moc file is included below because the Q_OBJECT class is defined
// in this source file, not in a header.
QTEST_GUILESS_MAIN(TestJournalFaults)
#include "tst_journalfaults.moc"
