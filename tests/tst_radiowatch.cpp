// The port waited for and the radio watched, in the window on the simulator:
// a device plugged in after the start, a radio that stops answering and
// starts again, and an event loop that stalls. What the caption says and
// what the journal keeps.
#include <QtTest>

#include <QLabel>
#include <QRegularExpression>
#include <QSqlRecord>

#include <unistd.h>

#include "app/panelwidgets.h"
#include "machine/catframes.h"
#include "platform/catlink.h"
#include "journal/schema.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/station.h"

namespace {

constexpr uint8_t kQuiet = 0x80;

struct PortEvent {
    QDateTime at;
    QString kind;
    QString device;
    QString reason;
};

QList<PortEvent> portEvents(TPaaformi &w)
{
    QList<PortEvent> out;
    if (!w.journal()->flush(std::chrono::milliseconds(kGenerousMs)))
        return out;
    JournalReader reader(w.journal()->path());
    for (const QSqlRecord &r : reader.records(QStringLiteral("port_events")))
        out.append({journal::fromIsoUtc(r.value("at_utc").toString()), r.value("kind").toString(),
                    r.value("device").toString(), r.value("reason").toString()});
    return out;
}

QStringList kindsOf(const QList<PortEvent> &events, const QStringList &only)
{
    QStringList kinds;
    for (const PortEvent &e : events)
        if (only.contains(e.kind))
            kinds << e.kind;
    return kinds;
}

} // namespace

class TestRadioWatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland)); }

    void aDeviceMissingAtTheStartIsTakenOnceItAppears()
    {
        // The adapter is plugged in half a minute after the program started:
        // the reason said once, over the window, the caption names what is
        // awaited, and the radio is heard, CAT on as kelvara.ini asks, once
        // it is there.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        const QString port = s.path(QStringLiteral("by-id-radio"));
        s.writeIni({.port = port});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QCOMPARE(w.windowTitle(), "Kelvara-847 - waiting for port: " + port);
        QVERIFY(w.PortAwaited());
        QVERIFY(w.On1->isChecked());
        QVERIFY(!w.Timer1->isActive());
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 00:00:00")); // the start went on
        QTest::qWait(2500); // a try or two more, said to no one
        QCOMPARE(closer.texts(), QStringList{"Error accessing specified device (Error: 2) "});
        QCOMPARE(s.link(), port);
        QTRY_VERIFY_WITH_TIMEOUT(w.Comm1->Enabled(), kGenerousMs);
        QVERIFY(!w.PortAwaited());
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        QTRY_VERIFY(s.received().startsWith(catframes::catOn + catframes::readStatus));
        QVERIFY(w.Timer1->isActive());
        QCOMPARE(closer.boxes.size(), 1); // only the one at the start
        // Never open before, so never lost nor back.
        QCOMPARE(kindsOf(portEvents(w), {"lost", "back"}), QStringList{});
    }

    void aSilentRadioIsSaidInTheCaptionAndJournalled()
    {
        Station s;
        s.radio().setStatusOverride(0x0C);
        s.writeIni({});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        const QString device = w.Comm1->DeviceName();
        // A signal sets the meter; then the radio answers nothing at all.
        QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
        QTRY_COMPARE(w.Shape2->width(), 4 * 12);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        s.radio().setFaults({.dropStatusReplies = true});
        QTRY_VERIFY_WITH_TIMEOUT(w.windowTitle() != QStringLiteral("Kelvara-847"), kGenerousMs);
        const QDateTime noticed = QDateTime::currentDateTimeUtc();
        static const QRegularExpression caption(
            QStringLiteral("^Kelvara-847 - no answer from the radio since (\\d{1,2})\\.(\\d\\d)\\.(\\d\\d)$"));
        const auto match = caption.match(w.windowTitle());
        QVERIFY2(match.hasMatch(), qPrintable(w.windowTitle()));
        // The caption's time is local, to the second, of the first question left unanswered.
        const QTime shown(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        const QTime from = before.toLocalTime().time().addSecs(-2), to = noticed.toLocalTime().time().addSecs(-2);
        QVERIFY2(shown >= QTime(from.hour(), from.minute(), from.second())
                     && shown <= QTime(to.hour(), to.minute(), to.second()),
                 qPrintable(w.windowTitle() + " " + before.toLocalTime().toString()));
        QCOMPARE(w.Shape2->width(), 0); // nothing measured
        QVERIFY(w.On1->isChecked());    // CAT is still asked for
        QVERIFY(w.Image1->isVisibleTo(&w));

        s.radio().setFaults({});
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), QStringLiteral("Kelvara-847"), kGenerousMs);
        const QDateTime answeredBy = QDateTime::currentDateTimeUtc();
        QVERIFY(closer.boxes.isEmpty());

        const QList<PortEvent> events = portEvents(w);
        QCOMPARE(kindsOf(events, {"silent", "answering", "lost", "back"}), (QStringList{"silent", "answering"}));
        for (const PortEvent &e : events) {
            if (e.kind == QLatin1String("silent")) {
                QCOMPARE(e.device, device);
                QCOMPARE(e.reason, QStringLiteral("no answer from the radio"));
                // From the first question left unanswered: 3 s or more before it was noticed.
                QVERIFY2(e.at >= before.addSecs(-1) && e.at <= noticed.addMSecs(-3000),
                         qPrintable(e.at.toString(Qt::ISODateWithMs)));
            } else if (e.kind == QLatin1String("answering")) {
                QCOMPARE(e.device, device);
                QCOMPARE(e.reason, QString());
                QVERIFY2(e.at > noticed && e.at <= answeredBy, qPrintable(e.at.toString(Qt::ISODateWithMs)));
            }
        }
    }

    void catOffEndsASilenceInTheJournal()
    {
        // Its answer will not be heard now: the silence must not run on in
        // the journal (and in History's blind time) until the next start.
        Station s;
        s.writeIni({});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        s.radio().setFaults({.dropStatusReplies = true});
        QTRY_VERIFY_WITH_TIMEOUT(w.windowTitle().startsWith(QStringLiteral("Kelvara-847 - no answer from the radio since ")),
                                 kGenerousMs);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        w.Off1->trigger();
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        const QList<PortEvent> events = portEvents(w);
        QCOMPARE(kindsOf(events, {"silent", "answering", "unwatched", "lost", "back"}),
                 (QStringList{"silent", "unwatched"}));
        for (const PortEvent &e : events) {
            if (e.kind != QLatin1String("unwatched"))
                continue;
            QCOMPARE(e.reason, QStringLiteral("cat off"));
            QCOMPARE(e.device, w.Comm1->DeviceName());
            QVERIFY2(e.at >= before && e.at <= after, qPrintable(e.at.toString(Qt::ISODateWithMs)));
        }
    }

    void catOffIsNoSilence()
    {
        // With CAT off the radio is asked nothing: a stray byte starts no
        // polls, and no silence is said however long it stays quiet.
        Station s;
        s.radio().setFaults({.dropStatusReplies = true});
        s.writeIni({.catOn = false});
        TPaaformi &w = s.start().Paaformi;
        s.radio().inject({kQuiet});
        QTest::qWait(3500); // longer than a silence takes to be said
        QVERIFY(!w.Timer1->isActive());
        QCOMPARE(s.received(), QByteArray());
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        QCOMPARE(kindsOf(portEvents(w), {"silent", "answering"}), QStringList{});
    }

    void aStalledEventLoopIsJournalledAsAGap()
    {
        // The window held up for 3.5 s (a slow disk, a suspend): the polls
        // stall, and the journal keeps the gap; the answers that waited
        // meanwhile make no silent radio of it.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(s.received().count(catframes::readStatus) >= 3);
        QDateTime stallFrom, stallTo;
        QTimer::singleShot(0, &w, [&] {
            stallFrom = QDateTime::currentDateTimeUtc();
            ::usleep(3500 * 1000);
            stallTo = QDateTime::currentDateTimeUtc();
        });
        QTRY_VERIFY(stallTo.isValid());
        const qsizetype polls = s.received().count(catframes::readStatus);
        QTRY_VERIFY(s.received().count(catframes::readStatus) > polls + 2);

        // One gap, from the last poll before the stall, covering all of it.
        const QList<PortEvent> events = portEvents(w);
        static const QRegularExpression length(QStringLiteral("^(\\d+) ms$"));
        QStringList gaps, covering;
        for (const PortEvent &e : events) {
            if (e.kind != QLatin1String("gap"))
                continue;
            QCOMPARE(e.device, w.Comm1->DeviceName());
            const auto match = length.match(e.reason);
            QVERIFY2(match.hasMatch(), qPrintable(e.reason));
            const QString text = e.reason + " from " + e.at.toString(Qt::ISODateWithMs);
            gaps << text;
            if (e.at <= stallFrom && e.at.addMSecs(match.captured(1).toLongLong()) >= stallTo)
                covering << text;
        }
        QVERIFY2(covering.size() == 1,
                 qPrintable(gaps.join(", ") + "; stalled " + stallFrom.toString(Qt::ISODateWithMs) + " to "
                            + stallTo.toString(Qt::ISODateWithMs)));
        QCOMPARE(kindsOf(events, {"silent", "answering"}), QStringList{});
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        QVERIFY(closer.boxes.isEmpty());
    }
};

QTEST_MAIN(TestRadioWatch)
#include "tst_radiowatch.moc"
