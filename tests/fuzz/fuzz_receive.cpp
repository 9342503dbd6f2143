// Fuzzes the receive handler on the real main window: the input arrives on
// the serial line from the simulated radio, which goes on answering the
// program's frames, and the busy-period handler runs on every pass.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstddef>
#include <cstdint>

#include "platform/lineview.h"
#include "support/station.h"

namespace {

Station *g_station = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    g_station = new Station;
    g_station->writeIni({.skipSeconds = "-1", .reject = {"145.200.00 MHz"}});
    g_station->start();
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TPaaformi &w = g_station->program().Paaformi;
    w.clock().step(700);
    g_station->radio().inject(std::vector<uint8_t>(data, data + std::min<size_t>(size, 2048)));
    // A moment for the input to cross the line and for the radio's answers.
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
    // A long night's log is not the point here.
    if (w.Memo1->count() > 5000)
        w.Cleardata1Click();
    return 0;
}
