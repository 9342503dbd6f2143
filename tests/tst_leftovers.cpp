// What a run that was killed leaves half-written, and what the next start
// makes of it: clips being written (torn by the test at each kind of place,
// and by a writer really killed with SIGKILL), the journal's rows that still
// say "recording", and the journal's waiting rows with a torn line followed
// by rows written after it. Real files in a temporary folder, clips made by
// the recorder's own writer and heard back with opusfile, a real journal;
// in a zone two hours east of UTC, so that a clip's local name is not
// taken for UTC.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlRecord>

#include <cmath>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/clipwriter.h"
#include "audio/recorder.h"
#include "audio/salvage.h"
#include "journal/channels.h"
#include "journal/journal.h"
#include "journal/waitingrows.h"
#include "support/journalfiles.h"
#include "support/opusclip.h"

namespace {

constexpr int kRate = 16000;
constexpr int kPrerollMs = 1000;
const QString kFrequency = QStringLiteral("145.200.00 MHz");

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs).toUTC();
}

// 03:12:07 local in Helsinki, 17 December: the clip's first opening; its
// first sample a pre-roll before.
const QDateTime kOpening = utc("2026-12-17T01:12:07.000Z");
const QDateTime kFirstSample = kOpening.addMSecs(-kPrerollMs);
const QString kDay = QStringLiteral("recordings/2026-12-17");

QVector<qint16> tone(int samples, qint64 from)
{
    QVector<qint16> out(samples);
    for (int i = 0; i < samples; ++i)
        out[i] = qint16(8000 * std::sin(2 * M_PI * 700 * double(from + i) / kRate));
    return out;
}

// A whole clip as the recorder writes one: its bytes.
QByteArray wholeClip(int seconds, const QDateTime &firstSampleUtc)
{
    QTemporaryDir scratch;
    ClipWriter writer(scratch.path(), kOpening.toLocalTime(), kRate, 1, firstSampleUtc);
    for (int s = 0; s < seconds * 10; ++s) {
        const QVector<qint16> block = tone(kRate / 10, qint64(s) * kRate / 10);
        if (!writer.write(block.constData(), int(block.size())))
            return {};
    }
    const QString path = writer.finish(kFrequency);
    QFile f(QDir(scratch.path()).filePath(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where each Ogg page begins: at each capture pattern.
QList<qsizetype> pageStarts(const QByteArray &bytes)
{
    QList<qsizetype> out;
    for (qsizetype at = bytes.indexOf("OggS"); at >= 0; at = bytes.indexOf("OggS", at + 1))
        out.append(at);
    return out;
}

// The file, in a folder made for it.
void putIn(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    put(path, bytes);
}

QByteArray contentAt(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

salvage::OpenRow rowAt(const QString &id, qint64 afterFirstSampleMs, const QString &frequency = kFrequency)
{
    return {id, kFirstSample.addMSecs(afterFirstSampleMs), frequency};
}

// How a clip being written was left.
enum class Tear { Whole, MidLastPage, InPageHeader, AtPageEnd, ZerosAfter, DamagedPage, InComments, HeadOnly, Empty, NotOgg };

} // namespace

Q_DECLARE_METATYPE(Tear)

class TestLeftovers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_clip = wholeClip(6, kFirstSample);
        QVERIFY(!m_clip.isEmpty());
        m_pages = pageStarts(m_clip);
        // The head, the comments, and audio pages enough to tear between.
        QVERIFY2(m_pages.size() >= 6, qPrintable(QString::number(m_pages.size())));
    }

    // A clip torn at each kind of place is kept up to its last whole page,
    // as a clip of its name marked cut short, and plays to there; one that
    // holds no audio is removed, and its period's clip failed.
    void tornClipSalvaged_data()
    {
        QTest::addColumn<Tear>("tear");
        QTest::addColumn<bool>("kept");
        QTest::newRow("whole, never named") << Tear::Whole << true;
        QTest::newRow("cut in the middle of the last page") << Tear::MidLastPage << true;
        QTest::newRow("cut in a page's header") << Tear::InPageHeader << true;
        QTest::newRow("cut right after a page") << Tear::AtPageEnd << true;
        QTest::newRow("whole pages, then zeros") << Tear::ZerosAfter << true;
        QTest::newRow("a damaged page in the middle") << Tear::DamagedPage << true;
        QTest::newRow("cut in the comments") << Tear::InComments << false;
        QTest::newRow("the head and comments alone") << Tear::HeadOnly << false;
        QTest::newRow("empty") << Tear::Empty << false;
        QTest::newRow("no Ogg at all") << Tear::NotOgg << false;
    }
    void tornClipSalvaged()
    {
        QFETCH(Tear, tear);
        QFETCH(bool, kept);
        const qsizetype last = m_pages.back(), beforeLast = m_pages[m_pages.size() - 2], middle = m_pages[3];
        QByteArray torn;
        qsizetype wholeEnd = 0; // where the salvaged clip must end
        switch (tear) {
        case Tear::Whole: torn = m_clip; wholeEnd = m_clip.size(); break;
        case Tear::MidLastPage: torn = m_clip.left(last + (m_clip.size() - last) / 2); wholeEnd = last; break;
        case Tear::InPageHeader: torn = m_clip.left(beforeLast + 10); wholeEnd = beforeLast; break;
        case Tear::AtPageEnd: torn = m_clip.left(middle); wholeEnd = middle; break;
        case Tear::ZerosAfter: torn = m_clip.left(middle) + QByteArray(4096, '\0'); wholeEnd = middle; break;
        case Tear::DamagedPage:
            torn = m_clip;
            torn[middle + 40] = char(torn[middle + 40] ^ 0x5a);
            wholeEnd = middle;
            break;
        case Tear::InComments: torn = m_clip.left(m_pages[1] + 20); break;
        case Tear::HeadOnly: torn = m_clip.left(m_pages[2]); break;
        case Tear::Empty: break;
        case Tear::NotOgg: torn = "not a clip at all\n"; break;
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath(kDay);
        putIn(QDir(folder).filePath(QStringLiteral(".031207-4.opus.part")), torn);

        // The period opened 200 ms into the clip: within its first page.
        const salvage::Outcome outcome = salvage::settle(dir.path(), {rowAt(QStringLiteral("p"), 200)}, kPrerollMs);
        QCOMPARE(outcome.failures, QStringList());
        QCOMPARE(outcome.notes.size(), 1);
        const ClipNote note = outcome.notes.first();
        QCOMPARE(note.periodId, QStringLiteral("p"));
        if (!kept) {
            QCOMPARE(note.clip, (ClipRef{QString(), 0, 0, ClipState::Failed, 0}));
            QCOMPARE(filesIn(folder), QStringList());
            QCOMPARE(outcome.removed, QStringList{kDay + QStringLiteral("/.031207-4.opus.part")});
            return;
        }
        const QString name = kDay + QStringLiteral("/031207_145.200.00 MHz.opus");
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("031207_145.200.00 MHz.opus")});
        QCOMPARE(outcome.salvaged, QStringList{name});
        const QByteArray salvaged = contentAt(dir.filePath(name));
        QCOMPARE(salvaged.size(), wholeEnd);
        // Its pages are the ones written; only the last one's header is
        // marked as the end.
        const qsizetype lastKept = pageStarts(salvaged).back();
        QCOMPARE(salvaged.left(lastKept), m_clip.left(lastKept));
        QCOMPARE(salvaged.mid(lastKept + 27), m_clip.mid(lastKept + 27, wholeEnd - lastKept - 27));

        // Heard as far as the whole pages go, as opusfile hears those pages.
        const QString reference = dir.filePath(QStringLiteral("reference.opus"));
        putIn(reference, m_clip.left(wholeEnd));
        const DecodedClip expected = decodeOpus(reference);
        QVERIFY2(expected.error.isEmpty(), qPrintable(expected.error));
        const DecodedClip heard = decodeOpus(dir.filePath(name));
        QVERIFY2(heard.error.isEmpty(), qPrintable(heard.error));
        QCOMPARE(heard.samples.size(), expected.samples.size());
        QVERIFY(heard.samples.size() > 0);
        QCOMPARE(note.clip, (ClipRef{name, 200, qint64(expected.samples.size()) / 48, ClipState::CutShort, 0}));
    }

    // Each row goes to the clip it was heard in, at its place there; a
    // row no clip's audio reaches is failed. Two clips: A's first sample
    // at 0, B's 10 s later, each about 4 s long.
    void rowsGoToTheirClip_data()
    {
        QTest::addColumn<qint64>("startMs"); // after A's first sample
        QTest::addColumn<QString>("clip");   // "A", "B", or empty: failed
        QTest::addColumn<qint64>("offsetMs");
        QTest::newRow("A's opening") << qint64(1000) << "A" << qint64(1000);
        QTest::newRow("A's later period") << qint64(3000) << "A" << qint64(3000);
        QTest::newRow("long before any clip") << qint64(-60000) << "" << qint64(0);
        QTest::newRow("A's last moment") << qint64(3999) << "A" << qint64(3999);
        QTest::newRow("just past A's audio") << qint64(4000) << "" << qint64(0);
        QTest::newRow("after A's audio, before B") << qint64(7500) << "" << qint64(0);
        QTest::newRow("just before B's first sample") << qint64(9500) << "B" << qint64(0);
        QTest::newRow("B's opening") << qint64(11000) << "B" << qint64(1000);
    }
    void rowsGoToTheirClip()
    {
        QFETCH(qint64, startMs);
        QFETCH(QString, clip);
        QFETCH(qint64, offsetMs);
        QTemporaryDir dir;
        const QString folder = dir.filePath(kDay);
        const QByteArray a = wholeClip(4, kFirstSample), b = wholeClip(4, kFirstSample.addMSecs(10000));
        putIn(QDir(folder).filePath(QStringLiteral(".031207-1.opus.part")), a);
        putIn(QDir(folder).filePath(QStringLiteral(".031217-2.opus.part")), b);
        const QString frequency = QStringLiteral("439.125.50 MHz");
        const salvage::Outcome outcome =
            salvage::settle(dir.path(), {rowAt(QStringLiteral("r"), startMs, frequency)}, kPrerollMs);
        QCOMPARE(outcome.failures, QStringList());
        // The clip of the row is named by its frequency; one with no row
        // is named as a clip of no frequency read is.
        const QString aName = kDay + (clip == u"A" ? QStringLiteral("/031207_439.125.50 MHz.opus")
                                                   : QStringLiteral("/031207_unknown.opus"));
        const QString bName = kDay + (clip == u"B" ? QStringLiteral("/031217_439.125.50 MHz.opus")
                                                   : QStringLiteral("/031217_unknown.opus"));
        QCOMPARE(outcome.salvaged, (QStringList{aName, bName}));
        QCOMPARE(outcome.notes.size(), 1);
        const ClipRef got = outcome.notes.first().clip;
        if (clip.isEmpty()) {
            QCOMPARE(got, (ClipRef{QString(), 0, 0, ClipState::Failed, 0}));
            return;
        }
        QCOMPARE(got.path, clip == u"A" ? aName : bName);
        QCOMPARE(got.state, ClipState::CutShort);
        QCOMPARE(got.offsetMs, offsetMs);
        QCOMPARE(got.lengthMs, qint64(decodeOpus(dir.filePath(got.path)).samples.size()) / 48);
    }

    // A clip whose file does not say when its first sample was heard (an
    // older program's) is placed by its name, a pre-roll before; a name
    // already taken gets the next free one.
    void clipPlacedByItsName()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(kDay);
        putIn(QDir(folder).filePath(QStringLiteral(".031207-1.opus.part")), wholeClip(3, QDateTime()));
        putIn(QDir(folder).filePath(QStringLiteral("031207_145.200.00 MHz.opus")), "someone's clip");
        const salvage::Outcome outcome = salvage::settle(
            dir.path(), {{QStringLiteral("a"), kOpening, kFrequency}, {QStringLiteral("b"), kOpening.addMSecs(500), kFrequency}},
            700);
        QCOMPARE(outcome.failures, QStringList());
        const QString name = kDay + QStringLiteral("/031207_145.200.00 MHz_2.opus");
        QCOMPARE(outcome.notes.size(), 2);
        QCOMPARE(outcome.notes[0].clip.path, name);
        QCOMPARE(outcome.notes[0].clip.offsetMs, qint64(700));
        QCOMPARE(outcome.notes[1].clip.path, name);
        QCOMPARE(outcome.notes[1].clip.offsetMs, qint64(1200));
        QCOMPARE(contentAt(QDir(folder).filePath(QStringLiteral("031207_145.200.00 MHz.opus"))),
                 QByteArray("someone's clip"));
        // While that run's notes may still wait to be written, a row in no
        // clip is left as it is.
        const salvage::Outcome waiting =
            salvage::settle(dir.path(), {{QStringLiteral("c"), kOpening.addSecs(-3600), kFrequency}}, 700, false);
        QCOMPARE(waiting.notes.size(), 0);
        QCOMPARE(salvage::settle(dir.path(), {{QStringLiteral("c"), kOpening.addSecs(-3600), kFrequency}}, 700)
                     .notes.value(0)
                     .clip.state,
                 ClipState::Failed);
    }

    // A writer really killed (SIGKILL) in the middle of a clip: the next
    // start keeps what it had written as a clip cut short, that plays.
    void writerKilledMidClip()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(kDay);
        const QString part = QDir(folder).filePath(QStringLiteral(".031207-9.opus.part"));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ClipWriter writer(dir.path(), kOpening.toLocalTime(), kRate, 9, kFirstSample);
            for (qint64 at = 0;; at += kRate / 50) {
                const QVector<qint16> block = tone(kRate / 50, at);
                if (!writer.write(block.constData(), int(block.size())))
                    ::_exit(1);
                ::usleep(1000);
            }
        }
        // Killed once several pages are on disk.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > 12000, kGenerousMs);
        QCOMPARE(::kill(child, SIGKILL), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const salvage::Outcome outcome = salvage::settle(dir.path(), {rowAt(QStringLiteral("p"), kPrerollMs)}, kPrerollMs);
        QCOMPARE(outcome.failures, QStringList());
        const QString name = kDay + QStringLiteral("/031207_145.200.00 MHz.opus");
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("031207_145.200.00 MHz.opus")});
        const DecodedClip heard = decodeOpus(dir.filePath(name));
        QVERIFY2(heard.error.isEmpty(), qPrintable(heard.error));
        QVERIFY(heard.lengthMs() > 1000);
        QCOMPARE(outcome.notes.value(0).clip,
                 (ClipRef{name, kPrerollMs, qint64(heard.samples.size()) / 48, ClipState::CutShort, 0}));
    }

    // The rows of an earlier run still saying "recording" are this
    // station's, from before this start; once their notes are in, they say
    // what became of their clip, and a failed one holds no file: NULL.
    void journalRowsSettled()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        const QDateTime cutoff = utc("2026-01-03T07:00:03.500Z");
        PeriodRow a = periodNo(1), b = periodNo(2), kept = periodNo(3), plain = periodNo(0), later = periodNo(4);
        a.clip = b.clip = kept.clip = later.clip = ClipRef{QString(), 0, 0, ClipState::Recording, 0};
        PeriodRow theirs = periodNo(5);
        theirs.startUtc = a.startUtc.addMSecs(10);
        theirs.clip = a.clip;
        {
            JournalConf other = confFor(file);
            other.station = QStringLiteral("OTHER");
            Journal journal(other, dir.path());
            journal.record(theirs);
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        {
            Journal journal(confFor(file), dir.path());
            for (const PeriodRow &row : {plain, a, b, kept, later})
                journal.record(row);
            journal.record(ClipNote{kept.id, ClipRef{QStringLiteral("recordings/x.opus"), 0, 900, ClipState::Kept, 0}, {}});
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        QString error;
        const QList<salvage::OpenRow> open = salvage::rowsStillRecording(file, QStringLiteral("OH2TEST"), cutoff, &error);
        QCOMPARE(error, QString());
        QStringList ids;
        for (const salvage::OpenRow &row : open)
            ids << row.id + u'@' + journal::isoUtc(row.startUtc) + u'@' + row.frequencyText;
        QCOMPARE(ids, (QStringList{a.id + "@2026-01-03T07:00:01.000Z@145.200.00 MHz",
                                   b.id + "@2026-01-03T07:00:02.000Z@145.200.00 MHz"}));
        QCOMPARE(salvage::rowsStillRecording(dir.filePath(QStringLiteral("none.db")), QStringLiteral("OH2TEST"), cutoff,
                                             &error),
                 QList<salvage::OpenRow>{});
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("none.db"))));

        {
            Journal journal(confFor(file), dir.path());
            journal.record(ClipNote{a.id, ClipRef{kDay + "/070001_x.opus", 1000, 2300, ClipState::CutShort, 0}, {}});
            journal.record(ClipNote{b.id, ClipRef{QString(), 0, 0, ClipState::Failed, 0}, {}});
            QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        const QStringList clips = JournalReader(file).clipCells("id");
        QCOMPARE(clips, (QStringList{theirs.id + "|NULL|NULL|NULL|recording|NULL",
                                     plain.id + "|NULL|NULL|NULL|NULL|NULL",
                                     a.id + "|" + kDay + "/070001_x.opus|1000|2300|cut short|0",
                                     b.id + "|NULL|NULL|NULL|failed|NULL",
                                     kept.id + "|recordings/x.opus|0|900|kept|0",
                                     later.id + "|NULL|NULL|NULL|recording|NULL"}));
        QCOMPARE(salvage::rowsStillRecording(file, QStringLiteral("OH2TEST"), cutoff, &error), QList<salvage::OpenRow>{});
    }

    // The recorder settles at its start, recording this run or not: the
    // journal's rows of this station from before it that still say
    // "recording" get their clip or "failed" as notes, unless rows of that
    // run still wait on disk for the journal (their notes may be there).
    void recorderSettlesAtStart_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QStringList>("states"); // of the notes, by row
        // The journal's channel list: a name on this frequency; the clip's name.
        QTest::addColumn<qint64>("channelHz");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("clip");
        const QString unnamed = QStringLiteral("recordings/2026-01-03/090001_145.200.00 MHz.opus");
        QTest::newRow("not recording this run") << false << false << QStringList{"cut short", "failed"} << qint64(0)
                                                << QString() << unnamed;
        QTest::newRow("rows still waiting for the journal") << false << true << QStringList{"cut short"}
                                                            << qint64(0) << QString() << unnamed;
        QTest::newRow("a named frequency") << false << false << QStringList{"cut short", "failed"}
                                           << qint64(145'204'000) << QStringLiteral("OH2RAA/R")
                                           << QStringLiteral("recordings/2026-01-03/090001_145.200.00 MHz_OH2RAA_R.opus");
        QTest::newRow("a channel out of reach") << false << false << QStringList{"cut short", "failed"}
                                                << qint64(145'194'990) << QStringLiteral("OH2RAA") << unnamed;
    }
    void recorderSettlesAtStart()
    {
        QFETCH(bool, record);
        QFETCH(bool, waiting);
        QTemporaryDir dir;
        JournalConf journal = confFor(QStringLiteral("kelvara.db")); // relative to the start folder
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        // 07:00:01 and 07:00:02 UTC on 3 January, 09:00 local: the clip's
        // first sample a second before the first.
        PeriodRow inClip = periodNo(1), lost = periodNo(2);
        inClip.clip = lost.clip = ClipRef{QString(), 0, 0, ClipState::Recording, 0};
        lost.startUtc = lost.startUtc.addSecs(600);
        {
            Journal j(confFor(file), dir.path());
            j.record(inClip);
            j.record(lost);
            QVERIFY(j.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        QFETCH(qint64, channelHz);
        QFETCH(QString, channel);
        QFETCH(QString, clip);
        if (!channel.isEmpty()) {
            const QString connection = QStringLiteral("channels-here");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                db.setDatabaseName(file);
                QVERIFY(db.open());
                channels::Channel c;
                c.frequencyHz = channelHz;
                c.name = channel;
                QString error;
                QVERIFY2(channels::saveChannels(db, {c}, QDateTime::currentDateTimeUtc(), QStringLiteral("OH2TEST"),
                                                &error),
                         qPrintable(error));
                db.close();
            }
            QSqlDatabase::removeDatabase(connection);
        }
        if (waiting)
            putIn(file + QStringLiteral(".waiting"), journal::encodeWaitingRow(periodNo(3)) + '\n');
        ClipWriter writer(dir.path(), inClip.startUtc.toLocalTime(), kRate, 1, inClip.startUtc.addMSecs(-1000));
        const QVector<qint16> block = tone(kRate * 6, 0);
        QVERIFY(writer.write(block.constData(), int(block.size())));
        const QString part = dir.filePath(QStringLiteral("recordings/2026-01-03/.090001-1.opus.part"));
        QVERIFY(QFileInfo(part).size() > 6000); // pages of several seconds
        QFile::copy(part, part + QStringLiteral(".copy"));
        writer.discard(); // as a writer killed: only the copy of its pages stays
        QVERIFY(QFile::rename(part + QStringLiteral(".copy"), part));

        AudioConf audio;
        audio.record = record;
        Recorder recorder(audio, journal, dir.path());
        QSignalSpy notes(&recorder, &Recorder::clipNoted);
        QFETCH(QStringList, states);
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), states.size(), kGenerousMs);
        QVERIFY(recorder.endBy(QDeadlineTimer(kGenerousMs)));
        QCOMPARE(notes.size(), states.size());
        QStringList got;
        for (const QList<QVariant> &args : notes) {
            const ClipNote note = args.at(0).value<ClipNote>();
            got << QString::fromLatin1(clipStateText(note.clip.state));
            if (note.clip.state == ClipState::CutShort) {
                QCOMPARE(note.periodId, inClip.id);
                QCOMPARE(note.clip.path, clip);
                QCOMPARE(note.clip.offsetMs, qint64(1000));
            } else {
                QCOMPARE(note.periodId, lost.id);
            }
        }
        QCOMPARE(got, states);
        QVERIFY(!QFileInfo::exists(part));
    }

    // The journal's waiting rows: a crash tore the last line; rows written
    // after it are read whole, in order, with the rows before the tear.
    void waitingRowsAfterATear_data()
    {
        QTest::addColumn<bool>("before"); // a whole row ahead of the tear
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("tailIsARow"); // the tail is a whole row that lost its line end
        const QByteArray line = journal::encodeWaitingRow(tornRow());
        const qsizetype escape = line.indexOf("\\\"");
        const qsizetype umlaut = line.indexOf("\xc3\xa4");
        QVERIFY(escape > 0 && umlaut > 0);
        QTest::newRow("cut mid-line") << true << line.left(30) << false;
        QTest::newRow("cut inside an escape") << true << line.left(escape + 1) << false;
        QTest::newRow("cut inside a character") << true << line.left(umlaut + 1) << false;
        QTest::newRow("zeros where the rest was") << true << line.left(40) + QByteArray(512, '\0') << false;
        QTest::newRow("a whole row whose line end was lost") << true << line << true;
        QTest::newRow("the torn line alone") << false << line.left(50) << false;
    }
    void waitingRowsAfterATear()
    {
        QFETCH(bool, before);
        QFETCH(QByteArray, tail);
        QFETCH(bool, tailIsARow);
        QTemporaryDir dir;
        const QString journalPath = dir.filePath(QStringLiteral("kelvara.db"));
        PeriodRow first = periodNo(1);
        first.clip = ClipRef{QString(), 0, 0, ClipState::Recording, 0};
        putIn(journalPath + QStringLiteral(".waiting"),
            (before ? journal::encodeWaitingRow(first) + '\n' : QByteArray()) + tail);

        PeriodRow after = periodNo(2);
        after.logLine = QStringLiteral("after the tear \"ä\"");
        const ClipNote note{after.id, ClipRef{kDay + "/070002_x.opus", 1000, 2000, ClipState::CutShort, 1},
                            QStringLiteral("note-after")};
        const PortEventRow event{utc("2026-01-03T07:00:09.000Z"), PortEventKind::Lost, QStringLiteral("/dev/ttyUSB0"),
                                 QStringLiteral("Input/output error"), QStringLiteral("event-after")};
        {
            journal::WaitingRows waiting(journalPath, dir.filePath(QStringLiteral("state")));
            QVERIFY2(waiting.append({after, note}), qPrintable(waiting.error()));
            QVERIFY2(waiting.append({event}), qPrintable(waiting.error()));
        }
        QList<QByteArray> expected;
        if (before)
            expected << journal::encodeWaitingRow(first);
        if (tailIsARow)
            expected << journal::encodeWaitingRow(tornRow());
        expected << journal::encodeWaitingRow(after) << journal::encodeWaitingRow(note)
                 << journal::encodeWaitingRow(event);
        journal::WaitingRows waiting(journalPath, dir.filePath(QStringLiteral("state")));
        QList<QByteArray> read;
        for (const JournalRow &row : waiting.read())
            read << journal::encodeWaitingRow(row);
        QCOMPARE(read, expected);
    }

private:
    static PeriodRow tornRow()
    {
        PeriodRow row = periodNo(7);
        row.logLine = QStringLiteral("a \"quoted\" line with ä in it");
        return row;
    }

    QByteArray m_clip;
    QList<qsizetype> m_pages;
};

int main(int argc, char **argv)
{
    qputenv("TZ", "Europe/Helsinki");
    tzset();
    QCoreApplication app(argc, argv);
    TestLeftovers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leftovers.moc"
