// kelvara-floor-qt DEVICE SECONDS: the CPU floor. The least Qt program that
// polls an FT-847 with the same 80 ms precise timer and a socket notifier,
// and fetches the frequency when the squelch opens.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>

#include "bench/floorlink.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const int fd = floorlink::openLine(argv[1]);
    if (fd < 0)
        return 1;
    floorlink::Client client;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(80);
    QObject::connect(&poll, &QTimer::timeout, [fd] { floorlink::send(fd, floorlink::readStatus); });
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        uint8_t buffer[1024];
        const long n = ::read(fd, buffer, sizeof buffer);
        const bool wasAwaiting = client.awaitingFrequency;
        if (client.onBytes(fd, buffer, n))
            poll.start();
        else if (!wasAwaiting && client.awaitingFrequency)
            poll.stop();
        if (n == 0)
            app.exit(1);
    });
    QTimer::singleShot(int(std::atof(argv[2]) * 1000), &app, &QCoreApplication::quit);
    floorlink::send(fd, floorlink::catOn);
    poll.start();
    const int rc = app.exec();
    floorlink::send(fd, floorlink::catOff);
    return rc;
}
