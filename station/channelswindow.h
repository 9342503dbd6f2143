// Station / Channels: the channel list of the station's journal, edited in
// place and searched, imported from and exported to CHIRP, Gqrx and the
// program's own CSV, and its skip flags copied into kelvara.ini's skip
// list on request. Every write goes through the station's ChannelBook (a
// thread of its own); the window shows the list the book hands it.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "journal/channelfile.h"
#include "journal/channelimport.h"
#include "journal/channels.h"

class ChannelBook;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// The frequencies of the channels marked skip, as the log writes them
// ("145.200.00 MHz"), in order of frequency, leaving out those the skip
// list (joined, as the machine holds it) already skips.
QStringList skipLinesToAdd(const std::vector<channels::Channel> &list, const QString &skipText);

// A tolerance as the table shows and takes it: kilohertz ("12.5"), empty
// for the default. Nothing for a text that is no tolerance.
QString toleranceText(const std::optional<qint64> &hz);
std::optional<std::optional<qint64>> toleranceFromText(const QString &text);

// What a dry run found, as the box that asks to go on says it.
QString importPlanText(const QString &file, const channels::ImportReport &report);

class ChannelTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Frequency, Name, Tag, Note, Watch, Skip, Tolerance, Changed, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void setList(std::vector<channels::Channel> list);
    const std::vector<channels::Channel> &list() const { return m_rows; }
    int rowOf(qint64 hz) const; // -1: none

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

signals:
    // An edit made in place: the channel as it is to be saved; a new
    // frequency moves it (the old one deleted).
    void edited(const channels::Channel &after, std::optional<qint64> movedFrom);
    void refused(const QString &why);

private:
    std::vector<channels::Channel> m_rows;
};

class ChannelsWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChannelsWindow(ChannelBook *book, QWidget *parent = nullptr);

    // The skip list of kelvara.ini: its text as the machine holds it, and
    // what adds a frequency text to it.
    void setSkipList(std::function<QString()> skipText, std::function<void(const QString &)> addToSkipList);

    // On the channel that names this frequency, or ready to add one there.
    void showFrequency(qint64 hz);
    // Reads the file, shows what it would do, and imports it once confirmed.
    void importFile(const QString &path);
    void exportTo(const QString &path, channels::FileFormat format);
    // The frequencies of the channels marked skip, confirmed, into the skip list.
    void copySkipFlags();
    void addChannel();
    void deleteSelected();

    QLineEdit *search;
    QTableView *table;
    ChannelTableModel *model;
    QSortFilterProxyModel *shown;
    QLineEdit *newFrequency, *newName;
    QPushButton *addButton, *deleteButton, *importButton, *exportButton, *skipButton, *closeButton;
    QLabel *message;

signals:
    // After each write, import and export (error empty: done).
    void finished(const QString &what, const QString &error);

private:
    void take(std::shared_ptr<const channels::ChannelMatcher> matcher);
    void say(const QString &text);
    void chooseImport();
    void chooseExport();
    void imported(int serial, const channels::ImportReport &report);

    ChannelBook *m_book;
    std::function<QString()> m_skipText;
    std::function<void(const QString &)> m_addToSkipList;
    QByteArray m_importBytes;
    QString m_importFile;
    int m_dryRun = -1;
    int m_applying = -1;
    std::optional<qint64> m_wanted; // a channel to select once the list has it
};
