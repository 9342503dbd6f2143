// THeard: the heard-frequencies window. It holds the heard list, which lives
// for the whole run and only grows; shown modally, closed through its frame.
#pragma once

#include "platform/designedform.h"

class LineView;

class THeard : public designed::Dialog {
    Q_OBJECT
public:
    explicit THeard(QWidget *parent = nullptr);

    LineView *kuullut;
};
