/*
 * Hands each request to the callback given at construction and writes the status, body and type it
 * returns as the HTTP reply.
 */
#include "modulewebserver.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

namespace tarn::sim {

ModuleWebServer::ModuleWebServer(Answer answer, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_answer(std::move(answer))
{
}

bool ModuleWebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const WebAnswer answer = m_answer(request);
    QHttpServerResponder responder = makeResponder(request, socket);
    // An answer without a type, such as a bare error status, goes out as text/plain.
    const QHttpServerResponder::HeaderList headers{
        {"Content-Type", answer.mimeType.isEmpty() ? QByteArray("text/plain") : answer.mimeType},
        {"Connection", "close"}};
    responder.write(answer.body, headers, static_cast<QHttpServerResponder::StatusCode>(answer.status));
    socket->disconnectFromHost(); // after the answer has left
    // Tells the base class that the request is dealt with, so missingHandler is not called for it.
    return true;
}

void ModuleWebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    socket->disconnectFromHost();
}

} // namespace tarn::sim
