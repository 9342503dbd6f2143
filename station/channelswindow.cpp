/*
 * Shows the channel list in a searchable table and passes edits, additions, deletions and imports
 * to the ChannelBook. The table is refilled when the book reports a change: take() puts in the new
 * list and restores the selection and the scroll place. A channel is known by its frequency in
 * hertz, and the list must stay sorted by it, as rowOf searches by halves. An import goes through
 * the book twice, first as a dry run to be confirmed, then for real. An export writes a copy of
 * the list on another thread.
 */
#include "station/channelswindow.h"

#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include "core/channelbook.h"
#include "journal/historyquery.h"
#include "machine/freqtext.h"
#include "platform/messages.h"
#include "platform/quietfiledialog.h"

namespace {

// The box that asks lists this many of each kind, then says how many more.
constexpr int kListedMost = 15;

// Both texts go in through one arg call, so a name that holds "%1" is left as it is and not taken
// for a place marker.
QString channelLine(const channels::Channel &c)
{
    return QStringLiteral("  %1 MHz  %2").arg(channels::megahertzText(c.frequencyHz), c.name);
}

QString plural(qsizetype n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

// Gives the texts still missing from the skip list, lowest frequency first. The pointers lead into
// the caller's list, which stays unchanged meanwhile, so sorting them moves no channels.
QStringList skipLinesToAdd(const std::vector<channels::Channel> &list, const QString &skipText)
{
    std::vector<const channels::Channel *> skipped;
    for (const channels::Channel &c : list)
        if (c.skip && !c.deleted)
            skipped.push_back(&c);
    std::sort(skipped.begin(), skipped.end(),
              [](const channels::Channel *a, const channels::Channel *b) { return a->frequencyHz < b->frequencyHz; });
    QStringList out;
    for (const channels::Channel *c : skipped) {
        const QString text = frequencyTextFromHz(c->frequencyHz);
        // As the frequency display's double-click: what the list already
        // holds is not added again.
        if (!isSkipped(text, skipText) && !out.contains(text))
            out << text;
    }
    return out;
}

// No value gives an empty text, which toleranceFromText reads back as no value.
QString toleranceText(const std::optional<qint64> &hz)
{
    if (!hz)
        return {};
    // Whole hertz in kilohertz: "5", "12.5", "0.01".
    QString text = QString::number(*hz / 1000);
    if (const qint64 rest = *hz % 1000; rest != 0) {
        // Padded to three digits before the zeros at the end are cut: 12500 gives "12" and "500",
        // then "12.5"; 10 gives "0" and "010", then "0.01". Without the padding 10 Hz would read
        // "0.1". The rest is not zero, so the cutting stops before the point.
        text += u'.' + QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
        while (text.endsWith(u'0'))
            text.chop(1);
    }
    return text;
}

// Two levels of optional keep two cases apart: an empty outer one means the text cannot be read,
// an empty inner one means the channel has no tolerance of its own and takes the default.
std::optional<std::optional<qint64>> toleranceFromText(const QString &text)
{
    const QString t = text.trimmed();
    // A full outer optional around an empty inner one; std::nullopt here would report an empty
    // cell as unreadable.
    if (t.isEmpty())
        return std::optional<qint64>();
    // Kilohertz to three decimals (whole hertz), read as digits: no binary
    // fraction on the way.
    static const QRegularExpression form(QStringLiteral("^\\d{1,7}(\\.\\d{1,3})?$"));
    // The form keeps out signs and exponents, and its seven digits keep the product below far
    // inside qint64.
    if (!form.match(t).hasMatch())
        return std::nullopt;
    const qsizetype point = t.indexOf(u'.');
    const qint64 whole = t.left(point < 0 ? t.size() : point).toLongLong();
    QString fraction = point < 0 ? QString() : t.mid(point + 1);
    // Fills the decimals up to whole hertz: "12.5" gives 12 and "500", so 12500. Unpadded, the 5
    // would count as 5 Hz. With no decimals the text becomes "000" and adds nothing.
    fraction = fraction.leftJustified(3, u'0');
    return std::optional<qint64>(whole * 1000 + fraction.toLongLong());
}

QString importPlanText(const QString &file, const channels::ImportReport &report)
{
    const channels::ImportPlan &plan = report.plan;
    QString text = QStringLiteral("%1 file %2:\n%3 to add, %4 to change, %5 left alone.")
                       .arg(channels::formatName(report.file.format), file)
                       .arg(plan.added.size())
                       .arg(plan.changed.size())
                       .arg(plan.unchanged.size());
    // An empty group gets no title. Of 20 lines the first 15 are listed, followed by "... and 5
    // more", which keeps the box on the screen for a long file.
    const auto list = [&text](const char *title, const QStringList &lines) {
        if (lines.isEmpty())
            return;
        text += QStringLiteral("\n\n%1:").arg(QLatin1String(title));
        for (qsizetype i = 0; i < lines.size() && i < kListedMost; ++i)
            text += u'\n' + lines[i];
        if (lines.size() > kListedMost)
            text += QStringLiteral("\n  ... and %1 more").arg(lines.size() - kListedMost);
    };
    QStringList added, changed, faults;
    for (const channels::Channel &c : plan.added)
        added << channelLine(c);
    // The old name is added only when it differs; a change to another field shows the channel line
    // alone.
    for (const auto &[before, after] : plan.changed)
        changed << (before.name == after.name ? channelLine(after)
                                              : channelLine(after) + QStringLiteral(" (was %1)").arg(before.name));
    for (const channels::FileFault &fault : report.file.faults)
        faults << QStringLiteral("  ") + channels::faultLine(fault);
    list("To add", added);
    list("To change", changed);
    list("Faulty lines, not imported", faults);
    return text;
}

// ---- The table ----

void ChannelTableModel::setList(std::vector<channels::Channel> list)
{
    // A reset makes the views drop their selection and their indexes, which is why
    // ChannelsWindow::take notes both as frequencies before it calls this.
    beginResetModel();
    m_rows = std::move(list);
    endResetModel();
}

// Needs the rows in rising order of frequency. Gives -1 for a frequency that has no row of its
// own; a near one does not count.
int ChannelTableModel::rowOf(qint64 hz) const
{
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), hz,
                                     [](const channels::Channel &c, qint64 f) { return c.frequencyHz < f; });
    return at != m_rows.end() && at->frequencyHz == hz ? int(at - m_rows.begin()) : -1;
}

// Qt asks for the children of a cell in the same way; a flat table has none, so a valid parent
// gives 0.
int ChannelTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ChannelTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ChannelTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const channels::Channel &c = m_rows[std::size_t(index.row())];
    // Answered before the text roles, so that only Watch and Skip get a box; a check state for
    // another column would draw one there too.
    if (role == Qt::CheckStateRole) {
        if (index.column() == Watch)
            return c.watch ? Qt::Checked : Qt::Unchecked;
        if (index.column() == Skip)
            return c.skip ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role == Qt::ToolTipRole && index.column() == Tolerance && !c.toleranceHz)
        return QStringLiteral("The default, %1 kHz").arg(toleranceText(channels::kDefaultToleranceHz));
    // Display and edit share one text, so an editor opens with what the cell shows, and setData
    // must be able to read these forms back.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case Frequency: return channels::megahertzText(c.frequencyHz);
    case Name: return c.name;
    case Tag: return c.tag;
    case Note: return c.note;
    case Tolerance: return toleranceText(c.toleranceHz);
    case Changed:
        return c.changedUtc.isValid()
                   ? history::timeText(c.changedUtc, QTimeZone::systemTimeZone()) + QStringLiteral("  ") + c.changedBy
                   : QString();
    }
    return {};
}

QVariant ChannelTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The section number picks the name directly, so the names must stand in the order of the
    // columns. The constructor of the window sets its widths by number in the same order.
    static const char *const names[] = {"Frequency (MHz)", "Name", "Tag", "Note", "Watch", "Skip",
                                        "Tolerance (kHz)", "Changed"};
    return QString::fromLatin1(names[section]);
}

Qt::ItemFlags ChannelTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return f;
    // Checkable but not editable: a click turns the flag, and no text editor opens over the box.
    // Changed gets neither.
    if (index.column() == Watch || index.column() == Skip)
        return f | Qt::ItemIsUserCheckable;
    if (index.column() != Changed)
        return f | Qt::ItemIsEditable;
    return f;
}

// Works on a copy of the row, so a refused value leaves the list untouched. False means refused,
// unchanged or not a cell that can be set; only an accepted change emits edited, which the window
// turns into a write to the book.
bool ChannelTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return false;
    channels::Channel c = m_rows[std::size_t(index.row())];
    std::optional<qint64> movedFrom;
    const QString text = value.toString();
    if (role == Qt::CheckStateRole && (index.column() == Watch || index.column() == Skip)) {
        const bool on = Qt::CheckState(value.toInt()) == Qt::Checked;
        (index.column() == Watch ? c.watch : c.skip) = on;
    } else if (role != Qt::EditRole) {
        return false;
    } else {
        switch (index.column()) {
        case Frequency: {
            const std::optional<qint64> hz = channels::hertzFromMegahertz(text.trimmed());
            if (!hz || *hz <= 0) {
                emit refused(QStringLiteral("\"%1\" is no frequency in megahertz (such as 145.200).").arg(text));
                return false;
            }
            // Must come before the search below, which would find this very row and report its own
            // frequency as taken.
            if (*hz == c.frequencyHz)
                return false;
            if (rowOf(*hz) >= 0) {
                emit refused(QStringLiteral("%1 MHz has a channel already.").arg(channels::megahertzText(*hz)));
                return false;
            }
            // The old frequency is kept because the channel is known by it: the window has to
            // remove the old entry as well as save the new one.
            movedFrom = c.frequencyHz;
            c.frequencyHz = *hz;
            break;
        }
        case Name: c.name = text; break;
        case Tag: c.tag = text; break;
        case Note: c.note = text; break;
        case Tolerance: {
            const auto tolerance = toleranceFromText(text);
            if (!tolerance) {
                emit refused(QStringLiteral("\"%1\" is no tolerance in kilohertz (such as 5 or 12.5; empty: the "
                                            "default).")
                                 .arg(text));
                return false;
            }
            // May itself be empty, which puts the channel back on the default tolerance.
            c.toleranceHz = *tolerance;
            break;
        }
        default: return false;
        }
    }
    // An editor closed without a change ends here and causes no write. A move goes on whatever
    // sameContent says.
    if (c.sameContent(m_rows[std::size_t(index.row())]) && !movedFrom)
        return false;
    // Shown at once; the list read back after the write follows.
    if (!movedFrom) {
        // A move is left out: a new frequency in the old row would break the order that rowOf
        // needs. It appears when the book's new list comes in.
        m_rows[std::size_t(index.row())] = c;
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    }
    emit edited(c, movedFrom);
    return true;
}

// ---- The window ----

ChannelsWindow::ChannelsWindow(ChannelBook *book, QWidget *parent) : QWidget(parent, Qt::Window), m_book(book)
{
    setObjectName(QStringLiteral("Channels"));
    setWindowTitle(QStringLiteral("Channels"));

    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Search frequencies, names, tags and notes"));
    search->setClearButtonEnabled(true);
    model = new ChannelTableModel(this);
    shown = new QSortFilterProxyModel(this);
    shown->setSourceModel(model);
    // A key column of -1 makes the search look in all columns.
    shown->setFilterKeyColumn(-1);
    shown->setFilterCaseSensitivity(Qt::CaseInsensitive);
    table = new QTableView(this);
    table->setModel(shown);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                           | QAbstractItemView::AnyKeyPressed);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics metrics = table->fontMetrics();
    // Widths come from sample texts in the table's own font, with 16 pixels to spare. The last
    // column, Changed, is not in the list as it stretches to fill the rest.
    for (const auto &[col, sample] : {std::pair{0, "1296.500000 MHz"}, std::pair{1, "OH2RAA repeater"},
                                      std::pair{2, "Repeaters"}, std::pair{3, "Output, 88.5 Hz tone"},
                                      std::pair{4, "Watch"}, std::pair{5, "Skip"}, std::pair{6, "Tolerance (kHz)"}})
        table->setColumnWidth(col, metrics.horizontalAdvance(QString::fromLatin1(sample)) + 16);

    newFrequency = new QLineEdit(this);
    newFrequency->setPlaceholderText(QStringLiteral("145.200"));
    newName = new QLineEdit(this);
    newName->setPlaceholderText(QStringLiteral("Name"));
    addButton = new QPushButton(QStringLiteral("Add"), this);
    deleteButton = new QPushButton(QStringLiteral("Delete"), this);
    importButton = new QPushButton(QStringLiteral("Import..."), this);
    exportButton = new QPushButton(QStringLiteral("Export..."), this);
    skipButton = new QPushButton(QStringLiteral("Skip flags to the skip list..."), this);
    skipButton->setToolTip(QStringLiteral("Adds the frequencies of the channels marked Skip to the skip list of "
                                          "kelvara.ini"));
    // Stays off until setSkipList hands over a function to add with.
    skipButton->setEnabled(false);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    message = new QLabel(this);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Search:"), this));
    top->addWidget(search, 1);
    auto *adding = new QHBoxLayout;
    adding->addWidget(new QLabel(QStringLiteral("Frequency (MHz):"), this));
    adding->addWidget(newFrequency);
    adding->addWidget(newName, 1);
    adding->addWidget(addButton);
    adding->addWidget(deleteButton);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(importButton);
    buttons->addWidget(exportButton);
    buttons->addWidget(skipButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table, 1);
    layout->addLayout(adding);
    layout->addWidget(message);
    layout->addLayout(buttons);
    resize(900, 560);

    // As a fixed string the typed text is matched literally, so the point in "145.2" stands for a
    // point and not for any character.
    connect(search, &QLineEdit::textChanged, shown, &QSortFilterProxyModel::setFilterFixedString);
    connect(addButton, &QPushButton::clicked, this, &ChannelsWindow::addChannel);
    connect(newName, &QLineEdit::returnPressed, this, &ChannelsWindow::addChannel);
    connect(newFrequency, &QLineEdit::returnPressed, this, &ChannelsWindow::addChannel);
    connect(deleteButton, &QPushButton::clicked, this, &ChannelsWindow::deleteSelected);
    connect(importButton, &QPushButton::clicked, this, &ChannelsWindow::chooseImport);
    connect(exportButton, &QPushButton::clicked, this, &ChannelsWindow::chooseExport);
    connect(skipButton, &QPushButton::clicked, this, &ChannelsWindow::copySkipFlags);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(model, &ChannelTableModel::refused, this, &ChannelsWindow::say);
    connect(model, &ChannelTableModel::edited, this,
            [this](const channels::Channel &after, std::optional<qint64> movedFrom) {
                // Clears the message of an earlier refusal, now that a value has been accepted.
                say({});
                if (movedFrom) {
                    // The selection is kept by frequency and would be lost with the old one, so
                    // the new one is noted for take(). It is set before the book is called, so
                    // that it is there whenever the new list arrives; a list that shows only the
                    // removal leaves it waiting.
                    m_wanted = after.frequencyHz;
                    m_book->remove({*movedFrom});
                }
                m_book->save({after});
            });
    // finished goes out after a success too, with an empty error. The message is touched only on
    // failure, so a success does not wipe what another step has said.
    connect(m_book, &ChannelBook::written, this, [this](int, const QString &error) {
        if (!error.isEmpty())
            say(QStringLiteral("The channel list could not be written to %1: %2").arg(m_book->journalPath(), error));
        emit finished(QStringLiteral("write"), error);
    });
    connect(m_book, &ChannelBook::imported, this, &ChannelsWindow::imported);
    connect(m_book, &ChannelBook::readFailed, this, [this](const QString &error) {
        say(QStringLiteral("The channel list could not be read from %1: %2").arg(m_book->journalPath(), error));
    });
    connect(m_book, &ChannelBook::changed, this, &ChannelsWindow::take);
    // The signal brings later changes; this call shows what the book holds already.
    take(m_book->matcher());
}

// The button follows the adding function alone: copySkipFlags treats a missing skipText as an
// empty skip list.
void ChannelsWindow::setSkipList(std::function<QString()> skipText, std::function<void(const QString &)> addToSkipList)
{
    m_skipText = std::move(skipText);
    m_addToSkipList = std::move(addToSkipList);
    skipButton->setEnabled(bool(m_addToSkipList));
}

void ChannelsWindow::take(std::shared_ptr<const channels::ChannelMatcher> matcher)
{
    // The selection and the place in the list stay with their frequencies.
    std::vector<qint64> selected;
    // Must be read before setList, whose reset clears the selection. The table's rows are those of
    // the sorted-out view, so each is mapped to the model's row before it picks from the list.
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        selected.push_back(model->list()[std::size_t(shown->mapToSource(index).row())].frequencyHz);
    // The row at the top edge of the view; an empty table, or a search with no hits, has none.
    const QModelIndex topIndex = table->indexAt(QPoint(0, 0));
    const std::optional<qint64> top =
        topIndex.isValid() ? std::optional<qint64>(model->list()[std::size_t(shown->mapToSource(topIndex).row())].frequencyHz)
                           : std::nullopt;
    model->setList(matcher ? matcher->channels() : std::vector<channels::Channel>{});
    // A channel just added or moved takes the place of the old selection. Until its frequency is
    // in the list m_wanted is kept, so an update from elsewhere in between does not lose it.
    if (m_wanted && model->rowOf(*m_wanted) >= 0) {
        selected = {*m_wanted};
        m_wanted.reset();
    }
    for (qint64 hz : selected) {
        const QModelIndex at = shown->mapFromSource(model->index(model->rowOf(hz), 0));
        // The index is invalid when the channel has been deleted, as rowOf then gives -1, and when
        // the search hides its row; both are passed over.
        if (at.isValid())
            table->selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (top && model->rowOf(*top) >= 0)
        table->scrollTo(shown->mapFromSource(model->index(model->rowOf(*top), 0)), QAbstractItemView::PositionAtTop);
    // Comes after the old place has been restored: with its default hint scrollTo moves the view
    // only if the row is out of sight, so the list jumps no further than needed.
    if (!selected.empty() && model->rowOf(selected.front()) >= 0)
        table->scrollTo(shown->mapFromSource(model->index(model->rowOf(selected.front()), 0)));
}

void ChannelsWindow::say(const QString &text)
{
    message->setText(text);
}

void ChannelsWindow::showFrequency(qint64 hz)
{
    // With a search still in force the row could be filtered out, and there would be nothing to
    // select.
    search->clear();
    const channels::Channel *named = m_book->matcher()->match(hz);
    // Looked up by the channel's own frequency: the one asked for may differ from it, and rowOf
    // takes exact matches only.
    const int row = named ? model->rowOf(named->frequencyHz) : -1;
    if (row >= 0) {
        const QModelIndex at = shown->mapFromSource(model->index(row, ChannelTableModel::Name));
        table->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The current cell is the one under Name, so the edit key opens the name.
        table->setCurrentIndex(at);
        table->scrollTo(at);
        say(QStringLiteral("%1 is named by the channel on %2 MHz.")
                .arg(frequencyTextFromHz(hz), channels::megahertzText(named->frequencyHz)));
        return;
    }
    table->clearSelection();
    // The form is filled in ready for addChannel: the user types the name and presses Return,
    // which is connected to it.
    newFrequency->setText(channels::megahertzText(hz));
    newName->clear();
    newName->setFocus();
    say(QStringLiteral("%1 has no channel yet: give it a name and choose Add.").arg(frequencyTextFromHz(hz)));
}

// Refuses the same frequencies as an edit in the table: unreadable, zero or below, or already in
// the list. The name may be empty. A refusal returns before the fields are cleared, so the text
// can be corrected.
void ChannelsWindow::addChannel()
{
    const std::optional<qint64> hz = channels::hertzFromMegahertz(newFrequency->text().trimmed());
    if (!hz || *hz <= 0) {
        say(QStringLiteral("\"%1\" is no frequency in megahertz (such as 145.200).").arg(newFrequency->text()));
        return;
    }
    if (model->rowOf(*hz) >= 0) {
        say(QStringLiteral("%1 MHz has a channel already.").arg(channels::megahertzText(*hz)));
        return;
    }
    channels::Channel c;
    c.frequencyHz = *hz;
    c.name = newName->text().trimmed();
    // Noted before the save, so that take() selects the new channel when the list comes back with
    // it.
    m_wanted = *hz;
    m_book->save({c});
    newFrequency->clear();
    newName->clear();
    say({});
}

void ChannelsWindow::deleteSelected()
{
    std::vector<qint64> gone;
    // Gathered as frequencies, which is how the book removes channels; row numbers would also
    // shift with the search. Nothing is asked before the removal.
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        gone.push_back(model->list()[std::size_t(shown->mapToSource(index).row())].frequencyHz);
    if (gone.empty()) {
        say(QStringLiteral("Select the channels to delete first."));
        return;
    }
    m_book->remove(std::move(gone));
    say({});
}

void ChannelsWindow::chooseImport()
{
    QuietFileDialog dialog(this, QStringLiteral("Import channels"), QString());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Channel lists (*.csv)"), QStringLiteral("All files (*)")});
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        importFile(dialog.selectedFiles().first());
}

void ChannelsWindow::importFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        emit finished(QStringLiteral("import"), file.errorString());
        return;
    }
    // Read once and kept: the dry run and the real import get the same bytes, even if the file
    // changes while the question is open.
    m_importBytes = file.readAll();
    m_importFile = path;
    say(QStringLiteral("Reading %1...").arg(path));
    // true asks for a dry run. The answer comes through the book's imported signal, and the number
    // returned here tells imported() which run it belongs to.
    m_dryRun = m_book->import(m_importBytes, true);
}

// Serves both runs of an import, told apart by serial; a report with another number is ignored.
// The dry run ends in a refusal, in nothing to do, or in a question whose Yes starts the second
// run. Each way out emits finished("import", ...), except the one that starts the second run,
// which emits it later.
void ChannelsWindow::imported(int serial, const channels::ImportReport &report)
{
    if (serial == m_dryRun) {
        // Forgotten at once, so that the number cannot match a second time while the question
        // below is open.
        m_dryRun = -1;
        const channels::ImportPlan &plan = report.plan;
        if (report.refused || !report.error.isEmpty()) {
            QStringList lines;
            for (const channels::FileFault &fault : report.file.faults)
                lines << channels::faultLine(fault);
            if (!report.error.isEmpty())
                lines << report.error;
            const QString text = QStringLiteral("Nothing can be imported from %1:\n%2").arg(m_importFile, lines.join(u'\n'));
            say({});
            showErrorBox(text);
            emit finished(QStringLiteral("import"), text);
            return;
        }
        // Counts as a success, with an empty error. Faulty lines are still listed, as they may be
        // why there is nothing to import.
        if (plan.added.empty() && plan.changed.empty()) {
            QString text = QStringLiteral("Nothing to import from %1: its %2 already in the list.")
                               .arg(m_importFile, plural(qsizetype(plan.unchanged.size()), "channel is", "channels are"));
            for (const channels::FileFault &fault : report.file.faults)
                text += u'\n' + channels::faultLine(fault);
            say(text);
            emit finished(QStringLiteral("import"), QString());
            return;
        }
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Import channels"),
                        importPlanText(m_importFile, report) + QStringLiteral("\n\nImport?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setDefaultButton(QMessageBox::Yes);
        // Closing the box counts as No. finished then carries "declined", so a listener can tell
        // this from an import that was made.
        if (ask.exec() != QMessageBox::Yes) {
            say(QStringLiteral("Nothing imported."));
            emit finished(QStringLiteral("import"), QStringLiteral("declined"));
            return;
        }
        m_applying = m_book->import(m_importBytes, false);
        return;
    }
    if (serial != m_applying)
        return;
    m_applying = -1;
    m_importBytes.clear();
    if (!report.error.isEmpty()) {
        say(QStringLiteral("Nothing imported from %1: %2").arg(m_importFile, report.error));
        emit finished(QStringLiteral("import"), report.error);
        return;
    }
    // The counts come from the report of the real run, not from the plan that was confirmed.
    QString text = QStringLiteral("Imported from %1: %2 added, %3 changed, %4 left alone")
                       .arg(m_importFile)
                       .arg(report.plan.added.size())
                       .arg(report.plan.changed.size())
                       .arg(report.plan.unchanged.size());
    if (!report.file.faults.empty())
        text += QStringLiteral("; %1 not imported:").arg(plural(qsizetype(report.file.faults.size()), "faulty line", "faulty lines"));
    for (const channels::FileFault &fault : report.file.faults)
        text += u'\n' + channels::faultLine(fault);
    say(text);
    emit finished(QStringLiteral("import"), QString());
}

void ChannelsWindow::chooseExport()
{
    QuietFileDialog dialog(this, QStringLiteral("Export channels"), QString());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The order is tied to the numbers below: 1 is Gqrx, 2 is Kelvara's own form, and 0 or a
    // filter not found (-1) falls to CHIRP. The three share the ending .csv, so the file name
    // cannot tell them apart.
    const QStringList filters{QStringLiteral("CHIRP CSV (*.csv)"), QStringLiteral("Gqrx bookmarks (*.csv)"),
                              QStringLiteral("Kelvara CSV (*.csv)")};
    dialog.setNameFilters(filters);
    dialog.selectFile(QStringLiteral("channels.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const int kind = int(filters.indexOf(dialog.selectedNameFilter()));
    exportTo(dialog.selectedFiles().first(), kind == 1   ? channels::FileFormat::Gqrx
                                             : kind == 2 ? channels::FileFormat::Own
                                                         : channels::FileFormat::Chirp);
}

void ChannelsWindow::exportTo(const QString &path, channels::FileFormat format)
{
    // The full list, including rows the search hides. The copy lets the other thread read it while
    // the table goes on changing; edits made from now on are not in the file.
    const std::vector<channels::Channel> list = model->list();
    const qsizetype count = qsizetype(list.size());
    say(QStringLiteral("Writing %1...").arg(path));
    // Keeps a second export from being started with the button while this one runs.
    exportButton->setEnabled(false);
    // Off this thread: the file is written out to the disk.
    auto *watcher = new QFutureWatcher<QString>(this);
    // Connected before setFuture below, so that even a very quick export is not missed. The lambda
    // runs in the window's thread, where widgets may be touched.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, path, count, format] {
        const QString error = watcher->result();
        // Not a plain delete: this runs inside the watcher's own signal.
        watcher->deleteLater();
        exportButton->setEnabled(true);
        say(error.isEmpty() ? QStringLiteral("%1 written to %2 (%3)")
                                  .arg(plural(count, "channel", "channels"), path, channels::formatName(format))
                            : QStringLiteral("Export to %1 failed: %2").arg(path, error));
        emit finished(QStringLiteral("export"), error);
    });
    // Captures copies and no this, so the work does not depend on the window or its widgets. The
    // error comes back as a text, empty on success.
    watcher->setFuture(QtConcurrent::run([list, path, format]() -> QString {
        const QByteArray bytes = format == channels::FileFormat::Gqrx  ? channels::writeGqrx(list)
                                 : format == channels::FileFormat::Own ? channels::writeOwnCsv(list)
                                                                       : channels::writeChirp(list);
        // QSaveFile writes beside the target and puts the result in its place only at commit, so a
        // failed or short write leaves an earlier file as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return file.errorString();
        return QString();
    }));
}

void ChannelsWindow::copySkipFlags()
{
    if (!m_addToSkipList)
        return;
    // Worked out once, before the question, so that what the box lists is exactly what is added
    // after a Yes.
    const QStringList texts = skipLinesToAdd(model->list(), m_skipText ? m_skipText() : QString());
    if (texts.isEmpty()) {
        showMessageBox(QStringLiteral("Every channel marked Skip is on the skip list already."));
        return;
    }
    QMessageBox ask(QMessageBox::Question, QStringLiteral("Skip list"),
                    QStringLiteral("Add %1 to the skip list of kelvara.ini?\n\n%2")
                        .arg(plural(texts.size(), "frequency", "frequencies"), texts.join(u'\n')),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (ask.exec() != QMessageBox::Yes)
        return;
    for (const QString &text : texts)
        m_addToSkipList(text);
    say(QStringLiteral("%1 added to the skip list.").arg(plural(texts.size(), "frequency", "frequencies")));
}
