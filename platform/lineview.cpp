#include "platform/lineview.h"

#include <QTextBlock>
#include <QTextCursor>

LineView::LineView(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setUndoRedoEnabled(false); // a log over days must not keep an undo history
}

void LineView::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!document()->lastBlock().text().isEmpty())
        cursor.insertBlock();
    for (const QString &l : lines) {
        cursor.insertText(l);
        cursor.insertBlock();
    }
    cursor.endEditBlock();
}

void LineView::appendLine(const QString &line)
{
    appendLines(QStringList{line});
}

QString LineView::line(int index) const
{
    return document()->findBlockByNumber(index).text();
}

int LineView::count() const
{
    const QTextDocument *doc = document();
    const int blocks = doc->blockCount();
    return doc->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

QStringList LineView::lines() const
{
    QStringList result;
    result.reserve(count());
    forEachLine([&result](const QString &l) { result.append(l); });
    return result;
}

void LineView::clearLines()
{
    clear();
}
