#include "httpboottest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tarn::flasher {

namespace {

bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out, as we never abort
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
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
    , m_manager(new QNetworkAccessManager(this))
{
}

HttpBootTest::~HttpBootTest()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
}

bool HttpBootTest::start(const QString &address, const QByteArray &expected)
{
    if (m_reply)
        return false;
    m_expected = expected;

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address);
    if (m_port != DefaultPort)
        url.setPort(m_port);
    url.setPath(QStringLiteral("/hex.hex"));

    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The module's server speaks HTTP/1.0 and closes after each answer: ask for nothing more.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Connection", "close");
    request.setRawHeader("Accept-Encoding", "identity");

    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpBootTest::onMetaData);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpBootTest::onDownloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &HttpBootTest::onFinished);
    return true;
}

void HttpBootTest::onMetaData()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    Q_EMIT panelText(QStringLiteral("HTTP - Connected"));
    const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    Q_EMIT panelText(QStringLiteral("HTTP - %1 %2").arg(status.toInt()).arg(reason).trimmed());
}

void HttpBootTest::onDownloadProgress(qint64 received, qint64 /*total*/)
{
    if (received > 0)
        Q_EMIT panelText(QStringLiteral("HTTP - %1 bytes").arg(received));
}

void HttpBootTest::onFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    const HttpTestResult result = judge(*reply);
    m_expected.clear();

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

HttpTestResult HttpBootTest::judge(QNetworkReply &reply) const
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::HostNotFoundError)
        return HttpTestResult::InvalidHost;
    if (isConnectionFailure(error))
        return HttpTestResult::ConnectionFailed;
    if (error != QNetworkReply::NoError)
        return HttpTestResult::HttpError;
    return reply.readAll() == m_expected ? HttpTestResult::Match : HttpTestResult::Mismatch;
}

} // namespace tarn::flasher
