// The serial line as the terminal itself holds it, read through a descriptor
// this process already has on the device (the simulator keeps one on the far
// side), so no second open is needed and the port's exclusive lock holds.
#pragma once

#include <string>
#include <termios.h>

// The terminal settings of the device; all zero when no descriptor of this
// process is open on it.
termios lineSettings(const std::string &devicePath);
// Bytes received on the device and not yet read; -1 when none is open.
int bytesWaiting(const std::string &devicePath);
