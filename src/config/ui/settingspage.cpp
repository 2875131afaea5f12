#include "settingspage.h"

#include "ui_settingspage.h"

#include "common/fixednotation.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "netclient/tcpclient.h"
#include "protocol/requests.h"
#include "protocol/texts.h"

#include <QLineEdit>

#include <string>

namespace tarn::config {

namespace {

constexpr int ShortestTcpTimeout = 30; // seconds; 0 means no timeout at all
constexpr std::uint8_t FlowControlBit = 0x80;
constexpr std::uint8_t BaudIndexMask = 0x7F;
// The 16.16 voltages keep four significant digits and show one decimal.
constexpr int VoltagePrecision = 4;
constexpr int VoltageDigits = 1;
constexpr int DefaultBaudIndex = 1;

// The lowest 8 bits of each edit's decimal number, with no range check: 300 gives 0x2C. A text
// that is not a number stops the caller with the conversion error.
protocol::Ipv4Bytes addressFromEdits(const std::array<QLineEdit *, 4> &edits)
{
    protocol::Ipv4Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(protocol::ParseInt(edits[i]->text().toStdString()).value() & 0xFF);
    return bytes;
}

// The module stores the name as 8-bit characters: the first 16 characters of the text, each
// as its Latin-1 code, '?' for a character Latin-1 does not have.
std::string deviceNameBytes(const QString &text)
{
    std::string bytes;
    for (const char32_t character : text.toUcs4()) {
        if (bytes.size() == protocol::DeviceNameSize)
            break;
        bytes.push_back(character <= 0xFF ? static_cast<char>(static_cast<unsigned char>(character)) : '?');
    }
    return bytes;
}

QString textOf(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

SettingsPage::SettingsPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SettingsPage>())
    , m_context(context)
{
    m_ui->setupUi(this);
    m_ipEdits = {m_ui->IP0_Edit, m_ui->IP1_Edit, m_ui->IP2_Edit, m_ui->IP3_Edit};
    m_maskEdits = {m_ui->SubM0_Edit, m_ui->SubM1_Edit, m_ui->SubM2_Edit, m_ui->SubM3_Edit};
    m_macEdits = {m_ui->MAC0_Edit, m_ui->MAC1_Edit, m_ui->MAC2_Edit, m_ui->MAC3_Edit, m_ui->MAC4_Edit, m_ui->MAC5_Edit};
    // The rate list opens on "9600" as text only: no item is selected until the module's
    // settings arrive or the operator picks one.
    m_ui->BaudCB->setCurrentIndex(-1);
    m_ui->BaudCB->setEditText(m_ui->BaudCB->itemText(DefaultBaudIndex));
    // The rate written is the item picked from the list: a typed rate adds no item (the form
    // sets NoInsert), and Qt's editable combo box would otherwise pick the item matching its
    // text whenever the box loses the focus, so that a click on "Change " would write another
    // rate than the same click with the focus elsewhere.
    QObject::disconnect(m_ui->BaudCB->lineEdit(), &QLineEdit::editingFinished, m_ui->BaudCB, nullptr);
    setSupplyVisible(false);
    connectControls();
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->ReadSetB, &QPushButton::clicked, this, &SettingsPage::ReadSetBClick);
    connectGuarded(m_ui->ChangeBaudB, &QPushButton::clicked, this, &SettingsPage::ChangeBaudBClick);
    connectGuarded(m_ui->ChangeTimeB, &QPushButton::clicked, this, &SettingsPage::ChangeTimeBClick);
    connectGuarded(m_ui->ChangeIPB, &QPushButton::clicked, this, &SettingsPage::ChangeIPBClick);
    connectGuarded(m_ui->ChangeSubMaskB, &QPushButton::clicked, this, &SettingsPage::ChangeSubMaskBClick);
    connectGuarded(m_ui->ChangeNameModB, &QPushButton::clicked, this, &SettingsPage::ChangeNameModBClick);
    connectGuarded(m_ui->SaveSetB, &QPushButton::clicked, this, &SettingsPage::SaveSetBClick);
    connectGuarded(m_ui->RestoreSetB, &QPushButton::clicked, this, &SettingsPage::RestoreSetBClick);
    connectGuarded(m_ui->RestoreFacSetB, &QPushButton::clicked, this, &SettingsPage::RestoreFacSetBClick);
    connectGuarded(m_ui->VoltWarningReadB, &QPushButton::clicked, this, &SettingsPage::VoltWarningReadBClick);
}

bool SettingsPage::applyItem(const protocol::Item &item)
{
    switch (item.id) {
    case protocol::VarFirmwareVersion:
        m_ui->LVersion->setText(textOf(std::get<protocol::Version>(item.value).text()));
        return true;
    case protocol::VarSupplyVoltage:
        m_ui->SupplyVoltL2->setText(
            common::formatFixed(std::get<protocol::Fixed16>(item.value).volts(), VoltagePrecision, VoltageDigits)
            + QStringLiteral(" [V]"));
        return true;
    case protocol::VarWarnings:
        m_ui->WarningL2->setText(textOf(protocol::WarningsText(std::get<std::uint32_t>(item.value))));
        return true;
    case protocol::VarMacAddress:
        showMac(std::get<protocol::MacBytes>(item.value));
        return true;
    case protocol::VarIpAddress:
        showAddress(m_ipEdits, std::get<protocol::Ipv4Bytes>(item.value));
        return true;
    case protocol::VarSubnetMask:
        showAddress(m_maskEdits, std::get<protocol::Ipv4Bytes>(item.value));
        return true;
    case protocol::VarTcpTimeout:
        m_ui->TimeEdit->setValue(std::get<std::uint8_t>(item.value));
        return true;
    case protocol::VarDeviceName:
        // Up to the first NUL; trailing spaces stay part of the name.
        m_ui->NameMod_Edit->setText(textOf(protocol::TextUpToNul(item.raw)));
        return true;
    case protocol::VarUartSettings:
        showUartSettings(std::get<std::uint8_t>(item.value));
        return true;
    default:
        return false;
    }
}

void SettingsPage::setSupplyVisible(bool visible)
{
    for (QWidget *control : {static_cast<QWidget *>(m_ui->SupplyVoltL1), static_cast<QWidget *>(m_ui->SupplyVoltL2),
                             static_cast<QWidget *>(m_ui->WarningL1), static_cast<QWidget *>(m_ui->WarningL2),
                             static_cast<QWidget *>(m_ui->VoltWarningReadB)})
        control->setVisible(visible);
}

void SettingsPage::showAddress(const AddressEdits &edits, const protocol::Ipv4Bytes &bytes)
{
    for (std::size_t i = 0; i < edits.size(); ++i)
        edits[i]->setText(QString::number(bytes[i]));
}

void SettingsPage::showMac(const protocol::MacBytes &mac)
{
    for (std::size_t i = 0; i < m_macEdits.size(); ++i)
        m_macEdits[i]->setText(textOf(protocol::HexByteText(mac[i])));
}

void SettingsPage::showUartSettings(std::uint8_t settings)
{
    m_ui->CBFlowCtrl->setChecked((settings & FlowControlBit) != 0);
    m_ui->BaudCB->setCurrentIndex(settings & BaudIndexMask);
}

bool SettingsPage::connectionEstablished() const
{
    return m_context.client.isActive();
}

void SettingsPage::send(const protocol::Bytes &request)
{
    m_context.client.send(request);
}

void SettingsPage::ReadSetBClick()
{
    send(protocol::SettingsReadRequest());
}

void SettingsPage::ChangeBaudBClick()
{
    if (!connectionEstablished())
        return;
    const int index = m_ui->BaudCB->currentIndex();
    auto settings = static_cast<std::uint8_t>(index < 0 ? 0 : index);
    if (m_ui->CBFlowCtrl->isChecked())
        settings |= FlowControlBit;
    send(protocol::UartSettingsWrite(settings));
}

void SettingsPage::ChangeTimeBClick()
{
    // Without a connection the page says nothing either: the checks below come with a send.
    if (!connectionEstablished())
        return;
    if (m_ui->TimeEdit->value() != 0 && m_ui->TimeEdit->value() < ShortestTcpTimeout) {
        m_context.boxes.inform(this, QStringLiteral("Error"), QStringLiteral("Timeout must be > 30[s]"),
                               common::MessageIcon::Error);
        m_ui->TimeEdit->setValue(ShortestTcpTimeout);
    }
    if (m_ui->TimeEdit->value() == 0
        && !m_context.boxes.askYesNo(this, QStringLiteral("Warning"),
                                     QStringLiteral("Do you really want to disable TCP timeout?"),
                                     common::MessageIcon::Warning)) {
        m_ui->TimeEdit->setValue(ShortestTcpTimeout);
        return;
    }
    // The box above is modal: the connection may have ended while it was open.
    send(protocol::TcpTimeoutWrite(static_cast<std::uint8_t>(m_ui->TimeEdit->value())));
}

void SettingsPage::ChangeIPBClick()
{
    if (connectionEstablished())
        send(protocol::IpAddressWrite(addressFromEdits(m_ipEdits)));
}

void SettingsPage::ChangeSubMaskBClick()
{
    if (connectionEstablished())
        send(protocol::SubnetMaskWrite(addressFromEdits(m_maskEdits)));
}

void SettingsPage::ChangeNameModBClick()
{
    send(protocol::DeviceNameWrite(deviceNameBytes(m_ui->NameMod_Edit->text())));
}

void SettingsPage::SaveSetBClick()
{
    send(protocol::SaveUserSettingsRequest());
}

void SettingsPage::RestoreSetBClick()
{
    send(protocol::RestoreUserSettingsRequest());
}

void SettingsPage::RestoreFacSetBClick()
{
    send(protocol::RestoreFactorySettingsRequest());
}

void SettingsPage::VoltWarningReadBClick()
{
    send(protocol::SupplyReadRequest());
}

} // namespace tarn::config
