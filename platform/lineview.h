// An editable text view used as a list of lines: append, get, count, clear.
// Each appended line is one entry however the view wraps it on screen, and
// the view holds a line break after the last appended line. Undo is off (the
// log view); a view the user edits turns it on, and then undoes the user's
// edits only, never the appended lines.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>

class LineView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LineView(QWidget *parent = nullptr);

    void appendLine(const QString &line);
    void appendLines(const QStringList &lines); // one edit block: for bulk loads
    QString line(int index) const;
    // Lines held, an empty last line not counted.
    int count() const;
    QStringList lines() const;
    void clearLines();

    // Calls f(line) for each counted line, in order.
    template <typename F>
    void forEachLine(F &&f) const
    {
        const int n = count();
        QTextBlock block = document()->firstBlock();
        for (int i = 0; i < n; ++i, block = block.next())
            f(block.text());
    }
};
