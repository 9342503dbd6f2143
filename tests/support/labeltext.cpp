#include "support/labeltext.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace {

// Pixels of dark ink: the labels' text is black on light faces.
int inkPixels(const QImage &image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++ink;
    return ink;
}

} // namespace

QString cutText(QLabel *label)
{
    const int advance = label->fontMetrics().horizontalAdvance(label->text());
    const int width = label->contentsRect().width();
    if (advance > width)
        return QStringLiteral("text %1 px wide in %2 px").arg(advance).arg(width);
    // The same text in a label larger by an even amount each way, so that
    // centred text moves by whole pixels and draws the same.
    QLabel twin(label->text());
    // Inherited font and colours, given to the twin as its own.
    QFont font = label->font();
    font.setResolveMask(QFont::AllPropertiesResolved);
    twin.setFont(font);
    QPalette palette = label->palette();
    palette.setResolveMask(~QPalette::ResolveMask(0));
    twin.setPalette(palette);
    twin.setAlignment(label->alignment());
    twin.setIndent(label->indent());
    twin.setMargin(label->margin());
    twin.resize(label->size() + QSize(40, 40));
    const int shown = inkPixels(label->grab().toImage());
    const int whole = inkPixels(twin.grab().toImage());
    if (shown != whole)
        return QStringLiteral("%1 of %2 ink pixels shown in %3 x %4")
            .arg(shown)
            .arg(whole)
            .arg(label->width())
            .arg(label->height());
    return {};
}
