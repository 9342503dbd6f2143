#include "platform/designedform.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QLabel>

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

// Whether every frequency text fits the display in this font: the ink of
// the widest one, right-aligned, starts inside the display. The widest has
// the widest digit everywhere; the first digit, whose ink may reach left of
// its place, is tried with each one.
bool fitsFrequencyDisplay(const QFont &font)
{
    static const QString digits = QStringLiteral("0123456789ABCDEF");
    const QFontMetricsF fm(font);
    QChar widest = digits[0];
    for (QChar d : digits)
        if (fm.horizontalAdvance(d) > fm.horizontalAdvance(widest))
            widest = d;
    QString text = QString(3, widest) + QLatin1Char('.') + QString(3, widest) + QLatin1Char('.') + QString(2, widest)
                   + QStringLiteral(" MHz");
    for (QChar first : digits) {
        text[0] = first;
        const QRectF ink = fm.boundingRect(text);
        if (fm.horizontalAdvance(text) - ink.left() > kFrequencyDisplayWidth || ink.width() > kFrequencyDisplayWidth)
            return false;
    }
    return true;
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
    QFont f(firstInstalled({QStringLiteral("Arial Black"), QStringLiteral("DejaVu Sans Condensed"),
                            QStringLiteral("DejaVu Sans")}));
    f.setItalic(true);
    f.setWeight(QFont::Black);
    // A substitute face runs wider than "Arial Black": the largest size up to
    // the designed 29 pixels at which every text fits.
    int pixels = 29;
    f.setPixelSize(pixels);
    while (pixels > 12 && !fitsFrequencyDisplay(f))
        f.setPixelSize(--pixels);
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

void setButtonFaceColours(QWidget *window)
{
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, btnFace());
    pal.setColor(QPalette::WindowText, windowText());
    pal.setColor(QPalette::Button, btnFace());
    pal.setColor(QPalette::ButtonText, windowText());
    window->setPalette(pal);
}

void setUpDialog(QWidget *window, const QString &name, const QString &caption, Qt::WindowFlags frame,
                 QPoint place, QSize outer)
{
    window->setObjectName(name);
    window->setWindowTitle(caption);
    window->setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | frame);
    window->setFont(windowFont());
    setButtonFaceColours(window);
    window->setAutoFillBackground(true);
    window->setWindowModality(Qt::ApplicationModal);
    // The designed place is the frame's, as move() takes it for a window.
    window->resize(clientSize(outer));
    window->move(place);
}

void growToText(QLabel *label)
{
    const QSize text = label->sizeHint();
    label->resize(label->size().expandedTo(text));
    QWidget *window = label->window();
    if (window == label)
        return;
    const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
    const QSize needed(inWindow.right() + 1, inWindow.bottom() + 1);
    if (!window->rect().contains(inWindow))
        window->resize(window->size().expandedTo(needed));
}

void Dialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept(); // QDialog would close; these windows do not
        return;
    }
    // Where no window manager takes Alt+F4, the window does.
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace designed
