/*
 * Pairs a simulated radio with a client process that polls it, and offers helpers to make signals
 * and to measure the polling. The constructor starts the radio and prepares the client's folder,
 * environment and arguments, but the client runs only from start(), which leaves room for
 * setConf() in between. The client's results are read from outside: its polls from the frames the
 * radio received, its periods from the database in its folder.
 */
#include "bench/post.h"

#include "support/station.h"

#include <QFile>
#include <optional>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace bench {

Post::Post(ClientKind kind, std::vector<sim::Signal> scenario, bool journal)
    : m_kind(kind), m_radio(std::make_unique<sim::Ft847>())
{
    m_radio->setScenario(std::move(scenario));
    m_radio->start();
    m_process.setWorkingDirectory(m_dir.path());
    // The client's error output appears in the bench's own, so its complaints can be seen.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets a client with a window run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process.setProcessEnvironment(env);
    const QString device = QString::fromStdString(m_radio->devicePath());
    switch (kind) {
    case ClientKind::Program:
    case ClientKind::Headless: {
        QFile ini(m_dir.filePath(QStringLiteral("kelvara.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(iniText({.port = device})); // tone off, CAT on at start
        // With the journal on no file is written here, and the client runs on its defaults unless
        // setConf() is called.
        if (!journal) {
            QFile conf(m_dir.filePath(QStringLiteral("kelvara.conf")));
            conf.open(QIODevice::WriteOnly);
            conf.write("[journal]\nenabled=false\n");
        }
        if (kind == ClientKind::Headless) {
            // As a service runs it: no display, no platform plugin.
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.remove(QStringLiteral("DISPLAY"));
            // QProcess holds its own copy of the environment, so the changed one has to be set
            // again.
            m_process.setProcessEnvironment(env);
            m_process.setProgram(QStringLiteral(KELVARA_HEADLESS));
            m_process.setArguments({QStringLiteral("--dir"), m_dir.path()});
        } else {
            m_process.setProgram(QStringLiteral(KELVARA_PROGRAM));
        }
        break;
    }
    case ClientKind::FloorPoll:
        m_process.setProgram(QStringLiteral(KELVARA_FLOOR_POLL));
        m_process.setArguments({device, QStringLiteral("100000")});
        break;
    case ClientKind::FloorQt:
        m_process.setProgram(QStringLiteral(KELVARA_FLOOR_QT));
        m_process.setArguments({device, QStringLiteral("100000")});
        break;
    }
}

// Members are destroyed in reverse order, so the temporary folder goes last, after the client and
// the radio.
Post::~Post()
{
    stop();
}

void Post::setConf(const QByteArray &text)
{
    // Replaces the whole file, including the text the constructor wrote to turn the journal off.
    QFile conf(m_dir.filePath(QStringLiteral("kelvara.conf")));
    conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
    conf.write(text);
}

void Post::start()
{
    m_process.start();
    m_process.waitForStarted();
}

void Post::stop()
{
    // Ask first, then kill after 3 s. The state check lets the destructor call this again after an
    // explicit stop(). The radio stops last, so the client keeps its device while it shuts down.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    m_radio->stop();
}

double Post::terminateMs()
{
    const auto from = std::chrono::steady_clock::now();
    m_process.terminate();
    // On -1 the process is left running; it is stop() that kills it.
    if (!m_process.waitForFinished(10000))
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

QString Post::label() const
{
    switch (m_kind) {
    case ClientKind::Program: return QStringLiteral("program");
    case ClientKind::Headless: return QStringLiteral("kelvarad");
    case ClientKind::FloorPoll: return QStringLiteral("poll() floor");
    case ClientKind::FloorQt: return QStringLiteral("Qt floor");
    }
    return {};
}

int Post::journalledPeriods() const
{
    const QString path = m_dir.filePath(QStringLiteral("kelvara.db"));
    if (!QFile::exists(path)) // opening would make one
        return -1;
    const QString name = QStringLiteral("bench-post-journal");
    // Stays -1 when opening or the query fails. The block below ends the use of the connection
    // before its name is removed, which also frees the fixed name for the next call.
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT count(*) FROM periods")) && q.next())
                count = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

std::vector<sim::Signal> beat(int count, int64_t firstMs, int64_t lengthMs, int64_t periodMs)
{
    static const char *const digits[] = {"14520000", "43335000", "43912550", "01420000", "14550000"};
    std::vector<sim::Signal> list;
    // With beat(24, 1000, 1500, 3000), signal 6 starts at 1000 + 6 × 3000 = 19000 ms and takes the
    // second frequency, as 6 % 5 = 1.
    for (int i = 0; i < count; ++i)
        list.push_back({firstMs + i * periodMs, lengthMs, digits[i % 5], 5 + i % 20, false});
    return list;
}

std::vector<double> pollIntervals(const sim::Ft847 &radio, std::chrono::steady_clock::time_point from,
                                  std::chrono::steady_clock::time_point to)
{
    std::vector<double> intervals;
    std::optional<std::chrono::steady_clock::time_point> last;
    for (const sim::ReceivedFrame &f : radio.frames()) {
        if (f.opcode() != 0xE7 || f.at < from || f.at >= to) // read status
            continue;
        // The first frame in the window only sets the mark, so five frames give four intervals and
        // no interval reaches across an edge of the window.
        if (last)
            intervals.push_back(std::chrono::duration<double, std::milli>(f.at - *last).count());
        last = f.at;
    }
    return intervals;
}

} // namespace bench
