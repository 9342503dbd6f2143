// A TCP port on the loopback that takes connections and never says a word:
// a rigctld or a journal server that hangs.
#pragma once

#include <QList>

class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    int port() const { return m_port; } // 0 when it could not listen
    // Takes what has come; true once someone is connected.
    bool connected();
    // True once every connection taken has been closed by its client.
    bool allClosed();

private:
    int m_fd = -1;
    int m_port = 0;
    QList<int> m_accepted;
};
