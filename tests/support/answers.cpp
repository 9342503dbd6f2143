/*
 * Works a save dialog as a user would, by filter, name and Enter, and reads whole files back for a
 * test to compare.
 */
#include "support/answers.h"

#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "app/savedialog.h"

void answerSaveDialog(QWidget *d, const QString &name, const QString &filter)
{
    auto *dialog = qobject_cast<SaveDialog *>(d);
    if (!dialog)
        return;
    if (name.isEmpty()) {
        dialog->reject();
        return;
    }
    if (!filter.isEmpty())
        dialog->selectNameFilter(filter);
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // QVERIFY leaves the function on failure, so edit is not null below.
    QVERIFY(edit);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
