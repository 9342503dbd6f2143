// The History window's own keys in kelvara.conf: [history] geometry (its
// place and size) and utc (times in UTC rather than local time).
#pragma once

#include <QByteArray>
#include <QString>

struct HistoryConf {
    QByteArray geometry; // QWidget::saveGeometry(); empty: not yet placed
    bool utc = false;
};

HistoryConf loadHistoryConf(const QString &confPath);
// Writes both keys, keeping every other key of the file.
bool saveHistoryConf(const QString &confPath, const HistoryConf &conf);
