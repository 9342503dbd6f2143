// What both floor clients share: the raw serial line, the four frames, and
// the least possible reaction to a reply (the same rules as the program's:
// a busy status byte with no signal running asks for the frequency and
// pauses polling; whatever comes while paused is the frequency reply).
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace floorlink {

inline constexpr uint8_t catOn[5] = {1, 1, 1, 1, 0x00};
inline constexpr uint8_t catOff[5] = {1, 1, 1, 1, 0x80};
inline constexpr uint8_t readStatus[5] = {1, 1, 1, 1, 0xE7};
inline constexpr uint8_t readFrequency[5] = {1, 1, 1, 1, 0x03};

inline int openLine(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CSTOPB | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetspeed(&t, B57600);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

inline void send(int fd, const uint8_t (&frame)[5])
{
    (void)!::write(fd, frame, 5);
}

struct Client {
    bool awaitingFrequency = false;
    bool inSignal = false;

    // Handles one read; true when polling is to resume now.
    bool onBytes(int fd, const uint8_t *bytes, long n)
    {
        if (n <= 0)
            return false;
        if (awaitingFrequency) {
            awaitingFrequency = false;
            return true;
        }
        const bool busy = (bytes[0] & 0x80) == 0;
        if (busy && !inSignal) {
            inSignal = true;
            awaitingFrequency = true;
            send(fd, readFrequency);
        } else if (!busy) {
            inSignal = false;
        }
        return false;
    }
};

} // namespace floorlink
