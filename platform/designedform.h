// Windows laid out at fixed pixel places, as designed on a system whose frame
// is 4 pixels wide with a 19-pixel title bar and a 19-pixel menu bar. These
// helpers turn the designed outer sizes into client sizes and give the fonts
// that stand in for the designed ones.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QSize>
#include <QWidget>

class QLabel;

namespace designed {

constexpr int kFrameWidth = 8;   // left and right border together
constexpr int kFrameHeight = 27; // title bar and top and bottom border
constexpr int kMenuHeight = 19;

inline QSize clientSize(QSize outer, bool withMenu = false)
{
    return {outer.width() - kFrameWidth, outer.height() - kFrameHeight - (withMenu ? kMenuHeight : 0)};
}

// "MS Sans Serif", 11 pixels.
QFont windowFont();
// The frequency display's width in pixels.
constexpr int kFrequencyDisplayWidth = 260;
// "Arial Black", 29 pixels, italic, or the largest size below at which every
// 14-character frequency text ("888.888.88 MHz", "1AB.CDE.F0 MHz") fits the
// frequency display.
QFont frequencyFont();
// "Arial", 8 pixels, bold.
QFont smallBoldFont();

// A window of the program's own at its designed place and outer size:
// caption, frame, window font, button-face background, modal display.
void setUpDialog(QWidget *window, const QString &name, const QString &caption, Qt::WindowFlags frame,
                 QPoint place, QSize outer);

// A label sized itself to its caption where it was designed, in a font of
// other measures than the one here: it grows (never shrinks) to its text,
// its left and top kept, and its window grows with it rather than cut it.
void growToText(QLabel *label);

// A window of the program's own shown modally (About, Settings, Heard). It
// closes by its button, its frame's close box or Alt+F4, never by Escape.
class Dialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// clBtnFace and friends, as the classic scheme has them.
inline QColor btnFace() { return QColor(0xD4, 0xD0, 0xC8); }
inline QColor panelBlue() { return QColor(0xB6, 0xD0, 0xE2); }
inline QColor silver() { return QColor(0xC0, 0xC0, 0xC0); }
inline QColor windowText() { return QColor(Qt::black); }

// The window's background, its buttons and menu bar in the button face with
// black text, whatever the desktop's theme: the face is fixed, so its text
// must be too. Edit fields keep the desktop's colours.
void setButtonFaceColours(QWidget *window);

} // namespace designed
