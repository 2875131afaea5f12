#include "i2cpage.h"

#include "ui_i2cpage.h"

#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/ui/indicatorlook.h"
#include "common/ui/windowfit.h"
#include "config/i2cbus.h"
#include "config/mainport.h"

#include <QListWidgetItem>
#include <QSignalBlocker>
#include <QStyle>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tarn::config {

namespace {

constexpr int ScanTabIndex = 1;

} // namespace

I2CPage::I2CPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::I2CPage>())
    , m_context(context)
    , m_bus(context.mainPort.i2cBus())
{
    m_ui->setupUi(this);
    m_ui->CSI2CAddr->setRange(0, LastI2CAddress);
    m_ui->CSReadNbBytes->setRange(0, MostI2CBytesRead);
    common::drawFrameWhole(*m_ui->MI2CRXData);
    fitReceivedMemo();
    fitAddressFields();
    connectControls();
}

// The address field shows "0x" and two digits whole, and the spin box its largest address, in
// their fonts at any scale.
void I2CPage::fitAddressFields()
{
    QLineEdit *edit = m_ui->EI2CAddr;
    const int width = common::lineEditWidthFor(*edit, u"0x"_s + common::widestHexDigits(edit->fontMetrics(), 2));
    edit->setMaximumWidth(QWIDGETSIZE_MAX);
    edit->setFixedWidth(width);
    QSpinBox *spin = m_ui->CSI2CAddr;
    spin->setMaximumWidth(QWIDGETSIZE_MAX);
    spin->setMinimumWidth(spin->sizeHint().width());
}

// The memo is as wide as one reply of eight bytes needs on one line, in its font; a longer reply
// wraps.
void I2CPage::fitReceivedMemo()
{
    QPlainTextEdit *memo = m_ui->MI2CRXData;
    constexpr int BytesOnALine = 8;
    const QString oneByte = common::widestHexDigits(memo->fontMetrics(), 2) + u' ';
    const int text = memo->fontMetrics().horizontalAdvance(oneByte.repeated(BytesOnALine));
    const int margins = 2 * (memo->frameWidth() + static_cast<int>(std::ceil(memo->document()->documentMargin())));
    const int scrollBar = memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memo);
    // One pixel more for the cursor after the last character.
    memo->setFixedWidth(text + margins + scrollBar + 1);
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
    connectGuarded(&m_context.mainPort, &MainPort::i2cTransferReplied, this, &I2CPage::showTransferReply);
    connectGuarded(&m_context.mainPort, &MainPort::i2cScanReplied, this, &I2CPage::showScanReply);
}

std::uint32_t I2CPage::I2CTransferCount() const
{
    return m_bus.transferCount();
}

void I2CPage::EI2CAddrChange()
{
    const I2CAddressCheck check = checkI2CAddressText(m_ui->EI2CAddr->text());
    if (check.text != m_ui->EI2CAddr->text()) {
        // The check above already ran to its end on the rewritten text.
        const QSignalBlocker blocker(m_ui->EI2CAddr);
        m_ui->EI2CAddr->setText(check.text);
    }
    if (check.characterRemoved)
        m_ui->EI2CAddr->selectAll();
    if (check.address)
        m_ui->CSI2CAddr->setValue(*check.address);
}

void I2CPage::CSI2CAddrChange()
{
    // The spin box holds no line breaks; an empty text has no value to show.
    if (m_ui->CSI2CAddr->cleanText().isEmpty())
        return;
    // Changing the text runs the address check, which finds the same value: no loop.
    m_ui->EI2CAddr->setText(i2cAddressText(m_ui->CSI2CAddr->value()));
}

void I2CPage::HexaBClick()
{
    const Outcome<bool> sent =
        m_bus.transfer(static_cast<std::uint8_t>(m_ui->CSI2CAddr->value()), m_ui->HexaEdit->text(),
                       static_cast<std::uint8_t>(m_ui->CSReadNbBytes->value()));
    if (sent)
        return;
    // The conversion error is the general error handler's to show, as on the UART page.
    if (sent.error().kind == SendTextError::Kind::Conversion)
        throw sent.error().conversionError();
    m_context.boxes.inform(this, QStringLiteral("Error"), sent.error().message, common::MessageIcon::Error);
}

void I2CPage::ScanI2CBClick()
{
    m_ui->I2CDeviceListB->clear();
    m_bus.scan();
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

void I2CPage::showTransferReply(const QByteArray &reply)
{
    if (receivedLineCount() > MaxReceivedLines)
        m_ui->MI2CRXData->clear();
    m_ui->MI2CRXData->appendPlainText(i2cReplyLine(protocol::ByteView(
        reinterpret_cast<const std::uint8_t *>(reply.constData()), static_cast<std::size_t>(reply.size()))));
}

void I2CPage::showScanReply(const QByteArray &addresses)
{
    m_ui->NbI2CDeviceLabel->setText(QString::number(addresses.size()));
    for (const char address : addresses)
        m_ui->I2CDeviceListB->addItem(i2cHexText(static_cast<std::uint8_t>(address)));
}

} // namespace tarn::config
