// TAbout: the About window, shown modally; OK or the close box closes it.
#pragma once

#include "platform/designedform.h"

class QLabel;
class QPushButton;

class TAbout : public designed::Dialog {
    Q_OBJECT
public:
    explicit TAbout(QWidget *parent = nullptr);
    void Button1Click();

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QPushButton *Button1;
};
