// CatLink: the surface the program drives its radio through. It takes the
// FT-847's five-byte CAT frames. TComm, the serial port itself, gives back
// the bytes the radio answers, raising the receive event with the count
// waiting; HamlibPort, which knows what it read, gives readings instead.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

class CatLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Failures are ECommError.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Enabled() const = 0;
    // Bytes taken, or -1 when they could not all be taken in time.
    virtual int Write(const char *data, int count) = 0;
    // At most count bytes already received, at once; 0 when none are waiting.
    virtual int Read(char *buffer, int count) = 0;
    // The link failed outright and is no longer watched until it is closed
    // and opened again.
    virtual bool Lost() const = 0;
    virtual QString DeviceName() const = 0;
    // The program's end, for a link with a thread of its own: told with
    // every other worker, then waited for on their shared deadline; false
    // when it is still busy then.
    virtual void beginEnd() {}
    virtual bool endBy(QDeadlineTimer) { return true; }

signals:
    // Count of bytes waiting, never 0. Not raised again until the handler returned.
    void RxChar(QObject *sender, int count);
    // A link that reads values: the answer to a read-status frame (the
    // squelch and the meter, 0 to 31) and to a read-frequency frame.
    void StatusRead(bool squelchOpen, int level);
    void FrequencyRead(qint64 hz);
    // Raised once, after the call that found the link failed has returned.
    void PortLost(const QString &reason);
    // A failure the link found on its own, outside any call of the window's,
    // for the window's report.
    void Failure(const QString &text);
};
