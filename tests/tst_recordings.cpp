// The program records what the radio says: a night of signals played in
// real time through a real sound server, the simulated radio's squelch
// opening as each is heard, and every clip the window and kelvarad keep
// checked against what was played (its length, its tone, the sound from
// before the opening) and against the journal rows that point at it.
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlRecord>

#include <csignal>

#include "app/program.h"
#include "journal/schema.h"
#include "service/dailylog.h"
#include "service/headlessstation.h"
#include "support/capturedreport.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/opusclip.h"
#include "support/soundserver.h"
#include "support/station.h"
#include "support/toneplayer.h"

namespace {

constexpr uint8_t kQuiet = 0x80;
constexpr uint8_t kBusy = 0x0C;
constexpr int kPrerollMs = 500;
constexpr int kHangMs = 400;
constexpr double kLeadInHz = 300;
// The clip's length and the period's place in it, against the program's own
// period: a sound server's buffers and the poll make up the rest.
constexpr double kLengthSlackMs = 50;

struct Heard {
    ToneSignal tone;
    std::string digits;  // the radio's frequency reply
    QString frequency;   // as the log shows it
};

// Twenty signals, each its own tone and, but for one pair, its own
// frequency. Signals 7 and 8 are on one frequency with a drop shorter than
// the hang between them: one clip. Signals 12 and 13 are as close but on
// two frequencies: two clips.
QList<Heard> night()
{
    QList<Heard> out;
    qint64 at = 800;
    for (int i = 0; i < 20; ++i) {
        Heard h;
        h.tone.atMs = at;
        h.tone.lengthMs = 700 + (i % 4) * 200;
        h.tone.toneHz = 500 + i * 150;
        h.tone.leadInHz = kLeadInHz;
        h.tone.leadInMs = kPrerollMs + 200;
        const int kHz = 145000 + i * 25;
        h.digits = QStringLiteral("%1").arg(kHz * 100, 8, 10, QLatin1Char('0')).toStdString();
        h.frequency = QStringLiteral("%1.%2.%3 MHz")
                          .arg(kHz / 1000)
                          .arg(kHz % 1000, 3, 10, QLatin1Char('0'))
                          .arg(0, 2, 10, QLatin1Char('0'));
        out.append(h);
        const bool close = i == 7 || i == 12;
        at += h.tone.lengthMs + (close ? kHangMs / 2 : kHangMs + h.tone.leadInMs + 300);
    }
    out[8].digits = out[7].digits;
    out[8].frequency = out[7].frequency;
    out[8].tone.leadInHz = 0; // the drop between them is silent
    out[13].tone.leadInHz = 0;
    return out;
}

// Every period's clip kept, logged or not: these nights hold signals too
// short to be logged, and check each one's recording.
QString confText(const QString &device)
{
    return QStringLiteral("[audio]\nrecord=true\ndevice=\"%1\"\nrate=16000\npreroll_ms=%2\nhang_ms=%3\n"
                          "keep_not_logged=true\n")
        .arg(device)
        .arg(kPrerollMs)
        .arg(kHangMs);
}

// The simulated radio opens its squelch on each signal's frequency at the
// instant its tone is heard, and closes it as the tone ends.
void playInto(sim::Ft847 &radio, TonePlayer &player, const QList<Heard> &signalList)
{
    QObject::connect(&player, &TonePlayer::opened, &player, [&radio, signalList](int i, qint64) {
        radio.setFrequencyReply(signalList[i].digits);
        radio.setStatusOverride(kBusy);
    });
    QObject::connect(&player, &TonePlayer::closed, &player,
                     [&radio](int, qint64) { radio.setStatusOverride(kQuiet); });
}

struct ClipRow {
    QString frequency;
    qint64 durationMs = 0;
    QString path, state;
    qint64 offsetMs = 0, lengthMs = 0;
    int overruns = 0;
};

QList<ClipRow> clipRows(const QString &journalPath)
{
    QList<ClipRow> out;
    JournalReader reader(journalPath);
    for (const QSqlRecord &r : reader.records(QStringLiteral("periods")))
        out.append({r.value("frequency_text").toString(), r.value("duration_ms").toLongLong(),
                    r.value("clip_path").toString(), r.value("clip_state").toString(),
                    r.value("clip_offset_ms").toLongLong(), r.value("clip_length_ms").toLongLong(),
                    r.value("clip_overruns").toInt()});
    return out;
}

bool allSettled(const QString &journalPath, int rows)
{
    const QList<ClipRow> got = clipRows(journalPath);
    if (got.size() != rows)
        return false;
    for (const ClipRow &r : got)
        if (r.state == QLatin1String("recording"))
            return false;
    return true;
}

QList<double> candidatesOf(const QList<Heard> &signalList)
{
    QList<double> out{kLeadInHz};
    for (const Heard &h : signalList)
        out.append(h.tone.toneHz);
    return out;
}

// Every row of the night against what was played; the row joins, when
// given, goes on in the clip of the one before it.
void checkNight(const QString &folder, const QList<ClipRow> &rows, const QList<Heard> &signalList, int joins = -1)
{
    QCOMPARE(rows.size(), signalList.size());
    const QList<double> candidates = candidatesOf(signalList);
    static const QRegularExpression name(QStringLiteral("^recordings/\\d{4}-\\d\\d-\\d\\d/\\d{6}_(.+)\\.opus$"));
    QSet<QString> paths;
    for (int i = 0; i < rows.size(); ++i) {
        const ClipRow &r = rows[i];
        const Heard &h = signalList[i];
        const QString at = QStringLiteral("signal %1 (%2)").arg(i).arg(r.path);
        QCOMPARE(r.frequency, h.frequency);
        QCOMPARE(r.state, QStringLiteral("kept"));
        QCOMPARE(r.overruns, 0);
        const auto match = name.match(r.path);
        QVERIFY2(match.hasMatch(), qPrintable(at));
        const DecodedClip clip = decodeOpus(QDir(folder).filePath(r.path));
        QVERIFY2(clip.error.isEmpty(), qPrintable(at + ": " + clip.error));
        QVERIFY2(qAbs(clip.lengthMs() - r.lengthMs) <= kLengthSlackMs,
                 qPrintable(at + QStringLiteral(": %1 ms long, the row says %2").arg(clip.lengthMs()).arg(r.lengthMs)));
        // The tone of the signal, over the period.
        QCOMPARE(clip.dominantTone(r.offsetMs + 100, r.offsetMs + r.durationMs - 100, candidates), h.tone.toneHz);
        const bool joined = i + 1 == joins;
        if (i == joins) {
            // The second of one frequency goes on in the first's clip.
            QCOMPARE(r.path, rows[i - 1].path);
            QVERIFY2(r.offsetMs > rows[i - 1].offsetMs + rows[i - 1].durationMs, qPrintable(at));
        } else {
            QVERIFY2(!paths.contains(r.path), qPrintable(at));
            QCOMPARE(match.captured(1), h.frequency);
            // The pre-roll holds what was heard before the opening was seen.
            QVERIFY2(qAbs(r.offsetMs - kPrerollMs) <= kLengthSlackMs, qPrintable(at + QString::number(r.offsetMs)));
            if (h.tone.leadInHz > 0)
                QCOMPARE(clip.dominantTone(50, r.offsetMs - 100, candidates), kLeadInHz);
        }
        paths.insert(r.path);
        if (!joined) {
            // Period, pre-roll before it, hang after it.
            const double expected = r.offsetMs + r.durationMs + kHangMs;
            QVERIFY2(qAbs(clip.lengthMs() - expected) <= kLengthSlackMs,
                     qPrintable(at + QStringLiteral(": %1 ms long, %2 expected").arg(clip.lengthMs()).arg(expected)));
        }
    }
    // Nothing half-written is left.
    QDirIterator it(QDir(folder).filePath(QStringLiteral("recordings")), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        QVERIFY2(file.endsWith(QLatin1String(".opus")) && !QFileInfo(file).fileName().startsWith(u'.'),
                 qPrintable(file));
        ++files;
    }
    QCOMPARE(files, signalList.size() - (joins >= 0 ? 1 : 0));
}

} // namespace

class TestRecordings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(m_sound.start(), qPrintable(m_sound.why()));
    }

    // kelvarad killed (SIGKILL) while a clip is being written, after its
    // period's row went to the journal: started again, it keeps the clip
    // as far as it was written, named and marked cut short, in that row,
    // and leaves no temporary file.
    void kelvaradKilledMidClip()
    {
        QTemporaryDir dir;
        sim::Ft847 radio;
        radio.setStatusOverride(kQuiet);
        radio.setFrequencyReply("14520000");
        radio.start();
        put(dir.filePath(QStringLiteral("kelvara.ini")),
            iniText({.port = QString::fromStdString(radio.devicePath()), .skipSeconds = QStringLiteral("0")}));
        // A long hang: the clip is still open when its period's row is written.
        put(dir.filePath(QStringLiteral("kelvara.conf")),
            QStringLiteral("[audio]\nrecord=true\ndevice=\"%1\"\npreroll_ms=500\nhang_ms=10000\n")
                .arg(SoundServer::captureDevice())
                .toUtf8());
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        const auto start = [&](QProcess &kelvarad) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "WATCHDOG_USEC"})
                env.remove(QString::fromLatin1(name));
            kelvarad.setProcessEnvironment(env);
            kelvarad.start(QStringLiteral(KELVARAD_BINARY), {QStringLiteral("--dir"), dir.path()});
            QVERIFY(kelvarad.waitForStarted(kGenerousMs));
        };
        const auto clipOfRow = [&db] {
            JournalReader reader(db);
            const QList<QSqlRecord> rows = reader.opened() ? reader.records(QStringLiteral("periods")) : QList<QSqlRecord>{};
            return rows.isEmpty() ? QString()
                                  : rows.first().value("clip_state").toString() + u'|' + rows.first().value("clip_path").toString();
        };
        const QString folder = dir.filePath(QStringLiteral("recordings/") + QDate::currentDate().toString(Qt::ISODate));
        const auto parts = [&folder] { return QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden); };
        {
            QProcess kelvarad;
            start(kelvarad);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(db), kGenerousMs);
            QTest::qWait(kPrerollMs + 1000); // the ring fills
            // A tone through the signal and on into the hang: audio that
            // takes room on disk as it is written.
            TonePlayer player(SoundServer::playbackDevice());
            QVERIFY2(player.play({ToneSignal{.atMs = 0, .lengthMs = 6000, .toneHz = 700, .leadInHz = 0}}),
                     qPrintable(player.why()));
            radio.setStatusOverride(kBusy);
            QTest::qWait(1500);
            radio.setStatusOverride(kQuiet);
            QTRY_COMPARE_WITH_TIMEOUT(clipOfRow(), QStringLiteral("recording|"), kGenerousMs);
            // Pages of the clip on disk: a few seconds of the tone.
            QTRY_VERIFY_WITH_TIMEOUT(parts().size() == 1 && parts().first().size() > 6000, kGenerousMs);
            ::kill(pid_t(kelvarad.processId()), SIGKILL);
            QVERIFY(kelvarad.waitForFinished(kGenerousMs));
            QCOMPARE(kelvarad.exitStatus(), QProcess::CrashExit);
        }
        QCOMPARE(clipOfRow(), QStringLiteral("recording|"));
        {
            QProcess kelvarad;
            start(kelvarad);
            const QString name = QStringLiteral("recordings/%1/").arg(QDate::currentDate().toString(Qt::ISODate));
            QTRY_VERIFY_WITH_TIMEOUT(clipOfRow().startsWith(QStringLiteral("cut short|") + name), kGenerousMs);
            QCOMPARE(parts().size(), 0);
            ::kill(pid_t(kelvarad.processId()), SIGTERM);
            QVERIFY(kelvarad.waitForFinished(kGenerousMs));
        }
        const QString path = clipOfRow().section(u'|', 1);
        QVERIFY2(path.endsWith(QStringLiteral("_145.200.00 MHz.opus")), qPrintable(path));
        const DecodedClip clip = decodeOpus(dir.filePath(path));
        QVERIFY2(clip.error.isEmpty(), qPrintable(clip.error));
        QVERIFY2(clip.lengthMs() > 1000, qPrintable(QString::number(clip.lengthMs())));
        JournalReader reader(db);
        const QSqlRecord row = reader.records(QStringLiteral("periods")).first();
        QCOMPARE(row.value("clip_length_ms").toLongLong(), qint64(clip.lengthMs()));
        // The opening where the clip's comments place its first sample: a
        // pre-roll before it, or the clip's start when the capture had not
        // yet heard that far back.
        static const QRegularExpression tag(QStringLiteral("KELVARA_FIRST_SAMPLE=([0-9T:.\\-]+Z)"));
        const QRegularExpressionMatch m = tag.match(QString::fromLatin1(contentOf(dir.filePath(path)).left(4096)));
        QVERIFY(m.hasMatch());
        const QDateTime firstSample = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs);
        const QDateTime opening = journal::fromIsoUtc(row.value("start_utc").toString());
        QVERIFY(firstSample.isValid() && opening.isValid());
        QVERIFY2(firstSample.msecsTo(opening) <= kPrerollMs + 5, qPrintable(m.captured(1)));
        QCOMPARE(row.value("clip_offset_ms").toLongLong(), std::max<qint64>(0, firstSample.msecsTo(opening)));
    }

    void aNightInTheWindow()
    {
        const QList<Heard> signalList = night();
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.skipSeconds = QStringLiteral("0")});
        put(s.path(QStringLiteral("kelvara.conf")), confText(SoundServer::captureDevice()).toUtf8());
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        QTest::qWait(kPrerollMs + 500); // the ring fills

        TonePlayer player(SoundServer::playbackDevice());
        playInto(s.radio(), player, signalList);
        QSignalSpy finished(&player, &TonePlayer::finished);
        QVERIFY2(player.play(listOf(signalList)), qPrintable(player.why()));
        QVERIFY(finished.wait(kGenerousMs));
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(w.journal()->path(), signalList.size()), kGenerousMs);
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join(u'\n')));
        checkNight(s.path({}), clipRows(w.journal()->path()), signalList, 8);
    }

    // kelvarad records too, and goes on logging when the sound server goes
    // away: said once, the periods then journalled with no device, and
    // recording again once the server is back.
    void kelvaradGoesOnWithoutTheSoundServer()
    {
        QTemporaryDir dir;
        sim::Ft847 radio;
        radio.setStatusOverride(kQuiet);
        radio.start();
        IniFields ini{.port = QString::fromStdString(radio.devicePath()), .skipSeconds = QStringLiteral("0")};
        put(dir.filePath(QStringLiteral("kelvara.ini")), iniText(ini));
        put(dir.filePath(QStringLiteral("kelvara.conf")), confText(SoundServer::captureDevice()).toUtf8());
        CapturedReport captured;
        HeadlessStation station(dir.path(), captured.report);
        station.start();
        QTRY_VERIFY(station.portOpen());
        QTest::qWait(kPrerollMs + 500);

        const QList<Heard> all = night();
        const QList<Heard> before = all.mid(0, 2), after = all.mid(2, 2);
        const auto playAll = [&](const QList<Heard> &part) {
            TonePlayer player(SoundServer::playbackDevice());
            playInto(radio, player, part);
            QSignalSpy finished(&player, &TonePlayer::finished);
            QVERIFY2(player.play(listOf(part)), qPrintable(player.why()));
            QVERIFY(finished.wait(kGenerousMs));
        };
        playAll(before);
        QVERIFY(station.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(station.journal()->path(), 2), kGenerousMs);

        m_sound.stop();
        QTRY_VERIFY_WITH_TIMEOUT(captured.lines().size() == 1, kGenerousMs);
        QVERIFY2(captured.lines().first().startsWith(
                     QStringLiteral("Recording: the sound device %1 went away").arg(SoundServer::captureDevice())),
                 qPrintable(captured.lines().first()));
        // Two signals with nothing to hear them: logged all the same.
        for (const Heard &h : all.mid(10, 2)) {
            radio.setFrequencyReply(h.digits);
            radio.setStatusOverride(kBusy);
            QTRY_VERIFY(station.Machine.inSignal);
            QTest::qWait(int(h.tone.lengthMs));
            radio.setStatusOverride(kQuiet);
            QTRY_VERIFY(!station.Machine.inSignal);
        }
        QTest::qWait(4500); // two tries more, not said again
        QCOMPARE(captured.lines().size(), 1);

        QVERIFY2(m_sound.start(), qPrintable(m_sound.why()));
        QTRY_VERIFY_WITH_TIMEOUT(captured.lines().size() == 2, kGenerousMs);
        QCOMPARE(captured.lines().last(), QStringLiteral("recording again: ") + SoundServer::captureDevice());
        QTest::qWait(kPrerollMs + 500);
        playAll(after);
        QVERIFY(station.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        QTRY_VERIFY_WITH_TIMEOUT(allSettled(station.journal()->path(), 6), kGenerousMs);
        const auto ended = station.stop(std::chrono::milliseconds(kGenerousMs));
        QVERIFY(ended.rowsWritten);

        const QList<ClipRow> rows = clipRows(station.journal()->path());
        QStringList states;
        for (const ClipRow &r : rows)
            states << r.state;
        QCOMPARE(states, (QStringList{"kept", "kept", "no device", "no device", "kept", "kept"}));
        QList<ClipRow> kept{rows[0], rows[1], rows[4], rows[5]};
        QCOMPARE(rows[2].path, QString());
        checkNight(dir.path(), kept, before + after);
        // Every period of a whole second or more logged, with its recording
        // or without: signals 2, 3, 10 and 11 (1.1 and 1.3 s; 0.7 and 0.9 s
        // are too short for [SkipS]0).
        QCOMPARE(station.dailyLog().linesOn(QDate::currentDate()), 4);
        QCOMPARE(captured.lines().size(), 2);
    }

private:
    static QList<ToneSignal> listOf(const QList<Heard> &signalList)
    {
        QList<ToneSignal> out;
        for (const Heard &h : signalList)
            out.append(h.tone);
        return out;
    }

    SoundServer m_sound;
};

QTEST_MAIN(TestRecordings)
#include "tst_recordings.moc"
