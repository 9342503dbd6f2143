// History's list of the port's events in the range: losses and returns,
// silences and answers, stalled polls; the newest first, times in the zone
// chosen.
#pragma once

#include <QAbstractTableModel>
#include <QTimeZone>

#include "journal/blindtime.h"

class PortEventTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Station, Event, Device, Reason, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    // events: in order of time, as the journal gives them.
    void setRows(const QList<history::PortEvent> &events);
    void setZone(const QTimeZone &zone);
    const QList<history::PortEvent> &rows() const { return m_rows; } // newest first

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<history::PortEvent> m_rows;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};
