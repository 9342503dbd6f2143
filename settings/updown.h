// An up-down control: two arrows, one above the other, that step a position
// by 1 within Min..Max without wrapping. Until the control is first shown
// its position is kept as set, out of range or not; from then on it is held
// within its range.
#pragma once

#include <QWidget>

class QToolButton;

class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget *parent = nullptr);

    int position() const { return m_position; }
    void setPosition(int position);
    void setRange(int min, int max);
    bool hasWindow() const { return m_hasWindow; }

    void clickUp();
    void clickDown();

signals:
    // A click changed the position.
    void clicked();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void step(int delta);

    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    bool m_hasWindow = false;
    QToolButton *m_up;
    QToolButton *m_down;
};
