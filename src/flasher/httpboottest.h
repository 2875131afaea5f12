#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// Reads the uploaded boot record back through the module's own web server and compares it
// with what was sent, byte for byte. Event-driven: the window keeps running while it waits.
//
// The module's server is a small HTTP/1.0 one that answers once and closes, so the request is
// the plainest there is: "GET /hex.hex HTTP/1.0" and an empty line, over a connection of its own.
// The body ends where Content-Length says or, without it, where the server closes.
namespace tarn::flasher {

enum class HttpTestResult {
    Match,            // the body is exactly the expected content
    Mismatch,         // a body came back, of another length or with other bytes
    HttpError,        // an error status (404 ...), a body cut short, or an answer that is not HTTP
    ConnectionFailed, // refused, unreachable, or no answer within the time-out: no test at all
    InvalidHost,
};

QString toString(HttpTestResult result);

class HttpBootTest : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 5000; // without any transfer, connecting included
    static constexpr quint16 DefaultPort = 80;
    static constexpr int MaxRedirects = 5;

    explicit HttpBootTest(QObject *parent = nullptr);
    ~HttpBootTest() override;

    void setPort(quint16 port) { m_port = port; }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // GET http://ADDRESS/hex.hex; finished() follows exactly once unless a test is running,
    // in which case this returns false and nothing happens.
    bool start(const QString &address, const QByteArray &expected);
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    // The texts of the status bar's HTTP panel, one per event of the request.
    void panelText(const QString &text);
    void finished(tarn::flasher::HttpTestResult result);

private:
    void request(const QString &host, quint16 port, const QByteArray &path);
    void onConnected();
    void onBytesWritten(qint64 bytes);
    void onReadyRead();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onTimeout();
    bool readHeader();
    bool followRedirect(const QByteArray &location);
    void endOfBody();
    void finish(HttpTestResult result);
    void dropSocket();

    QTcpSocket *m_socket = nullptr;
    QTimer m_timer; // restarted by every sign of the server
    QByteArray m_expected;
    QByteArray m_received; // the status line and headers until they are complete
    QByteArray m_body;
    QString m_host;
    qint64 m_contentLength = -1; // -1: up to the end of the connection
    qint64 m_sent = 0;
    int m_status = 0;
    int m_redirects = 0;
    quint16 m_port = DefaultPort;
    quint16 m_requestPort = DefaultPort;
    int m_timeoutMs = DefaultTimeoutMs;
    bool m_running = false;
    bool m_headerDone = false;
    bool m_connected = false;
};

} // namespace tarn::flasher
