#include "simmodule.h"

#include "labaddresses.h"
#include "modulewebserver.h"
#include "simconnection.h"
#include "uartpty.h"

#include "protocol/dottedaddress.h"

#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace tarn::sim {

Q_LOGGING_CATEGORY(lcSim, "tarn.sim")

namespace {

// A server that could not accept (out of descriptors) tries again after this long; meanwhile
// the connections wait in the system's queue.
constexpr int AcceptRetryMs = 100;

QHostAddress toHostAddress(const protocol::Ipv4Bytes &bytes)
{
    return QHostAddress(protocol::AddressWord(bytes));
}

QByteArray toQByteArray(protocol::ByteView bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QByteArray mimeType(const QString &path)
{
    // Compared in lower case, so INDEX.HTM is served as HTML too. A name with none of these
    // endings, such as /hex.hex, falls through to plain binary data.
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".htm")) || lower.endsWith(QLatin1String(".html")))
        return "text/html";
    if (lower.endsWith(QLatin1String(".gif")))
        return "image/gif";
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
        return "image/jpeg";
    if (lower.endsWith(QLatin1String(".jar")))
        return "application/java-archive";
    return "application/octet-stream";
}

} // namespace

SimModule::SimModule(const ModuleConfig &config, const SimOptions &options, QObject *parent)
    : QObject(parent)
    , m_core(config, options.faults, options.ports)
    , m_options(options)
    , m_udp(new QUdpSocket(this))
    , m_uartServer(new QTcpServer(this))
    , m_webLoadServer(new QTcpServer(this))
    , m_mainServer(new QTcpServer(this))
    , m_httpListener(new QTcpServer(this))
    , m_http(new ModuleWebServer([this](const QHttpServerRequest &request) { return answerHttp(request); }, this))
{
    m_uptime.start();
    if (m_options.trace) {
        m_core.setTrace([this](std::uint16_t port, bool outgoing, protocol::ByteView bytes) {
            Q_EMIT message(QStringLiteral("trace %1 %2 %3 %4")
                               .arg(address().toString())
                               .arg(port)
                               .arg(outgoing ? QStringLiteral("out") : QStringLiteral("in "))
                               .arg(QString::fromLatin1(toQByteArray(bytes).toHex(' ').toUpper())));
        });
    }
    connect(m_udp, &QUdpSocket::readyRead, this, &SimModule::readDatagrams);
    for (QTcpServer *server : {m_uartServer, m_webLoadServer, m_mainServer})
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
    for (QTcpServer *server : {m_uartServer, m_webLoadServer, m_mainServer, m_httpListener})
        connect(server, &QTcpServer::acceptError, this, [this, server] { acceptFailed(server); });
}

SimModule::~SimModule() = default;

QHostAddress SimModule::address() const
{
    // Asked of the core every time, since an IP change or a reboot can alter the running address.
    return toHostAddress(m_core.runningAddress());
}

QString SimModule::uartPtyPath() const
{
    return m_pty ? m_pty->path() : QString();
}

void SimModule::uptimeNow()
{
    // Milliseconds since construction or the last reboot. Called just before bytes or a frame go
    // to the core, so that it works with the current time.
    m_core.setUptime(static_cast<std::uint64_t>(m_uptime.elapsed()));
}

bool SimModule::start(QString *error)
{
    if (m_options.uartPty) {
        m_pty = new UartPty(this);
        // Opened before the ports, so a failure here leaves no listener to close.
        if (!m_pty->open(error))
            return false;
        // What the terminal sends goes to each open UART connection, and is lost if there is none.
        // A silent UART port drops it.
        connect(m_pty, &UartPty::received, this, [this](const QByteArray &bytes) {
            if (m_core.faults().silent(m_core.ports().uart))
                return;
            for (SimConnection *connection : std::as_const(m_connections)) {
                if (connection->service() == SimConnection::Service::Uart)
                    connection->sendRaw(bytes);
            }
        });
    }
    if (!bindAll(error))
        return false;
    m_up = true;
    return true;
}

bool SimModule::bindAll(QString *error)
{
    const QHostAddress here = address();
    const Ports &ports = m_core.ports();
    const auto failed = [&](quint16 port, const QString &reason) {
        *error = QStringLiteral("%1:%2: %3").arg(here.toString()).arg(port).arg(reason);
        unbindAll();
        return false;
    };
    // Shared with the process's 0.0.0.0 socket, which alone receives broadcasts.
    if (!m_sharedSender && !m_udp->bind(here, ports.discovery, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return failed(ports.discovery, m_udp->errorString());
    const std::pair<QTcpServer *, quint16> servers[] = {{m_uartServer, ports.uart},
                                                        {m_webLoadServer, ports.webLoad},
                                                        {m_mainServer, ports.main},
                                                        {m_httpListener, ports.http}};
    for (const auto &[server, port] : servers) {
        if (!server->listen(here, port))
            return failed(port, server->errorString());
    }
    if (m_core.faults().silent(ports.http)) {
        if (!m_httpBound)
            connect(m_httpListener, &QTcpServer::newConnection, this, [this] { accept(m_httpListener); });
    } else if (!m_httpBound) {
        m_http->bind(m_httpListener);
    }
    m_httpBound = true;
    return true;
}

void SimModule::unbindAll()
{
    // Only the UDP socket and the listeners close. Connections already accepted live on, which
    // lets them finish their replies during a reset.
    m_udp->close();
    for (QTcpServer *server : {m_uartServer, m_webLoadServer, m_mainServer, m_httpListener})
        server->close();
}

void SimModule::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // A connection that was still waiting when a reset began is dropped here, as the module
        // counts as switched off.
        if (!m_up) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        SimConnection::Service service = SimConnection::Service::Held;
        if (server == m_uartServer)
            service = SimConnection::Service::Uart;
        else if (server == m_webLoadServer)
            service = SimConnection::Service::WebLoad;
        else if (server == m_mainServer)
            service = SimConnection::Service::Main;
        auto *connection = new SimConnection(socket, service, this);
        connect(connection, &SimConnection::ended, this, &SimModule::connectionEnded);
        // The list serves three purposes: terminal output goes to its UART entries, a reset
        // finishes all of it, and its being non-empty tells the core that a TCP connection is
        // open.
        m_connections.append(connection);
        if (service == SimConnection::Service::Uart && m_core.faults().endlessUart)
            talkWithoutEnd(socket);
    }
}

// Qt stops accepting on such an error; the module takes its waiting connections once it can.
void SimModule::acceptFailed(QTcpServer *server)
{
    Q_EMIT workDropped(QStringLiteral("connections wait to be accepted: %1").arg(server->errorString()));
    QTimer::singleShot(AcceptRetryMs, server, [server] {
        if (server->isListening())
            server->resumeAccepting();
    });
}

// A serial device that never falls silent: a numbered line every few milliseconds, for as long as
// the connection lasts, never more than a little ahead of what the peer reads.
void SimModule::talkWithoutEnd(QTcpSocket *socket)
{
    constexpr int LineIntervalMs = 2;
    constexpr qint64 MostQueued = 64 * 1024;
    // A child of the socket, so the lines stop when the socket is destroyed.
    auto *talker = new QTimer(socket);
    connect(talker, &QTimer::timeout, socket, [socket, line = 0]() mutable {
        // A tick is skipped while 64 KiB or more wait unsent, which bounds the memory a slow
        // reader can cost. The counter moves only with a write, so the line numbers have no gaps.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < MostQueued)
            socket->write(QStringLiteral("endless line %1\r\n").arg(++line).toLatin1());
    });
    talker->start(LineIntervalMs);
}

void SimModule::connectionEnded(SimConnection *connection)
{
    m_connections.removeOne(connection);
    if (connection->service() == SimConnection::Service::WebLoad) {
        const std::size_t before = m_core.files().size();
        m_core.endWebLoad(*connection->m_upload);
        if (m_options.trace || m_core.files().size() != before)
            Q_EMIT message(QStringLiteral("module %1 publishes %2 web files")
                               .arg(address().toString())
                               .arg(m_core.files().size()));
    }
    connection->deleteLater();
}

void SimModule::handleBytes(SimConnection *connection, protocol::ByteView bytes)
{
    if (!m_up)
        return;
    uptimeNow();
    Output output;
    switch (connection->service()) {
    case SimConnection::Service::Main:
        output = m_core.feedMain(*connection->m_mainRequests, bytes);
        break;
    case SimConnection::Service::WebLoad:
        output = m_core.feedWebLoad(*connection->m_upload, bytes);
        break;
    case SimConnection::Service::Uart:
        if (m_pty) {
            if (!m_core.faults().silent(m_core.ports().uart))
                m_pty->write(toQByteArray(bytes));
            return;
        }
        output = m_core.feedUart(bytes);
        break;
    case SimConnection::Service::Held:
        return;
    }
    connection->send(output);
    if (output.reset)
        beginReset();
}

void SimModule::readDatagrams()
{
    // A reset inside the loop closes the socket.
    while (m_udp->state() == QAbstractSocket::BoundState && m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram();
        const QByteArray data = datagram.data();
        const auto frames = Module::cutDatagram(protocol::ByteView(
            reinterpret_cast<const std::uint8_t *>(data.constData()), static_cast<std::size_t>(data.size())));
        handleDatagram(frames, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
    }
}

void SimModule::handleDatagram(const std::vector<OwnedFrame> &frames, const QHostAddress &sender, quint16 senderPort)
{
    for (const OwnedFrame &frame : frames) {
        // Checked for each frame, as an earlier one may have started a reset. If the first of
        // three frames resets the module, the other two are ignored.
        if (!m_up)
            return;
        uptimeNow();
        // Noted before the core sees the frame, because the core may switch its running address in
        // that call and the move needs the old one.
        const LabAddress before{m_core.runningAddress(), m_core.runningMask()};
        const Output output = m_core.handleDiscovery(frame, !m_connections.isEmpty());
        // The move comes before the reply, which therefore leaves from the new address. If nothing
        // could be bound there, no socket is left to send it and the frame ends here.
        if (output.addressChange && !moveTo(before, {output.addressChange->address, output.addressChange->mask}))
            continue;
        sendDatagrams(output, sender, senderPort);
        if (output.reset)
            beginReset();
    }
}

void SimModule::sendDatagrams(const Output &output, const QHostAddress &to, quint16 port)
{
    for (const protocol::Bytes &datagram : output.writes) {
        if (m_sharedSender) {
            if (!m_sharedSender(address(), toQByteArray(datagram), to, port))
                Q_EMIT workDropped(QStringLiteral("discovery replies dropped: %1").arg(qt_error_string()));
        } else if (m_udp->writeDatagram(toQByteArray(datagram), to, port) < 0) {
            Q_EMIT workDropped(QStringLiteral("discovery replies dropped: %1").arg(m_udp->errorString()));
        }
    }
}

// The module now answers at `to`. In the lab it moves its address on the interface, so that
// ping, TCP and HTTP reach it there.
bool SimModule::moveTo(const LabAddress &from, const LabAddress &to)
{
    QString error;
    const LabAddresses lab(m_options.labInterface);
    if (!m_options.labInterface.isEmpty() && !lab.add({to}, &error))
        qCWarning(lcSim) << error;
    unbindAll();
    const bool bound = bindAll(&error);
    if (!bound)
        qCWarning(lcSim) << "module" << toHostAddress(to.address).toString() << "cannot answer there:" << error;
    if (!m_options.labInterface.isEmpty() && from.address != to.address && !lab.remove({from}, &error))
        qCWarning(lcSim) << error;
    Q_EMIT moved(from, to);
    Q_EMIT message(QStringLiteral("module %1 moves to %2/%3")
                       .arg(toHostAddress(from.address).toString(), toHostAddress(to.address).toString())
                       .arg(LabAddresses::prefixLength(to.mask)));
    return bound;
}

void SimModule::beginReset()
{
    // A second reset request during the silence must not start a second timer.
    if (!m_up)
        return;
    // Cleared before the signals and closes below, so that whatever they set off already finds the
    // module down.
    m_up = false;
    Q_EMIT message(QStringLiteral("module %1 resets").arg(address().toString()));
    Q_EMIT resetStarted();
    // Replies already written still leave before each connection ends.
    const QList<SimConnection *> connections = m_connections;
    // Walks a copy, since finish can disconnect at once and connectionEnded then removes the entry
    // from m_connections in the middle of the loop.
    for (SimConnection *connection : connections)
        connection->finish();
    unbindAll();
    // No timer is started, so m_up stays false and the ports stay closed.
    if (m_core.faults().noReturn)
        return;
    // Bound to this object, so the call is dropped if the module is destroyed during the silence.
    QTimer::singleShot(m_options.rebootMs, this, &SimModule::finishReset);
}

void SimModule::finishReset()
{
    // Read before the reboot, which may bring a stored address into use.
    const LabAddress before{m_core.runningAddress(), m_core.runningMask()};
    m_core.reboot();
    // Uptime counts from the return of the module, not from the request to reset.
    m_uptime.restart();
    QString error;
    // moveTo binds the ports itself, so only a reboot that keeps the address calls bindAll here.
    if (m_core.runningAddress() != before.address) {
        moveTo(before, {m_core.runningAddress(), m_core.runningMask()});
    } else if (!bindAll(&error)) {
        // The module stays down after this, as no further attempt is scheduled.
        qCWarning(lcSim) << "module cannot come back:" << error;
        return;
    }
    m_up = true;
    Q_EMIT message(
        QStringLiteral("module %1 is back, version %2")
            .arg(address().toString(), QString::fromStdString(protocol::VersionText(m_core.firmwareVersion()))));
    Q_EMIT cameBack();
}

WebAnswer SimModule::answerHttp(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    // The listener is closed during a reset, so this answers only requests on connections accepted
    // before it.
    if (!m_up)
        return {503, {}, {}};
    if (request.method() != QHttpServerRequest::Method::Get)
        return {405, {}, {}};
    const auto body = m_core.httpGet(path.toStdString());
    if (m_options.trace)
        Q_EMIT message(QStringLiteral("trace %1 %2 http GET %3 %4")
                           .arg(address().toString())
                           .arg(m_core.ports().http)
                           .arg(path, body ? QStringLiteral("200") : QStringLiteral("404")));
    // No value means an unknown path. A file that exists but is empty still gets 200.
    if (!body)
        return {404, {}, {}};
    return {200, toQByteArray(*body), mimeType(path)};
}

} // namespace tarn::sim
