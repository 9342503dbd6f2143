// What a new reading of kelvara.ini changes against the settings in use, in
// words, worked out before anything is applied: "port /dev/ttyUSB1 (was
// /dev/ttyUSB0)". A reload says these, or that nothing changed.
#pragma once

#include <QString>
#include <QStringList>

#include "settings/settingsfile.h"

struct SettingsChange {
    bool port = false;
    bool speed = false;
    bool catOn = false;
    bool skipSeconds = false;
    bool skipList = false;
    QStringList words; // one phrase a change, in the file's order

    bool any() const { return !words.isEmpty(); }
};

// skipBefore/skipAfter: the skip lists as the machine holds them (joined).
SettingsChange settingsChange(const SettingsValues &before, const QString &skipBefore, const SettingsValues &after,
                              const QString &skipAfter);
