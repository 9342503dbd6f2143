/*
 * Builds a dialog of three centred text lines above one button, whose click closes it; the widgets
 * are children of the dialog, so Qt deletes them along with it.
 */
#include "windows/apoutti.h"

#include <QLabel>
#include <QPushButton>

#include "platform/designedform.h"

namespace {

QLabel *centredLabel(QWidget *parent, const QString &text, int top)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Every label starts from this same left edge and width, so the texts centre on one axis at x
    // = 123; only top varies.
    l->setGeometry(0, top, 246, 13);
    designed::growToText(l);
    return l;
}

} // namespace

TAbout::TAbout(QWidget *parent) : designed::Dialog(parent)
{
    designed::setUpDialog(this, QStringLiteral("About"), QStringLiteral("About"), Qt::WindowFlags(), {230, 174}, {254, 156});

    Label1 = centredLabel(this, QStringLiteral("Kelvara-847 v" KELVARA_VERSION), 16);
    Label2 = centredLabel(this, QStringLiteral("Scan logger for the Yaesu FT-847"), 40);
    Label3 = centredLabel(this, QStringLiteral("Feedback: kelvara847@example.org"), 64);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(88, 88, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TAbout::Button1Click);
}

void TAbout::Button1Click()
{
    close();
}
