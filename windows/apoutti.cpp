#include "windows/apoutti.h"

#include <QLabel>
#include <QPushButton>

#include "platform/designedform.h"

namespace {

QLabel *centredLabel(QWidget *parent, const QString &text, int top)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setGeometry(0, top, 246, 13);
    return l;
}

} // namespace

TAbout::TAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(designed::windowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, designed::btnFace());
    setPalette(pal);
    setAutoFillBackground(true);
    setModal(true);

    Label1 = centredLabel(this, QStringLiteral("Kelvara-847 v260103"), 16);
    Label2 = centredLabel(this, QStringLiteral("Scan logger for the Yaesu FT-847"), 40);
    Label3 = centredLabel(this, QStringLiteral("Feedback: kelvara847@example.org"), 64);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(88, 88, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TAbout::Button1Click);

    setGeometry(QRect(QPoint(230, 174), designed::clientSize({254, 156})));
}

void TAbout::Button1Click()
{
    close();
}
