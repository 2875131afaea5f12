#include "uartfilesender.h"

#include "modulesession.h"

#include "webload/webfilelist.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tarn::config {

namespace {

// Often enough for a bar to move smoothly, seldom enough to cost nothing.
constexpr int PollMs = 20;

} // namespace

UartFileSender::UartFileSender(ModuleSession &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &UartFileSender::pump);
    connect(&m_session, &ModuleSession::bytesWritten, this, &UartFileSender::pump);
    connect(&m_session, &ModuleSession::disconnected, this, [this] {
        if (isSending())
            finish(Outcome::ConnectionEnded);
    });
}

qint64 UartFileSender::onTheWay() const
{
    return m_session.bytesToWrite() + m_session.bytesNotAcknowledged();
}

qint64 UartFileSender::delivered() const
{
    if (!isSending())
        return m_deliveredAtEnd;
    return std::max<qint64>(0, m_sent - onTheWay());
}

bool UartFileSender::start(const QString &path, QString *error)
{
    cancel();
    const QString shown = QDir::toNativeSeparators(path);
    if (m_session.connectedPort() != Port::Uart) {
        if (error)
            *error = QStringLiteral("Not connected to the UART port: %1 was not sent.").arg(shown);
        return false;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("The file %1 cannot be read: %2.").arg(shown, m_file.errorString());
        return false;
    }
    m_fileName = QFileInfo(path).fileName();
    m_total = m_file.size();
    m_sent = 0;
    m_deliveredAtEnd = 0;
    m_poll.start();
    pump();
    return true;
}

void UartFileSender::cancel()
{
    if (isSending())
        finish(Outcome::Cancelled);
}

void UartFileSender::pump()
{
    // A chunk sent may run the event loop's signals back into here.
    if (!isSending() || m_pumping)
        return;
    m_pumping = true;
    while (isSending() && !m_file.atEnd() && onTheWay() < MaxOnTheWay) {
        const QByteArray chunk = m_file.read(std::min(ChunkSize, MaxOnTheWay - onTheWay()));
        if (chunk.isEmpty()) {
            m_pumping = false;
            finish(Outcome::ReadFailed);
            return;
        }
        if (!m_session.send(Port::Uart, chunk)) {
            m_pumping = false;
            finish(Outcome::ConnectionEnded);
            return;
        }
        m_sent += chunk.size();
        Q_EMIT chunkSent(chunk);
    }
    m_pumping = false;
    if (!isSending())
        return;
    Q_EMIT progressed();
    if (m_sent < m_total && m_file.atEnd())
        finish(Outcome::ReadFailed); // the file shrank while it was being sent
    else if (m_file.atEnd() && onTheWay() == 0)
        finish(Outcome::Delivered);
}

void UartFileSender::finish(Outcome outcome)
{
    m_deliveredAtEnd = delivered();
    m_poll.stop();
    m_file.close();
    Q_EMIT finished(outcome);
}

QString UartFileSender::progressText() const
{
    const int percent = m_total > 0 ? static_cast<int>(delivered() * 100 / m_total) : 100;
    return QStringLiteral("Sending %1: %2 % (%3 of %4 bytes delivered)")
        .arg(m_fileName)
        .arg(percent)
        .arg(webload::groupedNumber(delivered()), webload::groupedNumber(m_total));
}

QString UartFileSender::outcomeText(Outcome outcome) const
{
    const QString counts =
        QStringLiteral("%1 of %2 bytes sent").arg(webload::groupedNumber(m_sent), webload::groupedNumber(m_total));
    switch (outcome) {
    case Outcome::Delivered:
        return QStringLiteral("%1 sent: %2 bytes delivered").arg(m_fileName, webload::groupedNumber(m_total));
    case Outcome::Cancelled:
        return QStringLiteral("Sending %1 cancelled after %2").arg(m_fileName, counts);
    case Outcome::ConnectionEnded:
        return QStringLiteral("Sending %1 stopped: the connection ended after %2").arg(m_fileName, counts);
    case Outcome::ReadFailed:
        return QStringLiteral("Sending %1 stopped: the file could not be read after %2").arg(m_fileName, counts);
    }
    return {};
}

} // namespace tarn::config
