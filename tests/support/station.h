// A listening post for tests: a temporary folder made the current one, a
// kelvara.ini in it, and a simulated FT-847 on a pseudo-terminal.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "app/program.h"
#include "sim/ft847sim.h"

struct IniFields {
    QString port;       // empty: the radio's device
    QString speed = QStringLiteral("57600");
    bool beep = false;
    bool catOn = true;
    QString skipSeconds = QStringLiteral("1");
    QStringList reject;
};

// The text of a kelvara.ini with these fields; the port must be given.
QByteArray iniText(const IniFields &fields);

class Station {
public:
    Station();
    ~Station();

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString iniPath() const { return path(QStringLiteral("kelvara.ini")); }
    void writeIni(const IniFields &fields = {});
    void writeRaw(const QByteArray &bytes);
    QByteArray iniBytes() const;

    sim::Ft847 &radio() { return *m_radio; }
    // A link in this folder to the radio's device, to give as the port where
    // the device goes away: reopened, a bare /dev/pts name may by then belong
    // to a test running beside this one.
    QString link();
    // The bytes the radio has received.
    QByteArray received() const;
    // The program, created in this folder and shown.
    Program &start();
    Program &program() { return *m_program; }

private:
    QTemporaryDir m_dir;
    QString m_oldCwd;
    std::unique_ptr<sim::Ft847> m_radio;
    std::unique_ptr<Program> m_program;
};

// "439.125.50 MHz/31" for each log line, or the line itself when it is no log line.
QStringList frequenciesAndLevels(const QStringList &lines);

// Two periods, 145.200.00 then 439.125.50 MHz at level 12, each held three
// seconds on the program's held clock: both logged.
void twoLoggedPeriods(Station &s, TPaaformi &w);

// Status and frame bytes as written in tests.
QByteArray bytes(std::initializer_list<int> values);
