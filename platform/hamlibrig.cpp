#include "platform/hamlibrig.h"

#include <QStringList>

#include <hamlib/rig.h>

#include <cmath>
#include <cstdlib>

#include "platform/hamlibreply.h"

void loadHamlibBackends()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        rig_set_debug(RIG_DEBUG_NONE);
        rig_load_all_backends();
    });
}

QString hamlibErrorText(int result)
{
    return QString::fromLocal8Bit(rigerror2(result)).trimmed();
}

namespace {

// Sets a configuration value. Empty when the rig took it, else what it
// refused and that its default holds instead.
QString setConf(RIG *rig, const char *name, const QByteArray &value)
{
    const token_t token = rig_token_lookup(rig, name);
    const int result = token == RIG_CONF_END ? -RIG_EINVAL : rig_set_conf(rig, token, value.constData());
    if (result == RIG_OK)
        return {};
    return QStringLiteral("Hamlib's %1 %2 refused %3=%4 (%5); its default is used")
        .arg(QString::fromLatin1(rig->caps->mfg_name), QString::fromLatin1(rig->caps->model_name),
             QLatin1String(name), QString::fromLocal8Bit(value), hamlibErrorText(result));
}

} // namespace

HamlibRig::HamlibRig(const HamlibSetup &setup) : m_setup(setup) {}

HamlibRig::~HamlibRig()
{
    closeRig();
}

bool HamlibRig::want(Request request)
{
    const std::lock_guard lock(m_mutex);
    (request == Request::Status ? m_wantStatus : m_wantFrequency) = true;
    if (m_scheduled)
        return false;
    m_scheduled = true;
    return true;
}

void HamlibRig::open()
{
    closeRig();
    loadHamlibBackends();
    RIG *rig = rig_init(rig_model_t(m_setup.model));
    if (!rig) {
        emit openFailed(QStringLiteral("Hamlib knows no rig model %1").arg(m_setup.model), true);
        return;
    }
    QStringList refused{setConf(rig, "rig_pathname", m_setup.device.toLocal8Bit())};
    if (m_setup.speed > 0 && rig->caps->port_type == RIG_PORT_SERIAL)
        refused << setConf(rig, "serial_speed", QByteArray::number(m_setup.speed));
    if (m_setup.writeDelayMs)
        refused << setConf(rig, "write_delay", QByteArray::number(*m_setup.writeDelayMs));
    if (m_setup.postWriteDelayMs)
        refused << setConf(rig, "post_write_delay", QByteArray::number(*m_setup.postWriteDelayMs));
    // The same setup is refused the same way at every try after a loss.
    if (!m_refusalsReported) {
        m_refusalsReported = true;
        for (const QString &text : std::as_const(refused))
            if (!text.isEmpty())
                emit configurationRefused(text);
    }
    const int result = rig_open(rig);
    if (result != RIG_OK) {
        rig_cleanup(rig);
        emit openFailed(QStringLiteral("Error opening %1 through Hamlib: %2")
                            .arg(m_setup.device, hamlibErrorText(result)),
                        false);
        return;
    }
    // Every answer fresh from the rig: a cached frequency is a scan ago.
    (void)rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
    // The squelch: DCD where the rig reports it, else the S-meter.
    dcd_t dcd = RIG_DCD_OFF;
    const int dcdResult = rig_get_dcd(rig, RIG_VFO_CURR, &dcd);
    m_hasStrength = rig_has_get_level(rig, RIG_LEVEL_STRENGTH) != 0;
    const bool hasDcd = dcdResult == RIG_OK;
    const int why = std::abs(dcdResult);
    if (!hasDcd && why != RIG_ENAVAIL && why != RIG_ENIMPL) {
        rig_close(rig);
        rig_cleanup(rig);
        emit openFailed(QStringLiteral("Error opening %1 through Hamlib: %2")
                            .arg(m_setup.device, hamlibErrorText(dcdResult)),
                        false);
        return;
    }
    if (!hasDcd && !m_hasStrength) {
        const QString name = QString::fromLatin1(rig->caps->mfg_name) + QLatin1Char(' ')
                             + QString::fromLatin1(rig->caps->model_name);
        rig_close(rig);
        rig_cleanup(rig);
        emit openFailed(QStringLiteral("The %1 tells Hamlib neither its squelch (DCD) nor its S-meter, so "
                                       "Kelvara-847 cannot hear when a signal comes")
                            .arg(name),
                        true);
        return;
    }
    m_rig = rig;
    m_missingSince.reset();
    m_source = hasDcd ? SquelchSource::Dcd : SquelchSource::SMeter;
    emit opened(m_source);
}

void HamlibRig::close()
{
    closeRig();
    const std::lock_guard lock(m_mutex);
    m_wantStatus = m_wantFrequency = false;
}

void HamlibRig::closeRig()
{
    if (!m_rig)
        return;
    (void)rig_close(m_rig); // best effort: the rig may be gone
    rig_cleanup(m_rig);
    m_rig = nullptr;
}

void HamlibRig::serve()
{
    for (;;) {
        Request next;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_rig || (!m_wantFrequency && !m_wantStatus)) {
                m_wantStatus = m_wantFrequency = false;
                m_scheduled = false;
                return;
            }
            // The window waits for the frequency with polling paused.
            next = m_wantFrequency ? Request::Frequency : Request::Status;
            (next == Request::Frequency ? m_wantFrequency : m_wantStatus) = false;
        }
        if (next == Request::Frequency)
            answerFrequency();
        else
            answerStatus();
    }
}

bool HamlibRig::answered(int result, const char *what)
{
    if (result == RIG_OK) {
        m_missingSince.reset();
        return true;
    }
    // A time-out or a garbled answer is missed; the machine's resend and the
    // next poll ask again. An I/O error says the device has gone.
    const auto now = std::chrono::steady_clock::now();
    if (!m_missingSince)
        m_missingSince = now;
    if (std::abs(result) != RIG_EIO && now - *m_missingSince < kSilenceLimit)
        return false;
    emit stopped(QStringLiteral("%1: %2").arg(QLatin1String(what), hamlibErrorText(result)));
    closeRig();
    return false;
}

void HamlibRig::answerStatus()
{
    bool busy = false;
    int level = 0;
    if (m_source == SquelchSource::Dcd) {
        dcd_t dcd = RIG_DCD_OFF;
        if (!answered(rig_get_dcd(m_rig, RIG_VFO_CURR, &dcd), "get_dcd"))
            return;
        busy = dcd == RIG_DCD_ON;
        // The level of an open squelch only: while it is closed the machine
        // shows 0 whatever the meter says, and one call less finds the
        // opening sooner.
        if (busy && m_hasStrength) {
            value_t strength{};
            if (!answered(rig_get_level(m_rig, RIG_VFO_CURR, RIG_LEVEL_STRENGTH, &strength), "get_level STRENGTH"))
                return;
            level = hamlibreply::meterLevelFromStrength(strength.i);
        }
    } else {
        value_t strength{};
        if (!answered(rig_get_level(m_rig, RIG_VFO_CURR, RIG_LEVEL_STRENGTH, &strength), "get_level STRENGTH"))
            return;
        busy = hamlibreply::squelchOpenAt(strength.i, m_setup.squelchThresholdDb);
        level = hamlibreply::meterLevelFromStrength(strength.i);
    }
    if (busy) {
        // Polls made while this call ran are stale: the machine pauses them
        // for the frequency on this answer, which must not wait for another
        // status call. While a period runs its next tick asks again.
        const std::lock_guard lock(m_mutex);
        m_wantStatus = false;
    }
    emit statusAnswered(busy, busy ? level : 0);
}

void HamlibRig::answerFrequency()
{
    freq_t hz = 0;
    if (!answered(rig_get_freq(m_rig, RIG_VFO_CURR, &hz), "get_freq"))
        return;
    if (!(hz >= 0) || hz > 1e15)
        return; // no frequency: missed, asked again
    emit frequencyAnswered(std::llround(hz));
}
