// The History window's two tables: one row per frequency, and the periods
// of the selected one. Display texts in the zone chosen; each frequency
// named by the channel list of the journal shown.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTimeZone>

#include "journal/channels.h"
#include "journal/historyquery.h"

#include <memory>

class FrequencyTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Frequency, Name, Hits, Total, Longest, First, Last, Strongest, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(QList<history::FrequencyStats> rows);
    // The list that names the rows (none: no names).
    void setChannels(std::shared_ptr<const channels::ChannelMatcher> list);
    // The channel that names this row; null when none does.
    const channels::Channel *channelOf(int row) const;
    // Periods written since: their frequencies' figures grow, a new
    // frequency gets its row, and the order is kept.
    void addPeriods(const QList<history::Period> &periods);
    void setZone(const QTimeZone &zone);
    const history::FrequencyStats &row(int i) const { return m_rows[i]; }
    int rowOf(const history::FrequencyKey &key) const; // -1: none

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // On the figures themselves, and kept for each new set of rows: ten
    // thousand rows sorted through QVariants stall the window.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    void sortRows();

    QList<history::FrequencyStats> m_rows;
    std::shared_ptr<const channels::ChannelMatcher> m_channels;
    int m_sortColumn = Hits;
    Qt::SortOrder m_order = Qt::DescendingOrder;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};

// The Clip column's text: a mark for a kept recording, the state's word
// for one that is not, nothing where none was made.
QString clipMark(const std::optional<ClipRef> &clip);
inline constexpr char16_t kKeptMark[] = u"\u266A"; // a note: there is something to hear
// Why a period's recording cannot be played; empty when it can.
QString whyNotPlayable(const std::optional<ClipRef> &clip);

// Filters on the frequency's text, its channel's name and its tag (any
// case); leaves the order to the table model.
class FrequencyFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void setFilterText(const QString &text);
    const QString &filterText() const { return m_text; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_text;
};

// The newest period first: the one just heard is at the top. The Clip
// column marks a period whose recording is kept, and says what became of
// one that is not.
class PeriodTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Start, End, Duration, Level, Logged, Clip, Station, Name, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void setChannels(std::shared_ptr<const channels::ChannelMatcher> list);
    // rows: in order of start, as the journal gives them.
    void setRows(QList<history::Period> rows);
    // Periods written since, in order of start: above the others.
    void addNewer(const QList<history::Period> &rows);
    void setZone(const QTimeZone &zone);
    const QList<history::Period> &rows() const { return m_rows; } // newest first
    // What became of clips, said after their periods were written; false
    // when no period shown was named.
    bool applyNotes(const QList<history::ClipNoteSeen> &notes);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<history::Period> m_rows;
    std::shared_ptr<const channels::ChannelMatcher> m_channels;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};
