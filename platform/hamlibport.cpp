#include "platform/hamlibport.h"

#include <cerrno>
#include <clocale>

#include "platform/comm.h"
#include "platform/threadend.h"

namespace {

constexpr int kFrameSize = 5;
constexpr char kReadStatus = char(0xE7);
constexpr char kReadFrequency = char(0x03);

} // namespace

HamlibPort::HamlibPort(const HamlibSetup &setup, QObject *parent)
    : CatLink(parent), m_setup(setup), m_thread(new QThread), m_rig(new HamlibRig(setup))
{
    // Hamlib's rig_open switches LC_NUMERIC to "C" and back through the
    // name setlocale returned, which that very switch frees (a use after
    // free, and a process-wide change from the worker thread). With "C"
    // already in place the switch changes and frees nothing. The program
    // formats numbers through QLocale, never the C library's locale.
    std::setlocale(LC_NUMERIC, "C");
    loadHamlibBackends();
    m_thread->setObjectName(QStringLiteral("hamlib"));
    m_rig->moveToThread(m_thread);
    connect(m_rig, &HamlibRig::opened, this, &HamlibPort::onOpened);
    connect(m_rig, &HamlibRig::openFailed, this, &HamlibPort::onOpenFailed);
    // Answers asked for before a close are dropped.
    connect(m_rig, &HamlibRig::statusAnswered, this, [this](bool squelchOpen, int level) {
        if (m_state == State::Open)
            emit StatusRead(squelchOpen, level);
    });
    connect(m_rig, &HamlibRig::frequencyAnswered, this, [this](qint64 hz) {
        if (m_state == State::Open)
            emit FrequencyRead(hz);
    });
    connect(m_rig, &HamlibRig::stopped, this, &HamlibPort::onStopped);
    connect(m_rig, &HamlibRig::configurationRefused, this, &CatLink::Failure);
    m_thread->start();
}

HamlibPort::~HamlibPort()
{
    endBy(QDeadlineTimer(QDeadlineTimer::Forever));
}

void HamlibPort::beginEnd()
{
    if (m_ending)
        return;
    m_ending = true;
    m_state = State::Closed; // nothing more is written to it
    disconnect(m_rig, nullptr, this, nullptr);
    // The rig closes on its thread (the radio's CAT goes off) before it goes.
    HamlibRig *rig = m_rig;
    QMetaObject::invokeMethod(
        rig,
        [rig] {
            rig->close();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

bool HamlibPort::endBy(QDeadlineTimer deadline)
{
    beginEnd();
    if (!m_rig)
        return true;
    if (!endThreadBy(m_thread, deadline)) {
        m_rig = nullptr; // still in a call on its thread: left with it
        return false;
    }
    delete m_rig; // its thread has ended; a rig still open closes here
    m_rig = nullptr;
    return true;
}

bool HamlibPort::Enabled() const
{
    return m_state == State::Opening || m_state == State::Open || m_state == State::Lost;
}

void HamlibPort::startAttempt()
{
    m_attempting = true;
    QMetaObject::invokeMethod(m_rig, &HamlibRig::open, Qt::QueuedConnection);
}

void HamlibPort::Open()
{
    if (Enabled())
        throw ECommError(QStringLiteral("Port already assigned (open)"), -1);
    if (!m_retrying) {
        m_state = State::Opening;
        m_source.reset();
        startAttempt();
        return;
    }
    if (m_attemptWorked) {
        m_retrying = false;
        m_attemptWorked = false;
        m_state = State::Open;
        return;
    }
    if (!m_attempting)
        startAttempt();
    throw ECommError(m_lastError, -1);
}

void HamlibPort::Close()
{
    if (m_state == State::Closed)
        return;
    // Closed after a loss: the next Open() tries the rig again.
    m_retrying = m_state == State::Lost;
    m_state = State::Closed;
    m_attemptWorked = false;
    m_frame.clear();
    QMetaObject::invokeMethod(m_rig, &HamlibRig::close, Qt::QueuedConnection);
}

void HamlibPort::onOpened(SquelchSource source)
{
    m_attempting = false;
    m_source = source;
    if (m_retrying) {
        m_attemptWorked = true;
        return;
    }
    if (m_state != State::Opening) {
        // Closed meanwhile.
        QMetaObject::invokeMethod(m_rig, &HamlibRig::close, Qt::QueuedConnection);
        return;
    }
    m_state = State::Open;
    emit Ready();
}

void HamlibPort::onOpenFailed(const QString &text, bool refused)
{
    m_attempting = false;
    m_lastError = text;
    if (m_retrying || m_state != State::Opening)
        return;
    emit Failure(text);
    if (refused)
        m_state = State::Refused;
    else
        lose(text);
}

void HamlibPort::onStopped(const QString &text)
{
    if (m_state != State::Open)
        return;
    emit Failure(QStringLiteral("The radio stopped answering on %1 (%2)").arg(m_setup.device, text));
    lose(text);
}

void HamlibPort::lose(const QString &reason)
{
    m_state = State::Lost;
    emit PortLost(reason);
}

int HamlibPort::Write(const char *data, int count)
{
    if (m_state == State::Closed)
        throw ECommError(QStringLiteral("Write error"), EBADF);
    if (m_state == State::Lost || m_state == State::Refused)
        return count; // already reported; nothing will answer
    m_frame.append(data, count);
    while (m_frame.size() >= kFrameSize) {
        const char opcode = m_frame.at(kFrameSize - 1);
        m_frame.remove(0, kFrameSize);
        // CAT on and off: Hamlib switches CAT itself as it opens and closes.
        HamlibRig::Request request;
        if (opcode == kReadStatus)
            request = HamlibRig::Request::Status;
        else if (opcode == kReadFrequency)
            request = HamlibRig::Request::Frequency;
        else
            continue;
        if (m_rig->want(request))
            QMetaObject::invokeMethod(m_rig, &HamlibRig::serve, Qt::QueuedConnection);
    }
    return count;
}

int HamlibPort::Read(char *, int)
{
    return 0; // its answers come as readings
}
