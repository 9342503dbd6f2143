/*
 * Lists ports by joining fixed Com names with what the device folders hold, and cuts that list
 * down to paths for the narrower use.
 */
#include "platform/serialdevices.h"

#include <QDir>

#include <algorithm>

QStringList portChoices()
{
    QStringList ports;
    for (int i = 1; i <= 9; ++i)
        ports << QStringLiteral("Com%1").arg(i);
    const QDir dev(QStringLiteral("/dev"));
    // QDir::System lets device nodes into the list; with QDir::Files alone these character devices
    // would be left out.
    for (const QString &name : dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*"),
                                              QStringLiteral("ttyAMA*"), QStringLiteral("rfcomm*")},
                                             QDir::System | QDir::Files))
        ports << dev.absoluteFilePath(name);
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QString &name : byId.entryList(QDir::System | QDir::Files))
        ports << byId.absoluteFilePath(name);
    std::sort(ports.begin(), ports.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return ports;
}

QStringList serialDevices()
{
    QStringList devices = portChoices();
    // Com names have no leading slash, so this leaves the device paths, still sorted.
    devices.removeIf([](const QString &d) { return !d.startsWith(QLatin1Char('/')); });
    return devices;
}
