/*
 * Turns journal results into the rows and texts of two tables: figures per frequency, and the
 * periods of one frequency, newest first. FrequencyTableModel sorts its own rows on the raw
 * figures; FrequencyFilterModel, placed over it, passes a sort down to it and hides the rows that
 * do not match its text. New data comes in two ways: setRows() resets a model, while addPeriods()
 * and addNewer() change it in place, so that a view's selection survives. Names are looked up in a
 * shared channel matcher when a cell is read. clipMark() and whyNotPlayable() put a recording's
 * state into words for the period table.
 */
#include "history/historymodels.h"

#include <algorithm>

void FrequencyTableModel::setRows(QList<history::FrequencyStats> rows)
{
    beginResetModel();
    // Sorted inside the reset, by the column and direction last asked for, so that views read the
    // rows already in order. The reset drops a view's selection; a caller that wants it back finds
    // the row again with rowOf().
    m_rows = std::move(rows);
    sortRows();
    endResetModel();
}

void FrequencyTableModel::setChannels(std::shared_ptr<const channels::ChannelMatcher> list)
{
    m_channels = std::move(list);
    // New names can move rows only when the table is sorted by name. This comes before
    // dataChanged, so that views read the cells at their final places.
    if (m_sortColumn == Name)
        sort(m_sortColumn, m_order);
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, Name), index(rowCount() - 1, Name));
}

const channels::Channel *FrequencyTableModel::channelOf(int row) const
{
    if (!m_channels || row < 0 || row >= m_rows.size())
        return nullptr;
    return m_channels->match(m_rows[row].key.hz);
}

// The figures grow period by period and the sort follows once, after the last. A row with 3 hits,
// 40 s in total and a longest of 20 s that gets a period of 25 s ends with 4 hits, 65 s and 25 s.
void FrequencyTableModel::addPeriods(const QList<history::Period> &periods)
{
    if (periods.isEmpty())
        return;
    for (const history::Period &p : periods) {
        int row = rowOf(p.key);
        // A new frequency goes to the end for now, out of order. Its first and last times are set
        // here so that the comparisons below have something to compare with; its hit and durations
        // are counted by the same lines as for an old row.
        if (row < 0) {
            row = int(m_rows.size());
            beginInsertRows({}, row, row);
            history::FrequencyStats s;
            s.key = p.key;
            s.firstUtc = p.startUtc;
            s.lastUtc = p.endUtc;
            m_rows.append(s);
            endInsertRows();
        }
        history::FrequencyStats &s = m_rows[row];
        ++s.hits;
        s.totalMs += p.durationMs;
        s.longestMs = std::max(s.longestMs, p.durationMs);
        if (p.startUtc < s.firstUtc)
            s.firstUtc = p.startUtc;
        if (p.endUtc > s.lastUtc)
            s.lastUtc = p.endUtc;
        s.strongest = std::max(s.strongest, p.level);
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
    // Figures have grown and new rows stand at the end, so the order may be broken. It must be
    // sort(), not sortRows(): it moves the persistent indexes, and with them a view's selection,
    // along with the rows.
    sort(m_sortColumn, m_order);
}

void FrequencyTableModel::sort(int column, Qt::SortOrder order)
{
    // Qt asks for column -1 to mean no sorting; the order in force is kept then.
    if (column < 0 || column >= ColumnCount)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The indexes are remembered by frequency, since a row number means another row once the rows
    // are sorted. If the selected frequency goes from row 4 to row 0, its index is changed from 4
    // to 0 below. This needs one row per key.
    const QModelIndexList before = persistentIndexList();
    QList<history::FrequencyKey> keys;
    for (const QModelIndex &i : before)
        keys.append(m_rows[i.row()].key);
    m_sortColumn = column;
    m_order = order;
    sortRows();
    QModelIndexList after;
    for (qsizetype n = 0; n < before.size(); ++n)
        after.append(index(rowOf(keys[n]), before[n].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Sorts m_rows and tells no view about it: a caller wraps it in a model reset or a layout change.
void FrequencyTableModel::sortRows()
{
    using S = history::FrequencyStats;
    if (m_sortColumn == Name) {
        // Named rows by name, the unnamed after them; ties by frequency.
        const auto name = [this](const S &s) {
            const channels::Channel *c = m_channels ? m_channels->match(s.key.hz) : nullptr;
            return c ? c->name : QString();
        };
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const S &a, const S &b) {
            const QString x = name(a), y = name(b);
            // Decided before the direction is looked at, so that unnamed rows stay at the bottom
            // in descending order too.
            if (x.isEmpty() != y.isEmpty())
                return y.isEmpty();
            const int order = x.compare(y, Qt::CaseInsensitive);
            if (order != 0)
                return m_order == Qt::AscendingOrder ? order < 0 : order > 0;
            // Reached by names that differ at most in case, and by two unnamed rows. The lower
            // frequency comes first in both directions, a row without one before it.
            return a.key.hz.value_or(-1) < b.key.hz.value_or(-1);
        });
        return;
    }
    // Puts each sortable figure into one integer, so that two rows compare without QVariants. Name
    // was dealt with above; Strongest is the default.
    const auto value = [this](const S &s) -> qint64 {
        switch (m_sortColumn) {
        case Frequency: return s.key.hz.value_or(-1); // no frequency first
        case Hits: return s.hits;
        case Total: return s.totalMs;
        case Longest: return s.longestMs;
        case First: return s.firstUtc.toMSecsSinceEpoch();
        case Last: return s.lastUtc.toMSecsSinceEpoch();
        default: return s.strongest;
        }
    };
    // Ties in frequency order, so that equal rows keep one order.
    std::sort(m_rows.begin(), m_rows.end(), [&](const S &a, const S &b) {
        const qint64 x = value(a), y = value(b);
        // The direction applies to the figure alone: two rows with 7 hits each keep the lower
        // frequency first, ascending or descending. std::sort would otherwise leave their order
        // open.
        if (x != y)
            return m_order == Qt::AscendingOrder ? x < y : x > y;
        return a.key.hz.value_or(-1) < b.key.hz.value_or(-1);
    });
}

void FrequencyFilterModel::sort(int column, Qt::SortOrder order)
{
    // The base class's sort is not called, so the proxy has no order of its own and shows the
    // accepted rows as the source has them. The column is passed on unmapped, which holds while no
    // column is filtered out.
    if (sourceModel())
        sourceModel()->sort(column, order);
}

void FrequencyFilterModel::setFilterText(const QString &text)
{
    // A change tests the whole table again, so the same text is dropped here.
    if (text == m_text)
        return;
    m_text = text;
    invalidateRowsFilter();
}

bool FrequencyFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_text.isEmpty())
        return true;
    // Asks the table model itself rather than its cells, because the tag has no column of its own.
    // Over another kind of model, any text hides everything.
    const auto *model = qobject_cast<const FrequencyTableModel *>(sourceModel());
    if (!model || sourceRow >= model->rowCount())
        return false;
    if (history::frequencyLabel(model->row(sourceRow).key).contains(m_text, Qt::CaseInsensitive))
        return true;
    const channels::Channel *c = model->channelOf(sourceRow);
    return c && (c->name.contains(m_text, Qt::CaseInsensitive) || c->tag.contains(m_text, Qt::CaseInsensitive));
}

void FrequencyTableModel::setZone(const QTimeZone &zone)
{
    m_zone = zone;
    // First and Last stand side by side in Column, so one range covers both. No sort is needed:
    // they are compared as instants, which a zone does not change.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, First), index(rowCount() - 1, Last));
}

// A linear search that gives this model's own row; a view over the filter needs it mapped first.
int FrequencyTableModel::rowOf(const history::FrequencyKey &key) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key == key)
            return i;
    return -1;
}

int FrequencyTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FrequencyTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FrequencyTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const history::FrequencyStats &s = m_rows[index.row()];
    if (role == Qt::TextAlignmentRole)
        return index.column() == Frequency || index.column() == Name ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                                                     : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == Name) {
        // The tag and the note, which the column has no room for.
        const channels::Channel *c = channelOf(index.row());
        if (!c)
            return {};
        QStringList lines{c->name};
        if (!c->tag.isEmpty())
            lines << QStringLiteral("Tag: ") + c->tag;
        if (!c->note.isEmpty())
            lines << c->note;
        return lines.join(u'\n');
    }
    // The tooltips of the other columns end here too, without a value.
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Frequency: return history::frequencyLabel(s.key);
    case Name: {
        const channels::Channel *c = channelOf(index.row());
        return c ? c->name : QString();
    }
    case Hits: return QString::number(s.hits);
    case Total: return history::durationText(s.totalMs);
    case Longest: return history::durationText(s.longestMs);
    case First: return history::timeText(s.firstUtc, m_zone);
    case Last: return history::timeText(s.lastUtc, m_zone);
    case Strongest: return QString::number(s.strongest);
    }
    return {};
}

QVariant FrequencyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of Column, as section is the index: a column added or moved there needs the
    // same change here.
    static const char *const names[] = {"Frequency", "Name", "Hits", "Total time", "Longest", "First heard",
                                        "Last heard", "Strongest"};
    return QString::fromLatin1(names[section]);
}

QString clipMark(const std::optional<ClipRef> &clip)
{
    if (!clip)
        return {};
    if (clip->state == ClipState::Kept)
        return QString::fromUtf16(kKeptMark);
    // It can be heard as far as it goes, so it gets the mark as well as the word.
    if (clip->state == ClipState::CutShort)
        return QString::fromUtf16(kKeptMark) + u' ' + QLatin1String(clipStateText(clip->state));
    return QString::fromLatin1(clipStateText(clip->state));
}

// Callers take an empty answer to mean that clip is set, and then dereference it; so a period
// without a clip must get a text.
QString whyNotPlayable(const std::optional<ClipRef> &clip)
{
    if (!clip)
        return QStringLiteral("This period was not recorded.");
    switch (clip->state) {
    case ClipState::Kept:
    case ClipState::CutShort:
        return clip->path.isEmpty() ? QStringLiteral("This period's recording has no file.") : QString();
    case ClipState::Recording:
        return QStringLiteral("This period is still being recorded; it can be played once its recording is kept.");
    case ClipState::Deleted:
        return QStringLiteral("This period's recording was deleted to keep the recordings within the days and "
                              "megabytes of Station settings, Audio.");
    case ClipState::DiskFull:
        return QStringLiteral("This period's recording was not kept: the disk was full.");
    case ClipState::NoDevice:
        return QStringLiteral("This period was not recorded: no capture device was there.");
    case ClipState::Failed:
        return QStringLiteral("This period's recording was not kept: it could not be written.");
    case ClipState::NotLogged:
        return QStringLiteral("This period's recording was not kept: the period was not logged (Station settings, "
                              "Audio, keeps such recordings).");
    }
    // Reached only by a state without a case above, which would then pass as playable: a new
    // ClipState needs its text in the switch.
    return {};
}

// A note that names a period replaces that period's clip whole; one without an id goes by station
// and path. The search does not stop at a match, since one file can hold several periods: a note
// that it was deleted must reach them all.
bool PeriodTableModel::applyNotes(const QList<history::ClipNoteSeen> &notes)
{
    bool any = false;
    for (const history::ClipNoteSeen &note : notes) {
        for (int i = 0; i < m_rows.size(); ++i) {
            history::Period &p = m_rows[i];
            if (!note.periodId.isEmpty()) {
                if (p.id != note.periodId)
                    continue;
                p.clip = note.clip;
            } else {
                // Every period of the station in that file: only its state is new.
                if (p.station != note.station || !p.clip || p.clip->path != note.clip.path)
                    continue;
                // Path and offset stay as they are: the offset is this period's own place in the
                // shared file.
                p.clip->state = note.clip.state;
            }
            any = true;
            emit dataChanged(index(i, Clip), index(i, Clip));
        }
    }
    return any;
}

void PeriodTableModel::setChannels(std::shared_ptr<const channels::ChannelMatcher> list)
{
    m_channels = std::move(list);
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, Name), index(rowCount() - 1, Name));
}

void PeriodTableModel::setRows(QList<history::Period> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // From here on row 0 is the newest, which addNewer() builds on.
    std::reverse(m_rows.begin(), m_rows.end());
    endResetModel();
}

// With 10:05 and 10:00 shown, adding 10:10 and 10:20 gives 10:20, 10:10, 10:05, 10:00. The rows
// are inserted rather than reset, so a selected period stays selected, only lower down.
void PeriodTableModel::addNewer(const QList<history::Period> &rows)
{
    // An empty list would announce rows 0 to -1, which beginInsertRows() does not allow.
    if (rows.isEmpty())
        return;
    beginInsertRows({}, 0, int(rows.size()) - 1);
    QList<history::Period> newest(rows.crbegin(), rows.crend());
    newest += m_rows;
    m_rows = std::move(newest);
    endInsertRows();
}

void PeriodTableModel::setZone(const QTimeZone &zone)
{
    // The order stays, but the reset drops the view's selection, unlike the frequency table's
    // setZone().
    beginResetModel();
    m_zone = zone;
    endResetModel();
}

int PeriodTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PeriodTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PeriodTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const history::Period &p = m_rows[index.row()];
    if (role == Qt::TextAlignmentRole)
        return index.column() == Duration || index.column() == Level ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
               : index.column() == Clip                              ? QVariant(Qt::AlignCenter)
                                                                     : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // The cell shows the time of day and a count of days; the full date is given here.
    if (role == Qt::ToolTipRole && index.column() == End)
        return history::timeText(p.endUtc, m_zone);
    if (role == Qt::ToolTipRole && index.column() == Clip && p.clip) {
        const QString why = whyNotPlayable(p.clip);
        QString tip = why.isEmpty() ? QStringLiteral("%1 (double-click to play)").arg(p.clip->path) : why;
        if (p.clip->state == ClipState::CutShort && why.isEmpty())
            tip += QStringLiteral("\nCut short: it holds only what was heard before the capture device went away "
                                  "or overran, or the program stopped.");
        if (p.clip->overruns > 0)
            tip += QStringLiteral("\n%1 capture overruns: parts are missing").arg(p.clip->overruns);
        return tip;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Start: return history::timeText(p.startUtc, m_zone);
    case End: {
        // The time of day beside the start's date; the days after it when
        // the period went past midnight.
        if (!p.endUtc.isValid() || !p.startUtc.isValid())
            return history::timeText(p.endUtc, m_zone);
        // Days are counted between the dates in the zone shown, not from the length: 23:50 to
        // 00:10 lasts 20 minutes and reads "00:10:00 +1d". In another zone the same period may
        // cross no midnight.
        const QDateTime end = p.endUtc.toTimeZone(m_zone);
        const qint64 days = p.startUtc.toTimeZone(m_zone).date().daysTo(end.date());
        const QString time = end.toString(QStringLiteral("HH:mm:ss"));
        return days == 0 ? time : QStringLiteral("%1 +%2d").arg(time).arg(days);
    }
    case Duration: return history::durationText(p.durationMs);
    case Level: return QString::number(p.level);
    case Logged: return p.logged ? QStringLiteral("logged") : p.whyNot;
    case Clip: return clipMark(p.clip);
    case Station: return p.station;
    case Name: return m_channels ? m_channels->nameFor(p.key.hz) : QString();
    }
    return {};
}

QVariant PeriodTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of this model's Column, indexed by section.
    static const char *const names[] = {"Start", "End", "Duration", "Level", "Logged", "Clip", "Station", "Name"};
    return QString::fromLatin1(names[section]);
}
