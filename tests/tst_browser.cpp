// The headless browser the web view's tests drive, against a tiny HTTP
// server of the test's own that sends every page with the policy
// "default-src 'self'; script-src 'self'". What the web view's tests will
// rely on it to say ("no dialog", "no violation", "no error") it is first
// shown to see: dialogs opened while loading and later, each dismissed so
// the page goes on; inline script and inline handlers blocked and reported,
// same-origin script not; a hostile name put in as HTML and as text;
// uncaught exceptions and console errors. Values by value and through
// promises, waiting on a page's timer, screenshots of the viewport's size,
// two browsers with profiles of their own, and no chromium left behind.
#include <QtTest>

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/browser.h"

namespace {

// Styles, images and fetches have no directive of their own here, so they fall back to
// default-src: the style and foreign image rows below are blocked by that, while a fetch from this
// server is allowed.
const QByteArray kPolicy = "default-src 'self'; script-src 'self'";
// The image's address leads to a 404 on the page server, so its onerror would run and alert(1)
// would be recorded as a dialog if the policy let it. It holds no single quote, so the rows below
// can put it inside a single-quoted script string.
const QString kHostile = QStringLiteral("<img src=x onerror=alert(1)>");

// Answers each request with a fixed resource (or 404), the policy always
// set, one request a connection.
class PageServer : public QObject {
public:
    struct Resource {
        QByteArray type;
        QByteArray body;
    };

    PageServer()
    {
        // The server lives on the test's own thread, so it answers only while an event loop turns
        // there, as it does inside the QTRY_ macros. One newConnection may stand for several
        // waiting sockets, hence the loop.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                // The buffer is shared with the readyRead handler and lives as long as that
                // connection does, since a request may arrive in several pieces.
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    // The blank line ends the headers. Only the request line is used then, so a
                    // request's body, if it had one, would not be looked at.
                    if (!request->contains("\r\n\r\n"))
                        return;
                    answer(socket, request->left(request->indexOf("\r\n")));
                    request->clear();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // With no port given the system picks a free one, which url() reads back; listen() must
    // therefore come before url() is of use.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // A later put on the same path replaces the resource, which lets each data row serve its own
    // body under the same address.
    void put(const QByteArray &path, const QByteArray &type, const QByteArray &body)
    {
        m_resources[path] = {type, body};
    }
    void page(const QByteArray &path, const QByteArray &body)
    {
        put(path, "text/html; charset=utf-8",
            "<!doctype html><html><head><meta charset=utf-8><title>t</title></head><body>" + body + "</body></html>");
    }
    void script(const QByteArray &path, const QByteArray &body) { put(path, "text/javascript", body); }
    // Counts requests by path without the query, those answered with 404 among them, since
    // answer() notes the path before it looks it up. The tests use this to see that /favicon.ico
    // was asked for.
    int served(const QByteArray &path) const { return m_served.count(path); }

private:
    void answer(QTcpSocket *socket, const QByteArray &requestLine)
    {
        // From "GET /a.html?x=1 HTTP/1.1" the second word is "/a.html?x=1" and the path "/a.html".
        // value() gives an empty array where a part is missing, so a malformed line ends as a 404
        // rather than an index out of range.
        const QList<QByteArray> parts = requestLine.split(' ');
        const QByteArray path = parts.value(1).split('?').value(0);
        m_served << path;
        const auto found = m_resources.constFind(path);
        const bool known = found != m_resources.constEnd();
        const Resource resource = known ? *found : Resource{"text/plain", "not here"};
        socket->write(QByteArray(known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                      + "Content-Type: " + resource.type + "\r\nContent-Length: "
                      + QByteArray::number(resource.body.size()) + "\r\nContent-Security-Policy: " + kPolicy
                      + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + resource.body);
        // Closes once the bytes written above have gone out, as the Connection: close header told
        // the browser.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, Resource> m_resources;
    QList<QByteArray> m_served;
};

struct Process {
    pid_t pid;
    pid_t parent;
    char state;
    QString name;
};

// A snapshot of /proc, where numeric names are processes. One that ends between the listing and
// the read is left out, so the result may already be a little out of date when it is used.
QList<Process> processes()
{
    QList<Process> all;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: comm may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        // From "42 (a (b) c) S 7 ..." the first opening and the last closing parenthesis give the
        // name "a (b) c", and what follows splits into the state "S" and the parent "7".
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() < 2)
            continue;
        all.append({pid_t(pid), pid_t(rest.at(1).toInt()), rest.at(0).at(0),
                    QString::fromLocal8Bit(line.mid(open + 1, close - open - 1))});
    }
    return all;
}

// Every live chromium process below this one. The test is a subreaper, so
// a renderer orphaned by its browser would still be counted here; those
// already dead and handed to us are reaped.
QList<pid_t> chromiumBelowUs()
{
    const QList<Process> all = processes();
    QSet<pid_t> below{::getpid()};
    // The list is not in order of descent, so it is swept until nothing is added. With the test as
    // 10, a browser 20 below it and a renderer 15 below 20, a sweep that meets 15 first adds only
    // 20; the next adds 15, and a third finds nothing new and ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Process &p : all) {
            if (below.contains(p.parent) && !below.contains(p.pid)) {
                below.insert(p.pid);
                grew = true;
            }
        }
    }
    QList<pid_t> found;
    for (const Process &p : all) {
        if (p.pid == ::getpid() || !below.contains(p.pid) || !p.name.startsWith(QLatin1String("chrom")))
            continue;
        // A zombie is dead and not counted, but only its parent can reap it, so waitpid is called
        // just for our own children; WNOHANG keeps it from blocking.
        if (p.state == 'Z') {
            if (p.parent == ::getpid())
                ::waitpid(p.pid, nullptr, WNOHANG);
            continue;
        }
        found << p.pid;
    }
    return found;
}

// Each process's number and command line, for a failure's message.
QString described(const QList<pid_t> &pids)
{
    QStringList lines;
    for (const pid_t pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The arguments in cmdline are separated by null bytes, turned to blanks here; 200 bytes
        // are enough to tell processes apart in a message. For a process already gone the number
        // stands alone.
        const QByteArray args = cmdline.open(QIODevice::ReadOnly) ? cmdline.read(200).replace('\0', ' ') : QByteArray();
        lines << QStringLiteral("%1 %2").arg(pid).arg(QString::fromLocal8Bit(args));
    }
    return lines.join(QLatin1Char('\n'));
}

QString listed(const QStringList &items)
{
    return items.isEmpty() ? QStringLiteral("(none)") : items.join(QStringLiteral(" | "));
}

} // namespace

// One page server serves the whole run, while each test, and each row of a data table, gets a
// browser of its own: browser() starts it at first use and cleanup() ends it. Recorded dialogs,
// violations and errors thus never carry over from one row to the next.
class TestBrowser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Orphans among our descendants are now handed to this process instead of to init. Without
        // it a renderer that outlived its browser would leave our tree, and chromiumBelowUs(),
        // which walks by parent, would miss it.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        QVERIFY(m_server.listen());
        m_server.page("/blank.html", "<p>blank</p>");
        m_server.script("/marker.js", "window.done = true;");
    }

    void cleanup() { m_browser.reset(); }

    void cleanupTestCase()
    {
        // By now cleanup() has ended the last browser. The processes may take a moment to go, so
        // the count is tried again for up to 15 seconds, and those still there are named in the
        // failure.
        QTRY_VERIFY2_WITH_TIMEOUT(chromiumBelowUs().isEmpty(), qPrintable(described(chromiumBelowUs())), 15000);
    }

    void dialogIsRecordedAndDismissed_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonValue>("answer");
        // The page's own calls; what a dismissed dialog gives back is the
        // browser's rule (Cancel).
        QTest::newRow("alert while loading")
            << QByteArray("window.answer = alert('from the page: alert'); window.after = 'went on';")
            << QStringLiteral("from the page: alert") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("confirm while loading")
            << QByteArray("window.answer = confirm('from the page: confirm'); window.after = 'went on';")
            << QStringLiteral("from the page: confirm") << QJsonValue(false);
        // The dialog offers 'typed' as its default, so accepting it would give back that text;
        // null shows that it was cancelled.
        QTest::newRow("prompt while loading")
            << QByteArray("window.answer = prompt('from the page: prompt', 'typed'); window.after = 'went on';")
            << QStringLiteral("from the page: prompt") << QJsonValue(QJsonValue::Null);
        // The 200 ms timer puts this alert after the script itself has ended, so that a dialog is
        // also caught when it does not hold up the loading.
        QTest::newRow("alert from a timer after loading")
            << QByteArray("setTimeout(() => {\n"
                          "  window.answer = alert('later: alert'); window.after = 'went on';\n"
                          "}, 200);")
            << QStringLiteral("later: alert") << QJsonValue(QJsonValue::Undefined);
    }

    void dialogIsRecordedAndDismissed()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        QFETCH(QJsonValue, answer);
        m_server.page("/dialog.html", "<p>dialog</p><script src=\"/dialog.js\"></script>");
        m_server.script("/dialog.js", script);
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/dialog.html"))), qPrintable(browser().error()));
        // The script stands still inside the dialog call until the dialog is closed, so
        // window.after can only be set once it was dismissed.
        QVERIFY2(browser().waitFor(QStringLiteral("window.after === 'went on'")), qPrintable(browser().error()));
        QCOMPARE(browser().dialogs(), QStringList{message});
        QCOMPARE(browser().evaluate(QStringLiteral("window.answer")), answer);
        QVERIFY2(browser().cspViolations().isEmpty(), qPrintable(listed(browser().cspViolations())));
    }

    void contentSecurityPolicy_data()
    {
        // An empty violation means that none may be reported. The check is an expression that must
        // come out true in the page, and %PORT% stands for the server's port, known only when the
        // row runs.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("violation");
        QTest::addColumn<QString>("check");
        // Directive and blocked URI as the browser names them: inline
        // <script> falls under script-src-elem, an inline handler under
        // script-src-attr.
        QTest::newRow("inline script blocked")
            << QByteArray("<script>window.inline = true;</script><script src=\"/case.js\"></script>")
            << QByteArray("window.done = true;") << QStringLiteral("script-src-elem inline")
            << QStringLiteral("window.inline === undefined");
        QTest::newRow("same-origin script allowed")
            << QByteArray("<script src=\"/case.js\"></script>") << QByteArray("window.done = true;") << QString()
            << QStringLiteral("window.done === true");
        // The image element is made, so there is one image in the document, and its failed load
        // would call the handler. Only the handler is blocked: the image's own address is on the
        // same origin, so no img-src violation joins the expected one.
        QTest::newRow("hostile name as HTML")
            << QByteArray("<p id=\"name\"></p><script src=\"/case.js\"></script>")
            << QByteArray("document.getElementById('name').innerHTML = '" + kHostile.toUtf8()
                          + "'; window.done = true;")
            << QStringLiteral("script-src-attr inline") << QStringLiteral("document.images.length === 1");
        // The page stops the violation event in the capture phase on both the window and the
        // document before it adds the hostile markup. The violation must be recorded all the same,
        // so the recording cannot depend on the page letting the event through.
        QTest::newRow("hidden from the page's own listeners")
            << QByteArray("<script src=\"/case.js\"></script>")
            << QByteArray("addEventListener('securitypolicyviolation', e => e.stopImmediatePropagation(), true);\n"
                          "document.addEventListener('securitypolicyviolation',\n"
                          "                          e => e.stopImmediatePropagation(), true);\n"
                          "document.body.insertAdjacentHTML('beforeend', '" + kHostile.toUtf8() + "');\n"
                          "window.done = true;")
            << QStringLiteral("script-src-attr inline") << QStringLiteral("document.images.length === 1");
        // The violation alone would not show that the style was held back, so the check also asks
        // that the paragraph's computed colour is not red.
        QTest::newRow("inline style attribute")
            << QByteArray("<p style=\"color: red\">red</p><script src=\"/case.js\"></script>")
            << QByteArray("window.done = true;") << QStringLiteral("style-src-attr inline")
            << QStringLiteral("getComputedStyle(document.querySelector('p')).color !== 'rgb(255, 0, 0)'");
        QTest::newRow("inline style element")
            << QByteArray("<style>p { color: red; }</style><p>red</p><script src=\"/case.js\"></script>")
            << QByteArray("window.done = true;") << QStringLiteral("style-src-elem inline")
            << QStringLiteral("getComputedStyle(document.querySelector('p')).color !== 'rgb(255, 0, 0)'");
        QTest::newRow("image from another origin")
            << QByteArray("<img src=\"http://localhost:%PORT%/elsewhere.png\"><script src=\"/case.js\"></script>")
            << QByteArray("window.done = true;") << QStringLiteral("img-src http://localhost:%PORT%/elsewhere.png")
            << QStringLiteral("true");
        // If marker.js ran, it would set window.done to true first, and case.js would then turn it
        // to false, as true is not undefined; the wait for done would fail. Blocked, done is still
        // undefined when case.js compares it, and becomes true.
        QTest::newRow("script from another origin")
            << QByteArray("<script src=\"http://localhost:%PORT%/marker.js\"></script>"
                          "<script src=\"/case.js\"></script>")
            << QByteArray("window.done = window.done === undefined;")
            << QStringLiteral("script-src-elem http://localhost:%PORT%/marker.js")
            << QStringLiteral("true");
        // A blocked eval throws, and uncaught that would end the script before it sets
        // window.done; hence the try.
        QTest::newRow("eval")
            << QByteArray("<script src=\"/case.js\"></script>")
            << QByteArray("try { eval('window.evaluated = true'); } catch (e) {} window.done = true;")
            << QStringLiteral("script-src eval") << QStringLiteral("window.evaluated === undefined");
        // The counterpart of the row with innerHTML: set as text, the same name makes no image,
        // breaks no policy and reads back unchanged.
        QTest::newRow("hostile name as text")
            << QByteArray("<p id=\"name\"></p><script src=\"/case.js\"></script>")
            << QByteArray("document.getElementById('name').textContent = '" + kHostile.toUtf8()
                          + "'; window.done = true;")
            << QString()
            << QStringLiteral("document.images.length === 0 && document.getElementById('name').textContent === '%1'")
                   .arg(kHostile);
    }

    void contentSecurityPolicy()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, script);
        QFETCH(QString, violation);
        QFETCH(QString, check);
        const QByteArray port = QByteArray::number(m_server.url(QString()).port());
        // Only the body and the violation have the port filled in; a %PORT% in a row's script or
        // check would reach the page as it stands.
        body.replace("%PORT%", port);
        violation.replace(QLatin1String("%PORT%"), QString::fromLatin1(port));
        m_server.page("/case.html", body);
        m_server.script("/case.js", script);
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/case.html"))), qPrintable(browser().error()));
        QVERIFY2(browser().waitFor(QStringLiteral("window.done === true")), qPrintable(browser().error()));
        // The report may arrive after the script has set window.done, so the first violation is
        // waited for. The whole list is compared after settle(), so that a second, unexpected one
        // fails the row too.
        if (!violation.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!browser().cspViolations().isEmpty(), 15000);
        QVERIFY2(browser().settle(), qPrintable(browser().error()));
        const QStringList expected = violation.isEmpty() ? QStringList() : QStringList{violation};
        QCOMPARE(browser().cspViolations(), expected);
        // The hostile rows rest on this as well: had alert(1) run, its dialog would be listed
        // here.
        QCOMPARE(browser().dialogs(), QStringList());
        QCOMPARE(browser().evaluate(check), QJsonValue(true));
    }

    void pageErrorsAreRecorded_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("seen");
        QTest::newRow("uncaught exception") << QByteArray("throw new Error('boom from the page');")
                                            << QStringLiteral("boom from the page");
        QTest::newRow("exception in a timer")
            << QByteArray("setTimeout(() => { throw new TypeError('late boom'); }, 100);")
            << QStringLiteral("late boom");
        QTest::newRow("rejected promise nobody caught")
            << QByteArray("Promise.reject(new Error('nobody caught this'));") << QStringLiteral("nobody caught this");
        // The arguments are expected as one text, joined by a blank: 'told the console' and 42
        // give "told the console 42".
        QTest::newRow("console.error") << QByteArray("console.error('told the console', 42);")
                                       << QStringLiteral("told the console 42");
        // The fetch itself succeeds with a 404 answer and throws nothing in the page; what is
        // recorded is the browser's own message about the failed load.
        QTest::newRow("resource not found") << QByteArray("fetch('/not-here.txt');") << QStringLiteral("404");
    }

    void pageErrorsAreRecorded()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, seen);
        m_server.page("/errors.html", "<script src=\"/errors.js\"></script><script src=\"/marker.js\"></script>");
        m_server.script("/errors.js", script);
        // The count goes on over all the rows, so it is taken before the page is opened and the
        // wait below looks for one more.
        const int icons = m_server.served("/favicon.ico");
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/errors.html"))), qPrintable(browser().error()));
        // The browser asks for an icon of its own accord; that it is
        // missing is no fault of the page.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.served("/favicon.ico") > icons, 15000);
        // The wait is for the expected error, the check after settle() for the total. Both the
        // icon and /not-here.txt are answered with 404, so a total of one in that row also shows
        // that the icon's failure is kept out of the list.
        QTRY_VERIFY2_WITH_TIMEOUT(browser().consoleErrors().filter(seen).size() == 1,
                                  qPrintable(listed(browser().consoleErrors())), 15000);
        QVERIFY2(browser().settle(), qPrintable(browser().error()));
        QVERIFY2(browser().consoleErrors().size() == 1, qPrintable(listed(browser().consoleErrors())));
        QVERIFY(browser().cspViolations().isEmpty());
    }

    // The control: a clean page leaves every list empty, so the web view's
    // "no error" means something.
    void cleanPageRecordsNothing()
    {
        const int icons = m_server.served("/favicon.ico");
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/blank.html"))), qPrintable(browser().error()));
        // Without this wait the lists could be compared before the icon was asked for, and an
        // error from it would go unseen.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.served("/favicon.ico") > icons, 15000);
        QVERIFY2(browser().settle(), qPrintable(browser().error()));
        QCOMPARE(browser().dialogs(), QStringList());
        QCOMPARE(browser().cspViolations(), QStringList());
        QCOMPARE(browser().consoleErrors(), QStringList());
    }

    void evaluate_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("promise") << QStringLiteral("new Promise(r => setTimeout(() => r(42), 50))") << QJsonValue(42)
                                 << QString();
        // The parentheses make the braces an object literal; at the start of a script they would
        // open a block. Nested values and null must come back as JSON.
        QTest::newRow("object by value")
            << QStringLiteral("({a: [1, 'two'], b: null})")
            << QJsonValue(QJsonObject{{QStringLiteral("a"), QJsonArray{1, QStringLiteral("two")}},
                                      {QStringLiteral("b"), QJsonValue::Null}})
            << QString();
        // Exactly "blank", since page() puts no white space or line break between the body tags
        // and the content.
        QTest::newRow("the page's text") << QStringLiteral("document.body.textContent")
                                         << QJsonValue(QStringLiteral("blank")) << QString();
        QTest::newRow("undefined") << QStringLiteral("undefined") << QJsonValue(QJsonValue::Undefined) << QString();
        // A failure shows in two ways: the value is undefined, just as for the row above that
        // succeeds, and the error text holds the reason. Only the error tells the two apart.
        QTest::newRow("throws") << QStringLiteral("null.x") << QJsonValue(QJsonValue::Undefined)
                                << QStringLiteral("TypeError");
        QTest::newRow("rejected promise") << QStringLiteral("Promise.reject(new Error('refused here'))")
                                          << QJsonValue(QJsonValue::Undefined) << QStringLiteral("refused here");
    }

    void evaluate()
    {
        QFETCH(QString, expression);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/blank.html"))), qPrintable(browser().error()));
        QCOMPARE(browser().evaluate(expression), value);
        if (error.isEmpty())
            QVERIFY2(browser().ok(), qPrintable(browser().error()));
        else
            QVERIFY2(browser().error().contains(error), qPrintable(browser().error()));
        // A failed evaluation leaves the browser usable.
        QCOMPARE(browser().evaluate(QStringLiteral("6 * 7")), QJsonValue(42));
        // After a row that failed, this also asks that the next good call clears the error.
        QVERIFY(browser().ok());
    }

    void waitForSeesWhatATimerSets()
    {
        m_server.page("/timer.html", "<script src=\"/timer.js\"></script>");
        m_server.script("/timer.js", "setTimeout(() => { window.ready = 'yes'; }, 300);");
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/timer.html"))), qPrintable(browser().error()));
        QVERIFY2(browser().waitFor(QStringLiteral("window.ready === 'yes'")), qPrintable(browser().error()));

        // Nothing sets window.never, so the wait must give up after 500 ms and name the expression
        // in its error.
        QVERIFY(!browser().waitFor(QStringLiteral("window.never"), 500));
        QVERIFY2(browser().error().contains(QLatin1String("window.never")), qPrintable(browser().error()));
        // The value here is the text 'yes' and not true, so a truthy value must be enough to end
        // the wait.
        QVERIFY(browser().waitFor(QStringLiteral("window.ready")));
        QVERIFY(browser().ok());
    }

    // What a test of live updates asks: did the page get there without
    // loading again?
    void loadsCountsThePagesOwnReloads()
    {
        m_server.page("/reload.html", "<script src=\"/reload.js\"></script>");
        // sessionStorage outlives a reload in the same tab. The first load finds no mark, sets it
        // and reloads after 100 ms; the second finds it and sets window.reloaded instead, so the
        // page reloads exactly once.
        m_server.script("/reload.js", "if (sessionStorage.getItem('again')) {\n"
                                      "  window.reloaded = true;\n"
                                      "} else {\n"
                                      "  sessionStorage.setItem('again', '1');\n"
                                      "  setTimeout(() => location.reload(), 100);\n"
                                      "}\n");
        const int before = browser().loads();
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/reload.html"))), qPrintable(browser().error()));
        QVERIFY2(browser().waitFor(QStringLiteral("window.reloaded === true")), qPrintable(browser().error()));
        // The open and the page's own reload make two loads, and the blank page below a third. The
        // count may trail the script that sets window.reloaded, so it is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(browser().loads(), before + 2, 15000);
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/blank.html"))), qPrintable(browser().error()));
        QVERIFY2(browser().settle(), qPrintable(browser().error()));
        QCOMPARE(browser().loads(), before + 3);
    }

    void openFailsOnAServerAway()
    {
        // Listening for a moment gets a port from the system that was free; once closed, nothing
        // answers there and the connection is refused at once instead of timing out.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
        closed.close();
        QVERIFY(!browser().open(url));
        QVERIFY2(browser().error().contains(QLatin1String("ERR_CONNECTION_REFUSED")), qPrintable(browser().error()));
        // A failed open must leave the browser able to load the next page.
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/blank.html"))), qPrintable(browser().error()));
    }

    void screenshotIsTheViewport_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("desktop") << 1024 << 700;
        QTest::newRow("phone") << 390 << 844;
    }

    void screenshotIsTheViewport()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        m_server.page("/shot.html",
                      "<link rel=\"stylesheet\" href=\"/shot.css\"><h1>Kelvara-847</h1><div id=\"box\"></div>");
        // The style is a file of its own because the policy would block it inside the page. The
        // box is fixed to the bottom right corner, so its place depends on the viewport alone and
        // not on the length of the page.
        m_server.put("/shot.css", "text/css",
                     "html, body { margin: 0; background: #1f6f3f; color: white; font: 32px sans-serif; }\n"
                     "#box { position: fixed; right: 0; bottom: 0; width: 100px; height: 100px;\n"
                     "       background: #ffcc00; }\n");
        browser().setViewport(width, height);
        QVERIFY2(browser().ok(), qPrintable(browser().error()));
        QVERIFY2(browser().open(m_server.url(QStringLiteral("/shot.html"))), qPrintable(browser().error()));
        QTemporaryDir dir;
        // With the variable set, the pictures are kept in that directory for someone to look at;
        // otherwise they go with the temporary directory at the end of the row.
        const QString shots = qEnvironmentVariable("KELVARA_SHOTS", dir.path());
        const QString path = shots + QStringLiteral("/browser-%1x%2.png").arg(width).arg(height);
        QVERIFY2(browser().screenshot(path), qPrintable(browser().error()));
        const QImage image(path, "PNG");
        QVERIFY(!image.isNull());
        // Equal sizes mean one image pixel for each CSS pixel, which the colour checks below count
        // on.
        QCOMPARE(image.size(), QSize(width, height));
        // The page's own colours: the background, and the box in the
        // bottom right corner.
        QCOMPARE(image.pixelColor(5, height / 2).name(), QStringLiteral("#1f6f3f"));
        // At 390 by 844 the box covers x from 290 to 389 and y from 744 to 843, so the point (385,
        // 839) lies inside it.
        QCOMPARE(image.pixelColor(width - 5, height - 5).name(), QStringLiteral("#ffcc00"));
        QCOMPARE(browser().cspViolations(), QStringList());
    }

    void twoBrowsersKeepApartAndLeaveNothing()
    {
        QVERIFY2(chromiumBelowUs().isEmpty(), qPrintable(described(chromiumBelowUs())));
        {
            HeadlessBrowser first;
            HeadlessBrowser second;
            QVERIFY2(first.ok(), qPrintable(first.error()));
            QVERIFY2(second.ok(), qPrintable(second.error()));
            // The check below sees them while they run.
            QVERIFY(chromiumBelowUs().size() >= 2);

            const QUrl url = m_server.url(QStringLiteral("/blank.html"));
            QVERIFY2(first.open(url), qPrintable(first.error()));
            QVERIFY2(second.open(url), qPrintable(second.error()));
            // The value of the last statement is what comes back, so this also shows that the
            // first browser really stored the item.
            QCOMPARE(first.evaluate(QStringLiteral("localStorage.setItem('who', 'first'); "
                                                   "document.cookie = 'who=first'; localStorage.getItem('who')")),
                     QJsonValue(QStringLiteral("first")));
            // Both browsers have the same address open, so only separate profiles can keep the
            // item and the cookie from the second. A missing item reads as null, missing cookies
            // as an empty text.
            QCOMPARE(second.evaluate(QStringLiteral("localStorage.getItem('who')")), QJsonValue(QJsonValue::Null));
            QCOMPARE(second.evaluate(QStringLiteral("document.cookie")), QJsonValue(QString()));
            // Reopened, the first still has its own.
            QVERIFY2(first.open(url), qPrintable(first.error()));
            QCOMPARE(first.evaluate(QStringLiteral("localStorage.getItem('who')")),
                     QJsonValue(QStringLiteral("first")));

            // One of them ends with a page stuck in a loop, as a test that
            // failed half-way might leave it.
            QVERIFY(second.evaluate(QStringLiteral("setTimeout(() => { for (;;) {} }, 0); true")).toBool());
        }
        // Both browsers were destroyed at the end of the block above, the second while its page
        // was still looping; its processes must go like the others.
        QTRY_VERIFY2_WITH_TIMEOUT(chromiumBelowUs().isEmpty(), qPrintable(described(chromiumBelowUs())), 15000);
    }

    // Chromium gone from under a test: every call fails at once and says
    // why, with chromium's own last words; nothing of it stays behind.
    void aBrowserThatDiedSaysSo()
    {
        const QUrl url = m_server.url(QStringLiteral("/blank.html"));
        QVERIFY2(browser().open(url), qPrintable(browser().error()));
        // The browser itself, not one of its helpers (--type=zygote,
        // renderer, ..., the crash handlers), some of which as orphans of a
        // double fork are our children too.
        QList<pid_t> ours;
        // Four signs pick out the main process: our own child, named chromium, not a zombie, and
        // without the --type= that its helpers carry. The count is checked before the kill, so
        // that no wrong process gets the signal.
        for (const Process &p : processes()) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.pid));
            if (p.parent == ::getpid() && p.name == QLatin1String("chromium") && p.state != 'Z'
                && cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().contains("--type="))
                ours << p.pid;
        }
        QCOMPARE(ours.size(), 1);
        // SIGKILL cannot be caught, so chromium gets no chance to say goodbye or to end its
        // helpers itself.
        QCOMPARE(::kill(ours.first(), SIGKILL), 0);
        // The end may be noticed a little after the kill, so the call is repeated until it fails
        // for the right reason and not just with some other error.
        QTRY_VERIFY2_WITH_TIMEOUT(!browser().open(url)
                                      && browser().error().contains(QLatin1String("chromium ended by a signal")),
                                  qPrintable(browser().error()), 15000);
        // This is a line chromium prints as it starts, so finding it shows that its output is
        // passed on in the error.
        QVERIFY2(browser().error().contains(QLatin1String("DevTools listening on")), qPrintable(browser().error()));
        QCOMPARE(browser().evaluate(QStringLiteral("1")), QJsonValue(QJsonValue::Undefined));
        QVERIFY(!browser().ok());
        QVERIFY(!browser().waitFor(QStringLiteral("true")));
        QVERIFY(!browser().screenshot(QDir::temp().filePath(QStringLiteral("never-written.png"))));
        // Destroyed here rather than in cleanup(), so that the count below also covers what the
        // dead browser's helpers left behind.
        m_browser.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(chromiumBelowUs().isEmpty(), qPrintable(described(chromiumBelowUs())), 15000);
    }

    void aBrowserThatCannotStartSaysWhy_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("said");
        QTest::newRow("not installed") << QStringLiteral("/nonexistent/chromium") << QStringLiteral("cannot start");
        // /bin/false starts without trouble and ends at once with exit code 1, so this row fails
        // after the start where the one above fails at it.
        QTest::newRow("ends at once") << QStringLiteral("/bin/false") << QStringLiteral("ended with exit code 1");
    }

    void aBrowserThatCannotStartSaysWhy()
    {
        QFETCH(QString, program);
        QFETCH(QString, said);
        qputenv("KELVARA_CHROMIUM", program.toLocal8Bit());
        const HeadlessBrowser broken;
        // Unset before the first check, because a failing QVERIFY returns from the function at
        // once and the variable would then still be set for the tests that follow.
        qunsetenv("KELVARA_CHROMIUM");
        QVERIFY(!broken.ok());
        QVERIFY2(broken.error().contains(said), qPrintable(broken.error()));
    }

private:
    HeadlessBrowser &browser()
    {
        // A browser that failed to start is kept, not tried again within the test; the warning
        // gives its reason, and the checks that use it then fail with the same error.
        if (!m_browser) {
            m_browser = std::make_unique<HeadlessBrowser>();
            if (!m_browser->ok())
                qWarning("browser: %s", qPrintable(m_browser->error()));
        }
        return *m_browser;
    }

    // Declared before the browser and so destroyed after it: a browser still running at the end
    // does not lose its server first.
    PageServer m_server;
    std::unique_ptr<HeadlessBrowser> m_browser;
};

// Runs with a core application, which gives the event loop the page server needs without a
// display.
QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
