// A real browser for the web view's tests: Debian's chromium, headless,
// with a profile of its own in a temporary folder, driven through its
// DevTools protocol over a WebSocket. It keeps what a person would notice
// and a test must see: dialogs the page opened (each dismissed at once, so
// none blocks), Content-Security-Policy violations, and errors on the
// console. Ended with the object, also when the test failed.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QWebSocket;

class HeadlessBrowser {
public:
    HeadlessBrowser();
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Navigates the one page and waits for its load event. False (with
    // error() saying why) when it did not load in time.
    bool open(const QUrl &url, int timeoutMs = 30000);
    // Runtime.evaluate in the page, by value, awaiting a promise; an
    // undefined value when it threw (error() says what).
    QJsonValue evaluate(const QString &expression, int timeoutMs = 15000);
    // Evaluates until the value is truthy; false when it never was in time.
    bool waitFor(const QString &expression, int timeoutMs = 15000);
    // A PNG of what the page shows, at the viewport's size.
    bool screenshot(const QString &pngPath);
    void setViewport(int width, int height);

    // Since the browser started: the message of each dialog (alert, confirm,
    // prompt), each CSP violation ("<directive> <blocked URI>"), and each
    // console error or uncaught exception.
    QStringList dialogs() const { return m_dialogs; }
    QStringList cspViolations() const { return m_csp; }
    QStringList consoleErrors() const { return m_console; }

private:
    // Sends one command and waits for its answer; events read meanwhile are
    // kept. An empty object with error() set when none came in time.
    QJsonObject command(const QString &method, const QJsonObject &params = {}, int timeoutMs = 15000);
    void event(const QJsonObject &message);

    QTemporaryDir m_profile;
    QProcess m_process;
    std::unique_ptr<QWebSocket> m_socket;
    QString m_sessionId;
    int m_nextId = 1;
    QList<QJsonObject> m_answers;
    bool m_loaded = false;
    QStringList m_dialogs, m_csp, m_console;
    QString m_error;
};
