// A real browser for the web view's tests: Debian's chromium, headless,
// with a profile of its own in a temporary folder, driven through its
// DevTools protocol over a WebSocket. It keeps what a person would notice
// and a test must see: dialogs the page opened (each dismissed at once, so
// none blocks), Content-Security-Policy violations, and errors on the
// console. Ended with the object, also when the test failed. Used from the
// thread that made it; its waits run that thread's event loop.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QEventLoop;
class QWebSocket;

class HeadlessBrowser {
public:
    HeadlessBrowser();
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // ok() and error() tell of the last call (or of the start): why it
    // failed, with the end of chromium's own output when that may say more
    // (it is kept, never printed). Once chromium is gone every call fails
    // and says so.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const;

    // Navigates the one page and waits for its load event. False (with
    // error() saying why) when it did not load in time.
    bool open(const QUrl &url, int timeoutMs = 30000);
    // Runtime.evaluate in the page, by value, awaiting a promise; an
    // undefined value when it threw (error() says what).
    QJsonValue evaluate(const QString &expression, int timeoutMs = 15000);
    // Evaluates every ~50 ms until the value is truthy; false when it never
    // was in time.
    bool waitFor(const QString &expression, int timeoutMs = 15000);
    // Lets the page run what it has queued (a violation's report, a timer
    // of 0 ms), so that what it reported so far has arrived here: call it
    // before asserting that something did not happen.
    bool settle(int timeoutMs = 15000);
    // A person's click on the first element the selector finds, at its
    // middle (Input.dispatchMouseEvent): a gesture as the page sees one,
    // which lets it start sound. False when no such element is shown.
    bool click(const QString &selector);
    // A PNG of what the page shows, at the viewport's size.
    bool screenshot(const QString &pngPath);
    void setViewport(int width, int height);

    // Since the browser started: the message of each dialog (alert, confirm,
    // prompt), each CSP violation ("<directive> <blocked URI>"), and each
    // console error or uncaught exception.
    QStringList dialogs() const { return m_dialogs; }
    QStringList cspViolations() const;
    QStringList consoleErrors() const { return m_console; }
    // Load events of the page since the browser started: one per open(),
    // and one more each time the page reloaded or moved on by itself.
    int loads() const { return m_loads; }

private:
    bool start();
    // Sends one command (to the page's session unless browserWide) and
    // returns its id; the answer is kept when it comes.
    int send(const QString &method, const QJsonObject &params = {}, bool browserWide = false);
    // Sends one command and waits for its answer; events read meanwhile are
    // kept. An empty object with error() set when none came in time or the
    // browser answered with an error.
    QJsonObject command(const QString &method, const QJsonObject &params = {}, int timeoutMs = 15000,
                        bool browserWide = false);
    void message(const QString &text);
    void event(const QString &method, const QJsonObject &params);
    // Runs the event loop until done() or the time is up; false then.
    template <typename Done> bool await(Done done, int timeoutMs);
    bool usable();
    QByteArray outputTail() const;
    // The first failure of a call is the one told; chromium's output is
    // shown with it when the browser itself may say more.
    void fail(const QString &why, bool browsersFault = true);
    void end();

    QTemporaryDir m_profile;
    QEventLoop *m_loop = nullptr; // the wait under way, woken by what comes
    QProcess m_process;
    qint64 m_group = 0;
    QString m_output; // chromium's stdout and stderr, kept in the profile's folder
    std::unique_ptr<QWebSocket> m_socket;
    QString m_sessionId;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_answers;
    int m_loads = 0;
    QString m_gone;
    QStringList m_dialogs, m_console;
    // The page's own reports (structured) and the console's lines about the
    // policy: most violations show in both, some in only one, so the longer
    // list counts.
    QStringList m_cspReported, m_cspLogged;
    QString m_error;
    bool m_errorShowsOutput = false;
};
