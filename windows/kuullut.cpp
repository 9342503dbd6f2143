#include "windows/kuullut.h"

#include "platform/designedform.h"
#include "platform/lineview.h"

THeard::THeard(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Heard"));
    setWindowTitle(QStringLiteral("Heard"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setFont(designed::windowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, designed::btnFace());
    setPalette(pal);
    setAutoFillBackground(true);
    setModal(true);

    kuullut = new LineView(this);
    kuullut->setGeometry(0, 0, 185, 225);
    kuullut->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    kuullut->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    setGeometry(QRect(QPoint(766, 248), designed::clientSize({196, 254})));
}
