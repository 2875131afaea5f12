// Drives one session with a module for the dissector test, through the project's own network
// clients and request builders: a discovery broadcast, a settings read, a write of the name,
// the TCP time-out and the UART settings, a second settings read, an I2C scan and an I2C
// transfer. Each step waits for the module's answer; the whole run is bounded.
//
//   tst_dissector_session ADDRESS
//
// Exit 0 when every step was answered, 1 otherwise (the step is named on standard error).
#include "netclient/tcpclient.h"
#include "netclient/udpexchange.h"
#include "protocol/commands.h"
#include "protocol/constants.h"
#include "protocol/packetreassembler.h"
#include "protocol/requests.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

using tarn::protocol::Bytes;
using tarn::protocol::code;
using tarn::protocol::Command;

namespace {

// Runs as a chain of signals in one thread. The end of the discovery opens the TCP connection, the
// connection sends the first step, and received blocks pass through the reassembler to onPacket(),
// which sends the next step when a reply fits the current one. m_step is the shared position in
// that chain. Success and failure both leave through QCoreApplication::exit(), so the chain has to
// run inside the event loop.
constexpr int DiscoveryQuietMs = 300;
// One limit for the whole run, started once and not renewed for each step.
constexpr int RunLimitMs = 15000;

struct Step {
    const char *name;
    Bytes request;
    // Gets the command of each packet that arrives during the step; false leaves the step waiting.
    std::function<bool(std::uint16_t)> answers; // does a reply with this command end the step?
};

QByteArray toQByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

class Session : public QObject {
public:
    // The reassembler's callback is set up before the steps exist. That works because it is called
    // only when bytes are fed in, long after construction.
    explicit Session(QString address)
        : m_address(std::move(address))
        , m_reassembler([this](const tarn::protocol::ReceivedPacket &packet) { onPacket(packet.command); })
    {
        const auto isVariableReply = [](std::uint16_t command) { return tarn::protocol::isVariableReply(command); };
        // The order here is the order of sending. The first five steps take any variable reply as
        // their answer, while the two I2C steps wait for their own kind and pass over others.
        m_steps = {
            {"settings read", tarn::protocol::SettingsReadRequest(), isVariableReply},
            {"name write", tarn::protocol::DeviceNameWrite("Pump house"), isVariableReply},
            {"time-out write", tarn::protocol::TcpTimeoutWrite(45), isVariableReply},
            {"UART write", tarn::protocol::UartSettingsWrite(0x85), isVariableReply},
            {"settings read-back", tarn::protocol::SettingsReadRequest(), isVariableReply},
            {"I2C scan", tarn::protocol::I2CScanRequest(),
             [](std::uint16_t command) { return command == code(Command::I2CScanReply); }},
            {"I2C transfer", *tarn::protocol::I2CTransferRequest(1, 0x50, Bytes{0x00, 0x10}, 4),
             [](std::uint16_t command) { return tarn::protocol::isI2CTransferReply(command); }},
        };
        // A reply only shows that some module is there. The connection goes to the address from
        // the command line, not to the sender printed here.
        connect(&m_discovery, &tarn::netclient::UdpExchange::datagram, this,
                [this](const QByteArray &, const QString &sender, quint16) {
                    std::fprintf(stdout, "discovery: reply from %s\n", qPrintable(sender));
                    m_discoveryAnswered = true;
                });
        connect(&m_discovery, &tarn::netclient::UdpExchange::finished, this, &Session::onDiscoveryFinished);
        connect(&m_client, &tarn::netclient::TcpClient::connected, this, &Session::sendStep);
        // Blocks follow the TCP stream and not the packets: one may hold part of a packet or
        // several, and the reassembler calls onPacket() for each complete one.
        connect(&m_client, &tarn::netclient::TcpClient::received, this, [this](const QByteArray &block) {
            m_reassembler.feed(reinterpret_cast<const std::uint8_t *>(block.constData()),
                               static_cast<std::size_t>(block.size()));
        });
        connect(&m_client, &tarn::netclient::TcpClient::errorOccurred, this,
                [this](tarn::netclient::TcpError error) { fail(tarn::netclient::toString(error)); });
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { fail(QStringLiteral("no answer in time")); });
    }

    void start()
    {
        // Started ahead of the discovery so that its time counts too.
        m_limit.start(RunLimitMs);
        if (!m_discovery.start(toQByteArray(tarn::protocol::DiscoveryRequest()), DiscoveryQuietMs))
            fail(QStringLiteral("discovery did not start"));
    }

private:
    // Comes after the quiet time even when a module answered early, so the TCP part begins at
    // least 300 ms after the last reply.
    void onDiscoveryFinished()
    {
        if (!m_discoveryAnswered) {
            fail(QStringLiteral("no module answered the discovery (%1)").arg(m_discovery.errorString()));
            return;
        }
        m_client.open(m_address, tarn::protocol::MainPort);
    }

    void sendStep() { m_client.send(tarn::protocol::ByteView(m_steps.at(m_step).request)); }

    void onPacket(std::uint16_t command)
    {
        // After the last step m_step equals the number of steps, and further packets from the same
        // block may still arrive; the first test keeps them from indexing past the end.
        if (m_step >= m_steps.size() || !m_steps.at(m_step).answers(command))
            return;
        std::fprintf(stdout, "%s: answered\n", m_steps.at(m_step).name);
        // Moved on before sendStep(), which reads m_step to find the request.
        ++m_step;
        if (m_step < m_steps.size()) {
            sendStep();
            return;
        }
        m_client.close();
        QCoreApplication::exit(0);
    }

    // Only asks the event loop to end and then returns, so a caller must stop by itself. During
    // the discovery m_step is still 0, so a failure there is reported under "settings read"; the
    // reason tells the two apart.
    void fail(const QString &why)
    {
        const char *step = m_step < m_steps.size() ? m_steps.at(m_step).name : "end";
        std::fprintf(stderr, "session failed at %s: %s\n", step, qPrintable(why));
        QCoreApplication::exit(1);
    }

    QString m_address;
    tarn::netclient::UdpExchange m_discovery;
    tarn::netclient::TcpClient m_client;
    tarn::protocol::PacketReassembler m_reassembler;
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    bool m_discoveryAnswered = false;
    QTimer m_limit;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The program name counts as the first argument. Wrong use gives 2, apart from the 1 of a
    // failed session.
    if (arguments.size() != 2) {
        std::fputs("usage: tst_dissector_session ADDRESS\n", stderr);
        return 2;
    }
    Session session(arguments.at(1));
    // Deferred into the event loop, because exit() has no effect before exec() runs: a discovery
    // that failed to start would otherwise leave the program running until the limit.
    QTimer::singleShot(0, &session, &Session::start);
    return QCoreApplication::exec();
}
