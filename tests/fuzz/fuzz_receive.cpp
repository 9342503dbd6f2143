// Fuzzes the receive handler on the real main window: the input arrives on
// the serial line from the simulated radio, which goes on answering the
// program's frames, and the busy-period handler runs on every pass.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/program.h"
#include "platform/comm.h"
#include "platform/lineview.h"
#include "sim/ft847sim.h"

namespace {

struct Bench {
    QTemporaryDir dir;
    sim::Ft847 radio;
    Program *program = nullptr;
};

Bench *g_bench = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    g_bench = new Bench;
    g_bench->radio.start();
    QDir::setCurrent(g_bench->dir.path());
    QFile ini(QStringLiteral("kelvara.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[COMPort]" + QByteArray::fromStdString(g_bench->radio.devicePath())
              + "\r\n[COMSpeed]57600\r\n[Beep]0\r\n[CATOn]1\r\n[SkipS]-1\r\n[Reject]\r\n145.200.00 MHz\r\n");
    ini.close();
    g_bench->program = new Program;
    g_bench->program->Paaformi.show();
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TPaaformi &w = g_bench->program->Paaformi;
    w.clock().step(700);
    g_bench->radio.inject(std::vector<uint8_t>(data, data + std::min<size_t>(size, 2048)));
    // A moment for the input to cross the line and for the radio's answers.
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
    // A long night's log is not the point here.
    if (w.Memo1->count() > 5000)
        w.Cleardata1Click();
    return 0;
}
