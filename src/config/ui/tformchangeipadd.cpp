#include "tformchangeipadd.h"
#include "ui_tformchangeipadd.h"

#include "recorditem.h"
#include "tipform.h"

#include "common/errorreporter.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "protocol/requests.h"

#include <QHeaderView>
#include <QShowEvent>

namespace tarn::config {

namespace {

using DeviceItem = RecordItem<discovery::TKorvanDevice>;
using NetBoardItem = RecordItem<TNetBoard>;

// The dialog sits this far right of and below the main window's top-left corner.
constexpr QPoint OffsetFromMainWindow(10, 40);
// Fixed column widths in pixels.
constexpr int DeviceColumnWidths[] = {120, 105, 200};   // MAC, IP, name
constexpr int NetBoardColumnWidths[] = {200, 105, 120}; // description, IP, MAC
// The change's answers are read until the line has been quiet this long (ms).
constexpr int ChangeQuietTimeMs = 100;

const QString UsedAddressQuestion =
    QStringLiteral("This IP Address is already used in your network. Do you really want to change it?");

// Module names and texts are 8-bit characters as the module sends them.
QString textOf(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray asQByteArray(const protocol::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

void fixColumns(QTreeWidget *list, const int (&widths)[3])
{
    QHeaderView *header = list->header();
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    for (int column = 0; column < 3; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, widths[column]);
    }
}

template <typename Item>
const Item *selectedItem(const QTreeWidget *list)
{
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : static_cast<const Item *>(selected.front());
}

} // namespace

TFormChangeIPAdd::TFormChangeIPAdd(common::MessageBoxes &boxes, TIPForm &mainWindow, NetBoardSource netBoards)
    : QDialog(&mainWindow,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_ui(std::make_unique<Ui::TFormChangeIPAdd>())
    , m_boxes(boxes)
    , m_mainWindow(mainWindow)
    , m_netBoards(std::move(netBoards))
    , m_session(discovery::deviceScanSettings())
{
    m_ui->setupUi(this);
    setFixedSize(455, 174);
    setUpLists();
    connectControls();
}

TFormChangeIPAdd::~TFormChangeIPAdd() = default;

void TFormChangeIPAdd::setUpLists()
{
    fixColumns(m_ui->ScanKorvanDevicesListV, DeviceColumnWidths);
    fixColumns(m_ui->ScanNetworkBoardListV, NetBoardColumnWidths);
}

void TFormChangeIPAdd::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->ScanB, &QPushButton::clicked, this, &TFormChangeIPAdd::ScanBClick);
    connectGuarded(m_ui->ScanKorvanDevicesListV, &QTreeWidget::itemClicked, this,
                   &TFormChangeIPAdd::ScanKorvanDevicesListVClick);
    connectGuarded(m_ui->ScanNetworkBoardListV, &QTreeWidget::itemClicked, this,
                   &TFormChangeIPAdd::ScanNetworkBoardListVClick);
    connectGuarded(m_ui->BackB, &QPushButton::clicked, this, &TFormChangeIPAdd::BackBClick);
    connectGuarded(m_ui->ChangeIPAddDeviceB, &QPushButton::clicked, this, &TFormChangeIPAdd::ChangeIPAddDeviceBClick);
    connectGuarded(&m_session, &discovery::ScanSession::packetReceived, this, &TFormChangeIPAdd::DecodeDeviceReply);
    connectGuarded(&m_session, &discovery::ScanSession::finished, this, &TFormChangeIPAdd::exchangeEnded);
    connectGuarded(&m_pinger, &netclient::Pinger::finished, this, &TFormChangeIPAdd::IPAddressUsedAnswer);
}

void TFormChangeIPAdd::setScanDestination(const QHostAddress &address, quint16 port)
{
    m_session.setDestination(address, port);
}

void TFormChangeIPAdd::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window restored by the system is not shown anew.
    if (!event->spontaneous())
        common::guarded([this] { FormShow(); });
}

void TFormChangeIPAdd::FormShow()
{
    move(m_mainWindow.pos() + OffsetFromMainWindow);
    showPage(m_ui->ScanDeviceGB);
    rebuildNetBoards();
    runScan();
}

void TFormChangeIPAdd::showPage(QGroupBox *page)
{
    for (QGroupBox *each : {m_ui->ScanDeviceGB, m_ui->ScanNetBoardGB, m_ui->ChangeIPAddDeviceGB})
        each->setVisible(each == page);
}

void TFormChangeIPAdd::rebuildNetBoards()
{
    QTreeWidget *list = m_ui->ScanNetworkBoardListV;
    list->clear();
    for (TNetBoard &board : m_netBoards()) {
        const QStringList columns{board.Description, board.IPAddress, board.MACAddress};
        insertByCaption(list, new NetBoardItem(columns, std::move(board)));
    }
    m_ui->NoNetBoardLabel->setVisible(list->topLevelItemCount() == 0);
}

void TFormChangeIPAdd::ScanBClick()
{
    runScan();
}

// One exchange at a time: a scan asked for while another exchange runs follows it, and starts
// with an empty list.
void TFormChangeIPAdd::runScan()
{
    if (m_session.isRunning()) {
        m_scanWanted = true;
        return;
    }
    m_scanWanted = false;
    m_ui->ScanKorvanDevicesListV->clear();
    if (m_session.start())
        m_exchange = Exchange::Scan;
}

void TFormChangeIPAdd::DecodeDeviceReply(const QByteArray &packetData, const QString &sourceAddress)
{
    const QByteArray source = sourceAddress.toLatin1();
    discovery::DeviceReply reply =
        discovery::DecodeDeviceReply(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(packetData.constData()),
                                                        static_cast<std::size_t>(packetData.size())),
                                     std::string_view(source.constData(), static_cast<std::size_t>(source.size())));
    for (discovery::TKorvanDevice &device : reply.rows) {
        const QStringList columns{textOf(device.MACAddress), textOf(device.IPAddress), textOf(device.Name)};
        insertByCaption(m_ui->ScanKorvanDevicesListV, new DeviceItem(columns, std::move(device)));
    }
    if (reply.message)
        m_boxes.inform(this, textOf(reply.message->caption), textOf(reply.message->text), common::MessageIcon::None);
}

void TFormChangeIPAdd::ScanKorvanDevicesListVClick()
{
    if (!selectedItem<DeviceItem>(m_ui->ScanKorvanDevicesListV))
        return;
    QTreeWidget *boards = m_ui->ScanNetworkBoardListV;
    if (boards->topLevelItemCount() != 1) {
        showPage(m_ui->ScanNetBoardGB);
        return;
    }
    boards->setCurrentItem(boards->topLevelItem(0));
    showPage(m_ui->ChangeIPAddDeviceGB);
    fillChangePage();
}

void TFormChangeIPAdd::ScanNetworkBoardListVClick()
{
    if (!selectedItem<NetBoardItem>(m_ui->ScanNetworkBoardListV))
        return;
    showPage(m_ui->ChangeIPAddDeviceGB);
    fillChangePage();
}

void TFormChangeIPAdd::fillChangePage()
{
    const DeviceItem *device = selectedItem<DeviceItem>(m_ui->ScanKorvanDevicesListV);
    const NetBoardItem *board = selectedItem<NetBoardItem>(m_ui->ScanNetworkBoardListV);
    m_device = device ? std::optional(device->record()) : std::nullopt;
    m_netBoard = board ? std::optional(board->record()) : std::nullopt;
    m_ui->MACAddress_Label->setText(m_device ? textOf(m_device->MACAddress) : QString());
    const protocol::Ipv4Bytes proposed = m_netBoard ? m_netBoard->IPBytes : protocol::Ipv4Bytes{};
    m_ui->IPAdd0_Edit->setText(QString::number(proposed[0]));
    m_ui->IPAdd1_Edit->setText(QString::number(proposed[1]));
    m_ui->IPAdd2_Edit->setText(QString::number(proposed[2]));
    m_ui->IPAdd3_Edit->setText(QStringLiteral("?"));
}

void TFormChangeIPAdd::BackBClick()
{
    showPage(m_ui->ScanDeviceGB);
    runScan();
}

// The new address as typed; a part that is not a number leaves through the conversion error
// to the general error handler, a number out of range ends the click without a word.
void TFormChangeIPAdd::ChangeIPAddDeviceBClick()
{
    if (m_ui->IPAdd3_Edit->text() == QLatin1String("?"))
        return;
    const QString address = QStringList{m_ui->IPAdd0_Edit->text(), m_ui->IPAdd1_Edit->text(), m_ui->IPAdd2_Edit->text(),
                                        m_ui->IPAdd3_Edit->text()}
                                .join(QLatin1Char('.'));
    const std::optional<protocol::Ipv4Bytes> bytes = protocol::IPTextToBytes(address.toStdString()).value();
    if (!bytes || !m_device || !m_netBoard)
        return;
    m_newAddress = address;
    m_newBytes = *bytes;
    setChangeButtonsEnabled(false);
    IsIPAddressUsed(address);
}

void TFormChangeIPAdd::IsIPAddressUsed(const QString &address)
{
    if (!m_pinger.ping(address))
        IPAddressUsedAnswer(false);
}

void TFormChangeIPAdd::IPAddressUsedAnswer(bool used)
{
    if (used
        && !m_boxes.askYesNo(nullptr, QStringLiteral("Warning"), UsedAddressQuestion, common::MessageIcon::Warning)) {
        setChangeButtonsEnabled(true);
        return;
    }
    sendChange();
}

// The datagram goes out once the session is free; its answers are read like scan replies.
void TFormChangeIPAdd::sendChange()
{
    if (m_session.isRunning()) {
        m_changeWanted = true;
        return;
    }
    m_changeWanted = false;
    const protocol::Bytes request = protocol::ChangeIpRequest(m_device->MACBytes, m_newBytes, m_netBoard->MaskBytes);
    if (m_session.start(discovery::ScanSettings{asQByteArray(request), ChangeQuietTimeMs}))
        m_exchange = Exchange::Change;
}

void TFormChangeIPAdd::changeSent()
{
    m_mainWindow.setModuleAddress(m_newAddress);
    setChangeButtonsEnabled(true);
    showPage(m_ui->ScanDeviceGB);
    runScan();
}

void TFormChangeIPAdd::exchangeEnded()
{
    const Exchange ended = std::exchange(m_exchange, Exchange::None);
    // The request could not go out (no route to the broadcast, say): shown as any other failure
    // of a handler. A change that never left does not pass its address on as if it had.
    const QString error = m_session.errorString();
    if (!error.isEmpty()) {
        if (const common::ErrorReporter *reporter = common::ErrorReporter::installed())
            reporter->reportText(error);
    }
    if (ended == Exchange::Change && error.isEmpty())
        changeSent();
    else if (ended == Exchange::Change)
        setChangeButtonsEnabled(true);
    else if (ended == Exchange::Scan)
        Q_EMIT scanFinished();
    if (m_changeWanted)
        sendChange();
    else if (m_scanWanted)
        runScan();
}

void TFormChangeIPAdd::setChangeButtonsEnabled(bool enabled)
{
    m_ui->ChangeIPAddDeviceB->setEnabled(enabled);
    m_ui->BackB->setEnabled(enabled);
}

} // namespace tarn::config
