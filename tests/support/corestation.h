// The station core with no face, for tests: a temporary folder with a
// kelvara.ini, a simulated FT-847 on a pseudo-terminal, and everything the
// core told, one line an event, in order.
#pragma once

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "core/stationcore.h"
#include "sim/ft847sim.h"
#include "support/station.h" // IniFields, iniText

class CoreStation {
public:
    CoreStation();
    ~CoreStation();

    QString path(const QString &name) const { return m_dir.filePath(name); }
    void writeIni(const IniFields &fields = {});
    sim::Ft847 &radio() { return *m_radio; }
    // A link in the folder to the radio's device, followed across unplugs.
    QString link();
    QByteArray received() const;

    // The core on the folder, its clock held, started as a face starts it:
    // kelvara.ini read and applied, the workers, the port, CAT as [CATOn] says.
    StationCore &start();
    StationCore &core() { return *m_core; }
    // The core's end as a face makes it, the workers waited for.
    void stop();

    // "periodClosed 145.200.00 MHz logged", "lostPort DEVICE", ...
    QStringList told;
    // The told lines that start with word.
    QStringList toldOf(const QString &word) const;
    QList<PeriodRecord> periods;
    // The log lines of the logged periods.
    QStringList loggedLines() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<sim::Ft847> m_radio;
    std::unique_ptr<StationCore> m_core;
};
