/*
 * Serves a list of port events as a read-only table, one row to an event. setRows replaces the
 * whole list inside a model reset. Text is made in data only when a view asks, so setZone can
 * change the zone without touching the stored events.
 */
#include "history/porteventsmodel.h"

#include <algorithm>

#include "journal/historyquery.h"

void PortEventTableModel::setRows(const QList<history::PortEvent> &events)
{
    beginResetModel();
    m_rows = events;
    // Events come oldest first; reversed, the newest is row 0.
    std::reverse(m_rows.begin(), m_rows.end());
    endResetModel();
}

void PortEventTableModel::setZone(const QTimeZone &zone)
{
    m_zone = zone;
    // With no rows the last index would be row -1.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, Time), index(rowCount() - 1, Time));
}

int PortEventTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PortEventTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PortEventTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return {};
    const history::PortEvent &e = m_rows[index.row()];
    switch (index.column()) {
    case Time: return history::timeText(e.atUtc, m_zone);
    case Station: return e.station;
    case Event: return history::eventText(e.kind);
    case Device: return e.device;
    case Reason: return e.reason;
    }
    return {};
}

QVariant PortEventTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Indexed by Column, so names and enum must keep one order.
    static const char *const names[] = {"Time", "Station", "Port event", "Device", "Reason"};
    return QString::fromLatin1(names[section]);
}
