#include "i2cpage.h"

#include "ui_i2cpage.h"

#include "common/guarded.h"
#include "common/messageboxes.h"
#include "config/modulesession.h"
#include "protocol/requests.h"
#include "protocol/texts.h"

#include <QListWidgetItem>
#include <QSignalBlocker>

#include <optional>
#include <string>

namespace tarn::config {

namespace {

const QString AddressPrefix = QStringLiteral("0x");
constexpr qsizetype AddressTextLength = 4; // "0x" and two hexadecimal digits
constexpr int ScanTabIndex = 1;

// 7-bit addresses: the first digit 0 to 7, the second 0 to 9 or A to F, upper case only.
bool allowedAddressDigit(qsizetype place, QChar c)
{
    if (place == 0)
        return c >= u'0' && c <= u'7';
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

struct AddressCheck {
    QString text;
    bool selectAll = false;     // a character was removed
    std::optional<int> address; // two allowed digits
};

// The address edit's rules, repeated until the text stands: a text without the prefix becomes
// the prefix alone; more than two digits are cut; a digit not allowed in its place is removed
// and what remains is checked again in its new place.
AddressCheck checkAddressText(QString text)
{
    AddressCheck check;
    if (!text.startsWith(AddressPrefix)) {
        check.text = AddressPrefix;
        return check;
    }
    text.truncate(AddressTextLength);
    for (;;) {
        QString digits = text.mid(AddressPrefix.size());
        qsizetype bad = 0;
        while (bad < digits.size() && allowedAddressDigit(bad, digits[bad]))
            ++bad;
        if (bad == digits.size())
            break;
        digits.remove(bad, 1);
        text = AddressPrefix + digits;
        check.selectAll = true;
    }
    check.text = text;
    if (text.size() == AddressTextLength)
        check.address = protocol::ParseHexByte(text.mid(AddressPrefix.size()).toStdString()).value();
    return check;
}

// "A2 3F": each part before a space is one byte (its last two characters; an empty part gives
// 0x00); what follows the last space gives one more byte from its first two characters.
protocol::Bytes bytesToWrite(const std::string &text)
{
    protocol::Bytes bytes;
    std::string_view rest = text;
    for (auto space = rest.find(' '); space != std::string_view::npos; space = rest.find(' ')) {
        bytes.push_back(protocol::ParseHexByte(rest.substr(0, space)).value());
        rest.remove_prefix(space + 1);
    }
    if (!rest.empty())
        bytes.push_back(protocol::ParseHexByte(rest.substr(0, 2)).value());
    return bytes;
}

QString hexLine(protocol::ByteView bytes)
{
    QString line;
    for (const std::uint8_t byte : bytes)
        line += QString::fromStdString(protocol::HexByteText(byte)) + u' ';
    return line;
}

} // namespace

I2CPage::I2CPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::I2CPage>())
    , m_context(context)
{
    m_ui->setupUi(this);
    connectControls();
}

I2CPage::~I2CPage() = default;

void I2CPage::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->EI2CAddr, &QLineEdit::textChanged, this, &I2CPage::EI2CAddrChange);
    connectGuarded(m_ui->CSI2CAddr, &QSpinBox::valueChanged, this, &I2CPage::CSI2CAddrChange);
    connectGuarded(m_ui->HexaB, &QPushButton::clicked, this, &I2CPage::HexaBClick);
    connectGuarded(m_ui->ScanI2CB, &QPushButton::clicked, this, &I2CPage::ScanI2CBClick);
    connectGuarded(m_ui->I2CDeviceListB, &QListWidget::itemClicked, this, &I2CPage::I2CDeviceListBClick);
    connectGuarded(m_ui->I2C_PageControl, &QTabWidget::currentChanged, this, &I2CPage::I2C_PageControlChange);
}

void I2CPage::EI2CAddrChange()
{
    const AddressCheck check = checkAddressText(m_ui->EI2CAddr->text());
    if (check.text != m_ui->EI2CAddr->text()) {
        // The check above already ran to its end on the rewritten text.
        const QSignalBlocker blocker(m_ui->EI2CAddr);
        m_ui->EI2CAddr->setText(check.text);
    }
    if (check.selectAll)
        m_ui->EI2CAddr->selectAll();
    if (check.address)
        m_ui->CSI2CAddr->setValue(*check.address);
}

void I2CPage::CSI2CAddrChange()
{
    // The spin box holds no line breaks; an empty text has no value to show.
    if (m_ui->CSI2CAddr->cleanText().isEmpty())
        return;
    const auto address = static_cast<std::uint8_t>(m_ui->CSI2CAddr->value());
    // Changing the text runs the address check, which finds the same value: no loop.
    m_ui->EI2CAddr->setText(AddressPrefix + QString::fromStdString(protocol::HexByteText(address)));
}

void I2CPage::HexaBClick()
{
    // Counted first: a transfer stopped by a bad character or a closed connection still counts.
    ++m_transferCount;
    const protocol::Bytes toWrite = bytesToWrite(m_ui->HexaEdit->text().toStdString());
    const auto request = protocol::I2CTransferRequest(static_cast<std::uint16_t>(m_transferCount),
                                                      static_cast<std::uint8_t>(m_ui->CSI2CAddr->value()), toWrite,
                                                      static_cast<std::uint8_t>(m_ui->CSReadNbBytes->value()));
    if (!request) {
        // The count of bytes to write travels in one byte: a longer list cannot be described.
        m_context.boxes.inform(this, QStringLiteral("Error"),
                               QStringLiteral("Too many bytes to write: %1 given, at most %2 in one transfer.")
                                   .arg(toWrite.size())
                                   .arg(protocol::MaxI2CWriteCount),
                               common::MessageIcon::Error);
        return;
    }
    m_context.session.send(Port::Main, *request);
}

void I2CPage::ScanI2CBClick()
{
    m_ui->I2CDeviceListB->clear();
    m_context.session.send(Port::Main, protocol::I2CScanRequest());
}

void I2CPage::I2C_PageControlChange(int index)
{
    if (index == ScanTabIndex)
        ScanI2CBClick();
}

void I2CPage::I2CDeviceListBClick(QListWidgetItem *item)
{
    if (!item)
        return;
    m_ui->EI2CAddr->setText(item->text());
    m_ui->I2C_PageControl->setCurrentWidget(m_ui->ReadWriteI2CTB);
}

int I2CPage::receivedLineCount() const
{
    const QTextDocument *document = m_ui->MI2CRXData->document();
    return document->isEmpty() ? 0 : document->blockCount();
}

void I2CPage::showTransferReply(protocol::ByteView reply)
{
    if (receivedLineCount() > MaxReceivedLines)
        m_ui->MI2CRXData->clear();
    m_ui->MI2CRXData->appendPlainText(hexLine(reply));
}

void I2CPage::showScanReply(protocol::ByteView addresses)
{
    m_ui->NbI2CDeviceLabel->setText(QString::number(addresses.size()));
    for (const std::uint8_t address : addresses)
        m_ui->I2CDeviceListB->addItem(AddressPrefix + QString::fromStdString(protocol::HexByteText(address)));
}

} // namespace tarn::config
