/*
 * Sets up a dialog around a single text view, its child and so deleted with it.
 */
#include "windows/kuullut.h"

#include "platform/designedform.h"
#include "platform/lineview.h"

THeard::THeard(QWidget *parent) : designed::Dialog(parent)
{
    designed::setUpDialog(this, QStringLiteral("Heard"), QStringLiteral("Heard"), Qt::WindowMinMaxButtonsHint, {766, 248}, {196, 254});

    kuullut = new LineView(this);
    kuullut->setGeometry(0, 0, 185, 225);
    kuullut->setUndoRedoEnabled(true);
    // Hidden bars take no room from the text, however long the list grows.
    kuullut->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    kuullut->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}
