// How the UART page's receive display grows with the block: the time to show one received block
// of 16 KiB against one of 1 KiB, in both memos, layout and painting included. Showing a block
// is linear in its length, so the ratio stays near 16; inserting the table's lines one by one at
// the top would make it grow with the square of the length. (Both blocks lie within what the
// memos hold; a larger block shows only its newest bytes.) With --quick: one run of each, to
// show that the bench still runs to its end.
#include "uartpage.h"

#include "common/ui/qtfiledialogs.h"
#include "common/ui/qtmessageboxes.h"
#include "config/mainport.h"
#include "config/modulesession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarn;

namespace {

constexpr int Runs = 5;

// Every byte value in turn, control characters and line feeds included, as a device may send.
protocol::Bytes blockOf(std::size_t length)
{
    protocol::Bytes block(length);
    for (std::size_t i = 0; i < length; ++i)
        block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return block;
}

// The best of a few runs, each into emptied memos, in milliseconds.
double showTime(config::UartPage &page, std::size_t length, int runs)
{
    const protocol::Bytes block = blockOf(length);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        page.findChild<QPushButton *>(QStringLiteral("ClearB"))->click();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        page.ShowReceivedUartData(block);
        page.repaint();
        QApplication::processEvents();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = QCoreApplication::arguments().contains(QStringLiteral("--quick")) ? 1 : Runs;

    common::QtMessageBoxes boxes;
    common::QtFileDialogs dialogs;
    config::ModuleSession session; // never connected: the page only shows what it is given
    config::MainPort mainPort(session);
    config::UartPage page(config::PageContext{session, mainPort, boxes, dialogs});
    page.resize(745, 440);
    page.show();
    QApplication::processEvents();

    showTime(page, 1024, 1); // warms up fonts and layouts
    const double small = showTime(page, 1024, runs);
    const double large = showTime(page, 16 * 1024, runs);
    std::printf("1 KiB block: %.2f ms\n", small);
    std::printf("16 KiB block: %.2f ms\n", large);
    std::printf("ratio: %.2f\n", large / small);
    return 0;
}
