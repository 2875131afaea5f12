#pragma once

#include "gate/core/modbusframe.h"
#include "gate/core/registermap.h"

#include <QObject>
#include <QTcpSocket>

namespace tarn::live {
class ModulePoller;
}

namespace tarn::gate {

class ModbusServer;

// One client connection of the Modbus server. Requests are answered one at a time in the order
// they came: while a write waits for the module, the next frame waits in the socket.
class ModbusClient : public QObject {
    Q_OBJECT

public:
    ModbusClient(QTcpSocket *socket, ModbusServer &server);
    ~ModbusClient() override;

private:
    void readFrames();
    void answerFrame(const modbus::Adu &adu);
    void sendWrite(const modbus::Adu &adu, ModuleWrite write, live::ModulePoller &poller);
    void respond(const modbus::Adu &adu, const protocol::Bytes &pdu);

    QTcpSocket *m_socket;
    ModbusServer &m_server;
    modbus::AduReader m_reader;
    bool m_waiting = false; // a write is out to the module
};

} // namespace tarn::gate
