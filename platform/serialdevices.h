// The serial devices present on this machine, for the lists a user picks a
// port from.
#pragma once

#include <QStringList>

// Com1 to Com9 and every USB, ACM, on-board UART and Bluetooth serial device
// with its /dev/serial/by-id names, sorted without regard to case.
QStringList portChoices();
// The same, device paths only.
QStringList serialDevices();
