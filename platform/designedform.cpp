#include "platform/designedform.h"

#include <QFontDatabase>

namespace designed {

namespace {

// The first family of the list that is installed; the last one otherwise.
QString firstInstalled(const QStringList &families)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &f : families)
        for (const QString &i : installed)
            if (i.compare(f, Qt::CaseInsensitive) == 0 || i.startsWith(f + QLatin1String(" ["), Qt::CaseInsensitive))
                return f;
    return families.back();
}

} // namespace

QFont windowFont()
{
    QFont f(firstInstalled({QStringLiteral("MS Sans Serif"), QStringLiteral("Nimbus Sans"),
                            QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}));
    f.setPixelSize(11);
    return f;
}

QFont frequencyFont()
{
    QFont f(firstInstalled({QStringLiteral("Arial Black"), QStringLiteral("DejaVu Sans")}));
    f.setPixelSize(29);
    f.setItalic(true);
    f.setWeight(QFont::Black);
    return f;
}

QFont smallBoldFont()
{
    QFont f(firstInstalled({QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                            QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}));
    f.setPixelSize(8);
    f.setBold(true);
    return f;
}

void setUpDialog(QWidget *window, const QString &name, const QString &caption, Qt::WindowFlags frame,
                 QPoint place, QSize outer)
{
    window->setObjectName(name);
    window->setWindowTitle(caption);
    window->setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | frame);
    window->setFont(windowFont());
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, btnFace());
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    window->setWindowModality(Qt::ApplicationModal);
    window->setGeometry(QRect(place, clientSize(outer)));
}

} // namespace designed
