/*
 * Steps an integer position from two auto-repeating arrow buttons. The buttons and the public
 * click methods all end in step(), which emits clicked() when the position moves; setPosition()
 * and setRange() emit nothing.
 */
#include "settings/updown.h"

#include <QToolButton>
#include <algorithm>

UpDown::UpDown(QWidget *parent) : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    setFocusPolicy(Qt::NoFocus);
    for (QToolButton *b : {m_up, m_down}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    m_up->setObjectName(QStringLiteral("up"));
    m_down->setObjectName(QStringLiteral("down"));
    connect(m_up, &QToolButton::clicked, this, &UpDown::clickUp);
    connect(m_down, &QToolButton::clicked, this, &UpDown::clickDown);
}

void UpDown::setRange(int min, int max)
{
    m_min = min;
    m_max = max;
}

void UpDown::setPosition(int position)
{
    m_position = m_hasWindow ? std::clamp(position, m_min, m_max) : position;
}

void UpDown::clickUp()
{
    step(+1);
}

void UpDown::clickDown()
{
    step(-1);
}

void UpDown::step(int delta)
{
    // std::clamp needs m_min no greater than m_max. With 0..100 and 150 set before the first show,
    // a step up turns 151 into 100, which counts as a change.
    const int next = std::clamp(m_position + delta, m_min, m_max);
    if (next == m_position)
        return;
    m_position = next;
    emit clicked();
}

void UpDown::showEvent(QShowEvent *event)
{
    if (!m_hasWindow) {
        m_hasWindow = true;
        m_position = std::clamp(m_position, m_min, m_max);
    }
    QWidget::showEvent(event);
}

void UpDown::resizeEvent(QResizeEvent *event)
{
    // The lower arrow takes an odd pixel: a height of 25 gives 12 and 13.
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
    QWidget::resizeEvent(event);
}
