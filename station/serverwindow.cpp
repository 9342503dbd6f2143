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

#include "settings/serveraddress.h"
#include "journal/serverschema.h"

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
    for (QLabel *l : {testResult, reachedLabel, saveResult}) {
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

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
    showState(false, {});
}

void ServerWindow::setValues(const QString &server, const QString &station)
{
    serverEdit->setText(server);
    stationEdit->setText(station);
}

QString ServerWindow::server() const
{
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
    if (!configured) {
        reachedLabel->setText(QStringLiteral("No journal server: the rows stay in kelvara.db."));
        waitingLabel->clear();
        return;
    }
    reachedLabel->setText(state.reached ? QStringLiteral("Server reached.")
                          : state.problem.isEmpty()
                              ? QStringLiteral("Server not reached yet.")
                              : QStringLiteral("Server not reached: ") + state.problem);
    waitingLabel->setText(state.waiting < 0 ? QStringLiteral("Rows waiting: unknown")
                                            : QStringLiteral("Rows waiting: %1").arg(state.waiting));
}

void ServerWindow::testConnection()
{
    if (m_testing)
        return;
    const QString uri = server();
    if (uri.isEmpty()) {
        testResult->setText(QStringLiteral("No server given."));
        return;
    }
    m_testing = true;
    testButton->setEnabled(false);
    testResult->setText(QStringLiteral("Connecting to %1...").arg(journal::withoutPassword(uri)));
    // A connect may take up to its time-out: in a thread of its own.
    QPointer<ServerWindow> self(this);
    QThread *worker = QThread::create([self, uri] {
        const journal::ServerTest result = journal::testServer(uri);
        QMetaObject::invokeMethod(
            qApp, [self, result] {
                if (!self)
                    return;
                self->m_testing = false;
                self->testButton->setEnabled(true);
                self->testResult->setText(result.text);
                emit self->testFinished(result.ok, result.text);
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ServerWindow::save()
{
    const QString uri = server();
    if (!uri.isEmpty()) {
        const journal::ParsedAddress parsed = journal::parseServerUri(uri);
        if (!parsed.address) {
            saveResult->setText(QStringLiteral("Not saved: the server is no PostgreSQL URI (%1).").arg(parsed.error));
            return;
        }
    }
    if (m_saving || !m_save)
        return;
    const QString kept = journal::withoutPassword(uri);
    m_saving = true;
    saveButton->setEnabled(false);
    auto *written = new QFutureWatcher<QString>(this);
    connect(written, &QFutureWatcher<QString>::finished, this, [this, written, uri, kept] {
        written->deleteLater();
        m_saving = false;
        saveButton->setEnabled(true);
        const QString error = written->result();
        if (!error.isEmpty()) {
            saveResult->setText(QStringLiteral("Not saved: ") + error);
            return;
        }
        serverEdit->setText(kept);
        saveResult->setText(kept != uri ? QStringLiteral("Saved without the password; put it in ~/.pgpass.")
                                        : QStringLiteral("Saved."));
        if (m_saved)
            m_saved();
    });
    written->setFuture(QtConcurrent::run([write = m_save, kept, station = station()] { return write(kept, station); }));
}
