// Fuzzes the listening machine directly. The input is a list of steps: a
// read of the bytes that follow (its length, and so the split points, taken
// from the input), a poll tick, the reply timer, time passing, CAT on or off,
// the port lost or back, the program's end. After every step the machine's
// state must hold together; each frame it sends must be whole.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "machine/listeningmachine.h"

namespace {

class CheckingSink : public MachineSink, public MachineSettings {
public:
    bool polling = false;
    bool armed = false;
    void sendFrame(const QByteArray &frame) override
    {
        if (frame.size() != 5)
            std::abort();
    }
    void setPolling(bool on) override
    {
        if (on == polling)
            std::abort(); // only told of a change
        polling = on;
    }
    void armReplyTimer(std::chrono::milliseconds) override { armed = true; }
    void stopReplyTimer() override { armed = false; }
    void showMeter(int level) override
    {
        if (level < 0 || level > 31)
            std::abort();
    }
    void periodEnded(const PeriodRecord &r) override
    {
        if (r.durationMs < 0 || (r.whyNot == WhyNot::Logged) == r.logLine.isEmpty())
            std::abort();
    }
    bool beep() const override { return false; }
    int skipSeconds() const override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Clock clock;
    clock.hold();
    CheckingSink sink;
    ListeningMachine m(sink, sink, clock);
    m.skipText = QStringLiteral("145.200.00 MHz");
    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++];
        const int arg = op & 0x1F;
        switch (op >> 5) {
        case 0: case 1: case 2: case 3: { // a read of arg + 1 bytes
            const size_t n = std::min(size - i, size_t(arg) + 1);
            m.bytesRead(data + i, int(n));
            i += n;
            break;
        }
        case 4: m.pollTick(); break;
        case 5:
            if (sink.armed) {
                sink.armed = false;
                m.replyTimerFired();
            }
            break;
        case 6: clock.step(qint64(arg) * 250); break;
        default:
            switch (arg % 6) {
            case 0: m.catOn(); break;
            case 1: m.catOff(); break;
            case 2: m.portLost(); break;
            case 3: m.portBack(); break;
            case 4: m.programEnds(); break;
            default: m.statusRead(arg & 8, arg); break;
            }
        }
        if (sink.polling != m.polling() || (m.awaitingReply() && m.polling()))
            std::abort();
        if (!m.freqText.isEmpty() && (m.freqText.size() < 14 || !m.freqText.endsWith(QLatin1String(" MHz"))))
            std::abort();
    }
    return 0;
}
