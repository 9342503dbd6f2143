/*
 * Builds the surroundings the program runs in: a temporary current folder, an ini file and a
 * simulated radio, with helpers that drive the radio and read log lines. The current folder
 * belongs to the whole process, so two Stations should not live at once. program() may be used
 * only after start().
 */
#include "support/station.h"

#include <QDir>
#include <QTest>
#include <QTimer>
#include <QRegularExpression>
#include <QFile>

Station::Station() : m_oldCwd(QDir::currentPath()), m_radio(std::make_unique<sim::Ft847>())
{
    QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7777));
    QDir::setCurrent(m_dir.path());
    m_radio->start();
}

Station::~Station()
{
    // The program goes before the radio it talks to, and the old folder is restored before m_dir
    // removes the temporary one.
    m_program.reset();
    m_radio.reset();
    QDir::setCurrent(m_oldCwd);
}

QByteArray iniText(const IniFields &f)
{
    QByteArray text;
    // Name and value stand side by side with no equals sign, as in [COMSpeed]57600, and lines end
    // in CR LF. The entries of [Reject] follow it, one to a line.
    text += "[COMPort]" + f.port.toLocal8Bit() + "\r\n";
    text += "[COMSpeed]" + f.speed.toLocal8Bit() + "\r\n";
    text += f.beep ? "[Beep]1\r\n" : "[Beep]0\r\n";
    text += f.catOn ? "[CATOn]1\r\n" : "[CATOn]0\r\n";
    text += "[SkipS]" + f.skipSeconds.toLocal8Bit() + "\r\n";
    text += "[Reject]\r\n";
    for (const QString &r : f.reject)
        text += r.toLocal8Bit() + "\r\n";
    return text;
}

void Station::writeIni(const IniFields &f)
{
    IniFields fields = f;
    // The device name is known only once the radio exists, so it is filled in here, in a copy.
    if (fields.port.isEmpty())
        fields.port = QString::fromStdString(m_radio->devicePath());
    writeRaw(iniText(fields));
}

void Station::writeRaw(const QByteArray &bytes)
{
    QFile file(iniPath());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

QByteArray Station::iniBytes() const
{
    QFile file(iniPath());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray Station::received() const
{
    const auto r = m_radio->received();
    return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
}

Program &Station::start()
{
    // On a second call the new Program is built before the old one is destroyed, and references to
    // the old one become invalid.
    m_program = std::make_unique<Program>();
    m_program->Paaformi.show();
    return *m_program;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

QString Station::link()
{
    const QString at = path(QStringLiteral("by-id-radio"));
    m_radio->setLink(at.toStdString());
    return at;
}

void twoLoggedPeriods(Station &s, TPaaformi &w)
{
    constexpr uint8_t busy = 0x0C, quiet = 0x80;
    for (const std::string digits : {"14520000", "43912550"}) {
        // The frequency is set before the busy status, so that it is already right when the
        // program notices the signal.
        s.radio().setFrequencyReply(digits);
        s.radio().setStatusOverride(busy);
        // The clock may be stepped only after the program has seen the signal. On failure the
        // macro returns from this function only, so the calling test runs on unless it checks.
        QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
        w.clock().step(3000);
        s.radio().setStatusOverride(quiet);
        QTRY_VERIFY(!w.Machine.inSignal);
    }
}

QStringList frequenciesAndLevels(const QStringList &lines)
{
    // From "   439.125.50 MHz   signal: 31  dur:  " the two captures make "439.125.50 MHz/31".
    static const QRegularExpression tail(QStringLiteral("   (\\S+ MHz)   signal: (\\d+)  dur:  "));
    QStringList out;
    for (const QString &line : lines) {
        const auto m = tail.match(line);
        out.append(m.hasMatch() ? m.captured(1) + "/" + m.captured(2) : line);
    }
    return out;
}
