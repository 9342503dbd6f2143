/*
 * Builds the History window and keeps its tables, chart and player filled from queries that run on
 * a worker thread. A changed control calls request(), which posts a HistoryRequest; the result
 * comes back to take(), which may hold it until the poll leaves room, and apply() puts it into the
 * models and the chart. One load is under way at a time: what changes meanwhile is noted in the
 * m_dirty flags, and apply() asks again. New periods go through liveChange() and a timer to
 * liveUpdate(), which reads either everything or just what was added. beginEnd() stops new work
 * and endBy() waits for the thread and the player.
 */
#include "history/historywindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "audio/clipplayer.h"
#include "history/activitychart.h"
#include "history/betweenpolls.h"
#include "history/historymodels.h"
#include "history/porteventsmodel.h"
#include "journal/journal.h"
#include "journal/journalsync.h"
#include "journal/wallclock.h"
#include "platform/quietfiledialog.h"
#include "platform/threadend.h"
#include "settings/historyconf.h"

namespace {

// Periods written close together (a backlog) make one reload.
constexpr int kLiveDelayMs = 500;
// While the sync catches up a backlog, what it sends is shown at most this
// often: each reload of a distant server's range takes seconds of its own.
constexpr qint64 kCatchUpSpacingMs = 5000;
// Play begins this much before a period's opening (the pre-roll holds it),
// so its first word is whole.
constexpr qint64 kLeadInMs = 1000;

// 41000 ms -> "0:41"; an hour or more -> "1:02:05".
QString playTime(qint64 ms)
{
    // Cut down to whole seconds, so 41999 ms still reads "0:41"; a negative time reads "0:00".
    const qint64 s = std::max<qint64>(ms, 0) / 1000;
    return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The set-up the window's tables share. Single selection of whole rows matters beyond looks:
// selectedKey() and the Play button take the first selected row as the only one.
QTableView *tableView(QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    // One height for the rows, from the font, so that rows need no measuring.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setHighlightSections(false);
    view->setWordWrap(false);
    return view;
}

} // namespace

// The order counts. Widgets and models get their first values before the controls are connected,
// so that filling them asks for nothing; the worker's thread starts after its own connections are
// made; and the request at the end is the first load.
HistoryWindow::HistoryWindow(const QString &journalPath, const QString &confPath, Journal *journal,
                             std::function<void(const QString &)> skip, QWidget *parent)
    : QWidget(parent, Qt::Window), m_confPath(confPath),
      m_startFolder(QFileInfo(confPath).absolutePath()), m_skip(std::move(skip))
{
    setObjectName(QStringLiteral("History"));
    setWindowTitle(QStringLiteral("History"));

    range = new QComboBox(this);
    // filter(), liveUpdate() and showRange() compare the box's index with the range names, so the
    // order of these texts is part of the code.
    range->addItems({QStringLiteral("Last hour"), QStringLiteral("Last 24 hours"), QStringLiteral("Last 7 days"),
                     QStringLiteral("All"), QStringLiteral("From - to")});
    range->setCurrentIndex(All);
    // The edits hold the wall clock's reading alone, kept as UTC, which
    // skips no time and shows none twice; filter() reads it in the zone
    // chosen. A local time of theirs could not hold a time the clock skips.
    const QDateTime now = QDateTime::currentDateTime();
    const auto reading = [](const QDateTime &local) { return QDateTime(local.date(), local.time(), Qt::UTC); };
    from = new QDateTimeEdit(this);
    to = new QDateTimeEdit(this);
    for (QDateTimeEdit *edit : {from, to}) {
        // Set before the value, so that the edit takes the reading as it is instead of converting
        // it to local time.
        edit->setTimeSpec(Qt::UTC);
        edit->setDateTime(reading(edit == from ? now.addDays(-1) : now));
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    tooShort = new QCheckBox(QStringLiteral("too short"), this);
    skipList = new QCheckBox(QStringLiteral("on the skip list"), this);
    portLost = new QCheckBox(QStringLiteral("port lost"), this);
    cut = new QCheckBox(QStringLiteral("CAT off or exit"), this);
    times = new QComboBox(this);
    times->addItems({QStringLiteral("Local time"), QStringLiteral("UTC")});
    station = new QComboBox(this);
    // Entry 0 stays for good and means no station filter; showStations() replaces the entries from
    // 1 on, and an index above 0 means a chosen station.
    station->addItem(QStringLiteral("All stations"));
    station->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    source = new QLabel(this);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    filterBox = new QLineEdit(this);
    filterBox->setPlaceholderText(QStringLiteral("Filter by frequency, name or tag"));
    filterBox->setClearButtonEnabled(true);
    message = new QLabel(this);
    message->setWordWrap(true);
    message->hide();

    frequencyModel = new FrequencyTableModel(this);
    sortedModel = new FrequencyFilterModel(this);
    sortedModel->setSourceModel(frequencyModel);
    table = tableView(this);
    table->setModel(sortedModel);
    table->setSortingEnabled(true);
    // Goes through the filter model down to the table model, which keeps the column and direction
    // for the rows of later loads.
    table->sortByColumn(FrequencyTableModel::Hits, Qt::DescendingOrder);
    // Widths from the texts' form, not from every row: a reload of ten
    // thousand frequencies must not measure each.
    const QFontMetrics metrics = table->fontMetrics();
    const auto width = [&metrics](const char *sample) {
        return metrics.horizontalAdvance(QString::fromLatin1(sample)) + 12;
    };
    for (const auto &[col, sample] : {std::pair{0, "1296.200.00 MHz"}, std::pair{1, "OH2RAA repeater"},
                                      std::pair{2, "000000"}, std::pair{3, "000:00:00"}, std::pair{4, "Longest"},
                                      std::pair{5, "0000-00-00 00:00:00"}, std::pair{6, "0000-00-00 00:00:00"},
                                      std::pair{7, "Strongest"}})
        table->setColumnWidth(col, width(sample));
    // The name takes the room the figures leave: on a small screen they
    // come first, and a wide window gives the names the rest.
    table->horizontalHeader()->setSectionResizeMode(FrequencyTableModel::Name, QHeaderView::Stretch);

    periodModel = new PeriodTableModel(this);
    periods = tableView(this);
    periods->setModel(periodModel);
    for (const auto &[col, sample] : {std::pair{0, "0000-00-00 00:00:00"}, std::pair{1, "00:00:00 +0d"},
                                      std::pair{2, "Duration"}, std::pair{3, "Level"}, std::pair{4, "program ended"},
                                      std::pair{5, "recording"}, std::pair{6, "OH2ABC/P"},
                                      std::pair{7, "OH2RAA repeater"}})
        periods->setColumnWidth(col, width(sample));
    periods->horizontalHeader()->setStretchLastSection(true);
    // Each table wide enough for its columns, with its scroll bar.
    const auto widthOf = [](const QTableView *view) {
        int sum = 2 * view->frameWidth() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        for (int col = 0; col < view->model()->columnCount(); ++col)
            sum += view->columnWidth(col);
        return sum;
    };
    // The names take the room the figures leave (the table's Name
    // stretches, and so does the periods' last column): on a small screen
    // the figures come first; a window with room gives the names theirs.
    const int nameWidth = width("OH2RAA repeater");
    // The names are put at their least width before measuring, so that tableWidth and periodsWidth
    // stand for what the figures need.
    table->setColumnWidth(FrequencyTableModel::Name, table->horizontalHeader()->minimumSectionSize());
    periods->setColumnWidth(PeriodTableModel::Name, periods->horizontalHeader()->minimumSectionSize());
    const int tableWidth = widthOf(table), periodsWidth = widthOf(periods);
    // What the two names would like on top. With a sample 110 wide and a least width of 30, that
    // is 2 * 80 = 160 pixels. Only the window's first width uses it, so a small screen can cut it
    // without touching the figures.
    const int namesWidth = 2 * (nameWidth - table->horizontalHeader()->minimumSectionSize());
    blindTime = new QLabel(this);
    blindTime->setTextInteractionFlags(Qt::TextSelectableByMouse);
    eventModel = new PortEventTableModel(this);
    events = tableView(this);
    events->setModel(eventModel);
    for (const auto &[col, sample] : {std::pair{0, "0000-00-00 00:00:00"}, std::pair{1, "OH2TEST"},
                                      std::pair{2, "radio answering"}, std::pair{3, "/dev/ttyUSB0"}})
        events->setColumnWidth(col, width(sample));
    events->horizontalHeader()->setStretchLastSection(true);
    chart = new ActivityChart(this);

    playButton = new QPushButton(QStringLiteral("Play"), this);
    playButton->setToolTip(QStringLiteral("The selected period's recording (or double-click the period)"));
    playAllButton = new QPushButton(QStringLiteral("Play all"), this);
    playAllButton->setToolTip(QStringLiteral("Every recording of this frequency, oldest first"));
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    playProgress = new QProgressBar(this);
    playProgress->setTextVisible(false);
    playProgress->setRange(0, 1);
    playProgress->setValue(0);
    playPosition = new QLabel(this);
    // Room for a long text from the start, so that the bar beside it does not change its length as
    // the text grows.
    playPosition->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00:00 / 00:00 (00 of 00)")));
    player = new ClipPlayer(QStringLiteral("default"), this);

    skipButton = new QPushButton(QStringLiteral("Skip this frequency"), this);
    skipButton->setEnabled(false);
    nameButton = new QPushButton(QStringLiteral("Name this frequency..."), this);
    nameButton->setEnabled(false);
    // Hidden until setNamer() hands over something to call.
    nameButton->hide();
    exportPeriods = new QPushButton(QStringLiteral("Export periods..."), this);
    exportTable = new QPushButton(QStringLiteral("Export table..."), this);
    reloadButton = new QPushButton(QStringLiteral("Reload"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Range:"), this));
    controls->addWidget(range);
    controls->addWidget(from);
    controls->addWidget(new QLabel(QStringLiteral("to"), this));
    controls->addWidget(to);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Times:"), this));
    controls->addWidget(times);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Station:"), this));
    controls->addWidget(station);
    controls->addStretch(1);
    auto *include = new QHBoxLayout;
    include->addWidget(new QLabel(QStringLiteral("Also not logged:"), this));
    include->addWidget(tooShort);
    include->addWidget(skipList);
    include->addWidget(portLost);
    include->addWidget(cut);
    include->addStretch(1);
    include->addWidget(filterBox);
    auto *lists = new QSplitter(Qt::Horizontal, this);
    // The table with its blind time below it, and the port's events under
    // both.
    auto *tablePane = new QWidget(this);
    auto *tableLayout = new QVBoxLayout(tablePane);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(2);
    tableLayout->addWidget(table, 1);
    tableLayout->addWidget(blindTime);
    auto *tableAndEvents = new QSplitter(Qt::Vertical, this);
    tableAndEvents->addWidget(tablePane);
    tableAndEvents->addWidget(events);
    tableAndEvents->setStretchFactor(0, 4);
    tableAndEvents->setStretchFactor(1, 1);
    lists->addWidget(tableAndEvents);
    // The periods with their player below them.
    auto *periodsPane = new QWidget(this);
    auto *periodsLayout = new QVBoxLayout(periodsPane);
    periodsLayout->setContentsMargins(0, 0, 0, 0);
    periodsLayout->setSpacing(2);
    periodsLayout->addWidget(periods, 1);
    auto *playRow = new QHBoxLayout;
    playRow->addWidget(playButton);
    playRow->addWidget(playAllButton);
    playRow->addWidget(stopButton);
    playRow->addWidget(playProgress, 1);
    playRow->addWidget(playPosition);
    periodsLayout->addLayout(playRow);
    lists->addWidget(periodsPane);
    // The periods keep their width; the table takes what is left.
    lists->setStretchFactor(0, 1);
    lists->setStretchFactor(1, 0);
    lists->setSizes({tableWidth, periodsWidth});
    auto *body = new QSplitter(Qt::Vertical, this);
    body->addWidget(lists);
    body->addWidget(chart);
    body->setStretchFactor(0, 3);
    body->setStretchFactor(1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(skipButton);
    buttons->addWidget(nameButton);
    buttons->addStretch(1);
    buttons->addWidget(exportPeriods);
    buttons->addWidget(exportTable);
    buttons->addWidget(reloadButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(source);
    layout->addLayout(controls);
    layout->addLayout(include);
    layout->addWidget(message);
    layout->addWidget(body, 1);
    layout->addLayout(buttons);

    const HistoryConf conf = loadHistoryConf(m_confPath);
    times->setCurrentIndex(conf.utc ? 1 : 0);
    frequencyModel->setZone(zone());
    periodModel->setZone(zone());
    // The computed size is for a first start, or for a saved geometry that cannot be restored.
    if (conf.geometry.isEmpty() || !restoreGeometry(conf.geometry)) {
        // Both tables whole where the screen has room, within a 1366 x 768
        // screen with a panel and the window's frame; taller on a taller one.
        const QMargins margins = layout->contentsMargins();
        const QSize room = screen()->availableGeometry().size() - QSize(16, 40);
        // On a screen with 1366 x 728 free, room is 1350 x 688 and the height is max(680, 550) =
        // 680; with 1920 x 1080 free it is 832. The least size is applied last, so the layout's
        // own need wins over the screen's.
        const QSize wanted(tableWidth + periodsWidth + namesWidth + lists->handleWidth() + margins.left()
                               + margins.right(),
                           std::max(680, room.height() * 4 / 5));
        resize(wanted.boundedTo(room).expandedTo(minimumSizeHint()));
    }

    m_thread = new QThread; // not the window's: it may outlive it at the end
    m_thread->setObjectName(QStringLiteral("history"));
    // Made without a parent, as an object with one cannot be moved to another thread. From here on
    // it is called through queued calls and signals only.
    m_worker = new HistoryWorker(journalPath, m_confPath);
    m_worker->moveToThread(m_thread);
    // started() is emitted in the new thread before its event loop runs, so open() comes before
    // any load posted to the worker.
    connect(m_thread, &QThread::started, m_worker, &HistoryWorker::open);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // The worker lives in the other thread, so these signals are queued and their slots run in the
    // window's thread, in the order they were emitted.
    connect(m_worker, &HistoryWorker::opened, this, &HistoryWindow::opened);
    connect(m_worker, &HistoryWorker::loaded, this, &HistoryWindow::take);
    // The buttons were switched off by exportTo(), so the m_exporting text used here belongs to
    // this very export.
    connect(m_worker, &HistoryWorker::exported, this, [this](const QString &file, qint64 rows, const QString &error) {
        exportPeriods->setEnabled(true);
        exportTable->setEnabled(true);
        say(error.isEmpty() ? QStringLiteral("%1 written to %2").arg(m_exporting(rows), file)
                            : QStringLiteral("Export to %1 failed: %2").arg(file, error));
        emit exportFinished(file, rows, error);
    });
    m_thread->start();

    m_liveTimer = new QTimer(this);
    m_liveTimer->setSingleShot(true);
    m_liveTimer->setInterval(kLiveDelayMs);
    connect(m_liveTimer, &QTimer::timeout, this, [this] {
        // Started as the reload is asked for; liveChange() measures the spacing of a catch-up from
        // here.
        m_lastLive.start();
        liveUpdate();
    });
    // The local file shows what the journal writes; the server, what the
    // sync has sent to it.
    if (journal)
        connect(journal, &Journal::written, m_liveTimer, [this] {
            if (!m_onServer)
                liveChange();
        });

    connect(range, &QComboBox::currentIndexChanged, this, [this](int index) {
        from->setEnabled(index == FromTo);
        to->setEnabled(index == FromTo);
        // Comes after the edits are switched, and reads the range anew even for From - to, which
        // begins with the instants the edits already show.
        request(true);
    });
    for (QDateTimeEdit *edit : {from, to})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
            // For the other ranges the edits merely show what is in force, so a change of theirs
            // asks for nothing.
            if (range->currentIndex() == FromTo)
                request(true);
        });
    for (QCheckBox *box : {tooShort, skipList, portLost, cut})
        connect(box, &QCheckBox::toggled, this, [this] { request(true); });
    connect(station, &QComboBox::currentIndexChanged, this, [this] { request(true); });
    connect(times, &QComboBox::currentIndexChanged, this, [this] {
        // What is on screen changes zone at once, from the data at hand; the query below then
        // brings bins cut in the new zone. With From - to the typed readings stay and now mean
        // other instants.
        frequencyModel->setZone(zone());
        periodModel->setZone(zone());
        eventModel->setZone(zone());
        showSelection();
        showRange();
        saveConf();
        // From and to are read in the zone shown, and the chart's days and
        // weeks begin at its midnight: read again.
        request(true);
    });
    // Filtering works on the rows already loaded and needs no query.
    connect(filterBox, &QLineEdit::textChanged, sortedModel, &FrequencyFilterModel::setFilterText);
    // setModel() gives a view a new selection model, so this connection has to be made after it.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        showActions();
        // Only the periods are read again, and not when the selection has come back to the
        // frequency already shown.
        if (selectedKey() != m_shownSelection)
            request(false);
    });
    connect(skipButton, &QPushButton::clicked, this, &HistoryWindow::skipSelected);
    connect(nameButton, &QPushButton::clicked, this, &HistoryWindow::nameSelected);
    // The table's own menu: what the buttons under it do to the row.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = table->indexAt(at);
        if (!index.isValid())
            return;
        // Selecting runs showActions() through selectionChanged, so the button states copied below
        // are those of the row under the pointer.
        table->selectRow(index.row());
        QMenu menu(this);
        QAction *name = menu.addAction(nameButton->text());
        name->setEnabled(nameButton->isEnabled());
        name->setVisible(bool(m_namer));
        QAction *skip = menu.addAction(skipButton->text());
        skip->setEnabled(skipButton->isEnabled());
        // Gives null when the menu is dismissed, which matches neither action.
        QAction *chosen = menu.exec(table->viewport()->mapToGlobal(at));
        if (chosen == name)
            nameSelected();
        else if (chosen == skip)
            skipSelected();
    });
    connect(exportPeriods, &QPushButton::clicked, this, [this] { exportCsv(false); });
    connect(exportTable, &QPushButton::clicked, this, [this] { exportCsv(true); });
    connect(reloadButton, &QPushButton::clicked, this, &HistoryWindow::reload);
    connect(playButton, &QPushButton::clicked, this, [this] {
        const QModelIndexList rows = periods->selectionModel()->selectedRows();
        // This table has no filter model between, so the view's row is the model's row.
        if (!rows.isEmpty())
            playPeriod(rows.first().row());
    });
    connect(periods, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { playPeriod(index.row()); });
    connect(playAllButton, &QPushButton::clicked, this, &HistoryWindow::playAll);
    connect(stopButton, &QPushButton::clicked, this, [this] {
        player->stop();
        playEnded();
    });
    connect(player, &ClipPlayer::position, this, &HistoryWindow::showPlaying);
    connect(player, &ClipPlayer::finished, this, &HistoryWindow::playEnded);
    connect(player, &ClipPlayer::failed, this, &HistoryWindow::say);
    connect(periods->selectionModel(), &QItemSelectionModel::selectionChanged, this, &HistoryWindow::showPlayable);
    // A reset empties the selection without selectionChanged, so Play has to be judged again here
    // as well. Inserted rows and changed clips can give Play all its first recording, or take away
    // its last.
    connect(periodModel, &QAbstractItemModel::modelReset, this, &HistoryWindow::showPlayable);
    connect(periodModel, &QAbstractItemModel::rowsInserted, this, &HistoryWindow::showPlayable);
    connect(periodModel, &QAbstractItemModel::dataChanged, this, &HistoryWindow::showPlayable);
    showPlayable();
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The first load. Its result also fills the station box and the range's edits.
    request(true);
}

HistoryWindow::~HistoryWindow()
{
    // Waits without a limit. The thread is not a child of the window, so nothing else here would
    // end it.
    endBy(QDeadlineTimer(QDeadlineTimer::Forever));
}

// Starts the end without waiting. m_ending makes request(), requestAdded(), exportTo() and
// saveConf() return early, and a second call does nothing.
void HistoryWindow::beginEnd()
{
    if (m_ending)
        return;
    m_ending = true;
    player->beginEnd();
    // The worker finishes the query in hand first; its connection closes
    // in its own thread.
    disconnect(m_worker, nullptr, this, nullptr);
    HistoryWorker *worker = m_worker;
    // Queued behind what was posted before it, so a settings write from hiding the window is still
    // carried out. The lambda holds the worker and not the window, which may be gone by then.
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->close();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

bool HistoryWindow::endBy(QDeadlineTimer deadline)
{
    beginEnd();
    // Kept in a variable so that the thread is waited for even when the player did not end in
    // time. Both waits share the one deadline.
    const bool played = player->endBy(deadline);
    return endThreadBy(m_thread, deadline) && played;
}

void HistoryWindow::liveChange(bool catchingUp)
{
    if (!isVisible())
        return;
    // Shown within kLiveDelayMs, changes close together in one reload; while
    // the sync still has rows to send, no sooner than kCatchUpSpacingMs after
    // the last reload a change asked for.
    qint64 due = kLiveDelayMs;
    // If the last live reload was 2000 ms ago, this gives max(500, 5000 - 2000) = 3000 ms; from
    // 4500 ms on it is the usual 500. Before the first live reload there is nothing to space from.
    if (catchingUp && m_lastLive.isValid())
        due = std::max(due, kCatchUpSpacingMs - m_lastLive.elapsed());
    // The timer is only ever brought forward. With 200 ms left and 500 due it runs on, so a steady
    // stream of changes cannot put the reload off; with 3000 left and 500 due it starts again at
    // 500.
    if (!m_liveTimer->isActive() || m_liveTimer->remainingTime() > due)
        m_liveTimer->start(int(due));
}

void HistoryWindow::liveUpdate()
{
    // A range that ends now moves on: read whole again once its start has
    // moved a minute; until then new periods are added to what is shown
    // (its From says since when).
    constexpr qint64 kSlideMs = 60'000;
    const int r = range->currentIndex();
    const bool sliding = r == LastHour || r == Last24Hours || r == Last7Days;
    // From the server, or before a first filter is in force, the whole range is read. With "Last
    // hour", changes in the first minute after a whole read only add periods; the first change
    // after that minute reads the hour again. "All" and From - to do not slide.
    if (m_onServer || !m_inForce || (sliding && m_inForceAge.elapsed() >= kSlideMs))
        request(true);
    else
        requestAdded();
}

// Asks for the periods written since the last read, leaving table and bins as they are; apply()
// adds them to what is shown.
void HistoryWindow::requestAdded()
{
    if (m_inFlight) {
        m_dirty = true;
        // Noted apart from a whole reload, so that apply() can ask for the additions alone once
        // the load under way is done.
        m_dirtyAdded = true;
        return;
    }
    if (m_ending || !m_inForce)
        return;
    HistoryRequest r;
    r.serial = ++m_serial;
    // The filter the table was built with, not a new one from filter(): a "Last hour" computed now
    // would begin later than the figures the periods are added to.
    r.filter = *m_inForce;
    r.table = false;
    r.since = true;
    r.zone = zone();
    r.selected = selectedKey();
    // The range now reaches to this moment; showRange() puts it into To when the result is
    // applied.
    m_rangeEnd = QDateTime::currentDateTimeUtc();
    m_inFlight = true;
    HistoryWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, r] { worker->load(r); }, Qt::QueuedConnection);
}

void HistoryWindow::showRange()
{
    // A range of the list: From and To show the instants it stands for
    // now, to the minute; From - to keeps what was typed.
    if (range->currentIndex() == FromTo || !m_inForce)
        return;
    const QDateTime end = m_rangeEnd.isValid() ? m_rangeEnd : QDateTime::currentDateTimeUtc();
    // "All" has no start of its own, so the earliest period heard stands in; with an empty journal
    // From and To show the same time.
    const QDateTime start = m_inForce->fromUtc.isValid() ? m_inForce->fromUtc
                            : m_firstStart.isValid()    ? m_firstStart
                                                        : end;
    const auto reading = [this](const QDateTime &instant) {
        const QDateTime local = instant.toTimeZone(zone());
        return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), Qt::UTC);
    };
    const QSignalBlocker quietFrom(from), quietTo(to);
    // The edits keep these values, so choosing From - to afterwards begins with the range last
    // seen.
    from->setDateTime(reading(start));
    to->setDateTime(reading(end));
}

// Follows another sync, or none when null. The old connections go first, or a change of sync would
// count its batches twice over.
void HistoryWindow::followSync(JournalSync *sync)
{
    disconnect(m_syncSent);
    disconnect(m_syncState);
    if (!sync)
        return;
    // A batch sent while more wait is part of a catch-up; once nothing
    // waits, the last one is shown without the catch-up's wait.
    m_syncSent = connect(sync, &JournalSync::sent, this, [this, sync] {
        if (m_onServer)
            liveChange(sync->state().waiting != 0);
    });
    m_syncState = connect(sync, &JournalSync::stateChanged, this, [this](const SyncState &state) {
        // The last batch may have been put off as part of a catch-up. If 4000 ms are left,
        // liveChange() brings that down to 500; with no timer running there is nothing waiting to
        // be shown.
        if (m_onServer && state.waiting == 0 && m_liveTimer->isActive())
            liveChange();
    });
}

void HistoryWindow::showStations(const QStringList &names)
{
    // The choice stays while its station is in the journal.
    const QString chosen = station->currentIndex() > 0 ? station->currentText() : QString();
    QStringList now;
    for (int i = 1; i < station->count(); ++i)
        now.append(station->itemText(i));
    // Compared in order, so the same names in another order refill the box. In the usual case it
    // is left alone, also while its list is open.
    if (now == names)
        return;
    // Taking entries out moves the current index, and each move would otherwise ask for a reload.
    const QSignalBlocker quiet(station);
    while (station->count() > 1)
        station->removeItem(1);
    station->addItems(names);
    const int kept = chosen.isEmpty() ? -1 : names.indexOf(chosen);
    // A station at place 0 of names is entry 1 of the box; -1, for none chosen or one that is
    // gone, becomes entry 0, all stations.
    station->setCurrentIndex(kept + 1);
    if (!chosen.isEmpty() && kept < 0)
        request(true); // the station chosen is gone (another journal): all of them
}

QTimeZone HistoryWindow::zone() const
{
    return times->currentIndex() == 1 ? QTimeZone::utc() : QTimeZone::systemTimeZone();
}

// Reads the controls as they stand now. Nothing is returned when From lies after To. "All" sets no
// bounds and the last hour, day or week sets only a start, so these reach up to the newest period.
std::optional<history::Filter> HistoryWindow::filter() const
{
    history::Filter f;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    switch (range->currentIndex()) {
    case LastHour: f.fromUtc = now.addSecs(-3600); break;
    case Last24Hours: f.fromUtc = now.addDays(-1); break;
    case Last7Days: f.fromUtc = now.addDays(-7); break;
    case FromTo: {
        // The edits show the zone chosen, to the minute; to is taken whole.
        // A time the clock skips or shows twice is read as instantOf() says.
        const QDateTime a = history::instantOf(from->date(), QTime(from->time().hour(), from->time().minute()),
                                               zone());
        const QDateTime b = history::instantOf(to->date(), QTime(to->time().hour(), to->time().minute()), zone())
                                .addSecs(60);
        // With the minute added to To, 10:00 to 10:00 is a range of one minute. 10:01 to 10:00
        // gives 10:01 for both and is refused.
        if (a >= b)
            return std::nullopt;
        f.fromUtc = a.toUTC();
        f.toUtc = b.toUTC();
        break;
    }
    default: break;
    }
    f.tooShort = tooShort->isChecked();
    f.skipList = skipList->isChecked();
    f.portLost = portLost->isChecked();
    f.cut = cut->isChecked();
    if (station->currentIndex() > 0)
        f.station = station->currentText();
    return f;
}

// The selection as a frequency rather than a row, since rows move with sorting, filtering and
// reloads. The view's row is one of the filter model and has to be mapped to the table model.
std::optional<history::FrequencyKey> HistoryWindow::selectedKey() const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    const QModelIndex source = sortedModel->mapToSource(rows.first());
    if (!source.isValid() || source.row() >= frequencyModel->rowCount())
        return std::nullopt;
    return frequencyModel->row(source.row()).key;
}

void HistoryWindow::reload()
{
    // The one request that also sets retryServer; the controls ask without it.
    request(true, true);
}

// wholeTable reads the frequencies, bins and stations as well; without it only the selected
// frequency's periods are wanted. A range that cannot be read sends nothing and leaves what is
// shown in place.
void HistoryWindow::request(bool wholeTable, bool retryServer)
{
    const std::optional<history::Filter> f = filter();
    if (!f) {
        say(QStringLiteral("The range's start is after its end: choose a start before the end."));
        return;
    }
    say({});
    if (m_inFlight) {
        // The flags add up: a selection followed by Reload becomes one whole request with a retry.
        // The filter is not kept, because apply() calls request() again and the controls are read
        // as they are by then.
        m_dirty = true;
        m_dirtyTable = m_dirtyTable || wholeTable;
        m_dirtyRetry = m_dirtyRetry || retryServer;
        return;
    }
    HistoryRequest r;
    r.serial = ++m_serial;
    r.filter = *f;
    r.table = wholeTable;
    r.selected = selectedKey();
    r.retryServer = retryServer;
    r.zone = zone();
    if (m_ending)
        return;
    // Only a whole read puts a new filter in force. Its age tells liveUpdate() when a sliding
    // range must be read anew, and later additions are asked for with this same filter.
    if (wholeTable) {
        m_inForce = *f;
        m_inForceAge.start();
        m_rangeEnd = QDateTime::currentDateTimeUtc();
        showRange();
    }
    m_inFlight = true;
    HistoryWorker *worker = m_worker;
    // Runs in the worker's thread with its own copy of the request, so the window can go on
    // changing its state.
    QMetaObject::invokeMethod(worker, [worker, r] { worker->load(r); }, Qt::QueuedConnection);
}

void HistoryWindow::opened(const HistoryOpening &opening)
{
    // Decides which changes count from now on: the journal's own writes for the local file, the
    // sync's sent batches for the server.
    m_onServer = opening.server;
    source->setText(opening.source);
    // Kept beside the passing messages: say() puts it before each of them, and the empty text
    // shows it alone.
    m_notice = opening.message;
    say({});
}

// Applies a result at once when the poll leaves room or there is no poll timer, and holds it
// otherwise. One place to hold it is enough, as m_inFlight stays set and no second load starts.
void HistoryWindow::take(const HistoryResult &result)
{
    // Still in flight while held: nothing newer is asked for meanwhile.
    const int wait = m_poll ? history::msBeforeApplying(m_poll->isActive() ? m_poll->remainingTime() : -1,
                                                         m_poll->interval())
                            : 0;
    if (wait == 0) {
        apply(result);
        return;
    }
    m_held = result;
    QTimer::singleShot(wait, Qt::PreciseTimer, this, [this] {
        if (!m_held)
            return;
        // Moved out and cleared before take(), which may have to hold the result once more and
        // writes m_held again.
        const HistoryResult held = std::move(*m_held);
        m_held.reset();
        take(held); // the poll may have moved meanwhile
    });
}

// Handles three kinds of result: additions to what is shown, an error that empties the window, and
// a load of the periods with or without the whole table. After that it asks again for what changed
// while the load ran.
void HistoryWindow::apply(const HistoryResult &result)
{
    m_inFlight = false;
    if (result.added) {
        // Notes on the periods shown first: the new ones hold what they say.
        periodModel->applyNotes(result.clipNotes);
        addPeriods(result.newPeriods);
    } else if (!result.error.isEmpty()) {
        say(QStringLiteral("The journal could not be read: %1").arg(result.error));
        // Everything shown is emptied, so that no old figures stand under the message. The chart
        // follows in showSelection(), which finds no bins.
        frequencyModel->setRows({});
        periodModel->setRows({});
        m_bins.clear();
        m_blind.clear();
        eventModel->setRows({});
        blindTime->clear();
        m_shownSelection.reset();
    } else {
        if (result.table) {
            showStations(result.stations);
            // Taken before the rows are replaced, as the reset drops the selection.
            const std::optional<history::FrequencyKey> keep = selectedKey();
            {
                // Putting the selection back would otherwise count as a click and ask for the
                // periods this result already holds.
                const QSignalBlocker quiet(table->selectionModel());
                frequencyModel->setChannels(result.channels);
                periodModel->setChannels(result.channels);
                frequencyModel->setRows(result.frequencies);
                // The earliest start over all rows, for showRange() under "All". It stays unset
                // when there are no rows.
                m_firstStart = QDateTime();
                for (const history::FrequencyStats &s : result.frequencies)
                    if (!m_firstStart.isValid() || s.firstUtc < m_firstStart)
                        m_firstStart = s.firstUtc;
                m_bins = result.bins;
                m_binUnit = result.binUnit;
                showHoles(result);
                const int row = keep ? frequencyModel->rowOf(*keep) : -1;
                // The table model's row is mapped to the view's. If the filter text hides it, the
                // mapping gives row -1, nothing is selected, and the periods below are left empty.
                if (row >= 0)
                    table->selectRow(sortedModel->mapFromSource(frequencyModel->index(row, 0)).row());
            }
            // The selection's signal was blocked, so the buttons are set by hand.
            showActions();
        }
        // The user may have selected another frequency while the query ran. Its periods are then
        // not those in this result: the table is emptied here, and the check at the end asks for
        // the right ones.
        m_shownSelection = result.selected && selectedKey() == result.selected ? result.selected : std::nullopt;
        periodModel->setRows(m_shownSelection ? result.periods : QList<history::Period>{});
    }
    if (!result.added) // added periods redraw the chart themselves, when any count
        showSelection();
    showRange();
    ++m_loads;
    if (result.table)
        ++m_wholeLoads;
    if (m_dirty || selectedKey() != m_shownSelection) {
        // Copied and cleared before asking, because the calls below may set them again.
        const bool wholeTable = m_dirtyTable, retry = m_dirtyRetry, added = m_dirtyAdded;
        m_dirty = m_dirtyTable = m_dirtyRetry = m_dirtyAdded = false;
        // A whole read brings the additions with it. If the selection has changed too, the
        // additions go first and request() then finds a load under way, which leaves the selection
        // for the next round.
        if (added && !wholeTable)
            requestAdded();
        if (!added || wholeTable || selectedKey() != m_shownSelection)
            request(wholeTable, retry);
    }
}

// Adds new periods to the table, the station box, the period list and the chart without a reload.
// It leaves early when there are none, so an empty answer redraws nothing.
void HistoryWindow::addPeriods(const QList<history::Period> &added)
{
    if (added.isEmpty())
        return;
    frequencyModel->addPeriods(added);
    // The table was empty until now; the list is in order of start, so its first period is the
    // earliest.
    if (!m_firstStart.isValid())
        m_firstStart = added.first().startUtc;
    QStringList names;
    for (int i = 1; i < station->count(); ++i)
        names.append(station->itemText(i));
    QList<history::Period> mine;
    for (const history::Period &p : added) {
        if (!names.contains(p.station))
            names.append(p.station);
        // The period table holds one frequency, so only the periods of the one shown go there.
        if (m_shownSelection && p.key == *m_shownSelection)
            mine.append(p);
    }
    // Kept sorted, as showStations() compares the names in order.
    names.sort();
    showStations(names);
    periodModel->addNewer(mine);
    // After addNewer(), since the selected part of the bars is counted from the period model's
    // rows.
    addToChart(added);
    showActions();
}

void HistoryWindow::showHoles(const HistoryResult &result)
{
    m_blind = result.blind;
    // Kept as it is when nothing changed: its scroll and selection stay.
    QList<history::PortEvent> shown = eventModel->rows();
    // The model's rows run the other way round from result.events, so a reversed copy is compared.
    std::reverse(shown.begin(), shown.end());
    if (shown != result.events)
        eventModel->setRows(result.events);
    blindTime->setText(history::blindText(history::blindTotals(result.blind)));
}

void HistoryWindow::addToChart(const QList<history::Period> &added)
{
    // The bins the range had, and any the new periods open after them.
    history::addStarts(m_bins, added, m_binUnit, zone(),
                       m_inForce && m_inForce->fromUtc.isValid() ? m_inForce->fromUtc : QDateTime());
    showSelection();
}

// Draws the chart from what is held, without a query. The selected frequency's hits are counted
// into the same bins as the rest, so the two can share a bar. Without a selection or bins, the
// selected part and the profile are left empty.
void HistoryWindow::showSelection()
{
    const QList<history::Period> &mine = periodModel->rows();
    QList<history::BinCount> selected;
    QList<qint64> profile;
    QString label;
    if (m_shownSelection && !m_bins.isEmpty()) {
        selected = history::startsIn(m_bins, mine);
        profile = history::hourOfDayProfile(mine, zone());
        label = history::frequencyLabel(*m_shownSelection);
    }
    chart->show(m_bins, m_binUnit, selected, label, profile, zone(), history::unitedSpans(m_blind));
}

void HistoryWindow::skipSelected()
{
    const std::optional<history::FrequencyKey> key = selectedKey();
    // A row without a frequency cannot be put on the skip list, nor can anything when no skip
    // function was given.
    if (!key || !key->hz || !m_skip)
        return;
    m_skip(history::frequencyLabel(*key));
    // Read again after the change to the list; the selection is kept by apply() if its row is
    // still there.
    request(true);
}

// Sets what the name button calls. An empty function hides the button again, and the menu's entry
// with it.
void HistoryWindow::setNamer(std::function<void(qint64)> namer)
{
    m_namer = std::move(namer);
    nameButton->setVisible(bool(m_namer));
    showActions();
}

void HistoryWindow::nameSelected()
{
    const std::optional<history::FrequencyKey> key = selectedKey();
    if (!key || !key->hz || !m_namer)
        return;
    // Asks for no reload itself: names reach the tables with the channel list of a whole result.
    m_namer(*key->hz);
}

void HistoryWindow::showActions()
{
    const bool frequency = selectedKey() && selectedKey()->hz.has_value();
    // A selected row may be the one without a frequency, which can be neither skipped nor named.
    skipButton->setEnabled(frequency);
    nameButton->setEnabled(frequency && m_namer);
}

void HistoryWindow::exportCsv(bool tableOnly)
{
    // The selected frequency's periods, when one is selected.
    const std::optional<history::FrequencyKey> key = tableOnly ? std::nullopt : selectedKey();
    const QString name = tableOnly ? QStringLiteral("kelvara-frequencies.csv")
                         : key && key->hz
                             ? QStringLiteral("kelvara-periods-%1.csv").arg(history::frequencyLabel(*key).section(u' ', 0, 0))
                         : key ? QStringLiteral("kelvara-periods-no-frequency.csv")
                               : QStringLiteral("kelvara-periods.csv");
    const QString file = quietSaveFileName(
        this, tableOnly ? QStringLiteral("Export table") : QStringLiteral("Export periods"), name,
        QStringLiteral("CSV files (*.csv)"));
    // Empty when the dialog was cancelled.
    if (!file.isEmpty())
        exportTo(file, tableOnly);
}

// Writes what the controls ask for at this moment, read by the worker from the journal and not
// from the rows on screen. The buttons stay off until its exported() signal, so one export runs at
// a time.
void HistoryWindow::exportTo(const QString &file, bool tableOnly)
{
    const std::optional<history::Filter> f = filter();
    if (!f) {
        say(QStringLiteral("The range's start is after its end: choose a start before the end."));
        return;
    }
    if (m_ending)
        return;
    exportPeriods->setEnabled(false);
    exportTable->setEnabled(false);
    say(QStringLiteral("Writing %1...").arg(file));
    HistoryWorker *worker = m_worker;
    const history::Filter filter = *f;
    const std::optional<history::FrequencyKey> only = tableOnly ? std::nullopt : selectedKey();
    // What the rows are, for the message that says where they went.
    const QString of = !only          ? QString()
                       : only->hz ? QStringLiteral(" of %1").arg(history::frequencyLabel(*only))
                                  : QStringLiteral(" with no frequency");
    // Kept until the end, when the count of rows is known. It gives "1 period" or "12 periods",
    // followed by the frequency if one was selected.
    m_exporting = [tableOnly, of](qint64 rows) {
        if (tableOnly)
            return rows == 1 ? QStringLiteral("1 frequency") : QStringLiteral("%1 frequencies").arg(rows);
        return (rows == 1 ? QStringLiteral("1 period") : QStringLiteral("%1 periods").arg(rows)) + of;
    };
    QMetaObject::invokeMethod(
        worker, [worker, file, filter, tableOnly, only] { worker->exportCsv(file, filter, tableOnly, only); },
        Qt::QueuedConnection);
}

void HistoryWindow::say(const QString &text)
{
    // The lasting notice comes first and the passing text on a line below it; with neither, the
    // label is hidden and takes no room.
    const QString shown = m_notice.isEmpty() ? text : text.isEmpty() ? m_notice : m_notice + u'\n' + text;
    message->setText(shown);
    message->setVisible(!shown.isEmpty());
}

void HistoryWindow::saveConf()
{
    if (m_ending)
        return;
    // Off this thread: the settings file is written out to the disk.
    const HistoryConf conf{saveGeometry(), times->currentIndex() == 1};
    const QString path = m_confPath;
    QMetaObject::invokeMethod(m_worker, [path, conf] { saveHistoryConf(path, conf); }, Qt::QueuedConnection);
}

QString HistoryWindow::clipFile(const ClipRef &clip) const
{
    // A relative path is taken from the settings file's folder, whatever the program's current
    // folder is; an absolute one is used as it is.
    return QDir(m_startFolder).absoluteFilePath(clip.path);
}

void HistoryWindow::playPeriod(int row)
{
    const QList<history::Period> &shown = periodModel->rows();
    if (row < 0 || row >= shown.size())
        return;
    const history::Period &p = shown[row];
    // An empty answer also says that p.clip is set, which the lines below rely on. Otherwise the
    // reason is shown, which is what a double-click on a period without a recording gives.
    const QString why = whyNotPlayable(p.clip);
    if (!why.isEmpty()) {
        say(why);
        return;
    }
    say({});
    m_playingItems = 1;
    // A period that opens 12500 ms into its file is played from 11500; one that opens at 400 ms is
    // played from the start, not from -600.
    player->play({{clipFile(*p.clip), std::max<qint64>(0, p.clip->offsetMs - kLeadInMs), std::nullopt}});
    showPlayable();
}

// Walks the rows from the last to the first, which is oldest first. Periods without a playable
// recording are passed over, and each file is played whole and once.
void HistoryWindow::playAll()
{
    QList<ClipPlayer::Item> items;
    QStringList files;
    const QList<history::Period> &shown = periodModel->rows(); // newest first
    for (auto p = shown.crbegin(); p != shown.crend(); ++p) {
        if (!whyNotPlayable(p->clip).isEmpty())
            continue;
        const QString file = clipFile(*p->clip);
        if (files.contains(file))
            continue; // periods a short drop apart share one recording
        files.append(file);
        items.append({file, 0, std::nullopt});
    }
    if (items.isEmpty()) {
        say(QStringLiteral("None of these periods has a recording kept."));
        return;
    }
    say({});
    // For the "(2 of 5)" in showPlaying(), which counts files and not periods.
    m_playingItems = int(items.size());
    player->play(items);
    showPlayable();
}

void HistoryWindow::showPlaying(int item, qint64 ms, qint64 lengthMs)
{
    // At least 1, since a progress bar with the range 0 to 0 shows itself as busy.
    playProgress->setRange(0, int(std::max<qint64>(lengthMs, 1)));
    playProgress->setValue(int(std::clamp<qint64>(ms, 0, lengthMs)));
    QString text = QStringLiteral("%1 / %2").arg(playTime(ms), playTime(lengthMs));
    if (m_playingItems > 1)
        text += QStringLiteral(" (%1 of %2)").arg(item + 1).arg(m_playingItems);
    playPosition->setText(text);
}

// Puts the player's row back to rest. It is called when playing finishes, on Stop and on hiding
// the window.
void HistoryWindow::playEnded()
{
    playProgress->setRange(0, 1);
    playProgress->setValue(0);
    playPosition->clear();
    showPlayable();
}

void HistoryWindow::showPlayable()
{
    // On for any selected period, recorded or not: playPeriod() then says why one cannot be
    // played. Play all needs at least one that can.
    playButton->setEnabled(periods->selectionModel()->hasSelection());
    const QList<history::Period> &shown = periodModel->rows();
    playAllButton->setEnabled(std::any_of(shown.begin(), shown.end(), [](const history::Period &p) {
        return whyNotPlayable(p.clip).isEmpty();
    }));
    stopButton->setEnabled(player->isPlaying());
}

void HistoryWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event); // hidden, kept; its place is saved on hiding
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    // spontaneous() is true when the window system did it, as on minimising. Close and any hide()
    // by the program come through here, so this is where the geometry is saved.
    if (!event->spontaneous()) {
        // A closed window is not heard; a minimised one goes on playing.
        player->stop();
        playEnded();
        saveConf();
    }
    QWidget::hideEvent(event);
}
