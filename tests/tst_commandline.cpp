// The commands as a user runs them, as real child processes: --help and
// --version answered with no display and no window; kelvara-launch making
// ~/Kelvara and, on first use, a kelvara.ini naming the first serial device
// found, and leaving an existing kelvara.ini as it is.
#include <QtTest>

#include "settings/settingsfile.h"

namespace {

const QString kVersion = QStringLiteral(KELVARA_VERSION);
const QString kKelvara = QStringLiteral(KELVARA_BINARY);
const QString kSim = QStringLiteral(KELVARA_SIM_BINARY);
const QString kLaunch = QStringLiteral(KELVARA_LAUNCH_SCRIPT);

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out, err;
};

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    Run r;
    r.finished = p.waitForFinished(60000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.status = p.exitStatus();
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// No display at all, and a window-system plugin that does not exist: a
// program that built its QApplication cannot get past it.
QProcessEnvironment noDisplay()
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    return env;
}

QByteArray firstUseIni(const QString &port)
{
    return "[COMPort]" + port.toUtf8() + "\r\n[COMSpeed]57600\r\n[Beep]0\r\n[CATOn]0\r\n[SkipS]1\r\n[Reject]\r\n";
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// A home folder, a stand-in /dev and a stand-in for kelvara that notes the
// folder it was started in and its arguments, so no window opens.
class LaunchFixture {
public:
    LaunchFixture()
    {
        QDir root(m_tmp.path());
        root.mkpath(QStringLiteral("home"));
        root.mkpath(QStringLiteral("dev"));
        const QString fake = path(QStringLiteral("fake-kelvara"));
        writeFile(fake, "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do echo \"$a\"; done; } >'" + ranPath().toUtf8() + "'\n");
        QFile::setPermissions(fake, QFile::permissions(fake) | QFile::ExeOwner);
    }
    QString path(const QString &name) const { return m_tmp.filePath(name); }
    QString home() const { return path(QStringLiteral("home")); }
    QString dev() const { return path(QStringLiteral("dev")); }
    QString folder() const { return home() + QStringLiteral("/Kelvara"); }
    QString ini() const { return folder() + QStringLiteral("/kelvara.ini"); }
    QString ranPath() const { return path(QStringLiteral("ran.txt")); }

    Run launch(const QStringList &arguments = {}, const QString &homeOverride = {}) const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), homeOverride.isEmpty() ? home() : homeOverride);
        env.insert(QStringLiteral("KELVARA_DEV"), dev());
        env.insert(QStringLiteral("KELVARA_PROGRAM"), path(QStringLiteral("fake-kelvara")));
        return run(kLaunch, arguments, env);
    }
    // What the stand-in noted: the folder, then one argument a line.
    QByteArray ran() const { return readFile(ranPath()); }
    QByteArray expectedRun(const QStringList &arguments) const
    {
        QByteArray text = QFileInfo(folder()).canonicalFilePath().toUtf8() + '\n';
        for (const QString &a : arguments)
            text += a.toUtf8() + '\n';
        return text;
    }

private:
    QTemporaryDir m_tmp;
};

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void helpAndVersionOpenNoWindow_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected"); // the whole output, or empty for help
        QTest::addColumn<QByteArray>("helpStart");

        const QByteArray none;
        const auto version = [](const char *name) {
            return QByteArray(name) + " (Kelvara-847) " + kVersion.toUtf8() + '\n';
        };
        QTest::newRow("kelvara --version") << kKelvara << QStringList{"--version"} << version("kelvara") << none;
        QTest::newRow("kelvara --help") << kKelvara << QStringList{"--help"} << none
                                        << QByteArray("Usage: kelvara ");
        QTest::newRow("kelvara --version after Qt's options")
            << kKelvara << QStringList{"-style", "fusion", "--version"} << version("kelvara") << none;
        QTest::newRow("kelvara-sim --version") << kSim << QStringList{"--version"} << version("kelvara-sim") << none;
        QTest::newRow("kelvara-sim --help") << kSim << QStringList{"--help"} << none
                                            << QByteArray("usage: kelvara-sim ");
        QTest::newRow("kelvara-launch --version")
            << kLaunch << QStringList{"--version"} << version("kelvara-launch") << none;
        QTest::newRow("kelvara-launch --help") << kLaunch << QStringList{"--help"} << none
                                               << QByteArray("Usage: kelvara-launch ");
    }
    void helpAndVersionOpenNoWindow()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, helpStart);

        // The launcher is given a home of its own: answering makes nothing.
        QTemporaryDir home;
        auto env = noDisplay();
        env.insert(QStringLiteral("HOME"), home.path());
        const Run r = run(program, arguments, env);
        QVERIFY(r.finished);
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        if (!expected.isEmpty()) {
            QCOMPARE(r.out, expected);
        } else {
            QVERIFY2(r.out.startsWith(helpStart), r.out.constData());
            QVERIFY2(r.out.contains("--help") && r.out.contains("--version"), r.out.constData());
        }
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void otherArgumentsStartTheProgramAsBefore()
    {
        // A near miss is no option: the program goes on to its window, which
        // the missing window system stops.
        const Run r = run(kKelvara, {"--versions"}, noDisplay());
        QVERIFY(r.finished);
        QVERIFY(r.status != QProcess::NormalExit || r.exitCode != 0);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains("no-such-platform"), r.err.constData());
    }

    void launcherWritesSettingsOnFirstUse_data()
    {
        QTest::addColumn<QStringList>("devices"); // present under the stand-in /dev
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<QString>("port");        // under the stand-in /dev

        const QString byId = QStringLiteral("serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0");
        QTest::newRow("by-id name first")
            << QStringList{"ttyACM0", "ttyS0", "ttyUSB0", byId} << false << byId;
        QTest::newRow("ttyUSB before ttyACM")
            << QStringList{"ttyACM0", "ttyS0", "ttyUSB1", "ttyUSB0"} << false << "ttyUSB0";
        QTest::newRow("ttyACM before ttyS0") << QStringList{"ttyS0", "ttyACM0"} << false << "ttyACM0";
        QTest::newRow("ttyS0 as the last resort") << QStringList{"ttyS0"} << false << "ttyS0";
        QTest::newRow("ttyS0 when nothing is found") << QStringList{"ttyS1"} << false << "ttyS0";
        QTest::newRow("folder there, no kelvara.ini") << QStringList{"ttyUSB0"} << true << "ttyUSB0";
    }
    void launcherWritesSettingsOnFirstUse()
    {
        QFETCH(QStringList, devices);
        QFETCH(bool, folderExists);
        QFETCH(QString, port);

        LaunchFixture fx;
        for (const QString &d : devices)
            writeFile(fx.dev() + '/' + d, {});
        if (folderExists)
            QVERIFY(QDir().mkpath(fx.folder()));
        const QStringList arguments{"-style", "fusion"};
        const Run r = fx.launch(arguments);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());

        const QString portPath = fx.dev() + '/' + port;
        const QByteArray bytes = readFile(fx.ini());
        QCOMPARE(bytes, firstUseIni(portPath));
        // Nothing else is left in the folder, and the program was started
        // there with the arguments passed on.
        QCOMPARE(QDir(fx.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"kelvara.ini"});
        QCOMPARE(fx.ran(), fx.expectedRun(arguments));

        // The program's own loader takes the whole device path, CAT off.
        const SettingsLoad load = loadSettings(splitSettingsLines(bytes), SettingsValues{}, QString(), false);
        QVERIFY(!load.conversionError);
        QCOMPARE(load.values.port, portPath);
        QCOMPARE(load.values.speed, QStringLiteral("57600"));
        QCOMPARE(load.values.catOn, false);
        QCOMPARE(load.values.beep, false);
        QCOMPARE(load.values.skipSeconds, 1);
    }

    void launcherLeavesExistingSettingsAlone_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::newRow("the user's settings")
            << QByteArray("[COMPort]/dev/ttyUSB3\r\n[COMSpeed]9600\r\n[Beep]1\r\n[CATOn]1\r\n[SkipS]5\r\n"
                          "[Reject]\r\n\xA0" "145.200.00 MHz\r\n");
        QTest::newRow("an empty file") << QByteArray();
        QTest::newRow("LF line ends") << QByteArray("[COMPort]/dev/ttyUSB3\n[CATOn]1\n");
    }
    void launcherLeavesExistingSettingsAlone()
    {
        QFETCH(QByteArray, existing);

        LaunchFixture fx;
        writeFile(fx.dev() + QStringLiteral("/ttyUSB0"), {});
        writeFile(fx.ini(), existing);
        const Run r = fx.launch();
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(fx.ini()), existing);
        QCOMPARE(QDir(fx.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"kelvara.ini"});
        QCOMPARE(fx.ran(), fx.expectedRun({}));
    }

    void launcherStopsWhenTheFolderCannotBeMade()
    {
        // A home that is a file: no folder, so the program is not started
        // somewhere it would only report a missing kelvara.ini.
        LaunchFixture fx;
        const QString fileHome = fx.path(QStringLiteral("not-a-folder"));
        writeFile(fileHome, "x");
        const Run r = fx.launch({}, fileHome);
        QVERIFY(r.finished);
        QVERIFY(r.exitCode != 0);
        QVERIFY(!r.err.isEmpty());
        QVERIFY(!QFile::exists(fx.ranPath()));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
