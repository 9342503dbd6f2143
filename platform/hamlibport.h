// HamlibPort: the CAT link through Hamlib, for any rig Hamlib drives. It
// takes the FT-847 frames the machine sends and answers them with what a
// HamlibRig on a worker thread reads (StatusRead, FrequencyRead): readings,
// not bytes, so every frequency keeps its true value. The GUI thread never
// waits on Hamlib. Opening happens on the
// worker too: a failure comes back as Failure and PortLost, and after a loss
// Open() tries the rig again in the background, succeeding at the call
// after an attempt that worked, so the window's reopening every 2 s serves.
#pragma once

#include <QByteArray>
#include <QThread>

#include <memory>

#include "platform/catlink.h"
#include "platform/hamlibrig.h"

class HamlibPort : public CatLink {
    Q_OBJECT
public:
    explicit HamlibPort(const HamlibSetup &setup, QObject *parent = nullptr);
    ~HamlibPort() override;

    void Open() override;
    void Close() override;
    bool Enabled() const override;
    int Write(const char *data, int count) override;
    int Read(char *buffer, int count) override;
    bool Lost() const override { return m_state == State::Lost; }
    QString DeviceName() const override { return m_setup.device; }

    // The program's end: the rig closes on its thread, told with every
    // other worker; then the wait on their shared deadline. A rig call that
    // does not return (a rigctld that never answers) is left behind.
    void beginEnd() override;
    bool endBy(QDeadlineTimer deadline) override;

    // Known once the rig has opened.
    std::optional<SquelchSource> squelchSource() const { return m_source; }

signals:
    // The rig has opened and answers.
    void Ready();

private:
    enum class State { Closed, Opening, Open, Lost, Refused };
    void startAttempt();
    void onOpened(SquelchSource source);
    void onOpenFailed(const QString &text, bool refused);
    void onStopped(const QString &text);
    void lose(const QString &reason);

    const HamlibSetup m_setup;
    QThread *m_thread;
    HamlibRig *m_rig; // lives on m_thread; deleted once it has ended
    bool m_ending = false;
    State m_state = State::Closed;
    std::optional<SquelchSource> m_source;
    // After a loss: Open() tries in the background.
    bool m_retrying = false;
    bool m_attempting = false;
    bool m_attemptWorked = false;
    QString m_lastError;
    QByteArray m_frame;    // frame bytes written so far
};
