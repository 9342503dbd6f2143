#include "platform/messages.h"

#include <QMessageBox>
#include <QSet>

namespace {

QSet<QString> &openTexts()
{
    static QSet<QString> texts;
    return texts;
}

// Boxes carry the program's name, as its main window does; with no title
// of their own the window manager shows "Untitled" or nothing.
const QString kTitle = QStringLiteral("Kelvara-847");

void showBox(QMessageBox::Icon icon, const QString &text)
{
    const QString key = QString::number(int(icon)) + QLatin1Char('|') + text;
    if (openTexts().contains(key))
        return;
    openTexts().insert(key);
    QMessageBox box(icon, kTitle, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    openTexts().remove(key);
}

} // namespace

void showMessageBox(const QString &text)
{
    showBox(QMessageBox::NoIcon, text);
}

void showErrorBox(const QString &text)
{
    showBox(QMessageBox::Critical, text);
}
