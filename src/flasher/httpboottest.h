#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Reads the uploaded boot record back through the module's own web server and compares it
// with what was sent, byte for byte. Event-driven: the window keeps running while it waits.
namespace tarn::flasher {

enum class HttpTestResult {
    Match,            // the body is exactly the expected content
    Mismatch,         // a body came back, of another length or with other bytes
    HttpError,        // an error status (404 ...)
    ConnectionFailed, // refused, unreachable, or no answer within the time-out: no test at all
    InvalidHost,
};

QString toString(HttpTestResult result);

class HttpBootTest : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 5000; // without any transfer, connecting included
    static constexpr quint16 DefaultPort = 80;

    explicit HttpBootTest(QObject *parent = nullptr);
    ~HttpBootTest() override;

    void setPort(quint16 port) { m_port = port; }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // GET http://ADDRESS/hex.hex; finished() follows exactly once unless a test is running,
    // in which case this returns false and nothing happens.
    bool start(const QString &address, const QByteArray &expected);
    bool isRunning() const { return m_reply != nullptr; }

Q_SIGNALS:
    // The texts of the status bar's HTTP panel, one per event of the request.
    void panelText(const QString &text);
    void finished(tarn::flasher::HttpTestResult result);

private:
    void onMetaData();
    void onDownloadProgress(qint64 received, qint64 total);
    void onFinished();
    HttpTestResult judge(QNetworkReply &reply) const;

    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QByteArray m_expected;
    quint16 m_port = DefaultPort;
    int m_timeoutMs = DefaultTimeoutMs;
};

} // namespace tarn::flasher
