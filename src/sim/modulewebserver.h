#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QString>

#include <functional>

namespace tarn::sim {

struct WebAnswer {
    int status = 404;
    QByteArray body;
    QByteArray mimeType;
};

// The module's web server: one answer per connection, which it then closes, as a small
// embedded server does. That way a client that sent HTTP/1.0 and reads to the end of the
// connection is served as well as one that reads Content-Length.
class ModuleWebServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Answer = std::function<WebAnswer(const QHttpServerRequest &request)>;

    explicit ModuleWebServer(Answer answer, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Answer m_answer;
};

} // namespace tarn::sim
