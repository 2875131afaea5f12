/*
 * Answers the Modbus TCP requests of one connection, reading from the poller's stored values and
 * passing writes on to the module. Bytes go from the socket through the frame reader to routing,
 * which yields either a finished answer or a write to send. A write sets m_waiting, which halts
 * the reading loop; its completion callback answers, clears the flag and queues the loop again,
 * and this keeps answers in request order. Each answer is also signalled through the server.
 */
#include "gate/modbusclient.h"

#include "gate/gatelog.h"
#include "gate/modbusserver.h"

#include "live/modulepoller.h"

#include <QPointer>

namespace tarn::gate {

namespace {

// The largest frame: the header before the unit byte and all that the length field may count.
inline constexpr qint64 MaxFrameSize = modbus::MbapSize - 1 + modbus::MaxLengthField;
// What Qt holds for a client that sends faster than it reads; beyond it the bytes wait in TCP.
inline constexpr qint64 ReadBufferSize = 16 * MaxFrameSize;

// A view without a copy: it holds only while the byte array lives unchanged.
protocol::ByteView bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

} // namespace

ModbusClient::ModbusClient(QTcpSocket *socket, ModbusServer &server)
    : QObject(&server)
    , m_socket(socket)
    , m_server(server)
{
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferSize);
    ++m_server.m_clients;
    connect(socket, &QTcpSocket::readyRead, this, &ModbusClient::readFrames);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A socket that dropped before the connections were made would never delete this client, and
    // bytes already there would give no new readyRead; both cases are handled here.
    if (socket->state() != QAbstractSocket::ConnectedState)
        deleteLater();
    else
        readFrames();
}

ModbusClient::~ModbusClient()
{
    --m_server.m_clients;
}

void ModbusClient::readFrames()
{
    // answerFrame() may set m_waiting, so the test comes before every frame.
    while (!m_waiting) {
        modbus::Adu adu;
        switch (m_reader.next(adu)) {
        case modbus::AduReader::Outcome::Frame:
            answerFrame(adu);
            break;
        case modbus::AduReader::Outcome::NeedMore: {
            // No more is taken than completes one largest frame with what the reader holds; the
            // rest stays in the socket, so a fast sender is slowed by TCP.
            const QByteArray bytes = m_socket->read(MaxFrameSize - static_cast<qint64>(m_reader.buffered()));
            if (bytes.isEmpty())
                return;
            m_reader.append(bytesOf(bytes));
            break;
        }
        case modbus::AduReader::Outcome::BadLength:
        case modbus::AduReader::Outcome::BadProtocol:
            // Nothing after a broken header can be framed again.
            qCInfo(lcGateModbus).noquote() << "closed the connection of" << m_socket->peerAddress().toString()
                                           << "after a frame that is not Modbus TCP";
            m_socket->abort();
            return;
        }
    }
}

void ModbusClient::answerFrame(const modbus::Adu &adu)
{
    const auto unit = m_server.m_units.find(adu.unit);
    live::ModulePoller *poller = unit == m_server.m_units.end() ? nullptr : unit->second;
    UnitState state = UnitState::Unknown;
    // Values are passed to route() only when the module is available and has been read; otherwise
    // it gets null.
    if (poller != nullptr)
        state = poller->isAvailable() && poller->hasValues() ? UnitState::Available : UnitState::Unavailable;
    Answer answer = route(adu.pdu, state, state == UnitState::Available ? &poller->values() : nullptr);
    if (auto *write = std::get_if<ModuleWrite>(&answer)) {
        // The poller is dereferenced here, so route() must yield a write only for a unit that has
        // one.
        sendWrite(adu, std::move(*write), *poller);
        return;
    }
    respond(adu, std::get<protocol::Bytes>(answer));
}

void ModbusClient::sendWrite(const modbus::Adu &adu, ModuleWrite write, live::ModulePoller &poller)
{
    // Set before write(), whose callback may run inside the call; set afterwards, it would undo
    // the callback's reset and block the client.
    m_waiting = true;
    using Outcome = live::ModulePoller::WriteOutcome;
    // The client may disconnect and be deleted while the write is out; the callback then finds
    // null and does nothing. The request is captured by copy, because the caller's frame is a
    // local.
    const QPointer<ModbusClient> self(this);
    poller.write(
        std::move(write.request), std::move(write.shown),
        [self, adu, response = std::move(write.response)](Outcome outcome) {
            ModbusClient *const client = self.data();
            if (!client)
                return;
            const std::uint8_t function = adu.pdu.front();
            switch (outcome) {
            case Outcome::Shown:
                // The prepared answer goes out only now, so success means that the module has
                // shown the written values.
                client->respond(adu, response);
                break;
            case Outcome::NotShown:
                qCInfo(lcGateModbus) << "unit" << adu.unit << "did not show function" << function << "'s write";
                client->respond(adu, modbus::exceptionPdu(function, modbus::Exception::ServerDeviceFailure));
                break;
            case Outcome::NoAnswer:
            case Outcome::NotAvailable:
                client->respond(adu, modbus::exceptionPdu(function, modbus::Exception::GatewayTargetFailedToRespond));
                break;
            }
            // Cleared before the queued call runs, or readFrames() would return at once and frames
            // already buffered would wait for new bytes.
            client->m_waiting = false;
            // Frames that came meanwhile, from the event loop: done() may come from
            // within write() itself.
            QMetaObject::invokeMethod(client, &ModbusClient::readFrames, Qt::QueuedConnection);
        });
}

void ModbusClient::respond(const modbus::Adu &adu, const protocol::Bytes &pdu)
{
    const protocol::Bytes frame = modbus::encodeAdu(adu.transaction, adu.unit, pdu);
    m_socket->write(reinterpret_cast<const char *>(frame.data()), static_cast<qint64>(frame.size()));
    std::optional<modbus::Exception> exception;
    // An exception answer is the function code with the top bit set, then the exception code: 0x83
    // 0x02 is signalled as function 3 with exception 2. The PDU must not be empty.
    if ((pdu.front() & modbus::ExceptionBit) != 0)
        exception = static_cast<modbus::Exception>(pdu.at(1));
    Q_EMIT m_server.answered(adu.unit, static_cast<std::uint8_t>(pdu.front() & ~modbus::ExceptionBit), exception);
}

} // namespace tarn::gate
