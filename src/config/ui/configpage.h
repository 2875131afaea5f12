#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"
#include "protocol/packetreassembler.h"

#include <QGroupBox>

#include <cstdint>

namespace tarn::config {

class I2CPage;
class IoPage;
class SettingsPage;

// "Main port": the page of port 8010. The settings on the left, the I/O and A/D area at the
// upper right, the I2C tools below it. It decodes every packet of the main port.
class ConfigPage : public QGroupBox {
    Q_OBJECT

public:
    ConfigPage(const PageContext &context, QWidget *parent = nullptr);
    ~ConfigPage() override;

    // One complete packet from the main port. Variable replies are decoded only while the port
    // selector stands on the main port; I2C replies always reach their display.
    void MainPortDispatch(const protocol::ReceivedPacket &packet, bool mainPortSelected);

    // Walks the items of one variable reply in order and shows each.
    void VariableDecoder(protocol::ByteView items);

    // Sent when a connection on the main port is established.
    void sendSettingsRead();

    SettingsPage *settingsPage() const { return m_settings; }
    IoPage *ioPage() const { return m_io; }
    I2CPage *i2cPage() const { return m_i2c; }

private:
    void deviceTypeDecoded(std::uint32_t deviceType);

    PageContext m_context;
    SettingsPage *m_settings;
    IoPage *m_io;
    I2CPage *m_i2c;
};

} // namespace tarn::config
