// Watches for modal windows while a test drives the program: every message
// box is recorded and closed (a question answered yes); other dialogs are handed to a handler.
// Actions are queued, so a box opened by a handler is seen in turn.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class ModalCloser : public QObject {
    Q_OBJECT
public:
    ModalCloser();

    struct Box {
        QString text;
        QMessageBox::Icon icon;
        QString title;
    };
    QList<Box> boxes;
    QStringList texts() const;

    // Called once each time a dialog other than a message box is shown modally.
    std::function<void(QWidget *)> onDialog;
    // When false, message boxes are recorded but left open.
    bool closeBoxes = true;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void look();

    QTimer m_timer;
    QList<QPointer<QWidget>> m_seen;
};
