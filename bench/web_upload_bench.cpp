// The web-file page's upload to a simulated module over loopback: the time for a 60 KiB bundle
// (938 blocks, each sent in answer to a reply) against 938 times the round trip of one 78-byte
// block and its reply, measured in the same run with a bare socket. The exchange waits for the
// module at every block, so the page should add little to those round trips: at most 1.5 times.
// With --quick: a 6 000-byte file and one run, to show that the bench still runs to its end.
#include "webfilespage.h"

#include "common/filedialogs.h"
#include "common/messageboxes.h"
#include "config/mainport.h"
#include "config/modulesession.h"
#include "protocol/constants.h"
#include "protocol/requests.h"
#include "sim/simmodule.h"
#include "sim/simulator.h"
#include "webload/webbundle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarn;

namespace {

constexpr int Runs = 3;
constexpr int WaitMs = 30000; // bounds every wait of one run
constexpr sim::Ports BenchPorts{39010, 39000, 39004, 39020, 39080};
// A 5-character name and 60 000 bytes of content: a 60 013-byte bundle, 938 blocks.
constexpr qsizetype ContentSize = 60000;
constexpr qsizetype QuickContentSize = 6000;
const QString FileName = QStringLiteral("b.bin");

// Each upload ends with the page's word of success; any other box is printed, and the run is void.
class PrintedBoxes final : public common::MessageBoxes {
public:
    void inform(QWidget *, const QString &caption, const QString &text, common::MessageIcon icon) override
    {
        if (icon == common::MessageIcon::Information && text.startsWith(QLatin1String("Upload completed: "))) {
            ++completed;
            return;
        }
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(caption), qPrintable(text));
        failed = true;
    }
    bool askYesNo(QWidget *, const QString &, const QString &, common::MessageIcon) override { return false; }
    int completed = 0;
    bool failed = false;
};

// The add dialog picks the bench's one file.
class OneFileDialogs final : public common::FileDialogs {
public:
    explicit OneFileDialogs(QString path)
        : m_path(std::move(path))
    {
    }
    QStringList openFiles(QWidget *, const common::OpenFileRequest &) override { return {m_path}; }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }

private:
    QString m_path;
};

// Runs the event loop until `done` is emitted or the bound passes; false on the bound.
template <typename Sender, typename Signal>
bool waitFor(const Sender *sender, Signal done)
{
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(sender, done, &loop, &QEventLoop::quit);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    bound.start(WaitMs);
    return loop.exec() == 0;
}

void write(QTcpSocket &socket, const protocol::Bytes &packet)
{
    socket.write(reinterpret_cast<const char *>(packet.data()), static_cast<qint64>(packet.size()));
}

// The bundle's blocks over a bare socket, each sent from the event loop as soon as the module's
// reply to the previous packet is read. Milliseconds from the first block to the reply to the
// last one.
double bareRoundTrips(const QHostAddress &module, const protocol::Bytes &bundle, std::size_t blocks)
{
    QTcpSocket socket;
    socket.connectToHost(module, BenchPorts.webLoad);
    if (!waitFor(&socket, &QTcpSocket::connected))
        return -1;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    write(socket, protocol::WebLoadStart());
    if (!waitFor(&socket, &QTcpSocket::readyRead))
        return -1;
    socket.readAll();

    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    std::size_t sent = 0;
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        socket.readAll();
        if (sent == blocks)
            loop.quit();
        else
            write(socket, protocol::WebLoadBlock(sent++, bundle));
    });
    QElapsedTimer timer;
    timer.start();
    bound.start(WaitMs);
    write(socket, protocol::WebLoadBlock(sent++, bundle));
    if (loop.exec() != 0)
        return -1;
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    socket.disconnectFromHost();
    return elapsed;
}

// One upload by the page, from the click on "Load" to the end of the connection it closes.
double pageUpload(config::WebFilesPage &page, config::ModuleSession &session, const QHostAddress &module,
                  const PrintedBoxes &boxes)
{
    session.open(module.toString(), config::Port::WebLoad, BenchPorts.webLoad);
    if (!waitFor(&session, &config::ModuleSession::connected))
        return -1;
    const int completedBefore = boxes.completed;
    QElapsedTimer timer;
    timer.start();
    page.findChild<QPushButton *>(QStringLiteral("BLoadFiles"))->click();
    if (page.uploading() && !waitFor(&session, &config::ModuleSession::disconnected))
        return -1;
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return boxes.failed || boxes.completed != completedBefore + 1 ? -1 : elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    const int runs = quick ? 1 : Runs;

    sim::SimOptions options;
    options.listenForBroadcast = false;
    options.ports = BenchPorts;
    sim::ModuleConfig config = sim::defaultModuleConfig(0);
    const auto pid = static_cast<quint32>(QCoreApplication::applicationPid());
    config.address = {127, 63, static_cast<std::uint8_t>(pid / 250 % 250), static_cast<std::uint8_t>(1 + pid % 250)};
    options.modules.push_back(config);
    sim::Simulator simulator(options);
    QString error;
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "simulated module: %s\n", qPrintable(error));
        return 1;
    }
    const QHostAddress module = simulator.modules().front()->address();

    QTemporaryDir folder;
    const QString path = folder.filePath(FileName);
    QFile file(path);
    const QByteArray content(quick ? QuickContentSize : ContentSize, 'w');
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return 1;
    file.close();
    const protocol::ByteView contentView(reinterpret_cast<const std::uint8_t *>(content.constData()),
                                         static_cast<std::size_t>(content.size()));
    const std::string name = FileName.toStdString();
    const auto built = webload::BuildWebBundle({{name, contentView}});
    const protocol::Bytes bundle = built.value();
    const std::size_t blocks = (bundle.size() + protocol::WebBlockSize - 1) / protocol::WebBlockSize;

    PrintedBoxes boxes;
    OneFileDialogs dialogs(path);
    // As the main window has the page: with the selector on the upload port, each block read
    // goes to the session's upload, and the end of the connection ends it.
    config::ModuleSession session;
    config::MainPort mainPort(session);
    session.readAs(config::Port::WebLoad);
    config::WebFilesPage page(config::PageContext{session, mainPort, boxes, dialogs});
    page.show();
    page.findChild<QPushButton *>(QStringLiteral("BAddFile"))->click();

    std::vector<double> bare;
    std::vector<double> uploads;
    for (int run = 0; run < runs; ++run) {
        bare.push_back(bareRoundTrips(module, bundle, blocks));
        uploads.push_back(pageUpload(page, session, module, boxes));
        if (bare.back() < 0 || uploads.back() < 0) {
            std::fprintf(stderr, "run %d did not finish\n", run + 1);
            return 1;
        }
    }
    const double roundTrips = *std::min_element(bare.begin(), bare.end());
    const double upload = *std::min_element(uploads.begin(), uploads.end());
    std::printf("bundle: %zu bytes, %zu blocks\n", bundle.size(), blocks);
    std::printf("%zu round trips of one block and its reply: %.2f ms\n", blocks, roundTrips);
    std::printf("upload by the page: %.2f ms\n", upload);
    std::printf("ratio: %.2f\n", upload / roundTrips);
    return 0;
}
