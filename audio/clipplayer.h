// ClipPlayer: plays recordings (Ogg Opus) one after another through an
// ALSA playback device, on a thread of its own. Each item is a file, where
// in it to begin and how much of it to play. No call waits on audio or
// disk; what happens comes back as signals on the owner's thread.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ClipPlayer : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString file;                   // absolute
        qint64 startMs = 0;             // from the file's start
        std::optional<qint64> lengthMs; // none: to the end
    };

    // device: an ALSA PCM name.
    explicit ClipPlayer(const QString &device = QStringLiteral("default"), QObject *parent = nullptr);
    // Ends as endBy() does, with no deadline.
    ~ClipPlayer() override;

    // Plays the items in order, instead of what was playing.
    void play(const QList<Item> &items);
    // Silences what plays; no finished() follows.
    void stop();
    // From play() until finished(), stop() or a failure that ends the list.
    bool isPlaying() const { return m_playing; }

    // The program ends: what plays stops, and the thread ends by the
    // deadline (one busy in the sound server is left to end on its own).
    void beginEnd();
    bool endBy(QDeadlineTimer deadline);

signals:
    // Heard so far of items[item]: ms from its start point, of lengthMs.
    void position(int item, qint64 ms, qint64 lengthMs);
    // The list ended by itself: its last item played through (also when
    // some could not be played), or the sound device failed.
    void finished();
    // One line: a file missing or not a recording (the next item follows),
    // or no sound device (the list ends).
    void failed(const QString &text);

private:
public:
    struct Shared; // with the thread that plays

private:
    std::shared_ptr<Shared> d;
    class QThread *m_thread = nullptr;
    bool m_playing = false;
    quint64 m_generation = 0;
};
