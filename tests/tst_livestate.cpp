// The live state's rules: what a watcher is told after each run of events
// of the port, the CAT switch and the busy periods, whichever face runs
// the station.
#include <QtTest>

#include "journal/livestate.h"

namespace {

// Event i happens i seconds after this instant.
const QDateTime kT0 = QDateTime(QDate(2026, 12, 17), QTime(20, 0), Qt::UTC);

// The step is the event's place in its row, counted from zero: the third event of a row, step 2,
// happens at 20:00:02.000. The expected instants in the table all follow from this.
QDateTime at(int step)
{
    return kT0.addSecs(step);
}

// "open /dev/a", "await /dev/b", "lost", "closed", "cat on", "cat off",
// "start" (its period began 250 ms before the event), "reply 145.200.00 MHz
// 145200000", "end" (with the reply last given), "end unanswered".
bool apply(LiveState &live, const QString &event, int step, QString *lastReply, std::optional<qint64> *lastHz)
{
    // A frequency text holds a space itself, so "reply 145.200.00 MHz 145200000" splits into four
    // words: the text is put back together from the second and third, and the hertz are the
    // fourth.
    const QStringList w = event.split(u' ');
    const QDateTime now = at(step);
    if (w[0] == u"open")
        return live.portOpened(w[1], now);
    if (w[0] == u"await")
        return live.portAwaited(w[1], now);
    if (w[0] == u"lost")
        return live.portLost(now);
    if (w[0] == u"closed")
        return live.portClosed(now);
    if (w[0] == u"cat")
        return live.catSwitched(w[1] == u"on", now);
    // As event 2 this hands over a start of 20:00:01.750 and a now of 20:00:02.000, so a mix-up of
    // the two instants shows in the results.
    if (w[0] == u"start")
        return live.periodStarted(now.addMSecs(-250), now);
    if (w[0] == u"reply") {
        *lastReply = w[1] + u' ' + w[2];
        *lastHz = w[3].toLongLong();
        return live.periodFrequency(*lastReply, *lastHz, now);
    }
    // Has to be asked before the plain "end" below, which looks at the first word alone and would
    // take this event too, handing over the last reply.
    if (event == u"end unanswered")
        return live.periodEnded(QString(), std::nullopt, now);
    // A "start" does not clear the last reply, so a period ended this way without a reply of its
    // own would be given the one before; such a row needs "end unanswered".
    if (w[0] == u"end")
        return live.periodEnded(*lastReply, *lastHz, now);
    // A misspelt event in the table stops the whole program, so it can't pass for an event that
    // changed nothing.
    qFatal("no such event: %s", qPrintable(event));
}

} // namespace

// Qt Test calls the test once for each row of its _data function. Each call plays the row's events
// into a fresh LiveState and compares the state left at the end, so rows don't depend on one
// another.
class TestLiveState : public QObject {
    Q_OBJECT
private slots:
    void followsTheStation_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("catOn");
        QTest::addColumn<bool>("squelchOpen");
        QTest::addColumn<QString>("openSince"); // empty: none
        QTest::addColumn<QString>("frequency");
        // Qt Test checks a cell's type against its column, hence the qint64(...) around each
        // number in the rows: a bare -1 would be an int.
        QTest::addColumn<qint64>("hz");         // -1: none
        QTest::addColumn<bool>("lastChanged");  // the last event changed the state
        QTest::addColumn<QString>("changedAt");

        QTest::newRow("nothing happened yet")
            << QStringList{} << "not open" << "" << false << false << "" << "" << qint64(-1) << false << "";
        QTest::newRow("port opened names its device")
            << QStringList{"open /dev/ttyUSB0"} << "open" << "/dev/ttyUSB0" << false << false << "" << ""
            << qint64(-1) << true << "2026-12-17T20:00:00.000Z";
        QTest::newRow("a port waited for at the start is not open")
            << QStringList{"await /dev/ttyUSB0"} << "not open" << "/dev/ttyUSB0" << false << false << "" << ""
            << qint64(-1) << true << "2026-12-17T20:00:00.000Z";
        QTest::newRow("squelch open: since the period's start, no frequency before its reply")
            << QStringList{"open /dev/a", "cat on", "start"} << "open" << "/dev/a" << true << true
            << "2026-12-17T20:00:01.750Z" << "" << qint64(-1) << true << "2026-12-17T20:00:02.000Z";
        QTest::newRow("the reply gives the running period's frequency")
            << QStringList{"open /dev/a", "cat on", "start", "reply 439.125.50 MHz 439125500"} << "open" << "/dev/a"
            << true << true << "2026-12-17T20:00:01.750Z" << "439.125.50 MHz" << qint64(439125500) << true
            << "2026-12-17T20:00:03.000Z";
        QTest::newRow("the end closes the squelch and keeps the frequency as last heard")
            << QStringList{"open /dev/a", "cat on", "start", "reply 439.125.50 MHz 439125500", "end"} << "open"
            << "/dev/a" << true << false << "" << "439.125.50 MHz" << qint64(439125500) << true
            << "2026-12-17T20:00:04.000Z";
        // The second "start" is event 5, so the period is open since 20:00:04.750 while the change
        // is stamped 20:00:05.000.
        QTest::newRow("the next period hides the last frequency until its own reply")
            << QStringList{"open /dev/a", "cat on", "start", "reply 145.200.00 MHz 145200000", "end", "start"}
            << "open" << "/dev/a" << true << true << "2026-12-17T20:00:04.750Z" << "" << qint64(-1) << true
            << "2026-12-17T20:00:05.000Z";
        // The last event hands over no frequency at all, so the 145.200.00 MHz expected here can
        // only come from what the state remembered while the open period hid it.
        QTest::newRow("a period whose reply never came leaves the one heard before")
            << QStringList{"open /dev/a", "cat on", "start", "reply 145.200.00 MHz 145200000", "end", "start",
                           "end unanswered"}
            << "open" << "/dev/a" << true << false << "" << "145.200.00 MHz" << qint64(145200000) << true
            << "2026-12-17T20:00:06.000Z";
        QTest::newRow("a second period's reply replaces the first's")
            << QStringList{"open /dev/a", "cat on", "start", "reply 145.200.00 MHz 145200000", "end", "start",
                           "reply 1296.500.00 MHz 1296500000", "end"}
            << "open" << "/dev/a" << true << false << "" << "1296.500.00 MHz" << qint64(1296500000) << true
            << "2026-12-17T20:00:07.000Z";
        // No "end" comes before the loss: losing the port must itself close the squelch and clear
        // the instant it opened.
        QTest::newRow("lost mid-period: squelch closed, device, CAT and last frequency kept")
            << QStringList{"open /dev/a", "cat on", "start", "reply 145.200.00 MHz 145200000", "end", "start",
                           "lost"}
            << "lost" << "/dev/a" << true << false << "" << "145.200.00 MHz" << qint64(145200000) << true
            << "2026-12-17T20:00:06.000Z";
        // The port's word stays the same, but the device goes from /dev/a to /dev/b, and that
        // alone counts as a change.
        QTest::newRow("a lost port stays lost while tried under another name")
            << QStringList{"open /dev/a", "lost", "await /dev/b"} << "lost" << "/dev/b" << false << false << ""
            << "" << qint64(-1) << true << "2026-12-17T20:00:02.000Z";
        QTest::newRow("a lost port back is open")
            << QStringList{"open /dev/a", "cat on", "lost", "await /dev/a", "open /dev/a"} << "open" << "/dev/a"
            << true << false << "" << "" << qint64(-1) << true << "2026-12-17T20:00:04.000Z";
        // The reply belongs to the period being cut, with no "end" to confirm it, and is still
        // kept as last heard.
        QTest::newRow("CAT off cuts the period, the frequency stays")
            << QStringList{"open /dev/a", "cat on", "start", "reply 145.200.00 MHz 145200000", "cat off"} << "open"
            << "/dev/a" << false << false << "" << "145.200.00 MHz" << qint64(145200000) << true
            << "2026-12-17T20:00:04.000Z";
        QTest::newRow("closed at the end")
            << QStringList{"open /dev/a", "cat on", "cat off", "closed"} << "not open" << "/dev/a" << false << false
            << "" << "" << qint64(-1) << true << "2026-12-17T20:00:03.000Z";
        // The repeats are events 2 and 3. An instant still at 20:00:01.000 shows that neither of
        // them counted, though only the last one's return value is compared.
        QTest::newRow("the same event again changes nothing, nor its instant")
            << QStringList{"open /dev/a", "cat on", "cat on", "open /dev/a"} << "open" << "/dev/a" << true << false
            << "" << "" << qint64(-1) << false << "2026-12-17T20:00:01.000Z";
        QTest::newRow("the port waited for again is no change")
            << QStringList{"await /dev/a", "await /dev/a"} << "not open" << "/dev/a" << false << false << "" << ""
            << qint64(-1) << false << "2026-12-17T20:00:00.000Z";
    }
    void followsTheStation()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, port);
        QFETCH(QString, device);
        QFETCH(bool, catOn);
        QFETCH(bool, squelchOpen);
        QFETCH(QString, openSince);
        QFETCH(QString, frequency);
        QFETCH(qint64, hz);
        QFETCH(bool, lastChanged);
        QFETCH(QString, changedAt);

        LiveState live;
        // Kept outside the loop because a reply and the "end" that repeats it are separate events.
        QString reply;
        std::optional<qint64> replyHz;
        bool changed = false;
        // Overwritten at each event, so only the last one's answer remains; a row without events
        // leaves it false.
        for (int i = 0; i < events.size(); ++i)
            changed = apply(live, events[i], i, &reply, &replyHz);
        const StationLive &s = live.state();
        // An instant not set becomes an empty string, as the table writes it. Milliseconds are
        // kept because a period's start falls between whole seconds.
        const auto iso = [](const QDateTime &t) {
            return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")) : QString();
        };
        QCOMPARE(portWord(s.port), port);
        QCOMPARE(s.device, device);
        QCOMPARE(s.catOn, catOn);
        QCOMPARE(s.squelchOpen, squelchOpen);
        QCOMPARE(iso(s.openSinceUtc), openSince);
        QCOMPARE(s.frequencyText, frequency);
        // No frequency is turned into -1 to match the table, which keeps it apart from a real
        // value of zero.
        QCOMPARE(s.frequencyHz.value_or(-1), hz);
        QCOMPARE(changed, lastChanged);
        QCOMPARE(iso(s.changedUtc), changedAt);
    }
};

QTEST_GUILESS_MAIN(TestLiveState)
#include "tst_livestate.moc"
