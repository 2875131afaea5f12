#include "settingspage.h"

#include "ui_settingspage.h"

#include "common/fixednotation.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/ui/indicatorlook.h"
#include "common/ui/windowfit.h"
#include "config/mainport.h"
#include "config/settingsrules.h"
#include "config/uartrates.h"
#include "config/valueprecision.h"

#include <QLineEdit>

#include <string>

namespace tarn::config {

namespace {

// Position in the list from uartBaudRateTexts(), so it has to move with that list's order.
constexpr int DefaultBaudIndex = 1;

// Latin-1 turns each byte into one character, so byte 0xE4 becomes U+00E4 and no byte is rejected
// as malformed. The length is passed along, so a zero byte inside the text does not cut it short.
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
    m_ui->BaudCB->addItems(uartBaudRateTexts());
    // The arrays hold the edits from left to right, so index i is also byte i of the address. The
    // pointers exist only after setupUi(), and the form keeps ownership of the edits.
    m_ipEdits = {m_ui->IP0_Edit, m_ui->IP1_Edit, m_ui->IP2_Edit, m_ui->IP3_Edit};
    m_maskEdits = {m_ui->SubM0_Edit, m_ui->SubM1_Edit, m_ui->SubM2_Edit, m_ui->SubM3_Edit};
    m_macEdits = {m_ui->MAC0_Edit, m_ui->MAC1_Edit, m_ui->MAC2_Edit, m_ui->MAC3_Edit, m_ui->MAC4_Edit, m_ui->MAC5_Edit};
    for (QLineEdit *edit : m_macEdits)
        edit->setFixedWidth(common::lineEditWidthFor(*edit, common::widestHexDigits(edit->fontMetrics(), 2)));
    greyMacEdits();
    common::outlineIndicators(*this);
    // The rate list opens on "9600" as text only: no item is selected until the module's
    // settings arrive or the operator picks one.
    m_ui->BaudCB->setCurrentIndex(-1);
    // Has to follow setCurrentIndex(-1), which empties the edit text of an editable combo box.
    m_ui->BaudCB->setEditText(m_ui->BaudCB->itemText(DefaultBaudIndex));
    // The rate written is the item picked from the list: a typed rate adds no item (the form
    // sets NoInsert), and Qt's editable combo box would otherwise pick the item matching its
    // text whenever the box loses the focus, so that a click on "Change " would write another
    // rate than the same click with the focus elsewhere.
    QObject::disconnect(m_ui->BaudCB->lineEdit(), &QLineEdit::editingFinished, m_ui->BaudCB, nullptr);
    connectControls();
}

// Defined here because the header only declares Ui::SettingsPage, and std::unique_ptr needs the
// complete type to delete it.
SettingsPage::~SettingsPage() = default;

// The MAC address cannot be edited here: its boxes take the window's background instead of the
// base of an edit, in whichever palette the desktop gives, and keep the palette's text colour.
void SettingsPage::greyMacEdits()
{
    for (QLineEdit *edit : m_macEdits) {
        QPalette greyed = edit->palette();
        greyed.setColor(QPalette::Base, palette().color(QPalette::Window));
        edit->setPalette(greyed);
    }
}

void SettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The grey was copied into each edit's own palette as a fixed colour, so it does not follow a
    // new desktop palette unless it is set again.
    if (event->type() == QEvent::PaletteChange)
        greyMacEdits();
}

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

// The value is dereferenced without a check, so call this only for a setting the main port already
// holds.
void SettingsPage::showSetting(Setting setting)
{
    const ModuleSettings &settings = m_context.mainPort.settings();
    switch (setting) {
    case Setting::Version:
        m_ui->LVersion->setText(textOf(settings.version->text()));
        break;
    case Setting::Mac:
        showMac(*settings.mac);
        break;
    case Setting::IpAddress:
        showAddress(m_ipEdits, settings.ipAddress);
        break;
    case Setting::SubnetMask:
        showAddress(m_maskEdits, settings.subnetMask);
        break;
    case Setting::TcpTimeout:
        m_ui->TimeEdit->setValue(*settings.tcpTimeout);
        break;
    case Setting::Name:
        m_ui->NameMod_Edit->setText(nameText(*settings.name));
        break;
    case Setting::Uart:
        showUartSettings(*settings.uart);
        break;
    }
}

// As with showSetting(), the value named must already be present in the supply report.
void SettingsPage::showSupply(SupplyValue value)
{
    const SupplyReport &supply = m_context.mainPort.supply();
    if (value == SupplyValue::Voltage)
        m_ui->SupplyVoltL2->setText(
            common::formatFixed(supply.voltage->volts(), FixedVoltsShown.significant, FixedVoltsShown.decimals)
            + QStringLiteral(" [V]"));
    else
        m_ui->WarningL2->setText(textOf(protocol::WarningsText(*supply.warnings)));
}

void SettingsPage::showKind(protocol::DeviceKind kind)
{
    if (kind != protocol::DeviceKind::Unknown)
        setSupplyVisible(kind == protocol::DeviceKind::Box);
}

void SettingsPage::setSupplyVisible(bool visible)
{
    // The casts give the list one element type; a braced list of different widget pointer types
    // would not compile in this loop.
    for (QWidget *control : {static_cast<QWidget *>(m_ui->SupplyVoltL1), static_cast<QWidget *>(m_ui->SupplyVoltL2),
                             static_cast<QWidget *>(m_ui->WarningL1), static_cast<QWidget *>(m_ui->WarningL2),
                             static_cast<QWidget *>(m_ui->VoltWarningReadB)})
        control->setVisible(visible);
}

void SettingsPage::showAddress(const AddressEdits &edits, const std::optional<protocol::Ipv4Bytes> &bytes)
{
    for (std::size_t i = 0; i < edits.size(); ++i)
        edits[i]->setText(QString::number((*bytes)[i]));
}

std::array<QString, 4> SettingsPage::partsOf(const AddressEdits &edits) const
{
    return {edits[0]->text(), edits[1]->text(), edits[2]->text(), edits[3]->text()};
}

void SettingsPage::showMac(const protocol::MacBytes &mac)
{
    for (std::size_t i = 0; i < m_macEdits.size(); ++i)
        m_macEdits[i]->setText(textOf(protocol::HexByteText(mac[i])));
}

void SettingsPage::showUartSettings(protocol::UartSettings settings)
{
    m_ui->CBFlowCtrl->setChecked(settings.flowControl);
    // Selecting the item also replaces the edit text, including the rate shown at start. The same
    // index goes back out in ChangeBaudBClick(), so the list order must match the module's rate
    // indices.
    m_ui->BaudCB->setCurrentIndex(settings.baudIndex);
}

// A connection made for another port counts as none here.
bool SettingsPage::connectionEstablished() const
{
    return m_context.session.connectedPort() == Port::Main;
}

// The module does not answer a write: the word says what went out, and how to see what it holds.
void SettingsPage::toldSent(const QString &what)
{
    Q_EMIT statusMessage(
        QStringLiteral("%1 sent to the module; \"Read actual settings\" shows what it holds").arg(what), 10000);
}

void SettingsPage::ReadSetBClick()
{
    m_context.mainPort.readSettings();
}

void SettingsPage::ChangeBaudBClick()
{
    if (!connectionEstablished())
        return;
    // No item picked writes index 0.
    if (m_context.mainPort.writeUartSettings({m_ui->BaudCB->currentIndex(), m_ui->CBFlowCtrl->isChecked()}))
        toldSent(QStringLiteral("UART settings"));
}

void SettingsPage::ChangeTimeBClick()
{
    // Without a connection the page says nothing either: the checks below come with a send.
    if (!connectionEstablished())
        return;
    if (checkTcpTimeout(m_ui->TimeEdit->value()) == TcpTimeoutCheck::TooShort) {
        m_context.boxes.inform(this, QStringLiteral("Error"),
                               QStringLiteral("Timeout must be > %1[s]").arg(ShortestTcpTimeout),
                               common::MessageIcon::Error);
        m_ui->TimeEdit->setValue(ShortestTcpTimeout);
    }
    if (checkTcpTimeout(m_ui->TimeEdit->value()) == TcpTimeoutCheck::AskDisable
        && !m_context.boxes.askYesNoDefaultNo(this, QStringLiteral("Warning"),
                                              QStringLiteral("Do you really want to disable TCP timeout?"),
                                              common::MessageIcon::Warning)) {
        m_ui->TimeEdit->setValue(ShortestTcpTimeout);
        return;
    }
    // The box above is modal: the connection may have ended while it was open.
    if (m_context.mainPort.writeTcpTimeout(static_cast<std::uint8_t>(m_ui->TimeEdit->value())))
        toldSent(QStringLiteral("TCP timeout"));
}

void SettingsPage::ChangeIPBClick()
{
    if (connectionEstablished())
        if (m_context.mainPort.writeIpAddress(addressFromParts(partsOf(m_ipEdits))))
            toldSent(QStringLiteral("IP address"));
}

void SettingsPage::ChangeSubMaskBClick()
{
    if (connectionEstablished())
        if (m_context.mainPort.writeSubnetMask(addressFromParts(partsOf(m_maskEdits))))
            toldSent(QStringLiteral("Subnet mask"));
}

void SettingsPage::ChangeNameModBClick()
{
    if (m_context.mainPort.writeName(deviceNameBytes(m_ui->NameMod_Edit->text())))
        toldSent(QStringLiteral("Device name"));
}

void SettingsPage::SaveSetBClick()
{
    if (m_context.mainPort.saveUserSettings())
        toldSent(QStringLiteral("Save user settings"));
}

void SettingsPage::RestoreSetBClick()
{
    if (m_context.mainPort.restoreUserSettings())
        toldSent(QStringLiteral("Restore user settings"));
}

void SettingsPage::RestoreFacSetBClick()
{
    if (m_context.mainPort.restoreFactorySettings())
        toldSent(QStringLiteral("Restore factory settings"));
}

void SettingsPage::VoltWarningReadBClick()
{
    m_context.mainPort.readSupply();
}

} // namespace tarn::config
