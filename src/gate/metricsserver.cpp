/*
 * Serves the metrics text over a small HTTP/1.1 exchange, all on the event loop. The server turns
 * each accepted socket into a client object, which feeds arriving bytes to a head reader until
 * there is a verdict, then writes one answer and disconnects. The text is rendered only when a
 * valid request for the metrics path is answered. Clients are children of the server and delete
 * themselves on disconnect; their constructor and destructor keep the shared count that limits how
 * many are open.
 */
#include "gate/metricsserver.h"

#include "gate/core/httprequest.h"
#include "gate/gatelog.h"
#include "gate/listenat.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace tarn::gate {

namespace {

inline constexpr const char *MetricsPath = "/metrics";
inline constexpr const char *MetricsType = "text/plain; version=0.0.4; charset=utf-8";

// Content-Length counts the body even when withBody is false, so HEAD gets the same headers as
// GET. extraHeaders must be whole lines, each ending in CRLF, since they go in as they are.
QByteArray response(int status, const char *reason, const QByteArray &type, const QByteArray &body, bool withBody,
                    const QByteArray &extraHeaders = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

// The reason doubles as the body: 404 sends "Not Found" and a newline, with a Content-Length of
// 10.
QByteArray plain(int status, const char *reason, const QByteArray &extraHeaders = {})
{
    return response(status, reason, "text/plain; charset=utf-8", QByteArray(reason) + '\n', true, extraHeaders);
}

} // namespace

// One connection: its request head read within the time-out, one answer, then closed.
class MetricsClient : public QObject {
    Q_OBJECT

public:
    MetricsClient(QTcpSocket *socket, MetricsServer &server)
        : QObject(&server)
        , m_socket(socket)
        , m_server(server)
    {
        ++m_server.m_clients;
        // The socket now goes with this client instead of with the listening server.
        socket->setParent(this);
        socket->setReadBufferSize(static_cast<qint64>(HttpRequestReader::MaxHeadSize));
        connect(socket, &QTcpSocket::readyRead, this, &MetricsClient::read);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, &MetricsClient::timedOut);
        m_timeout.start(MetricsServer::RequestTimeoutMs);
        // The socket may have dropped while it waited to be accepted, and its disconnected signal
        // would then be missed. Bytes may also have come before readyRead was connected, so a live
        // socket is read at once.
        if (socket->state() != QAbstractSocket::ConnectedState)
            deleteLater();
        else
            read();
    }
    ~MetricsClient() override { --m_server.m_clients; }

private:
    void read()
    {
        if (m_answered)
            return;
        const QByteArray bytes = m_socket->readAll();
        switch (m_reader.append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        case HttpRequestReader::Outcome::NeedMore:
            // The timer is not restarted here, so a client that sends its head byte by byte gets
            // no extra time.
            return;
        case HttpRequestReader::Outcome::Head:
            answer(m_reader.head());
            return;
        case HttpRequestReader::Outcome::TooLarge:
            finish(plain(431, "Request Header Fields Too Large"));
            return;
        case HttpRequestReader::Outcome::Malformed:
            finish(plain(400, "Bad Request"));
            return;
        }
    }

    void answer(const HttpRequestHead &head)
    {
        const bool get = head.method == "GET";
        // The method is judged before the path: a POST to an unknown path gets 405, not 404.
        if (!get && head.method != "HEAD") {
            finish(plain(405, "Method Not Allowed", "Allow: GET, HEAD\r\n"));
        } else if (head.path != MetricsPath) {
            finish(plain(404, "Not Found"));
        } else {
            // HEAD renders the text too, because its length goes into the headers.
            const std::string text = m_server.m_render();
            finish(response(200, "OK", MetricsType, QByteArray::fromStdString(text), get));
        }
    }

    void timedOut()
    {
        if (!m_answered)
            finish(plain(408, "Request Timeout"));
        else
            m_socket->abort(); // a client that does not take its answer
    }

    // The answer, then the connection closed once it is written; a client that does not read
    // it is cut off at the time-out.
    void finish(const QByteArray &bytes)
    {
        m_answered = true;
        m_socket->write(bytes);
        // This closes only after the pending bytes are written; disconnected then deletes the
        // client.
        m_socket->disconnectFromHost();
        // Starting again gives the answer its own 10000 ms, apart from the time the request took.
        m_timeout.start(MetricsServer::RequestTimeoutMs);
    }

    QTcpSocket *m_socket;
    MetricsServer &m_server;
    HttpRequestReader m_reader;
    QTimer m_timeout;
    bool m_answered = false;
};

MetricsServer::MetricsServer(std::function<std::string()> render, QObject *parent)
    : QObject(parent)
    , m_render(std::move(render))
{
    m_server.setMaxPendingConnections(MaxClients);
    connect(&m_server, &QTcpServer::newConnection, this, &MetricsServer::acceptClients);
}

MetricsServer::~MetricsServer()
{
    // The clients count themselves out of this server: they go while it is whole.
    qDeleteAll(findChildren<MetricsClient *>(Qt::FindDirectChildrenOnly));
}

std::optional<QString> MetricsServer::listen(const Endpoint &endpoint)
{
    return listenAt(m_server, endpoint);
}

quint16 MetricsServer::port() const
{
    return m_server.serverPort();
}

// Only new connections end here; clients already accepted finish their exchange.
void MetricsServer::close()
{
    m_server.close();
}

void MetricsServer::acceptClients()
{
    // One newConnection signal may stand for several sockets, so the queue is drained until it
    // gives null.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Each client counts itself in its constructor, so this sees those made earlier in the
        // same loop: with 16 open, the next is refused.
        if (m_clients >= MaxClients) {
            qCInfo(lcGateMetrics).noquote()
                << "refused a client at" << socket->peerAddress().toString() << "(too many clients)";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new MetricsClient(socket, *this);
    }
}

} // namespace tarn::gate

#include "metricsserver.moc"
