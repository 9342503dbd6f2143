// The tone through ALSA, with the "default" device pointed at a file (so
// the samples can be looked at) or at a sound card that is not there.
#include <QtTest>

#include <QCheckBox>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "platform/bleeper.h"
#include "support/modalcloser.h"
#include "support/station.h"

namespace {

constexpr uint8_t kBusy = 0x0C;
constexpr uint8_t kQuiet = 0x80;

// Points ALSA's configuration at a file of our own; read at the next open.
void useAlsaConfig(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(path));
}

QVector<qint16> samplesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray raw = file.readAll();
    QVector<qint16> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.constData(), size_t(samples.size()) * 2);
    return samples;
}

// What the process writes to its standard error while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString &path) : m_path(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    QByteArray text()
    {
        restore();
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

// One busy period on the radio, from its first busy byte to its end.
void busyPeriod(Station &s, TPaaformi &w)
{
    s.radio().setStatusOverride(kBusy);
    QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
    s.radio().setStatusOverride(kQuiet);
    QTRY_VERIFY(!w.Machine.inSignal);
}

} // namespace

class TestTone : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString toneFile() const { return m_dir.filePath(QStringLiteral("tone.raw")); }
    void useToneFile()
    {
        QFile::remove(toneFile());
        useAlsaConfig(m_dir.filePath(QStringLiteral("asound.conf")),
                      "pcm.!default { type file; slave { pcm { type null } }; format \"raw\"; file \""
                          + QFile::encodeName(toneFile()) + "\" }\n");
    }

private slots:
    void noDeviceIsSilentAndQuiet_data()
    {
        QTest::addColumn<QByteArray>("config");
        // First: ALSA reports this one on standard error unless told not to.
        QTest::newRow("no default device") << QByteArray("# nothing\n");
        QTest::newRow("card not there") << QByteArray("pcm.!default { type hw; card 7 }\n");
    }
    void noDeviceIsSilentAndQuiet()
    {
        QFETCH(QByteArray, config);
        // A file of its own for each: ALSA takes a rewritten file of the same
        // name and second for the one it has read.
        useAlsaConfig(m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + ".conf"), config);
        StderrCapture stderrText(m_dir.filePath(QStringLiteral("stderr.txt")));
        Bleeper bleeper;
        bleeper.tone(1200, 100);
        QVERIFY(!bleeper.available());
        // A device that works from now on is not tried: the failure is remembered.
        useToneFile();
        bleeper.tone(1200, 100);
        QVERIFY(!bleeper.available());
        QVERIFY(!QFile::exists(toneFile()));
        QCOMPARE(stderrText.text(), QByteArray());
    }

    void toneIs1200HzFor100ms()
    {
        useToneFile();
        Bleeper bleeper;
        bleeper.tone(1200, 100);
        QVERIFY(bleeper.available());
        const QVector<qint16> samples = samplesIn(toneFile());
        QCOMPARE(samples.size(), 4800); // 100 ms at 48 kHz, one channel
        // 1200 Hz for 0.1 s: 120 cycles, two sign changes each.
        int changes = 0;
        for (int i = 1; i < samples.size(); ++i)
            if ((samples[i - 1] < 0) != (samples[i] < 0))
                ++changes;
        QVERIFY2(std::abs(changes - 240) <= 2, qPrintable(QString::number(changes)));
        // Faded in and out, loud in the middle, never clipped.
        QVERIFY(std::abs(samples.first()) < 100 && std::abs(samples.last()) < 1000);
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        QVERIFY(*high > 10000 && *low < -10000);
        QVERIFY(*high < 32767 && *low > -32768);
    }

    void oneToneAtTheStartOfEachBusyPeriod_data()
    {
        QTest::addColumn<bool>("beep");
        QTest::newRow("beep on every busy") << true;
        QTest::newRow("no beep") << false;
    }
    void oneToneAtTheStartOfEachBusyPeriod()
    {
        QFETCH(bool, beep);
        useToneFile();
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.beep = beep});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QCOMPARE(w.Settings->CheckBox1->isChecked(), beep);
        for (int period = 1; period <= 2; ++period) {
            busyPeriod(s, w);
            QCOMPARE(samplesIn(toneFile()).size(), beep ? 4800 * period : 0);
        }
        QVERIFY(closer.boxes.isEmpty());
    }

    void beepBoxChangedInTheOpenDialogCountsAtTheNextPeriod()
    {
        // The dialog stays open; each period start reads the box as it is.
        useToneFile();
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.beep = false});
        ModalCloser closer;
        Program &p = s.start();
        TPaaformi &w = p.Paaformi;
        QList<int> samples;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            p.Settings.CheckBox1->click();
            busyPeriod(s, w);
            samples << int(samplesIn(toneFile()).size());
            p.Settings.CheckBox1->click();
            busyPeriod(s, w);
            samples << int(samplesIn(toneFile()).size());
            p.Settings.close();
        };
        w.Settings1->trigger();
        QCOMPARE(samples, (QList<int>{4800, 4800}));
        QVERIFY(closer.boxes.isEmpty());
    }
};

QTEST_MAIN(TestTone)
#include "tst_tone.moc"
