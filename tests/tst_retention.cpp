// Which recordings the retention deletes: the oldest first, past keep_days
// or beyond keep_mb, on lists of clips; and the clips found and deleted on
// real files in a temporary folder, in a zone two hours east of UTC so that
// the local time of a clip's name is not taken for UTC.
#include <QtTest>

#include <QDir>
#include <QFile>

#include <ctime>

#include "audio/retention.h"

using retention::KeptClip;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs).toUTC();
}

// Four clips, 5 MiB in all, oldest first by name.
QList<KeptClip> fourClips(qint64 extraOnLast, bool tie)
{
    QList<KeptClip> clips{
        {QStringLiteral("a"), kMiB, utc("2026-12-10T03:00:00Z")},
        {QStringLiteral("b"), 2 * kMiB, utc(tie ? "2026-12-10T03:00:00Z" : "2026-12-12T03:00:00Z")},
        {QStringLiteral("c"), kMiB, utc("2026-12-16T03:00:00Z")},
        {QStringLiteral("d"), kMiB + extraOnLast, utc("2026-12-17T03:00:00Z")},
    };
    return clips;
}

bool write(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'x')) == bytes;
}

} // namespace

class TestRetention : public QObject {
    Q_OBJECT
private slots:
    void clipsToDelete_data()
    {
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<int>("keepMb");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("extraOnLast"); // bytes on top of d's MiB
        QTest::addColumn<bool>("tie");            // b starts with a
        QTest::addColumn<QStringList>("deleted");
        const QDateTime noon = utc("2026-12-17T12:00:00Z");
        QTest::newRow("no limits") << 0 << 0 << noon << qint64(0) << false << QStringList{};
        QTest::newRow("a week") << 7 << 0 << noon << qint64(0) << false << QStringList{"a"};
        QTest::newRow("exactly a week old stays") << 7 << 0 << utc("2026-12-17T03:00:00Z") << qint64(0) << false
                                                  << QStringList{};
        QTest::newRow("a week and a millisecond goes") << 7 << 0 << utc("2026-12-17T03:00:00.001Z") << qint64(0)
                                                       << false << QStringList{"a"};
        QTest::newRow("a day") << 1 << 0 << noon << qint64(0) << false << QStringList{"a", "b", "c"};
        QTest::newRow("exactly the size stays") << 0 << 5 << noon << qint64(0) << false << QStringList{};
        QTest::newRow("a byte over the size") << 0 << 5 << noon << qint64(1) << false << QStringList{"a"};
        QTest::newRow("one MiB less") << 0 << 4 << noon << qint64(0) << false << QStringList{"a"};
        QTest::newRow("one MiB less and a byte") << 0 << 4 << noon << qint64(1) << false << QStringList{"a", "b"};
        QTest::newRow("the newest alone fits") << 0 << 1 << noon << qint64(0) << false
                                               << QStringList{"a", "b", "c"};
        QTest::newRow("not even the newest fits") << 0 << 1 << noon << qint64(1) << false
                                                  << QStringList{"a", "b", "c", "d"};
        QTest::newRow("age first, then size") << 6 << 2 << noon << qint64(0) << false << QStringList{"a", "b"};
        QTest::newRow("size past what age takes") << 6 << 1 << noon << qint64(0) << false
                                                  << QStringList{"a", "b", "c"};
        QTest::newRow("same start: in the order listed") << 0 << 4 << noon << qint64(0) << true << QStringList{"a"};
    }
    void clipsToDelete()
    {
        QFETCH(int, keepDays);
        QFETCH(int, keepMb);
        QFETCH(QDateTime, now);
        QFETCH(qint64, extraOnLast);
        QFETCH(bool, tie);
        const QList<KeptClip> clips = fourClips(extraOnLast, tie);
        // Given out of order: the oldest still go first.
        const QList<KeptClip> shuffled{clips[3], clips[0], clips[2], clips[1]};
        QStringList deleted;
        for (const KeptClip &clip : retention::clipsToDelete(tie ? clips : shuffled, keepDays, keepMb, now))
            deleted.append(clip.path);
        QTEST(deleted, "deleted");
    }

    void keptAndDeletedOnDisk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString recordings = dir.filePath(QStringLiteral("recordings"));
        const QString early = QStringLiteral("recordings/2026-12-16/031207_145.200.00 MHz.opus");
        const QString late = QStringLiteral("recordings/2026-12-16/231500_439.125.50 MHz.opus");
        const QString newest = QStringLiteral("recordings/2026-12-17/000001_145.200.00 MHz.opus");
        const QString foreign = QStringLiteral("recordings/mine.opus"); // someone else's: never listed
        QVERIFY(write(dir.filePath(early), 300));
        QVERIFY(write(dir.filePath(late), 200));
        QVERIFY(write(dir.filePath(newest), 100));
        QVERIFY(write(dir.filePath(foreign), 50));
        // Being written, and what is no clip: never listed.
        QVERIFY(write(dir.filePath(QStringLiteral("recordings/2026-12-17/001500_145.200.00 MHz.opus.part")), 10));
        QVERIFY(write(dir.filePath(QStringLiteral("recordings/2026-12-17/001600_145.200.00 MHz.part")), 10));
        QVERIFY(write(dir.filePath(QStringLiteral("recordings/2026-12-17/notes.txt")), 10));
        QVERIFY(write(dir.filePath(QStringLiteral("kelvara.db")), 10));
        {
            QFile f(dir.filePath(foreign));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(utc("2026-12-15T10:00:00Z"), QFileDevice::FileModificationTime));
        }

        const QList<KeptClip> kept = retention::keptClips(dir.path());
        // Helsinki in winter: two hours ahead of UTC.
        QCOMPARE(kept, (QList<KeptClip>{{early, 300, utc("2026-12-16T01:12:07Z")},
                                        {late, 200, utc("2026-12-16T21:15:00Z")},
                                        {newest, 100, utc("2026-12-16T22:00:01Z")}}));
        QCOMPARE(retention::keptClips(dir.filePath(QStringLiteral("nowhere"))), QList<KeptClip>{});

        // The whole of 16 December goes: its folder with it.
        QList<KeptClip> gone = retention::deleteClips(dir.path(), {kept[0], kept[1]});
        QCOMPARE(gone, (QList<KeptClip>{kept[0], kept[1]}));
        QVERIFY(!QFileInfo::exists(recordings + QStringLiteral("/2026-12-16")));
        QVERIFY(QFileInfo::exists(dir.filePath(newest)));
        // A clip already gone, or a path outside the recordings, is not
        // deleted and not counted.
        const KeptClip outside{QStringLiteral("recordings/../kelvara.db"), 10, utc("2026-12-01T00:00:00Z")};
        gone = retention::deleteClips(dir.path(), {kept[1], outside, kept[2]});
        QCOMPARE(gone, QList<KeptClip>{kept[2]});
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("kelvara.db"))));
        // The folder of 17 December still holds the clip being written.
        QVERIFY(QFileInfo::exists(recordings + QStringLiteral("/2026-12-17")));
        QVERIFY(QFileInfo::exists(dir.filePath(foreign)));
        QCOMPARE(retention::keptClips(dir.path()), QList<KeptClip>{});
        // Named to it, a foreign file is still not deleted.
        gone = retention::deleteClips(dir.path(), {{foreign, 50, utc("2026-12-15T10:00:00Z")}});
        QCOMPARE(gone, QList<KeptClip>{});
        QVERIFY(QFileInfo::exists(dir.filePath(foreign)));
        QVERIFY(QFileInfo(recordings).isDir()); // the recordings' own folder stays
    }

    // What lies under recordings/ and whether retention takes it for a clip
    // of its own: each row is one thing on disk, made old enough to be
    // deleted; what is not the recorder's stays, whatever it is named and
    // wherever it lies. A link row checks that what it leads to stays too.
    void onlyTheRecordersOwnNames_data()
    {
        QTest::addColumn<QString>("path");   // made under the start folder
        QTest::addColumn<QString>("linkTo"); // non-empty: path is a link to this (a file made there)
        QTest::addColumn<bool>("folder");    // path is a folder, not a file
        QTest::addColumn<bool>("ours");
        const QString day = QStringLiteral("recordings/2026-12-16/");
        QTest::newRow("a clip") << day + "031207_145.200.00 MHz.opus" << QString() << false << true;
        QTest::newRow("a clip whose name was taken") << day + "031207_145.200.00 MHz_2.opus" << QString() << false
                                                     << true;
        QTest::newRow("a clip of no frequency read") << day + "031207_unknown.opus" << QString() << false << true;
        QTest::newRow("a gigahertz clip") << day + "235959_1296.500.00 MHz.opus" << QString() << false << true;
        QTest::newRow("foreign name in a date folder") << day + "old.opus" << QString() << false << false;
        // Named clips: the channel's name after the frequency, as the
        // recorder makes it safe.
        QTest::newRow("a named clip") << day + "031207_145.200.00 MHz_OH2RAA.opus" << QString() << false << true;
        QTest::newRow("a named clip whose name was taken")
            << day + "031207_145.200.00 MHz_OH2RAA_2.opus" << QString() << false << true;
        QTest::newRow("a name with a blank") << day + "031207_145.200.00 MHz_Marine 16.opus" << QString() << false
                                             << true;
        QTest::newRow("a name beyond ASCII")
            << day + QString::fromUtf16(u"031207_145.200.00 MHz_\u00C4ht\u00E4ri \U0001F4FB.opus") << QString() << false
            << true;
        QTest::newRow("a name of forty characters")
            << day + "031207_145.200.00 MHz_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN.opus" << QString() << false
            << true;
        QTest::newRow("a name of forty-one characters")
            << day + "031207_145.200.00 MHz_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO.opus" << QString() << false
            << false;
        QTest::newRow("forty characters and a taken name")
            << day + "031207_145.200.00 MHz_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN_12.opus" << QString() << false
            << true;
        QTest::newRow("a name with a leading dot") << day + "031207_145.200.00 MHz_.x.opus" << QString() << false
                                                   << false;
        QTest::newRow("a name with a leading blank") << day + "031207_145.200.00 MHz_ x.opus" << QString()
                                                     << false << false;
        QTest::newRow("a name with a trailing blank") << day + "031207_145.200.00 MHz_x .opus" << QString()
                                                      << false << false;
        QTest::newRow("a name with two blanks") << day + "031207_145.200.00 MHz_a  b.opus" << QString() << false
                                                << false;
        QTest::newRow("a name with a tab") << day + "031207_145.200.00 MHz_a\tb.opus" << QString() << false
                                           << false;
        QTest::newRow("an empty name") << day + "031207_145.200.00 MHz_.opus" << QString() << false << false;
        // What only looks like a clip: a time and any words is someone else's.
        QTest::newRow("a time and words") << day + "031207_notes.opus" << QString() << false << false;
        QTest::newRow("a frequency of lower-case digits")
            << day + "031207_145.20c.00 MHz.opus" << QString() << false << false;
        QTest::newRow("a frequency without MHz") << day + "031207_145.200.00.opus" << QString() << false << false;
        QTest::newRow("a taken name of zero") << day + "031207_145.200.00 MHz_0.opus" << QString() << false
                                              << true; // "0": a channel named so
        QTest::newRow("a hexadecimal frequency text") << day + "031207_0C0.C00.00 MHz.opus" << QString() << false
                                                      << true;
        QTest::newRow("a clip's name in a foreign folder")
            << QStringLiteral("recordings/keep/031207_145.200.00 MHz.opus") << QString() << false << false;
        QTest::newRow("a clip's name right under recordings")
            << QStringLiteral("recordings/031207_145.200.00 MHz.opus") << QString() << false << false;
        QTest::newRow("nested below a date folder") << day + "keep/031207_145.200.00 MHz.opus" << QString() << false
                                                    << false;
        QTest::newRow("a date folder nested in a foreign one")
            << QStringLiteral("recordings/keep/2026-12-16/031207_145.200.00 MHz.opus") << QString() << false
            << false;
        QTest::newRow("a folder named as no date")
            << QStringLiteral("recordings/2026-13-45/031207_145.200.00 MHz.opus") << QString() << false << false;
        QTest::newRow("a folder named as a date and more")
            << QStringLiteral("recordings/2026-12-16.old/031207_145.200.00 MHz.opus") << QString() << false
            << false;
        QTest::newRow("a name of no time") << day + "256199_145.200.00 MHz.opus" << QString() << false << false;
        QTest::newRow("five digits") << day + "03120_145.200.00 MHz.opus" << QString() << false << false;
        QTest::newRow("no frequency text") << day + "031207_.opus" << QString() << false << false;
        QTest::newRow("being written") << day + ".031207-1.opus.part" << QString() << false << false;
        QTest::newRow("another extension") << day + "031207_145.200.00 MHz.opus.bak" << QString() << false << false;
        QTest::newRow("upper-case extension") << day + "031207_145.200.00 MHz.OPUS" << QString() << false << false;
        QTest::newRow("a folder with a clip's name") << day + "031207_145.200.00 MHz.opus" << QString() << true
                                                     << false;
        QTest::newRow("a link with a clip's name to a file elsewhere")
            << day + "031207_145.200.00 MHz.opus" << QStringLiteral("music/old.opus") << false << false;
        QTest::newRow("a date folder that is a link elsewhere")
            << QStringLiteral("recordings/2026-12-16") << QStringLiteral("music") << true << false;
    }
    void onlyTheRecordersOwnNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, linkTo);
        QFETCH(bool, folder);
        QFETCH(bool, ours);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("recordings"))));
        QString target; // the file that must outlive the retention when not ours
        if (!linkTo.isEmpty()) {
            // A file of the user's; a folder link leads to a folder holding a clip's name.
            target = dir.filePath(folder ? linkTo + QStringLiteral("/031207_145.200.00 MHz.opus") : linkTo);
            QVERIFY(write(target, 100));
            QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(path)).absolutePath()));
            QVERIFY(QFile::link(dir.filePath(linkTo), dir.filePath(path)));
        } else if (folder) {
            QVERIFY(QDir().mkpath(dir.filePath(path)));
            target = dir.filePath(path + QStringLiteral("/inside.opus"));
            QVERIFY(write(target, 100));
        } else {
            target = dir.filePath(path);
            QVERIFY(write(target, 100));
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(utc("2000-01-01T00:00:00Z"), QFileDevice::FileModificationTime));
        }

        const QList<KeptClip> listed = retention::keptClips(dir.path());
        QCOMPARE(listed.size(), ours ? 1 : 0);
        const QDateTime later = utc("2030-01-01T00:00:00Z");
        const QList<KeptClip> gone =
            retention::deleteClips(dir.path(), retention::clipsToDelete(listed, 1, 0, later));
        QCOMPARE(gone.size(), ours ? 1 : 0);
        QCOMPARE(QFileInfo::exists(target), !ours);
        // Named to deleteClips directly, what is not ours still stays.
        if (!ours) {
            // Through a linked date folder: the clip's name inside it.
            const QString named = folder && !linkTo.isEmpty() ? path + QStringLiteral("/031207_145.200.00 MHz.opus") : path;
            QCOMPARE(retention::deleteClips(dir.path(), {{named, 100, utc("2000-01-01T00:00:00Z")}}),
                     QList<KeptClip>{});
            QVERIFY(QFileInfo::exists(target));
            QVERIFY(QFileInfo::exists(dir.filePath(path)) || QFileInfo(dir.filePath(path)).isSymLink());
        }
    }
};

int main(int argc, char **argv)
{
    qputenv("TZ", "Europe/Helsinki");
    tzset();
    QCoreApplication app(argc, argv);
    TestRetention test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_retention.moc"
