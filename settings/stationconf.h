// The station's own settings from kelvara.conf (INI), the file beside
// kelvara.ini for everything that file does not hold. A missing file gives
// the defaults and is never created; writing keeps every key it does not set.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/hamlibrig.h"

struct JournalConf {
    bool enabled = true;
    QString file = QStringLiteral("kelvara.db"); // absolute once loaded from a file
    QString station;                             // loaded: the host name when not set
    QString server; // a PostgreSQL URI; empty: no journal server
};

// [radio]: the FT-847 link of kelvara.ini (native), or any rig through Hamlib.
struct RadioConf {
    enum class Link { Native, Hamlib };
    Link link = Link::Native;
    HamlibSetup hamlib; // model, device, speed, write_delay, post_write_delay, squelch_db
};

// [kelvarad]: what only the headless station reads.
struct ServiceConf {
    bool tone = false; // the window's beep; with no one beside the radio, off
};

// [audio]: a recording of every period from the sound card that hears the
// radio. Ranged values out of range give way to the nearest bound.
struct AudioConf {
    static constexpr int kRateMin = 8000, kRateMax = 48000;
    static constexpr int kPrerollMaxMs = 10000;
    static constexpr int kHangMaxMs = 10000;
    bool record = false;
    QString device = QStringLiteral("default"); // an ALSA PCM name
    int rate = 16000;                            // Hz, mono
    int prerollMs = 1000;                        // kept from before the opening was seen
    int hangMs = 700;                            // a drop shorter than this on one frequency goes on in one clip
    int keepDays = 90;                           // 0: kept however old
    int keepMb = 1024;                           // 0: however large
    // Clips whose periods were all not logged (too short, on the skip
    // list) are kept too; off, such a clip is not kept.
    bool keepNotLogged = false;
    friend bool operator==(const AudioConf &, const AudioConf &) = default;
};

// [web]: kelvara-web, the read-only web view of the journal.
struct WebConf {
    static constexpr int kRateMin = 1, kRateMax = 100000;
    // Asked of every request when the view listens beyond loopback, as a
    // bearer token or ?token=; it refuses to start there without one.
    QString token;
    QString listen;             // ADDRESS:PORT; empty: loopback, port 8047 (--listen wins)
    int requestsPerSecond = 50; // from one address, with a burst of twice as many
    int nightFrom = 18 * 60;    // "last night", minutes after local midnight
    int nightTo = 8 * 60;
    // How long a connection is held. A request's head must be whole within
    // headerTimeoutMs of its first byte; a connection with nothing asked and
    // nothing taken for idleTimeoutMs is closed; a live socket is pinged every
    // livePingMs and dropped when the ping before got no answer.
    static constexpr int kTimeoutMinMs = 50, kTimeoutMaxMs = 3600 * 1000;
    int headerTimeoutMs = 20 * 1000;
    int idleTimeoutMs = 75 * 1000;
    int livePingMs = 30 * 1000;
    // Connections at once, all addresses together; the view lowers it further
    // to stay below its descriptor limit.
    static constexpr int kConnectionsMin = 16, kConnectionsMax = 1000000;
    int connectionsMost = 4096;
    // Reverse proxies (addresses or ranges) whose X-Forwarded-For names the
    // client that the rate and the per-address cap count.
    QStringList trustedProxies;
    // Where the stations' clips are, for a view run in a folder of its own:
    // one folder ("/srv/oh2test/recordings"), or one per station
    // ("OH2TEST=/srv/a/recordings"), commas between them; a relative one
    // from the folder of kelvara.conf. None: recordings/ beside it.
    QStringList recordings;
    friend bool operator==(const WebConf &, const WebConf &) = default;
};

struct StationConf {
    JournalConf journal;
    RadioConf radio;
    ServiceConf service;
    AudioConf audio;
    WebConf web;
    // One line for each value that could not be used, naming the file, the
    // key, the value and what is used instead; for the report at start.
    QStringList problems;
};

// Reads [journal] enabled, file and station, [radio], [kelvarad], [audio] and [web]. A relative file is taken
// relative to the folder that holds kelvara.conf. A value that cannot be
// used gives way to its default (a squelch out of range to the nearest
// bound) and is named in problems.
StationConf loadStationConf(const QString &path);

// The journal's file made absolute against the start folder, and the
// station named (the host name when not set), as every writer and reader
// of the journal takes them.
JournalConf resolvedJournal(JournalConf conf, const QString &startFolder);

// Writes [radio] into the file, keeping its other keys and groups. False
// when the file could not be written.
bool saveRadioConf(const QString &path, const RadioConf &radio);

// Writes [audio] into the file, keeping its other keys and groups. False
// when the file could not be written.
bool saveAudioConf(const QString &path, const AudioConf &audio);

// Writes [journal] server (without any password in it) and station, keeping
// every other key; an empty value removes its key. Empty on success, else
// why the file could not be written, or why the server is no URI (then
// nothing is written).
QString saveJournalServer(const QString &path, const QString &server, const QString &station);
