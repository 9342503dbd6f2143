/*
 * Polls the top-level windows every 5 ms and acts once for each showing of a modal one. look()
 * notes the window in m_seen, records a message box and queues the click or the handler; the
 * application-wide event filter forgets a window when it hides, so its next showing counts again.
 * A QApplication must exist before the object is made, and an event loop must run, which a modal
 * exec() does itself.
 */
#include "support/modalcloser.h"

#include <QAbstractButton>
#include <QApplication>

ModalCloser::ModalCloser()
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalCloser::look);
    m_timer.start();
    qApp->installEventFilter(this);
}

bool ModalCloser::eventFilter(QObject *watched, QEvent *event)
{
    // A dialog shown again right after it closed is a new showing.
    if (event->type() == QEvent::Hide && watched->isWidgetType())
        m_seen.removeAll(static_cast<QWidget *>(watched));
    return false;
}

QStringList ModalCloser::texts() const
{
    QStringList t;
    for (const Box &b : boxes)
        t << b.text;
    return t;
}

void ModalCloser::look()
{
    m_seen.removeIf([](const QPointer<QWidget> &w) { return w.isNull() || !w->isVisible(); });
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->isModal() || m_seen.contains(w))
            continue;
        // Noted before acting, since the window is still visible at the next tick and would be
        // recorded again.
        m_seen.append(w);
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            boxes.append({box->text(), box->icon(), box->windowTitle()});
            // With box as the context object, the queued call is dropped if the box is destroyed
            // first.
            if (closeBoxes)
                QMetaObject::invokeMethod(
                    box,
                    [box] {
                        // A question is answered yes; anything else is closed with OK.
                        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                            yes->click();
                        else
                            box->done(QMessageBox::Ok);
                    },
                    Qt::QueuedConnection);
        } else if (onDialog) {
            QPointer<QWidget> dialog(w);
            // Queued so that look() has returned before the handler runs and the timer can go on
            // ticking while the handler opens further windows. The dialog may be gone by then,
            // hence the guarded pointer.
            QMetaObject::invokeMethod(this, [this, dialog] { if (dialog) onDialog(dialog); }, Qt::QueuedConnection);
        }
    }
}
