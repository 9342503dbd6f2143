// Whether a label shows its whole text: as wide as the text, and drawn
// with every pixel of ink it has when nothing cuts it.
#pragma once

#include <QString>

class QLabel;

// Empty when the label shows its whole text; else what is cut.
QString cutText(QLabel *label);
