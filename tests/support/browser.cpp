/*
 * Runs a headless Chromium for tests and steers it over the DevTools protocol on a WebSocket. The
 * constructor starts the process, finds the address in its log, connects and attaches to one page.
 * Calls such as open and evaluate then send numbered commands and wait in await, a nested event
 * loop that messages and the process's end wake; answers are kept by id, events feed counters and
 * lists. Two texts carry failure: m_gone is final and fails later calls, while m_error holds the
 * first fault of the current call and is cleared by usable.
 */
#include "support/browser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QWebSocket>

#include <cmath>
#include <csignal>
#include <limits>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kEndTimeoutMs = 5000;
// The pause between two tries of waitFor.
constexpr int kPollMs = 50;
// Only this much of the log's end is read, 65536 bytes, so looking at it again and again stays
// cheap however long it grows.
constexpr qint64 kOutputTail = 64 * 1024;
constexpr int kOutputLinesShown = 20;

// The function the browser puts into the page. The script below, start and event must agree on
// this name.
const QString kBinding = QStringLiteral("kelvaraCspViolation");

// Runs in every document before the page's own scripts: first to listen on
// the window, capturing, so no listener of the page's can hide a violation,
// and the binding taken away from the page's reach.
const QString kViolationListener = QStringLiteral(R"JS(
(() => {
  const report = globalThis.%1;
  if (typeof report !== 'function') return;
  delete globalThis.%1;
  addEventListener('securitypolicyviolation', e => {
    report((e.violatedDirective || e.effectiveDirective) + ' ' + (e.blockedURI || 'inline'));
  }, true);
})();
)JS")
                                           .arg(kBinding);

QString program()
{
    const QString chosen = qEnvironmentVariable("KELVARA_CHROMIUM");
    return chosen.isEmpty() ? QStringLiteral("/usr/bin/chromium") : chosen;
}

// A violation as the console tells it ("Loading the image 'URL' violates
// the following Content Security Policy directive: ...", "Executing inline
// script violates ..."), named as the page's own report names it.
QString violationFromConsole(const QString &text)
{
    // The note names the directive that was not set, the quoted policy the one used in its place:
    // an image stopped by default-src gives img-src from the note and default-src from the quote.
    // So the note is tried first.
    static const QRegularExpression fallback(QStringLiteral("Note that '([a-z-]+)' was not explicitly set"));
    static const QRegularExpression directive(QStringLiteral("directive:? [\"']([a-z-]+)"));
    // Wants a scheme and a colon inside the quotes: 'data:image/png' matches, 'self' does not.
    static const QRegularExpression address(QStringLiteral("'([a-z][a-z0-9+.-]*:[^']*)'"));
    QString name = QStringLiteral("?");
    if (text.contains(QLatin1String("inline script")))
        name = QStringLiteral("script-src-elem");
    else if (text.contains(QLatin1String("inline event handler")))
        name = QStringLiteral("script-src-attr");
    else if (text.contains(QLatin1String("inline style")))
        // Only a style attribute's message has the note about attributes.
        name = text.contains(QLatin1String("style attributes")) ? QStringLiteral("style-src-attr")
                                                               : QStringLiteral("style-src-elem");
    else if (const auto m = fallback.match(text); m.hasMatch())
        name = m.captured(1);
    else if (const auto d = directive.match(text); d.hasMatch())
        name = d.captured(1);
    // An address in the message wins over the word eval; with neither, the violation counts as
    // inline.
    QString uri = QStringLiteral("inline");
    if (const auto a = address.match(text); a.hasMatch())
        uri = a.captured(1);
    else if (text.contains(QLatin1String("eval"), Qt::CaseInsensitive)
             || text.contains(QLatin1String("string as JavaScript")))
        uri = QStringLiteral("eval");
    // The same form, directive then address, as the page's script reports, so cspViolations can
    // put both in one list.
    return name + QLatin1Char(' ') + uri;
}

QString where(const QJsonObject &frame)
{
    const QString url = frame.value(QLatin1String("url")).toString();
    if (url.isEmpty())
        return {};
    // Stack frames count their lines from 0, people from 1: lineNumber 11 is shown as 12.
    return QStringLiteral(" (%1:%2)").arg(url).arg(frame.value(QLatin1String("lineNumber")).toInt() + 1);
}

// Tries the forms a remote value can take, the plainest first: a string as it is, other JSON
// values as compact JSON, then the description an object or function has, and for undefined just
// its type.
QString remoteText(const QJsonObject &remote)
{
    const QJsonValue value = remote.value(QLatin1String("value"));
    if (value.isString())
        return value.toString();
    // Wrapped in an array to make a JSON document of it, then the brackets are cut off: true
    // becomes [true] and true again.
    if (!value.isUndefined())
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    const QString description = remote.value(QLatin1String("description")).toString();
    if (!description.isEmpty())
        return description;
    return remote.value(QLatin1String("type")).toString();
}

// JavaScript's own rule for what JSON can carry: 0, NaN, the empty string, null and undefined are
// false, while an empty array or object is true.
bool truthy(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        return d != 0 && !std::isnan(d);
    }
    case QJsonValue::String:
        return !value.toString().isEmpty();
    case QJsonValue::Array:
    case QJsonValue::Object:
        return true;
    default:
        return false;
    }
}

// JSON has no way to write these numbers, so the protocol sends them as words.
QJsonValue unserializable(const QString &text)
{
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-0"))
        return -0.0;
    return text; // a BigInt, as its text ("12n")
}

// Every process whose command line names the folder.
void killMentioning(const QByteArray &folder)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        // Entries that are no number are not processes. The test itself is spared, should its own
        // command line hold the folder.
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == ::getpid())
            continue;
        // A process that has ended in the meantime fails to open and is passed over.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(folder))
            ::kill(pid, SIGKILL);
    }
}

} // namespace

HeadlessBrowser::HeadlessBrowser()
{
    // Makes a failed start final: usable then repeats the reason on later calls instead of letting
    // them wait for a browser that is not there.
    if (!start() && m_gone.isEmpty())
        m_gone = m_error;
}

HeadlessBrowser::~HeadlessBrowser()
{
    end();
}

QString HeadlessBrowser::error() const
{
    // The flag is off for faults of the page or the call, where chromium's output would add
    // nothing.
    if (!m_errorShowsOutput)
        return m_error;
    // Without a session bus chromium complains of it on every start; that
    // says nothing about the failure.
    QStringList lines;
    const QStringList all = QString::fromLocal8Bit(outputTail()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : all) {
        if (!line.contains(QLatin1String("dbus")))
            lines << line;
    }
    if (lines.isEmpty())
        return m_error;
    // Of 50 remaining lines the last 20 are shown, of 5 all of them.
    return m_error + QStringLiteral("\nchromium's output ends:\n")
           + lines.mid(qMax<qsizetype>(0, lines.size() - kOutputLinesShown)).join(QLatin1Char('\n'));
}

QStringList HeadlessBrowser::cspViolations() const
{
    // Both lists tell of the same violations and are matched by count, not by text. The page's own
    // reports come first, and the log adds only what goes beyond their number: 2 reported and 3
    // logged give the 2 reported and the third logged.
    QStringList all = m_cspReported;
    for (qsizetype i = m_cspReported.size(); i < m_cspLogged.size(); ++i)
        all << m_cspLogged.at(i);
    return all;
}

// Goes by stages, each needing the one before: profile folder, process, address, socket, page,
// listeners. The first that fails records its reason and ends the start.
bool HeadlessBrowser::start()
{
    if (!m_profile.isValid()) {
        fail(QStringLiteral("no temporary folder for the profile"));
        return false;
    }
    const QString home = m_profile.filePath(QStringLiteral("home"));
    QDir().mkpath(home);

    // Nothing of the machine's own: its home, display, session bus or
    // proxy. The wrapper script in /usr/bin execs chromium, so the process
    // started here is the browser itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group, so that the renderers go with it; and killed
    // with the test should the test itself die.
    m_process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });

    const QStringList arguments{
        QStringLiteral("--headless=new"),
        // Containers rarely give the user namespaces the sandbox needs, and
        // as root it refuses to start without this; the pages are the
        // test's own.
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--remote-debugging-port=0"),
        QStringLiteral("--remote-debugging-address=127.0.0.1"),
        QStringLiteral("--user-data-dir=") + m_profile.filePath(QStringLiteral("profile")),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-dev-shm-usage"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-breakpad"),
        QStringLiteral("--disable-domain-reliability"),
        QStringLiteral("--disable-client-side-phishing-detection"),
        QStringLiteral("--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,"
                       "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions"),
        QStringLiteral("--no-pings"),
        QStringLiteral("--no-proxy-server"),
        QStringLiteral("--metrics-recording-only"),
        QStringLiteral("--password-store=basic"),
        QStringLiteral("--mute-audio"),
        QStringLiteral("--hide-scrollbars"),
        // A loaded machine must not make the page's own timers late.
        QStringLiteral("--disable-background-timer-throttling"),
        QStringLiteral("--disable-backgrounding-occluded-windows"),
        QStringLiteral("--disable-renderer-backgrounding"),
        QStringLiteral("--disable-hang-monitor"),
        QStringLiteral("--window-size=1280,800"),
        QStringLiteral("about:blank"),
    };

    static const QRegularExpression listening(QStringLiteral("DevTools listening on (ws://\\S+)"));
    QString devtools;
    // Its output goes to a file, not a pipe: a test busy elsewhere for a
    // while must not stop chromium on a full pipe.
    m_output = m_profile.filePath(QStringLiteral("chromium.log"));
    m_process.setStandardOutputFile(m_output);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // The file must be there before the watcher is set on it, since a path that does not exist
    // cannot be watched.
    if (QFile log(m_output); !log.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot make %1: %2").arg(m_output, log.errorString()));
        return false;
    }
    // Each write to the log wakes await, which then looks for the address again. The watcher lasts
    // only as long as this function.
    QFileSystemWatcher watcher({m_output});
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &watcher, [this] {
        if (m_loop)
            m_loop->quit();
    });
    // The process's end says more than the connection's, so it overrides it.
    QObject::connect(&m_process, &QProcess::finished, &m_process, [this](int code, QProcess::ExitStatus status) {
        m_gone = status == QProcess::CrashExit ? QStringLiteral("chromium ended by a signal")
                                               : QStringLiteral("chromium ended with exit code %1").arg(code);
        if (m_loop)
            m_loop->quit();
    });
    // A process that never started sends no finished signal, so this case needs a handler of its
    // own.
    QObject::connect(&m_process, &QProcess::errorOccurred, &m_process, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            m_gone = QStringLiteral("cannot start %1: %2").arg(program(), m_process.errorString());
            if (m_loop)
                m_loop->quit();
        }
    });
    m_process.start(program(), arguments);
    // setsid makes the child the leader of a group numbered like its process id. Kept here because
    // processId gives 0 once the process has ended, and end still needs the number.
    m_group = m_process.processId();
    // Port 0 lets chromium choose a free port, so the address can be learnt only from what it
    // prints. The test fills devtools as it succeeds.
    const auto addressSaid = [&] {
        const auto m = listening.match(QString::fromLocal8Bit(outputTail()));
        devtools = m.captured(1);
        return m.hasMatch();
    };
    if (!await(addressSaid, kStartTimeoutMs)) {
        fail(m_gone.isEmpty() ? QStringLiteral("chromium said no DevTools address in %1 s").arg(kStartTimeoutMs / 1000)
                              : m_gone);
        return false;
    }

    m_socket = std::make_unique<QWebSocket>();
    // The socket stays on this machine, so a proxy set for the whole application must not take it.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(),
                     [this](const QString &text) { message(text); });
    QObject::connect(m_socket.get(), &QWebSocket::connected, m_socket.get(), [this] {
        if (m_loop)
            m_loop->quit();
    });
    QObject::connect(m_socket.get(), &QWebSocket::disconnected, m_socket.get(), [this] {
        // An earlier reason stands, such as a crash of the page.
        if (m_gone.isEmpty())
            m_gone = QStringLiteral("the DevTools connection closed: ") + m_socket->closeReason();
        if (m_loop)
            m_loop->quit();
    });
    m_socket->open(QUrl(devtools));
    if (!await([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, kStartTimeoutMs)) {
        fail(QStringLiteral("cannot connect to %1: %2")
                 .arg(devtools, m_gone.isEmpty() ? m_socket->errorString() : m_gone));
        return false;
    }

    // One page of our own, its events on this connection (flattened).
    const QJsonObject target = command(QStringLiteral("Target.createTarget"),
                                       {{QStringLiteral("url"), QStringLiteral("about:blank")}}, kStartTimeoutMs, true);
    const QString targetId = target.value(QLatin1String("targetId")).toString();
    if (targetId.isEmpty()) {
        fail(QStringLiteral("no page"));
        return false;
    }
    // Like the command before it, this goes to the browser itself, as there is no session until it
    // has been answered.
    const QJsonObject attached =
        command(QStringLiteral("Target.attachToTarget"),
                {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}}, kStartTimeoutMs, true);
    // From now on send adds this id, which directs commands to the page.
    m_sessionId = attached.value(QLatin1String("sessionId")).toString();
    if (m_sessionId.isEmpty()) {
        fail(QStringLiteral("cannot attach to the page"));
        return false;
    }
    // The script takes effect only in documents made after it is registered, so this has to be
    // done before the first open; the blank page showing now does not have it.
    command(QStringLiteral("Runtime.addBinding"), {{QStringLiteral("name"), kBinding}}, kStartTimeoutMs);
    command(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), {{QStringLiteral("source"), kViolationListener}},
            kStartTimeoutMs);
    for (const char *domain : {"Page.enable", "Runtime.enable", "Log.enable"})
        command(QString::fromLatin1(domain), {}, kStartTimeoutMs);
    // The commands above are not checked one by one; a failure in one of them has been recorded by
    // fail and shows here.
    if (!ok())
        return false;
    return true;
}

int HeadlessBrowser::send(const QString &method, const QJsonObject &params, bool browserWide)
{
    // Ids count up and are not used again, so a late answer cannot be taken for that of another
    // command.
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    if (!browserWide && !m_sessionId.isEmpty())
        message.insert(QStringLiteral("sessionId"), m_sessionId);
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    return id;
}

// Sends one command and runs the event loop until message has stored the answer with its id.
// Events that arrive in between are handled on the way, so counters and lists may have changed
// when this returns. An empty object can be a good answer too; ok tells the difference.
QJsonObject HeadlessBrowser::command(const QString &method, const QJsonObject &params, int timeoutMs,
                                     bool browserWide)
{
    if (!m_socket || !m_gone.isEmpty()) {
        fail(m_gone.isEmpty() ? QStringLiteral("no browser") : m_gone);
        return {};
    }
    const int id = send(method, params, browserWide);
    if (!await([&] { return m_answers.contains(id); }, timeoutMs)) {
        // If m_gone is set, the wait was cut short by the browser's end; otherwise the time ran
        // out.
        fail(m_gone.isEmpty() ? QStringLiteral("%1: no answer in %2 s").arg(method).arg(timeoutMs / 1000.0)
                              : QStringLiteral("%1: %2").arg(method, m_gone));
        return {};
    }
    // Taken out rather than read, so answers that have been used do not pile up.
    const QJsonObject answer = m_answers.take(id);
    // A refused command is laid to the call and not to the browser, so error leaves out chromium's
    // output.
    if (answer.contains(QLatin1String("error"))) {
        fail(method + QStringLiteral(": ")
                 + answer.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString(),
             false);
        return {};
    }
    return answer.value(QLatin1String("result")).toObject();
}

void HeadlessBrowser::message(const QString &text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.contains(QLatin1String("id"))) {
        m_answers.insert(message.value(QLatin1String("id")).toInt(), message);
    } else {
        // Events of the browser itself carry no session, and the page's closing is told that way;
        // those of a foreign session are dropped.
        const QString session = message.value(QLatin1String("sessionId")).toString();
        if (session.isEmpty() || session == m_sessionId)
            event(message.value(QLatin1String("method")).toString(), message.value(QLatin1String("params")).toObject());
    }
    // Wakes await after each message, whether it matters or not, as await tests its own condition
    // again.
    if (m_loop)
        m_loop->quit();
}

void HeadlessBrowser::event(const QString &method, const QJsonObject &params)
{
    if (method == QLatin1String("Page.loadEventFired")) {
        // Only counted; open compares the count with the one it took before navigating.
        ++m_loads;
    } else if (method == QLatin1String("Page.javascriptDialogOpening")) {
        // Answered with send and not command, which would start another wait inside the message
        // handler.
        m_dialogs << params.value(QLatin1String("message")).toString();
        // Dismissed at once: the page's script goes on, as a person's click
        // on Cancel lets it.
        send(QStringLiteral("Page.handleJavaScriptDialog"), {{QStringLiteral("accept"), false}});
    } else if (method == QLatin1String("Runtime.bindingCalled")) {
        if (params.value(QLatin1String("name")).toString() == kBinding)
            m_cspReported << params.value(QLatin1String("payload")).toString();
    } else if (method == QLatin1String("Runtime.exceptionThrown")) {
        const QJsonObject details = params.value(QLatin1String("exceptionDetails")).toObject();
        const QString description =
            details.value(QLatin1String("exception")).toObject().value(QLatin1String("description")).toString();
        QString text = details.value(QLatin1String("text")).toString();
        // The description's first line is the error and the rest its stack: "Uncaught" and "Error:
        // no" make "Uncaught Error: no".
        if (!description.isEmpty())
            text += QLatin1Char(' ') + description.section(QLatin1Char('\n'), 0, 0);
        m_console << text + where(details);
    } else if (method == QLatin1String("Runtime.consoleAPICalled")) {
        const QString type = params.value(QLatin1String("type")).toString();
        // Plain output and warnings are passed over; a console.assert that fails comes as
        // "assert".
        if (type != QLatin1String("error") && type != QLatin1String("assert"))
            return;
        QStringList parts;
        const QJsonArray args = params.value(QLatin1String("args")).toArray();
        for (const QJsonValue &arg : args)
            parts << remoteText(arg.toObject());
        // The first frame is the place that called the console; without a stack no place is added.
        const QJsonArray frames =
            params.value(QLatin1String("stackTrace")).toObject().value(QLatin1String("callFrames")).toArray();
        m_console << parts.join(QLatin1Char(' ')) + (frames.isEmpty() ? QString() : where(frames.first().toObject()));
    } else if (method == QLatin1String("Log.entryAdded")) {
        const QJsonObject entry = params.value(QLatin1String("entry")).toObject();
        const QString text = entry.value(QLatin1String("text")).toString();
        // Violations go to a list of their own whatever their level, and so do not count as
        // console errors.
        if (text.contains(QLatin1String("Content Security Policy")))
            m_cspLogged << violationFromConsole(text);
        // The icon is the browser's own request, not the page's: a missing
        // one is no error of the page.
        else if (entry.value(QLatin1String("level")).toString() == QLatin1String("error")
                 && !entry.value(QLatin1String("url")).toString().endsWith(QLatin1String("/favicon.ico")))
            m_console << text + where(entry);
    } else if (method == QLatin1String("Inspector.targetCrashed")) {
        m_gone = QStringLiteral("the page crashed");
    } else if (method == QLatin1String("Target.detachedFromTarget")) {
        // Other targets may come and go; only the loss of this session ends the browser's use.
        if (params.value(QLatin1String("sessionId")).toString() == m_sessionId)
            m_gone = QStringLiteral("the page was closed");
    }
}

// Runs event loops until done is true, the browser is gone or the time is up. done is asked first,
// so a condition already met returns at once, and an answer that came just before the browser's
// end still counts.
template <typename Done>
bool HeadlessBrowser::await(Done done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (!m_gone.isEmpty())
            return false;
        // Worked out anew in each round, since any message ends a loop: 1200 ms used of 5000 leave
        // 3800 for the next.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(left, &loop, &QEventLoop::quit);
        // A handler may call await while another await runs. The outer pointer is put back because
        // the signal handlers use m_loop, which would otherwise point to a loop that no longer
        // exists.
        QEventLoop *outer = m_loop;
        m_loop = &loop;
        loop.exec();
        m_loop = outer;
    }
    return true;
}

QByteArray HeadlessBrowser::outputTail() const
{
    QFile file(m_output);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The tail may begin in the middle of a line.
    if (file.size() > kOutputTail)
        file.seek(file.size() - kOutputTail);
    return file.readAll();
}

// Opens the calls that use the page: it clears the last call's error, so that ok speaks of this
// call alone, but a lost browser stays lost and is reported again.
bool HeadlessBrowser::usable()
{
    m_error.clear();
    m_errorShowsOutput = false;
    if (m_gone.isEmpty() && m_socket)
        return true;
    fail(m_gone.isEmpty() ? QStringLiteral("no browser") : m_gone);
    return false;
}

// The first reason wins, as later ones tend to follow from it: when createTarget fails, start's
// "no page" does not replace what command has already said.
void HeadlessBrowser::fail(const QString &why, bool browsersFault)
{
    if (m_error.isEmpty()) {
        m_error = why;
        m_errorShowsOutput = browsersFault;
    }
}

bool HeadlessBrowser::open(const QUrl &url, int timeoutMs)
{
    if (!usable())
        return false;
    QElapsedTimer clock;
    clock.start();
    // Taken before the command is sent, because the load can finish while its answer is still
    // awaited.
    const int loads = m_loads;
    const QJsonObject navigated =
        command(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url.toString()}}, timeoutMs);
    if (!ok())
        return false;
    // A navigation that fails, for instance on a refused connection, is still answered without a
    // protocol error and says so in this field.
    const QString problem = navigated.value(QLatin1String("errorText")).toString();
    if (!problem.isEmpty()) {
        fail(QStringLiteral("cannot open %1: %2").arg(url.toString(), problem), false);
        return false;
    }
    // A move within the same document loads nothing.
    if (!navigated.contains(QLatin1String("loaderId")))
        return true;
    // The timeout covers the command and the load together: 4000 ms spent of 10000 leave 6000.
    if (!await([&] { return m_loads > loads; }, int(qMax<qint64>(1, timeoutMs - clock.elapsed())))) {
        fail(m_gone.isEmpty()
                 ? QStringLiteral("%1 did not finish loading in %2 s").arg(url.toString()).arg(timeoutMs / 1000.0)
                 : m_gone);
        return false;
    }
    return true;
}

// Undefined is returned for a failure as well as for an expression whose value is undefined, so a
// caller who cares must ask ok.
QJsonValue HeadlessBrowser::evaluate(const QString &expression, int timeoutMs)
{
    if (!usable())
        return QJsonValue::Undefined;
    // returnByValue brings arrays and objects as JSON instead of a handle; awaitPromise holds the
    // answer back until a promise has settled, which settle depends on.
    const QJsonObject evaluated = command(QStringLiteral("Runtime.evaluate"),
                                          {{QStringLiteral("expression"), expression},
                                           {QStringLiteral("returnByValue"), true},
                                           {QStringLiteral("awaitPromise"), true}},
                                          timeoutMs);
    if (!ok())
        return QJsonValue::Undefined;
    if (evaluated.contains(QLatin1String("exceptionDetails"))) {
        const QJsonObject details = evaluated.value(QLatin1String("exceptionDetails")).toObject();
        const QJsonObject exception = details.value(QLatin1String("exception")).toObject();
        // A thrown Error has a description; a thrown string or number has only its value, which
        // remoteText gets. The text of the details is the last resort.
        QString text = exception.value(QLatin1String("description")).toString().section(QLatin1Char('\n'), 0, 0);
        if (text.isEmpty())
            text = remoteText(exception);
        fail(QStringLiteral("%1 threw: %2")
                 .arg(expression, text.isEmpty() ? details.value(QLatin1String("text")).toString() : text),
             false);
        return QJsonValue::Undefined;
    }
    const QJsonObject result = evaluated.value(QLatin1String("result")).toObject();
    // Such a result has no value field, so it must be caught before the line below.
    if (result.contains(QLatin1String("unserializableValue")))
        return unserializable(result.value(QLatin1String("unserializableValue")).toString());
    return result.value(QLatin1String("value"));
}

// Evaluates the expression again and again until it is truthy. One that throws counts as not true
// yet, since the page may still be building what it names; the last such reason goes into the
// final message.
bool HeadlessBrowser::waitFor(const QString &expression, int timeoutMs)
{
    if (!usable())
        return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        // A single try may use all the time that is left, but gets at least 1 ms.
        const QJsonValue value = evaluate(expression, int(qMax<qint64>(1, left)));
        if (truthy(value)) {
            m_error.clear();
            return true;
        }
        if (!m_gone.isEmpty())
            return false;
        const QString why = m_error;
        // Gives up when the next try would start too late: with 4960 ms of 5000 used, 50 more
        // would pass the limit.
        if (clock.elapsed() + kPollMs > timeoutMs) {
            // Set directly, because fail would keep the reason of the last try.
            m_error = QStringLiteral("%1 was not true in %2 s").arg(expression).arg(timeoutMs / 1000.0);
            m_errorShowsOutput = false;
            if (!why.isEmpty())
                m_error += QStringLiteral(" (last: ") + why + QLatin1Char(')');
            return false;
        }
        // A pause that goes on handling messages: the condition is never true, so it ends after 50
        // ms, or sooner if the browser is lost.
        await([] { return false; }, kPollMs);
    }
}

// False also when the evaluation fails or runs out of time; error then says why.
bool HeadlessBrowser::settle(int timeoutMs)
{
    // Two turns of the page's task queue: a violation found while the last
    // script ran has been dispatched by then, and its report sent before
    // this answer.
    return truthy(evaluate(QStringLiteral("new Promise(r => setTimeout(() => setTimeout(() => r(true), 0), 0))"),
                           timeoutMs));
}

bool HeadlessBrowser::click(const QString &selector)
{
    // JSON makes a quoted JavaScript string of the selector, so quotes within it cannot end the
    // string early: a[href="x"] becomes "a[href=\"x\"]".
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // Scrolls first and measures afterwards, since the mouse events take coordinates within the
    // visible part. The point is the middle: x 100 and width 40 give 120. An element that does not
    // exist or has no area gives null.
    const QJsonValue at = evaluate(QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return null;"
                                                  " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                                                  " return r.width && r.height ? [r.x + r.width / 2, r.y + r.height / 2] : null; })()")
                                       .arg(quoted));
    if (!at.isArray()) {
        // If evaluate itself failed, its reason is already recorded and stands.
        if (ok())
            fail(QStringLiteral("nothing to click at %1").arg(selector), false);
        return false;
    }
    const double x = at.toArray().at(0).toDouble(), y = at.toArray().at(1).toDouble();
    // Sent as input to the browser, so whatever lies on top at that point gets the click, as with
    // a real mouse.
    for (const char *type : {"mousePressed", "mouseReleased"}) {
        command(QStringLiteral("Input.dispatchMouseEvent"),
                {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y},
                 {QStringLiteral("button"), QStringLiteral("left")}, {QStringLiteral("clickCount"), 1}});
        if (!ok())
            return false;
    }
    return true;
}

bool HeadlessBrowser::screenshot(const QString &pngPath)
{
    if (!usable())
        return false;
    const QJsonObject shot =
        command(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}}, 30000);
    if (!ok())
        return false;
    const QByteArray png = QByteArray::fromBase64(shot.value(QLatin1String("data")).toString().toLatin1());
    // fromBase64 as called here skips what it cannot decode and reports nothing, so the first
    // bytes are checked for the PNG signature.
    if (!png.startsWith("\x89PNG")) {
        fail(QStringLiteral("the screenshot is no PNG"));
        return false;
    }
    // QSaveFile puts the file in place only at commit, so a failed write leaves no half picture
    // and an older one stays.
    QSaveFile file(pngPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        fail(QStringLiteral("cannot write %1: %2").arg(pngPath, file.errorString()), false);
        return false;
    }
    return true;
}

void HeadlessBrowser::setViewport(int width, int height)
{
    if (!usable())
        return;
    // With a scale factor of 1 a CSS pixel is one pixel of the picture, so a screenshot measures
    // width by height.
    command(QStringLiteral("Emulation.setDeviceMetricsOverride"),
            {{QStringLiteral("width"), width},
             {QStringLiteral("height"), height},
             {QStringLiteral("deviceScaleFactor"), 1},
             {QStringLiteral("mobile"), false}});
}

// Asks the browser to close, waits, and then kills what is left, in that order, so that an orderly
// exit has its chance.
void HeadlessBrowser::end()
{
    if (m_socket) {
        // The handlers go first: a wanted close would otherwise be recorded in m_gone as a
        // failure.
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        if (m_socket->state() == QAbstractSocket::ConnectedState && m_process.state() == QProcess::Running) {
            // Sent without waiting for an answer, as the process's end is the answer; flush is
            // needed because no event loop runs here to carry the message out.
            send(QStringLiteral("Browser.close"), {}, true);
            m_socket->flush();
        }
    }
    QObject::disconnect(&m_process, nullptr, nullptr, nullptr);
    // Allows 5 s for leaving by itself, and waits once more after the kill so that the process has
    // really ended before the clean-up goes on.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(kEndTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kEndTimeoutMs);
    }
    // Whatever of it is left (renderers, the zygote) goes with the group;
    // the crash handlers make sessions of their own, but name the profile.
    if (m_group > 0)
        ::kill(pid_t(-m_group), SIGKILL);
    // An invalid folder would give an empty path, which every command line contains, so the test
    // must stay in front of the search.
    if (m_group > 0 && m_profile.isValid())
        killMentioning(QFile::encodeName(m_profile.path()));
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
}
