// A long UART stream shown by the page: 8 MiB without a line break, in 1 150-byte blocks (what a
// 115 200 bit/s serial line delivers in about 100 ms), each block shown and painted as it
// arrives. The time of the last MiB against the first: showing a block must not cost more the
// longer the stream has run, so the ratio stays near 1. With --quick: 128 KiB, the first and
// last 32 KiB compared, to show that the bench still runs to its end.
#include "uartpage.h"

#include "common/ui/qtfiledialogs.h"
#include "common/ui/qtmessageboxes.h"
#include "config/mainport.h"
#include "config/modulesession.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace tarn;

namespace {

constexpr std::size_t Mebibyte = 1024 * 1024;
constexpr std::size_t DefaultStreamMebibytes = 8;
constexpr std::size_t QuickStreamBytes = 128 * 1024;
constexpr std::size_t BlockBytes = 1150;

// Printable text without a line break, as a device logging values on one line might send.
protocol::Bytes blockAt(std::size_t offset, std::size_t length)
{
    protocol::Bytes block(length);
    for (std::size_t i = 0; i < length; ++i)
        block[i] = static_cast<std::uint8_t>(' ' + (offset + i) % 95);
    return block;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --quick, or an optional first argument: the stream's length in MiB (at least 2).
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    const std::size_t mebibytes = argc > 1 && !quick ? std::strtoul(argv[1], nullptr, 10) : DefaultStreamMebibytes;
    const std::size_t StreamBytes = quick ? QuickStreamBytes : std::max<std::size_t>(mebibytes, 2) * Mebibyte;
    // The stretch compared at each end.
    const std::size_t window = quick ? QuickStreamBytes / 4 : Mebibyte;

    common::QtMessageBoxes boxes;
    common::QtFileDialogs dialogs;
    config::ModuleSession session; // never connected: the page only shows what it is given
    config::MainPort mainPort(session);
    config::UartPage page(config::PageContext{session, mainPort, boxes, dialogs});
    page.resize(745, 440);
    page.show();
    QApplication::processEvents();

    double firstMs = 0;
    double lastMs = 0;
    QElapsedTimer timer;
    for (std::size_t offset = 0; offset < StreamBytes; offset += BlockBytes) {
        const protocol::Bytes block = blockAt(offset, std::min(BlockBytes, StreamBytes - offset));
        timer.start();
        page.ShowReceivedUartData(block);
        page.repaint();
        QApplication::processEvents();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (offset < window)
            firstMs += ms;
        else if (offset >= StreamBytes - window)
            lastMs += ms;
    }
    const double blocks = static_cast<double>(window / BlockBytes + 1);
    std::printf("first %zu KiB: %.1f ms (%.3f ms per block)\n", window / 1024, firstMs, firstMs / blocks);
    std::printf("last %zu KiB: %.1f ms (%.3f ms per block)\n", window / 1024, lastMs, lastMs / blocks);
    std::printf("ratio: %.2f\n", lastMs / firstMs);
    return 0;
}
