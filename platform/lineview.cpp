#include "platform/lineview.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

LineView::LineView(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setUndoRedoEnabled(false); // a log over days keeps no undo history; edit views turn it on
}

void LineView::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // A view that shows the end of the text follows new lines; one scrolled
    // up to read stays where it is.
    QScrollBar *bar = verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum();
    // The program's own lines are not an edit to undo; the user's edits
    // before them are forgotten, as a new text forgets them.
    const bool undo = isUndoRedoEnabled();
    if (undo)
        setUndoRedoEnabled(false);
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
    if (undo)
        setUndoRedoEnabled(true);
    if (follow)
        bar->setValue(bar->maximum());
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
