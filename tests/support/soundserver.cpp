/*
 * Runs PulseAudio as a child process and points this process's clients at its socket through
 * environment variables. The constructor sets these, so the object must exist before a client
 * connects or a helper such as pacat is launched. start() launches the server and polls until it
 * answers. The socket path stays the same for the object's life, so clients find the server again
 * after stop() and start().
 */
#include "support/soundserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

SoundServer::SoundServer(int rate) : m_rate(rate)
{
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
    const QString socket = QDir(m_dir.path()).filePath(QStringLiteral("pulse/native"));
    // Every PulseAudio client of this process, ALSA's pulse plugin among them.
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    // The defaults for clients that name no device: they record the sink's monitor and play into
    // the sink.
    qputenv("PULSE_SOURCE", "radio.monitor");
    qputenv("PULSE_SINK", "radio");
}

SoundServer::~SoundServer()
{
    stop();
}

bool SoundServer::answers() const
{
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    info.setProcessEnvironment(env);
    // pactl finds the server through PULSE_SERVER, which the constructor put into the environment.
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return info.waitForFinished(3000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

bool SoundServer::start()
{
    if (running())
        return true;
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PulseAudio puts its socket at pulse/native under this folder, the very path PULSE_SERVER
    // names. The other HOME keeps the user's own PulseAudio files out of the test.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("HOME"), m_dir.path());
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Not daemonized, the server stays the child that m_server can watch and end. With -n the
    // default script is skipped, so only the modules given here are loaded, and the idle time of
    // -1 keeps it up without clients.
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                    QStringLiteral("-L"),
                    QStringLiteral("module-null-sink sink_name=radio rate=%1 channels=1").arg(m_rate),
                    QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1")});
    if (!m_server.waitForStarted(5000)) {
        m_why = QStringLiteral("pulseaudio does not start: ") + m_server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // Asked on each turn, so that a server that dies early is reported at once and not after
        // 15 seconds.
        if (m_server.state() != QProcess::Running) {
            m_why = QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(m_server.readAll()).right(500);
            return false;
        }
        // The socket file can be there before the server answers, so pactl has the last word.
        // Looking for the file first saves launching pactl in vain.
        if (QFile::exists(QDir(m_dir.path()).filePath(QStringLiteral("pulse/native"))) && answers())
            return true;
        QThread::msleep(100);
    }
    m_why = QStringLiteral("pulseaudio does not answer: ") + QString::fromLocal8Bit(m_server.readAll()).right(500);
    stop();
    return false;
}

void SoundServer::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // A server that ignores the polite request for five seconds is killed, so that start() can
    // launch a new one.
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

bool SoundServer::running() const
{
    return m_server.state() == QProcess::Running;
}
