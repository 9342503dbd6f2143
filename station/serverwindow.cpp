/*
 * Edits a server URI and a station name, tries the connection on a thread of its own and saves
 * through a function the owner hands in. Both jobs take the same path: the GUI thread reads the
 * fields, a flag and a disabled button mark the job as running, the slow work runs elsewhere, and
 * its result comes back to the GUI thread, which alone touches the widgets. Status texts go
 * through setStatus, so that the window can grow with them. Until setSave has supplied the
 * function, save does no more than check the address.
 */
#include "station/serverwindow.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

#include "settings/serveraddress.h"
#include "journal/serverschema.h"
#include "station/onscreen.h"

namespace {

// The saved address in words, as the field now holds it.
QString savedText(const QString &kept, bool passwordLeftOut)
{
    if (kept.isEmpty())
        return QStringLiteral("Saved: no journal server; the rows stay in kelvara.db.");
    const std::optional<journal::ServerAddress> a = journal::parseServerUri(kept).address;
    // save has parsed the address as typed, so this catches only a text that no longer parses once
    // withoutPassword has been over it; the bare word is still true then.
    if (!a)
        return QStringLiteral("Saved.");
    // Put together from the parts the URI gives: database log, host db1, port 5432 and user ann
    // end as "database log on db1 port 5432 as ann".
    QString where = a->database.isEmpty() ? QStringLiteral("the user's own database")
                                          : QStringLiteral("database %1").arg(a->database);
    // A host that begins with a slash is the folder of a Unix socket, as PostgreSQL's own URIs
    // have it.
    if (a->host.isEmpty())
        where += QStringLiteral(" on this computer");
    else if (a->host.startsWith(u'/'))
        where += QStringLiteral(" on the socket in %1").arg(a->host);
    else
        where += QStringLiteral(" on %1").arg(a->host);
    if (a->port > 0)
        where += QStringLiteral(" port %1").arg(a->port);
    if (!a->user.isEmpty())
        where += QStringLiteral(" as %1").arg(a->user);
    QString text = QStringLiteral("Saved: the journal goes to %1.").arg(where);
    if (passwordLeftOut)
        text += QStringLiteral(" The password was left out; put it in ~/.pgpass.");
    return text;
}

} // namespace

ServerWindow::ServerWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerWindow"));
    setWindowTitle(QStringLiteral("Journal server"));
    serverEdit = new QLineEdit(this);
    serverEdit->setPlaceholderText(QStringLiteral("postgresql://user@host:5432/kelvara?sslmode=require"));
    serverEdit->setMinimumWidth(380);
    stationEdit = new QLineEdit(this);
    stationEdit->setPlaceholderText(QStringLiteral("this computer's name"));
    testButton = new QPushButton(QStringLiteral("Test connection"), this);
    saveButton = new QPushButton(QStringLiteral("Save"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    testResult = new QLabel(this);
    reachedLabel = new QLabel(this);
    waitingLabel = new QLabel(this);
    saveResult = new QLabel(this);
    // These three can carry long reasons, so they wrap and can be selected for copying;
    // waitingLabel shows only a short count.
    for (QLabel *l : {testResult, reachedLabel, saveResult}) {
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // A long word in a status line (a server's reason) wraps or is cut; it
    // never widens the window and its fields.
    for (QLabel *l : {testResult, reachedLabel, waitingLabel, saveResult})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Server:"), serverEdit);
    form->addRow(QStringLiteral("Station:"), stationEdit);
    auto *note = new QLabel(QStringLiteral("The password goes in ~/.pgpass or PGPASSWORD, never here. "
                                           "A new station name applies from the next start."),
                            this);
    note->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(testButton);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(testResult);
    layout->addLayout(buttons);
    layout->addWidget(saveResult);
    layout->addWidget(reachedLabel);
    layout->addWidget(waitingLabel);

    connect(testButton, &QPushButton::clicked, this, &ServerWindow::testConnection);
    connect(saveButton, &QPushButton::clicked, this, &ServerWindow::save);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    // What was said of the address before it was edited is not said of the new one.
    connect(serverEdit, &QLineEdit::textEdited, this, [this] {
        // textEdited comes from the user's editing and not from setText, so setValues and the
        // clean-up after a save do not clear these lines.
        setStatus(testResult, {});
        setStatus(saveResult, {});
    });
    showState(false, {});
}

void ServerWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event); // places the window over its parent
    // Has to follow the base call, which sets the position corrected here.
    keepOnScreen(this);
}

// Measures how tall the layout wants to be at the present width and enlarges the window if it has
// less. It does not shrink it again, so the window keeps its size when a line is cleared.
void ServerWindow::setStatus(QLabel *line, const QString &text)
{
    line->setText(text);
    if (!isVisible())
        return; // sized to its texts as it is shown
    // The new text would otherwise be laid out only when the event loop next runs, but the sizes
    // are asked for now.
    layout()->activate();
    // Wrapped labels make the height depend on the width. A layout without such labels answers -1,
    // and then the minimum height decides.
    const int hfw = layout()->totalHeightForWidth(width());
    const int needed = std::max(hfw, layout()->totalMinimumSize().height());
    if (needed > height()) {
        resize(width(), needed);
        keepOnScreen(this);
    }
}

void ServerWindow::setValues(const QString &server, const QString &station)
{
    serverEdit->setText(server);
    stationEdit->setText(station);
}

QString ServerWindow::server() const
{
    // Trimmed here, so that the test, the save and the comparison after a test see the same text.
    return serverEdit->text().trimmed();
}

QString ServerWindow::station() const
{
    return stationEdit->text().trimmed();
}

void ServerWindow::setSave(std::function<QString(const QString &, const QString &)> write,
                           std::function<void()> saved)
{
    m_save = std::move(write);
    m_saved = std::move(saved);
}

void ServerWindow::showState(bool configured, const SyncState &state)
{
    // state is not looked at in this case, so the constructor can pass an empty one.
    if (!configured) {
        setStatus(reachedLabel, QStringLiteral("No journal server: the rows stay in kelvara.db."));
        setStatus(waitingLabel, {});
        return;
    }
    setStatus(reachedLabel, state.reached                 ? QStringLiteral("Server reached.")
                            : state.problem.isEmpty()     ? QStringLiteral("Server not reached yet.")
                                                          : QStringLiteral("Server not reached: ") + state.problem);
    // A negative count means it is not known, while zero is a real count: -1 gives "unknown", 0
    // gives "Rows waiting: 0".
    setStatus(waitingLabel, state.waiting < 0 ? QStringLiteral("Rows waiting: unknown")
                                              : QStringLiteral("Rows waiting: %1").arg(state.waiting));
}

void ServerWindow::testConnection()
{
    // The button is off during a test, but the method is public and can be called without it.
    if (m_testing)
        return;
    const QString uri = server();
    if (uri.isEmpty()) {
        setStatus(testResult, QStringLiteral("No server given."));
        return;
    }
    m_testing = true;
    testButton->setEnabled(false);
    setStatus(testResult, QStringLiteral("Connecting to %1...").arg(journal::withoutPassword(uri)));
    // A connect may take up to its time-out: in a thread of its own.
    QPointer<ServerWindow> self(this);
    // The worker gets copies only and touches no widget. Its result is posted to qApp rather than
    // to the window, which may be gone by then; the guarded pointer is tested on the GUI thread,
    // where the window would be destroyed, so it cannot turn null between test and use.
    QThread *worker = QThread::create([self, uri] {
        const journal::ServerTest result = journal::testServer(uri);
        QMetaObject::invokeMethod(
            qApp, [self, result, uri] {
                if (!self)
                    return;
                self->m_testing = false;
                self->testButton->setEnabled(true);
                // The field may hold another address by now: say which one this was.
                self->setStatus(self->testResult, self->server() == uri ? result.text
                                                                        : journal::withoutPassword(uri)
                                                                              + QStringLiteral(": ") + result.text);
                // Comes last, with flag and button already back, so a listener can start the next
                // test at once.
                emit self->testFinished(result.ok, result.text);
            },
            Qt::QueuedConnection);
    });
    // Nobody else owns the thread object. The connection must stand before start, or a quick end
    // could go unheard.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ServerWindow::save()
{
    const QString uri = server();
    if (!uri.isEmpty()) {
        const journal::ParsedAddress parsed = journal::parseServerUri(uri);
        if (!parsed.address) {
            setStatus(saveResult, QStringLiteral("Not saved: the server is no PostgreSQL URI (%1).").arg(parsed.error));
            return;
        }
    }
    // Stands after the address check, so a wrong address is reported even while an earlier save
    // runs.
    if (m_saving || !m_save)
        return;
    // kept is what gets written and what the field shows afterwards; uri stays at hand to tell
    // whether the two differ.
    const QString kept = journal::withoutPassword(uri);
    m_saving = true;
    saveButton->setEnabled(false);
    // A child of the window: if the window goes first, the handler goes with it, while the write
    // runs on with its own copies.
    auto *written = new QFutureWatcher<QString>(this);
    connect(written, &QFutureWatcher<QString>::finished, this, [this, written, uri, kept] {
        written->deleteLater();
        m_saving = false;
        saveButton->setEnabled(true);
        const QString error = written->result();
        if (!error.isEmpty()) {
            setStatus(saveResult, QStringLiteral("Not saved: ") + error);
            return;
        }
        // Reached only after a write that worked; a failed one leaves the user's text as typed.
        serverEdit->setText(kept);
        serverEdit->setCursorPosition(0); // the start names the host
        // A result of Test connection spoke of what the field held before.
        if (kept != uri)
            setStatus(testResult, {});
        setStatus(saveResult, savedText(kept, kept != uri));
        if (m_saved)
            m_saved();
    });
    // The station is read here, on the GUI thread, before the pool thread starts. The handler is
    // connected by now, so a quick write is not missed.
    written->setFuture(QtConcurrent::run([write = m_save, kept, station = station()] { return write(kept, station); }));
}
