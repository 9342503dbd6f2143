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

} // namespace designed
