/*
 * Draws the main window's shapes and lamp pictures and turns mouse and resize events into signals.
 * The mouse and resize handlers also call their base class, so Qt's usual handling goes on.
 * FormClient needs a press and a release together to report a click, and carries the first half in
 * m_pressedOnBackground.
 */
#include "app/panelwidgets.h"

#include <QMouseEvent>
#include <QPainter>

TShape::TShape(Kind kind, QColor fill, QColor outline, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_fill(fill), m_outline(outline)
{
    // childAt passes over widgets transparent to the mouse; as it is, a click on a shape does not
    // count as background.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void TShape::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter p(this);
    p.setBrush(m_fill);
    if (m_kind == RoundRect) {
        // Corners drawn with an 11 x 11 ellipse, no outline.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, width(), height()), 5.5, 5.5);
        return;
    }
    if (m_outline.isValid()) {
        p.setPen(QPen(m_outline, 1));
        // A one-pixel pen draws one pixel past the given size, so 129 by 4 is drawn as 128 by 3.
        p.drawRect(QRect(0, 0, width() - 1, height() - 1));
    } else {
        p.fillRect(rect(), m_fill);
    }
}

void TStaticText::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}

void FormClient::mousePressEvent(QMouseEvent *event)
{
    // A press that a child ignores arrives here too, hence the childAt test.
    m_pressedOnBackground = event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr;
    QWidget::mousePressEvent(event);
}

void FormClient::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressedOnBackground && event->button() == Qt::LeftButton
                       && rect().contains(event->position().toPoint());
    // Cleared before the signal, whose handler may open a box with its own event loop.
    m_pressedOnBackground = false;
    if (click)
        emit backgroundClicked();
    QWidget::mouseReleaseEvent(event);
}

void FormClient::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

namespace {

const QColor kLampBlue(0xC8, 0xE3, 0xF8);
const QColor kRimGrey(0x80, 0x80, 0x80);

QPixmap lamp(QSize size, const QFont &font, const QString &word, bool rim)
{
    QPixmap pm(size);
    // A new pixmap's content is undefined until filled.
    pm.fill(Qt::black);
    QPainter p(&pm);
    p.setPen(kRimGrey);
    if (rim)
        p.drawLine(0, size.height() - 1, size.width() - 1, size.height() - 1);
    for (QPoint c : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                     QPoint(size.width() - 1, size.height() - 1)})
        p.drawPoint(c);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font);
    p.setPen(kLampBlue);
    // The rim takes the bottom row, so the word is centred in the rest: 16 of 17 rows for CAT.
    p.drawText(QRect(0, 0, size.width(), size.height() - (rim ? 1 : 0)), Qt::AlignCenter, word);
    return pm;
}

} // namespace

QPixmap catLampPicture()
{
    QFont f(QStringLiteral("DejaVu Serif"));
    // A size in pixels keeps the word fitting the picture at any screen resolution.
    f.setPixelSize(14);
    f.setWeight(QFont::Black);
    return lamp({38, 17}, f, QStringLiteral("CAT"), true);
}

QPixmap busyLampPicture()
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setBold(true);
    return lamp({40, 16}, f, QStringLiteral("BUSY"), false);
}
