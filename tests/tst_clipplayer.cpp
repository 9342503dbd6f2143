// The clip player against a real sound server: PulseAudio with a null sink
// "radio", played into through ALSA's default device and heard on the
// sink's monitor. Clips are made here with libopusenc, one tone after
// another, so which tones come out (and in what order) tells what part of
// a clip was played. The position reaches the part's length; a missing
// file, a file that is no recording and no sound device are each said, and
// a list goes on past a file it cannot play; stop() silences it; the sound
// server stopped while it plays ends the list, and it plays once it is back.
#include <QtTest>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "audio/clipplayer.h"
#include "support/journalfiles.h"
#include "support/sinkmonitor.h"
#include "support/soundserver.h"

namespace {

const QList<double> kTones{600, 1000, 1400};

} // namespace

class TestClipPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(m_sound.start(), qPrintable(m_sound.why()));
        // 600 Hz for a second, then 1400 Hz for a second.
        QVERIFY(writeToneClip(m_dir.filePath(QStringLiteral("two tones.opus")), {{600, 1000}, {1400, 1000}}));
        QVERIFY(writeToneClip(m_dir.filePath(QStringLiteral("long.opus")), {{1000, 8000}}));
        QFile text(m_dir.filePath(QStringLiteral("notes.opus")));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("145.200.00 MHz was busy at 03:12\n") > 0);
    }

    // The part asked for comes out of the sound server, and the position
    // reaches its length.
    void playsThePartAskedFor_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("lengthMs"); // -1: to the end
        QTest::addColumn<QList<double>>("tones");
        QTest::addColumn<qint64>("shownLength");
        QTest::newRow("whole clip") << qint64(0) << qint64(-1) << QList<double>{600, 1400} << qint64(2000);
        QTest::newRow("from the second tone") << qint64(1000) << qint64(-1) << QList<double>{1400} << qint64(1000);
        QTest::newRow("the first 800 ms") << qint64(0) << qint64(800) << QList<double>{600} << qint64(800);
        QTest::newRow("past the end: what there is") << qint64(1200) << qint64(5000) << QList<double>{1400}
                                                      << qint64(800);
    }
    void playsThePartAskedFor()
    {
        QFETCH(qint64, startMs);
        QFETCH(qint64, lengthMs);
        QFETCH(qint64, shownLength);
        ClipPlayer player;
        QSignalSpy positions(&player, &ClipPlayer::position);
        QSignalSpy finished(&player, &ClipPlayer::finished);
        QSignalSpy failed(&player, &ClipPlayer::failed);
        SinkMonitor monitor;
        QVERIFY(monitor.start());
        player.play({{m_dir.filePath(QStringLiteral("two tones.opus")), startMs,
                      lengthMs < 0 ? std::nullopt : std::optional<qint64>(lengthMs)}});
        QVERIFY(player.isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
        QVERIFY(!player.isPlaying());
        const DecodedClip heard = monitor.stop();
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
        QTEST(tonesInOrder(heard, kTones), "tones");
        QVERIFY(positions.size() >= 2);
        const QList<QVariant> last = positions.last();
        QCOMPARE(last.at(0).toInt(), 0);
        QVERIFY2(std::abs(last.at(2).toLongLong() - shownLength) <= 20, qPrintable(last.at(2).toString()));
        QCOMPARE(last.at(1).toLongLong(), last.at(2).toLongLong());
        // The position only moves forward.
        for (qsizetype i = 1; i < positions.size(); ++i)
            QVERIFY(positions.at(i).at(1).toLongLong() >= positions.at(i - 1).at(1).toLongLong());
    }

    // Each item in turn: one that cannot be played is said, and the next
    // plays; no sound device ends the list.
    void failuresSaid_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text"); // %1: the file's path
        QTest::addColumn<bool>("nextPlays");
        QTest::newRow("a missing file") << "default" << "gone.opus" << "Cannot play %1: the file is missing." << true;
        QTest::newRow("a text file") << "default" << "notes.opus" << "Cannot play %1: it is not an Ogg Opus recording."
                                     << true;
        QTest::newRow("no sound device") << "kelvara-no-such-device" << "two tones.opus"
                                         << "Cannot play: no sound device (kelvara-no-such-device: No such file or "
                                            "directory)."
                                         << false;
    }
    void failuresSaid()
    {
        QFETCH(QString, device);
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(bool, nextPlays);
        ClipPlayer player(device);
        QSignalSpy positions(&player, &ClipPlayer::position);
        QSignalSpy finished(&player, &ClipPlayer::finished);
        QSignalSpy failed(&player, &ClipPlayer::failed);
        const QString path = m_dir.filePath(file);
        player.play({{path, 0, {}}, {m_dir.filePath(QStringLiteral("two tones.opus")), 1500, {}}});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), text.contains(u"%1") ? text.arg(path) : text);
        QList<int> items;
        for (const QList<QVariant> &p : std::as_const(positions))
            if (!items.contains(p.at(0).toInt()))
                items.append(p.at(0).toInt());
        QCOMPARE(items, nextPlays ? QList<int>{1} : QList<int>{});
        QVERIFY(!player.isPlaying());
    }

    // Stop silences what plays, with no finished; it plays again after.
    void stopSilences()
    {
        ClipPlayer player;
        QSignalSpy positions(&player, &ClipPlayer::position);
        QSignalSpy finished(&player, &ClipPlayer::finished);
        player.play({{m_dir.filePath(QStringLiteral("long.opus")), 0, {}}});
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().at(1).toLongLong() >= 300, kGenerousMs);
        player.stop();
        QVERIFY(!player.isPlaying());
        QTest::qWait(1000); // what the device held has gone out
        const qsizetype told = positions.size();
        SinkMonitor monitor;
        QVERIFY(monitor.start());
        QTest::qWait(1500);
        QCOMPARE(tonesInOrder(monitor.stop(), kTones), QList<double>{});
        QVERIFY(finished.isEmpty());
        QCOMPARE(positions.size(), told);
        player.play({{m_dir.filePath(QStringLiteral("two tones.opus")), 1500, {}}});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
    }

    // The sound server gone in the middle: said once, the list ends, and
    // the player plays again once the server is back.
    void soundServerGoneWhilePlaying()
    {
        ClipPlayer player;
        QSignalSpy positions(&player, &ClipPlayer::position);
        QSignalSpy finished(&player, &ClipPlayer::finished);
        QSignalSpy failed(&player, &ClipPlayer::failed);
        player.play({{m_dir.filePath(QStringLiteral("long.opus")), 0, {}},
                     {m_dir.filePath(QStringLiteral("two tones.opus")), 0, {}}});
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().at(1).toLongLong() >= 300, kGenerousMs);
        m_sound.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kGenerousMs);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().first().toString().startsWith(QStringLiteral("Cannot play: no sound device (default: ")),
                 qPrintable(failed.first().first().toString()));
        QVERIFY(!player.isPlaying());

        QVERIFY2(m_sound.start(), qPrintable(m_sound.why()));
        SinkMonitor monitor;
        QVERIFY(monitor.start());
        player.play({{m_dir.filePath(QStringLiteral("two tones.opus")), 1000, {}}});
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kGenerousMs);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(tonesInOrder(monitor.stop(), kTones), QList<double>{1400});
    }

private:
    QTemporaryDir m_dir;
    SoundServer m_sound;
};

QTEST_GUILESS_MAIN(TestClipPlayer)
#include "tst_clipplayer.moc"
