/*
 * Reads Hamlib's table of rigs into a sorted list of RigModel, and derives from an entry its
 * search match, device wording, squelch wording and refusal. hamlibModels builds the list through
 * addModel on its first call; the functions after it work only from the RigModel they are given.
 */
#include "station/rigmodels.h"

#include <hamlib/rig.h>

#include <algorithm>

#include "platform/hamlibrig.h"


QString RigModel::label() const
{
    return QStringLiteral("%1 %2 (%3)").arg(maker, name).arg(model);
}

namespace {

// Called by rig_list_foreach for each registered rig; data is the list hamlibModels passes in.
// RIG_DCD_RIG without a get_dcd function counts as no DCD, since there is no command to read it
// with.
int addModel(const rig_caps *caps, rig_ptr_t data)
{
    auto *list = static_cast<QList<RigModel> *>(data);
    RigModel rig;
    rig.model = int(caps->rig_model);
    rig.maker = QString::fromLatin1(caps->mfg_name).trimmed();
    rig.name = QString::fromLatin1(caps->model_name).trimmed();
    rig.status = QString::fromLatin1(rig_strstatus(caps->status));
    // DCD from the rig's own command, or from a modem line of its serial port.
    rig.hasDcd = caps->get_dcd != nullptr || (caps->dcd_type != RIG_DCD_NONE && caps->dcd_type != RIG_DCD_RIG);
    rig.hasStrength = (caps->has_get_level & RIG_LEVEL_STRENGTH) != 0;
    rig.serial = caps->port_type == RIG_PORT_SERIAL;
    rig.network = caps->port_type == RIG_PORT_NETWORK || caps->port_type == RIG_PORT_UDP_NETWORK;
    rig.writeDelayMs = caps->write_delay;
    rig.postWriteDelayMs = caps->post_write_delay;
    list->append(rig);
    return 1; // go on
}

} // namespace

QList<RigModel> hamlibModels()
{
    // Built once and kept for later calls. The backends are loaded first, because rig_list_foreach
    // visits only registered rigs.
    static const QList<RigModel> models = [] {
        loadHamlibBackends();
        QList<RigModel> list;
        rig_list_foreach(addModel, &list);
        std::sort(list.begin(), list.end(), [](const RigModel &a, const RigModel &b) {
            const int byMaker = a.maker.compare(b.maker, Qt::CaseInsensitive);
            if (byMaker != 0)
                return byMaker < 0;
            // Equal maker and name fall back to the model number, which keeps the order definite.
            const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
            return byName != 0 ? byName < 0 : a.model < b.model;
        });
        return list;
    }();
    return models;
}

// Each word must occur somewhere in the label, in any order and case: "847 yaesu" finds "Yaesu
// FT-847 (1001)". An empty search has no words and matches every rig.
bool matchesSearch(const RigModel &rig, const QString &search)
{
    const QString haystack = rig.label();
    const QStringList words = search.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return std::all_of(words.begin(), words.end(),
                       [&haystack](const QString &w) { return haystack.contains(w, Qt::CaseInsensitive); });
}

QString squelchSourceText(const RigModel &rig, int thresholdDb)
{
    // Tested before the flags, which describe Hamlib's rigctld client and not the rig behind it.
    if (rig.model == RIG_MODEL_NETRIGCTL)
        return QStringLiteral("Squelch: DCD of the rig behind rigctld, or its S-meter at %1 dB or more "
                              "where it has no DCD")
            .arg(thresholdDb);
    if (rig.hasDcd)
        return QStringLiteral("Squelch: the rig's DCD");
    if (rig.hasStrength)
        return QStringLiteral("Squelch: the S-meter at %1 dB (relative to S9) or more; this rig has no DCD")
            .arg(thresholdDb);
    return QStringLiteral("Squelch: none");
}

QString deviceLabelText(const RigModel *rig)
{
    if (!rig)
        return QStringLiteral("Device:");
    if (rig->model == RIG_MODEL_NETRIGCTL)
        return QStringLiteral("rigctld address (host:port):");
    if (rig->network)
        return QStringLiteral("Address (host:port):");
    if (rig->serial)
        return QStringLiteral("Serial device:");
    return QStringLiteral("Device:");
}

// Serves as placeholder text only: RadioTab::refusal still finds the field empty while the example
// shows.
QString deviceExample(const RigModel *rig)
{
    if (!rig)
        return {};
    if (rig->model == RIG_MODEL_NETRIGCTL)
        return QStringLiteral("localhost:4532");
    if (rig->network)
        return QStringLiteral("host:port");
    if (rig->serial)
        return QStringLiteral("/dev/ttyUSB0");
    return {};
}

// Either flag is enough, the same two that squelchSourceText goes by, so a rig whose squelch text
// would be "none" is refused.
std::optional<QString> refusalFor(const RigModel &rig)
{
    if (rig.hasDcd || rig.hasStrength)
        return std::nullopt;
    return QStringLiteral("The %1 tells Hamlib neither its squelch (DCD) nor its S-meter, so Kelvara-847 "
                          "cannot hear when a signal comes. Choose another rig")
        .arg(rig.label());
}
