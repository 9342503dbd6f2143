// The serial layer on a real pseudo-terminal with the simulated radio on the
// far side: line settings, exact bytes, failure texts, the receive event,
// and a device that hangs up.
#include <QtTest>

#include <QElapsedTimer>

#include <termios.h>

#include "platform/comm.h"
#include "sim/ft847sim.h"
#include "support/line.h"
#include "support/station.h"

namespace {

// Gives the text of the ECommError that the call throws, or an empty string if it throws nothing,
// which then fails the comparison with the expected text. Other exceptions pass through.
QString failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ECommError &e) {
        return e.message();
    }
    return {};
}

// A failing call should wait out its time-out; well under it means it gave up at once.
constexpr qint64 kNearlyASecondMs = 900;

} // namespace

class TestComm : public QObject {
    Q_OBJECT
private slots:
    void devicePaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        // The port number is one higher than the device's: Com1 is ttyS0 and COM10 is ttyS9. The
        // next row but one shows that a full path is kept, and the last that any other name is put
        // under /dev.
        QTest::newRow("Com1") << "Com1" << "/dev/ttyS0";
        QTest::newRow("COM10 any case") << "COM10" << "/dev/ttyS9";
        QTest::newRow("path") << "/dev/pts/7" << "/dev/pts/7";
        QTest::newRow("name under /dev") << "ttyUSB0" << "/dev/ttyUSB0";
    }
    void devicePaths()
    {
        QFETCH(QString, name);
        QTEST(devicePathFor(name), "path");
    }

    void openAppliesLineSettings_data()
    {
        QTest::addColumn<TBaudRate>("atOpen");
        QTest::addColumn<TBaudRate>("later");
        QTest::addColumn<speed_t>("openSpeed");
        QTest::addColumn<speed_t>("laterSpeed");
        QTest::newRow("9600, then 4800") << TBaudRate::br9600 << TBaudRate::br4800 << speed_t(B9600) << speed_t(B4800);
        QTest::newRow("4800, then 57600") << TBaudRate::br4800 << TBaudRate::br57600 << speed_t(B4800)
                                          << speed_t(B57600);
        QTest::newRow("57600, then 9600") << TBaudRate::br57600 << TBaudRate::br9600 << speed_t(B57600)
                                          << speed_t(B9600);
    }
    void openAppliesLineSettings()
    {
        QFETCH(TBaudRate, atOpen);
        QFETCH(TBaudRate, later);
        // The radio is declared before the port here and in the other tests, so the port is
        // destroyed first and does not see its line vanish. It is not started, as no bytes are
        // exchanged.
        sim::Ft847 radio;
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.SetBaudRate(atOpen);
        comm.Open();
        // The settings are read back from the device itself, not from TComm, so they show what has
        // really reached the line.
        termios t = lineSettings(radio.devicePath());
        QTEST(cfgetospeed(&t), "openSpeed");
        QTEST(cfgetispeed(&t), "openSpeed");
        // The frame is eight data bits, two stop bits and no parity, with neither hardware nor
        // software flow control.
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(t.c_cflag & CSTOPB);
        QVERIFY(!(t.c_cflag & PARENB));
        QVERIFY(!(t.c_cflag & CRTSCTS));
        // Frames are binary. With IXON set, the terminal would take 0x11 and 0x13 as flow control
        // and not pass them on.
        QVERIFY(!(t.c_iflag & (IXON | IXOFF)));
        // A new speed reaches the open port at once.
        comm.SetBaudRate(later);
        t = lineSettings(radio.devicePath());
        QTEST(cfgetospeed(&t), "laterSpeed");
        QTEST(cfgetispeed(&t), "laterSpeed");
    }

    void framesArriveWholeAndInOrder()
    {
        sim::Ft847 radio;
        radio.start();
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        // The length is given because the frame ends in a zero byte; without it the array would
        // stop at four bytes.
        const QByteArray catOn("\x01\x01\x01\x01\x00", 5);
        const QByteArray status("\x01\x01\x01\x01\xE7", 5);
        QCOMPARE(comm.Write(catOn.constData(), 5), 5);
        QCOMPARE(comm.Write(status.constData(), 5), 5);
        // The bytes cross the line on their own time, so the test waits for the full count before
        // it compares the content.
        QTRY_COMPARE(radio.received().size(), size_t(10));
        const auto got = radio.received();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), 10), catOn + status);
    }

    void receiveEventCountsWaitingBytes()
    {
        // Each batch is wholly waiting before the event loop runs again, so
        // its event must announce every byte of it.
        sim::Ft847 radio;
        radio.start();
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        QByteArray got;
        QList<int> counts;
        connect(&comm, &TComm::RxChar, this, [&](QObject *sender, int count) {
            QCOMPARE(sender, &comm);
            counts << count;
            char buffer[1024];
            // Reads just the announced count. If an event announced too few, the rest would need a
            // further event and counts would get an extra entry.
            const int n = comm.Read(buffer, count);
            got.append(buffer, n);
        });
        const std::vector<uint8_t> reply{0x14, 0x52, 0x00, 0x00, 0x08};
        // 300 bytes, more than one byte can count, and well within the 1024 of the handler's
        // buffer.
        const std::vector<uint8_t> burst(300, 0x0C);
        for (const auto &batch : {reply, burst}) {
            radio.inject(batch);
            QDeadlineTimer deadline(10000);
            // msleep and not qWait: running the event loop here would let the handler take the
            // first bytes, and the batch would arrive in pieces.
            while (bytesWaiting(radio.devicePath()) < int(batch.size()) && !deadline.hasExpired())
                QThread::msleep(5); // no events meanwhile: the bytes gather unread
            QCOMPARE(bytesWaiting(radio.devicePath()), int(batch.size()));
            // The event loop runs only from here, and the handler empties the line. Waiting for 0
            // also keeps the two batches apart.
            QTRY_COMPARE(bytesWaiting(radio.devicePath()), 0);
        }
        QCOMPARE(counts, (QList<int>{5, 300}));
        QCOMPARE(got, QByteArray("\x14\x52\x00\x00\x08", 5) + QByteArray(300, '\x0C'));
    }

    void failureTexts_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        // The texts are compared exactly, with the space at the end. 2, 16 and 9 are the system's
        // ENOENT, EBUSY and EBADF; the other refusals carry -1.
        QTest::newRow("missing device") << "missing" << "Error accessing specified device (Error: 2) ";
        QTest::newRow("regular file") << "file" << "Invalid device handle, access denied (Error: -1) ";
        QTest::newRow("open twice") << "twice" << "Port already assigned (open) (Error: -1) ";
        QTest::newRow("in use by another") << "busy" << "Error accessing specified device (Error: 16) ";
        QTest::newRow("rename while open") << "rename" << "Port already assigned (open) (Error: -1) ";
        QTest::newRow("write while closed") << "closed" << "Write error (Error: 9) ";
    }
    void failureTexts()
    {
        QFETCH(QString, what);
        sim::Ft847 radio;
        QTemporaryDir dir;
        TComm comm, other;
        const QString device = QString::fromStdString(radio.devicePath());
        comm.SetDeviceName(device);
        other.SetDeviceName(device);
        // Each value of "what" must set an action below. A data row without a branch would call an
        // empty function, whose exception failureOf() does not catch.
        std::function<void()> action;
        if (what == "missing") {
            comm.SetDeviceName(dir.filePath("ttyNone"));
            action = [&] { comm.Open(); };
        } else if (what == "file") {
            // The file object closes at the end of this branch, but the file stays until the
            // directory goes, so Open() finds a regular file there.
            QFile f(dir.filePath("plain"));
            f.open(QIODevice::WriteOnly);
            comm.SetDeviceName(f.fileName());
            action = [&] { comm.Open(); };
        } else if (what == "twice") {
            // This first Open() is outside failureOf() and has to succeed; only the second is the
            // failure under test.
            comm.Open();
            action = [&] { comm.Open(); };
        } else if (what == "busy") {
            // A second TComm holds the same device, so this refusal comes from the system, unlike
            // the one for opening the same object twice.
            other.Open();
            action = [&] { comm.Open(); };
        } else if (what == "rename") {
            comm.Open();
            action = [&] { comm.SetDeviceName(QStringLiteral("Com2")); };
        } else if (what == "closed") {
            action = [&] { comm.Write("\x01", 1); };
        }
        QTEST(failureOf(action), "text");
        // A refused rename must leave the old name, which is still that of the open port.
        if (what == "rename")
            QCOMPARE(comm.DeviceName(), device);
    }

    void sameNameWhileOpenIsAccepted()
    {
        sim::Ft847 radio;
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        // Setting the name it already has is no rename, so it does not throw as the "rename" case
        // above does, and the port stays open.
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        QVERIFY(comm.Enabled());
    }

    void closeReleasesThePort()
    {
        sim::Ft847 radio;
        TComm comm, other;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        other.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        comm.Close();
        comm.Close(); // closing a closed port does nothing
        // If the first port still held the device, this would throw as in the "busy" case.
        other.Open();
        QVERIFY(other.Enabled());
    }

    void readWithNothingWaitingGivesZero()
    {
        // Not a time-out: nothing is read, and the port is still sound.
        sim::Ft847 radio;
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        char buffer[8];
        QCOMPARE(comm.Read(buffer, 8), 0);
        QVERIFY(!comm.Lost());
        radio.inject({0x8C, 0x0C});
        int n = 0;
        // Zero only means that nothing is there yet, so it asks again every 5 ms for up to 5
        // seconds. A negative result would end the loop and fail the count.
        for (QDeadlineTimer deadline(5000); n == 0 && !deadline.hasExpired(); QTest::qWait(5))
            n = comm.Read(buffer, 8);
        QCOMPARE(n, 2);
        QCOMPARE(QByteArray(buffer, 2), QByteArray("\x8C\x0C"));
    }

    void writeToARadioThatStopsReadingTimesOut()
    {
        // Once the line's buffer is full, the write that cannot finish gives
        // -1 after the write time-out.
        sim::Ft847 radio;
        // The radio is not started, so nothing takes the bytes from the far side and the buffer
        // fills.
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        const QByteArray block(4096, '\x01');
        qint64 failedAfterMs = -1;
        // The size of the buffer is not known here, so it writes until a block fails, up to 1000
        // blocks or about 4 MB.
        for (int i = 0; i < 1000 && failedAfterMs < 0; ++i) {
            QElapsedTimer waited;
            // Started anew for each block, so that only the wait of the failing write is measured,
            // not the time spent filling the buffer.
            waited.start();
            if (comm.Write(block.constData(), int(block.size())) == -1)
                failedAfterMs = waited.elapsed();
        }
        // This also fails if no write did, as failedAfterMs is then still -1.
        QVERIFY2(failedAfterMs >= kNearlyASecondMs, qPrintable(QString::number(failedAfterMs)));
    }

    void nestedLoopInTheHandlerGetsNoSecondEvent()
    {
        // A message box inside the handler runs a nested event loop: bytes
        // that arrive meanwhile wait for the handler to return.
        sim::Ft847 radio;
        radio.start();
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        QList<QByteArray> reads;
        int depth = 0, deepest = 0;
        connect(&comm, &TComm::RxChar, this, [&](QObject *, int count) {
            // depth counts the handlers running at this moment. Had the nested loop delivered an
            // event, deepest would be 2.
            deepest = std::max(deepest, ++depth);
            char buffer[1024];
            const int n = comm.Read(buffer, std::min(count, 1024));
            // A negative size would make QByteArray look for a terminating zero in the buffer, so
            // it is raised to 0.
            reads << QByteArray(buffer, std::max(n, 0));
            // Only the first event injects and waits; the second byte must not start another
            // round.
            if (reads.size() == 1) {
                radio.inject({0x22});
                QEventLoop nested;
                // 200 ms give the second byte time to arrive and to raise an event while the
                // handler is still running.
                QTimer::singleShot(200, &nested, &QEventLoop::quit);
                nested.exec();
            }
            --depth;
        });
        radio.inject({0x11});
        // The byte held back must still be announced after the handler returns, without any new
        // data to prompt it.
        QTRY_COMPARE(reads.size(), 2);
        QCOMPARE(deepest, 1);
        QCOMPARE(reads, (QList<QByteArray>{QByteArray("\x11"), QByteArray("\x22")}));
    }

    void hangUpIsReportedOnceAndNotWatched()
    {
        sim::Ft847 radio;
        radio.start();
        TComm comm;
        comm.SetDeviceName(QString::fromStdString(radio.devicePath()));
        comm.Open();
        int events = 0;
        QStringList failures;
        connect(&comm, &TComm::RxChar, this, [&](QObject *, int count) {
            ++events;
            char buffer[1024];
            // Caught inside the handler, as Qt does not support exceptions that leave a slot.
            try {
                comm.Read(buffer, std::min(count, 1024));
            } catch (const ECommError &e) {
                failures << e.message();
            }
        });
        radio.hangUp();
        QTRY_COMPARE(failures.size(), 1);
        // Only the start is compared; the error number after a hang-up is left open.
        QVERIFY(failures.first().startsWith("Read error (Error: "));
        QTest::qWait(300); // a watched dead descriptor would fire thousands of times here
        // One event and one failure: the read that failed is the only notice, and the port is not
        // watched after it.
        QCOMPARE(events, 1);
        QCOMPARE(failures.size(), 1);
    }
};

// Runs with a QCoreApplication, so no display is needed, while the event loop that delivers RxChar
// is still there.
QTEST_GUILESS_MAIN(TestComm)
#include "tst_comm.moc"
