// The "Radio" tab of the station settings: which link the program drives
// (the FT-847 of kelvara.ini, or a rig through Hamlib) and, for Hamlib, the
// model, device, speed, delays and squelch threshold. It holds the values;
// kelvara.conf is read and written by station/stationconf.
#pragma once

#include <QWidget>

#include "station/rigmodels.h"
#include "settings/stationconf.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;

class RadioTab : public QWidget {
    Q_OBJECT
public:
    explicit RadioTab(QWidget *parent = nullptr);

    void setValues(const RadioConf &radio);
    RadioConf values() const;
    // Why the values cannot be kept, or nothing.
    std::optional<QString> refusal() const;
    const RigModel *chosenModel() const;

    QRadioButton *NativeButton, *HamlibButton;
    QLineEdit *Search;
    QListWidget *Models;
    QComboBox *Device, *Speed;
    QSpinBox *WriteDelay, *PostWriteDelay, *Threshold;
    QLabel *SquelchSource, *DelayNote, *DeviceLabel;

    // Scrolls the list to the chosen model.
    void showChosenModel();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void filter();
    void modelChanged();
    void modelChosen();

    QList<RigModel> m_models;
    bool m_loading = false; // values being set, not chosen by the user
};
