// kelvara-floor-poll DEVICE SECONDS: the floor for the link figures. A plain
// poll() loop that asks for the status every 80 ms on absolute deadlines and
// answers a busy byte with the read-frequency frame at once.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "bench/floorlink.h"

namespace {

constexpr long kIntervalNs = 80'000'000;

long long nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int fd = floorlink::openLine(argv[1]);
    if (fd < 0)
        return 1;
    const long long end = nowNs() + static_cast<long long>(std::atof(argv[2]) * 1e9);
    floorlink::Client client;
    floorlink::send(fd, floorlink::catOn);
    long long next = nowNs() + kIntervalNs;
    uint8_t buffer[1024];
    for (;;) {
        const long long now = nowNs();
        if (now >= end)
            break;
        if (!client.awaitingFrequency && now >= next) {
            floorlink::send(fd, floorlink::readStatus);
            next += kIntervalNs;
            if (next <= now)
                next = now + kIntervalNs;
            continue;
        }
        const long long wakeAt = client.awaitingFrequency ? end : std::min(next, end);
        const long long wait = wakeAt - now;
        timespec timeout{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        pollfd p{fd, POLLIN, 0};
        if (::ppoll(&p, 1, &timeout, nullptr) > 0 && (p.revents & POLLIN)) {
            const long n = ::read(fd, buffer, sizeof buffer);
            if (client.onBytes(fd, buffer, n))
                next = nowNs() + kIntervalNs;
        } else if (p.revents & (POLLHUP | POLLERR)) {
            return 1;
        }
    }
    floorlink::send(fd, floorlink::catOff);
    ::close(fd);
    return 0;
}
