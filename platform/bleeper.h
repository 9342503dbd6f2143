// The tone at the start of a busy period, played through ALSA's "default"
// device. Returns when the tone has ended; silent and immediate where there
// is no audio device (the first failure to open is remembered).
#pragma once

#include <memory>

class Bleeper {
public:
    Bleeper();
    ~Bleeper();
    void tone(int hertz, int milliseconds);
    bool available() const;

private:
    struct Device;
    std::unique_ptr<Device> m_device;
    bool m_triedOpen = false;
};
