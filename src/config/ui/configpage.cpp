#include "configpage.h"

#include "i2cpage.h"
#include "iopage.h"
#include "settingspage.h"

#include "common/messageboxes.h"
#include "netclient/tcpclient.h"
#include "protocol/commands.h"
#include "protocol/requests.h"
#include "protocol/variables.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarn::config {

namespace {

const QString PacketErrorCaption = QStringLiteral("IP Packet error");

} // namespace

ConfigPage::ConfigPage(const PageContext &context, QWidget *parent)
    : QGroupBox(parent)
    , m_context(context)
    , m_settings(new SettingsPage(context, this))
    , m_io(new IoPage(context, this))
    , m_i2c(new I2CPage(context, this))
{
    setObjectName(QStringLiteral("GBConfig"));
    setTitle(QStringLiteral("Main port"));

    auto *right = new QVBoxLayout;
    right->addWidget(m_io, 1);
    right->addWidget(m_i2c);
    auto *columns = new QHBoxLayout(this);
    columns->addWidget(m_settings);
    columns->addLayout(right, 1);
}

ConfigPage::~ConfigPage() = default;

void ConfigPage::MainPortDispatch(const protocol::ReceivedPacket &packet, bool mainPortSelected)
{
    if (protocol::isI2CTransferReply(packet.command))
        m_i2c->showTransferReply(packet.data);
    else if (packet.command == protocol::code(protocol::Command::I2CScanReply))
        m_i2c->showScanReply(packet.data);
    else if (protocol::isVariableReply(packet.command) && mainPortSelected)
        VariableDecoder(packet.data);
}

void ConfigPage::VariableDecoder(protocol::ByteView items)
{
    protocol::ItemReader reader(items, protocol::Catalogue::MainPortReply);
    // The view is asked again before every item: a device type earlier in the same reply may
    // have switched it.
    while (const auto item = reader.next(m_io->view())) {
        if (item->id == protocol::VarDeviceType)
            deviceTypeDecoded(std::get<std::uint32_t>(item->value));
        else if (!m_settings->applyItem(*item))
            m_io->applyItem(*item);
    }
    switch (reader.stop()) {
    case protocol::ItemReader::Stop::UnknownVariable:
        m_context.boxes.inform(this, PacketErrorCaption, QStringLiteral("Unknown variable"), common::MessageIcon::None);
        break;
    case protocol::ItemReader::Stop::Truncated:
        // A value cut short by the end of the reply: what came before it stays shown.
        m_context.boxes.inform(this, PacketErrorCaption, QStringLiteral("Incomplete variable"),
                               common::MessageIcon::None);
        break;
    case protocol::ItemReader::Stop::Reading:
    case protocol::ItemReader::Stop::End:
        break;
    }
}

void ConfigPage::sendSettingsRead()
{
    m_context.client.send(protocol::SettingsReadRequest());
}

void ConfigPage::deviceTypeDecoded(std::uint32_t deviceType)
{
    const protocol::DeviceKind kind = m_io->switchView(deviceType);
    if (kind != protocol::DeviceKind::Unknown)
        m_settings->setSupplyVisible(kind == protocol::DeviceKind::Box);
}

} // namespace tarn::config
