// The main window's small display pieces: shapes (the panel band and the
// meter bar), the lamp pictures, a static text that reports double-clicks,
// and the client area that reports clicks on its bare background.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
public:
    enum Kind { Rectangle, RoundRect };
    TShape(Kind kind, QColor fill, QColor outline, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    QColor m_fill;
    QColor m_outline; // invalid: no outline
};

class TStaticText : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

class FormClient : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

signals:
    void backgroundClicked();
    void resized();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_pressedOnBackground = false;
};

// The lamp pictures: CAT (38 x 17) and BUSY (40 x 16), light blue on black.
QPixmap catLampPicture();
QPixmap busyLampPicture();
