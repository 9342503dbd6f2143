// The Station settings window: a tab a subject, each holding its values;
// OK writes them into kelvara.conf, keeping the file's other keys, off the
// GUI thread (the file is synced to the disk); the window closes once the
// file is written.
#pragma once

#include <QDialog>

class AudioTab;
class QDialogButtonBox;
class QTabWidget;
class RadioTab;

class StationWindow : public QDialog {
    Q_OBJECT
public:
    explicit StationWindow(const QString &confPath, QWidget *parent = nullptr);

    void accept() override;

    QTabWidget *Tabs;
    RadioTab *Radio;
    AudioTab *Audio;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_confPath;
    QDialogButtonBox *m_buttons;
};
