// The "Audio" tab of the station settings: whether every period is
// recorded, from which capture device, at what rate, how much is kept from
// before the opening and after the end, and how long and how much of the
// recordings are kept. It holds the values; kelvara.conf is read and
// written by settings/stationconf.
#pragma once

#include <QWidget>

#include <optional>

#include "settings/stationconf.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

class AudioTab : public QWidget {
    Q_OBJECT
public:
    explicit AudioTab(QWidget *parent = nullptr);

    void setValues(const AudioConf &audio);
    AudioConf values() const;
    // Why the values cannot be kept, or nothing.
    std::optional<QString> refusal() const;

    QCheckBox *Record, *KeepNotLogged;
    QComboBox *Device;
    QSpinBox *Rate, *Preroll, *Hang, *KeepDays, *KeepMb;
    QLabel *Where;
};
