#include "station/onscreen.h"

#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

QMargins frameOf(const QWidget *w)
{
    const QRect frame = w->frameGeometry(), inner = w->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// The window's own frame once the window system has given it one; before,
// that of the window it opens over, which the same window manager framed.
QMargins expectedFrame(const QWidget *window)
{
    if (const QMargins own = frameOf(window); !own.isNull())
        return own;
    if (const QWidget *parent = window->parentWidget()) {
        if (const QMargins theirs = frameOf(parent->window()); !theirs.isNull())
            return theirs;
    }
    return {4, 30, 4, 4}; // a title bar and a thin border
}

} // namespace

void keepOnScreen(QWidget *window)
{
    const QWidget *over = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen *screen = over && over->isVisible() ? over->screen() : window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins m = expectedFrame(window);
    // Room for the client on either reading of the place asked for: as the
    // frame's top left, or as the client's with the frame around it.
    const QSize room(area.width() - 2 * m.left() - m.right(), area.height() - 2 * m.top() - m.bottom());
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    const QPoint asked = window->pos(); // the frame's top left
    const int x = std::clamp(asked.x(), area.left() + m.left(),
                             std::max(area.left() + m.left(), area.right() + 1 - m.left() - size.width() - m.right()));
    const int y = std::clamp(asked.y(), area.top() + m.top(),
                             std::max(area.top() + m.top(), area.bottom() + 1 - m.top() - size.height() - m.bottom()));
    if (QPoint(x, y) != asked)
        window->move(x, y);
}
