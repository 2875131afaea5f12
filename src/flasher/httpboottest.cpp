#include "httpboottest.h"

#include "protocol/constants.h"

#include <QTcpSocket>
#include <QUrl>

namespace tarn::flasher {

namespace {

const QByteArray RecordPath(protocol::BootRecordPath.data(), static_cast<qsizetype>(protocol::BootRecordPath.size()));
// A status line and headers longer than this are no answer of the module's server.
constexpr qsizetype MaxHeaderBytes = 16 * 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QString toString(HttpTestResult result)
{
    switch (result) {
    case HttpTestResult::Match:
        return QStringLiteral("the record matches");
    case HttpTestResult::Mismatch:
        return QStringLiteral("the record differs from the boot file sent");
    case HttpTestResult::HttpError:
        return QStringLiteral("the web server answered with an error status");
    case HttpTestResult::ConnectionFailed:
        return QStringLiteral("the web server could not be reached");
    case HttpTestResult::InvalidHost:
        return QStringLiteral("the address names no host");
    }
    return {};
}

HttpBootTest::HttpBootTest(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpBootTest::onTimeout);
}

HttpBootTest::~HttpBootTest()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

bool HttpBootTest::start(const QString &address, const QByteArray &expected)
{
    if (m_running)
        return false;
    m_running = true;
    m_expected = expected;
    m_redirects = 0;
    request(address, m_port, RecordPath);
    return true;
}

void HttpBootTest::request(const QString &host, quint16 port, const QByteArray &path)
{
    m_host = host;
    m_requestPort = port;
    m_received.clear();
    m_body.clear();
    m_contentLength = -1;
    m_sent = 0;
    m_status = 0;
    m_headerDone = false;
    m_connected = false;

    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    // Each handler first checks that its socket is still the test's: a redirect or the end of
    // the test drops a socket whose events may still be on their way.
    connect(socket, &QTcpSocket::hostFound, this, [this, socket] {
        if (socket == m_socket)
            Q_EMIT panelText(QStringLiteral("HTTP - Host Resolved"));
    });
    connect(socket, &QTcpSocket::connected, this, [this, socket, path] {
        if (socket != m_socket)
            return;
        onConnected();
        // The server's own form: no headers it would have to read.
        m_socket->write("GET " + path + " HTTP/1.0\r\n\r\n");
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 bytes) {
        if (socket == m_socket)
            onBytesWritten(bytes);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket == m_socket)
            onReadyRead();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            onDisconnected();
    });
    // Queued: an error found inside connectToHost() must not end the test before start() returns.
    connect(
        socket, &QTcpSocket::errorOccurred, this,
        [this, socket](QAbstractSocket::SocketError error) {
            if (socket == m_socket)
                onError(error);
        },
        Qt::QueuedConnection);
    m_timer.start(m_timeoutMs);
    socket->connectToHost(host, port);
}

void HttpBootTest::onConnected()
{
    m_connected = true;
    m_timer.start(m_timeoutMs);
    Q_EMIT panelText(QStringLiteral("HTTP - Connected"));
}

void HttpBootTest::onBytesWritten(qint64 bytes)
{
    m_sent += bytes;
    m_timer.start(m_timeoutMs);
    Q_EMIT panelText(QStringLiteral("HTTP - %1 bytes").arg(m_sent));
}

void HttpBootTest::onReadyRead()
{
    m_timer.start(m_timeoutMs);
    const QByteArray bytes = m_socket->readAll();
    if (!m_headerDone) {
        m_received += bytes;
        if (!readHeader())
            return; // more to come, or the test has ended
        if (!m_running || !m_headerDone)
            return;
        m_body = m_received;
        m_received.clear();
    } else {
        m_body += bytes;
    }
    if (!m_body.isEmpty())
        Q_EMIT panelText(QStringLiteral("HTTP - %1 bytes").arg(m_body.size()));
    if (!m_running)
        return;
    // One byte more than expected already decides, whatever else the server would send.
    if (m_body.size() > m_expected.size() || (m_contentLength >= 0 && m_body.size() >= m_contentLength))
        endOfBody();
}

// The status line and headers, once complete: true when the body follows (the bytes after the
// header stay in m_received), false while the header is incomplete or when the answer has
// been dealt with (an error status, a redirect, no HTTP).
bool HttpBootTest::readHeader()
{
    qsizetype end = m_received.indexOf("\r\n\r\n");
    qsizetype separator = 4;
    if (end < 0) {
        end = m_received.indexOf("\n\n");
        separator = 2;
    }
    if (end < 0) {
        if (m_received.size() > MaxHeaderBytes || (m_received.size() >= 5 && !m_received.startsWith("HTTP/")))
            finish(HttpTestResult::HttpError);
        return false;
    }
    const QList<QByteArray> lines = m_received.left(end).split('\n');
    m_received.remove(0, end + separator);

    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool numeric = false;
    m_status = statusLine.value(1).toInt(&numeric);
    if (!statusLine.first().startsWith("HTTP/") || !numeric) {
        finish(HttpTestResult::HttpError);
        return false;
    }
    Q_EMIT panelText(QStringLiteral("HTTP - %1")
                         .arg(QString::fromLatin1(lines.first().trimmed().mid(statusLine.first().size() + 1))));
    if (!m_running)
        return false;

    QByteArray location;
    QByteArray coding;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool valid = false;
            m_contentLength = value.toLongLong(&valid);
            if (!valid || m_contentLength < 0) {
                finish(HttpTestResult::HttpError);
                return false;
            }
        } else if (name == "location") {
            location = value;
        } else if (name == "transfer-encoding") {
            coding = value.toLower();
        }
    }
    if (isRedirect(m_status) && !location.isEmpty())
        return followRedirect(location);
    // An encoded body is not the record's bytes; an HTTP/1.0 server sends none.
    if (m_status < 200 || m_status > 299 || (!coding.isEmpty() && coding != "identity")) {
        finish(HttpTestResult::HttpError);
        return false;
    }
    m_headerDone = true;
    return true;
}

bool HttpBootTest::followRedirect(const QByteArray &location)
{
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(m_host);
    base.setPort(m_requestPort);
    base.setPath(QString::fromLatin1(RecordPath));
    const QUrl target = base.resolved(QUrl::fromEncoded(location));
    if (++m_redirects > MaxRedirects || target.scheme() != QLatin1String("http") || target.host().isEmpty()) {
        finish(HttpTestResult::HttpError);
        return false;
    }
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    dropSocket();
    request(target.host(), static_cast<quint16>(target.port(DefaultPort)), path);
    return false;
}

void HttpBootTest::onDisconnected()
{
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (!m_running)
        return;
    if (m_headerDone)
        endOfBody();
    else
        // Closed before a whole header: nothing at all is a server that did not answer.
        finish(m_received.isEmpty() ? HttpTestResult::ConnectionFailed : HttpTestResult::HttpError);
}

void HttpBootTest::onError(QAbstractSocket::SocketError error)
{
    if (!m_running)
        return;
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return; // the end of the answer, seen by onDisconnected()
    case QAbstractSocket::HostNotFoundError:
        finish(HttpTestResult::InvalidHost);
        return;
    default:
        finish(HttpTestResult::ConnectionFailed);
        return;
    }
}

void HttpBootTest::onTimeout()
{
    if (m_running)
        finish(HttpTestResult::ConnectionFailed);
}

void HttpBootTest::endOfBody()
{
    // A body shorter than the server announced was cut off: no record was read.
    if (m_contentLength >= 0 && m_body.size() < m_contentLength && m_body.size() <= m_expected.size()) {
        finish(HttpTestResult::HttpError);
        return;
    }
    const QByteArray body = m_contentLength >= 0 ? m_body.left(m_contentLength) : m_body;
    finish(body == m_expected ? HttpTestResult::Match : HttpTestResult::Mismatch);
}

void HttpBootTest::dropSocket()
{
    m_timer.stop();
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (m_connected)
        Q_EMIT panelText(QStringLiteral("HTTP - Disconnected"));
    m_connected = false;
}

void HttpBootTest::finish(HttpTestResult result)
{
    m_running = false;
    dropSocket();
    m_expected.clear();
    m_body.clear();
    m_received.clear();

    switch (result) {
    case HttpTestResult::Match:
    case HttpTestResult::Mismatch:
        Q_EMIT panelText(QStringLiteral("HTTP - Get Success"));
        break;
    case HttpTestResult::HttpError:
        Q_EMIT panelText(QStringLiteral("HTTP - Get Failed"));
        break;
    case HttpTestResult::ConnectionFailed:
        Q_EMIT panelText(QStringLiteral("HTTP - Connection Failed"));
        break;
    case HttpTestResult::InvalidHost:
        Q_EMIT panelText(QStringLiteral("HTTP - Invalid Host"));
        break;
    }
    Q_EMIT finished(result);
}

} // namespace tarn::flasher
