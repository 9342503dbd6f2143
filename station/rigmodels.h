// The rigs Hamlib drives, as its library lists them at run time, with what
// the station settings need to know of each: whether it reports its squelch
// (DCD) and its S-meter, whether it sits on a serial line, and its default
// delays. Choosing among them is pure (search, squelch source, refusal).
#pragma once

#include <QList>
#include <QString>

#include <optional>

struct RigModel {
    int model = 0;
    QString maker;
    QString name;
    QString status;          // Hamlib's word on the backend: Stable, Beta...
    bool hasDcd = false;
    bool hasStrength = false;
    bool serial = false;     // a serial line, so speed and delays apply
    bool network = false;    // reached as host:port (rigctld, a rig's own server)
    int writeDelayMs = 0;    // Hamlib's defaults for the rig
    int postWriteDelayMs = 0;

    QString label() const;   // "Yaesu FT-847 (1001)"
};

// Every model of every backend, by maker and name.
QList<RigModel> hamlibModels();

// Every word of the search occurs in the maker, the name or the number.
bool matchesSearch(const RigModel &rig, const QString &search);

// Which squelch the link will use, as the window says it; for model 2 the
// rig behind rigctld decides once it is reached.
QString squelchSourceText(const RigModel &rig, int thresholdDb);

// What the device field holds for this rig, as its label says it
// ("Serial device:", "rigctld address (host:port):"), and an example of it;
// no rig chosen: the plain word.
QString deviceLabelText(const RigModel *rig);
QString deviceExample(const RigModel *rig);

// Why this rig cannot be used, or nothing when it can.
std::optional<QString> refusalFor(const RigModel &rig);
