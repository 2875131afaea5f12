#include "tformchangeipadd.h"
#include "ui_tformchangeipadd.h"

#include "tipform.h"

#include "common/errorreporter.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/ui/listpicking.h"
#include "common/ui/windowfit.h"
#include "discovery/ui/recorditem.h"

#include <QHeaderView>
#include <QShowEvent>

namespace tarn::config {

namespace {

using discovery::insertByCaption;
using DeviceItem = discovery::RecordItem<discovery::TKorvanDevice>;
using NetBoardItem = discovery::RecordItem<TNetBoard>;

// The dialog sits this far right of and below the main window's top-left corner.
constexpr QPoint OffsetFromMainWindow(10, 40);
// The client area the dialog was drawn for.
constexpr QSize NominalClientSize(455, 174);
// Fixed column widths in pixels.
constexpr int DeviceColumnWidths[] = {120, 105, 200};   // MAC, IP, name
constexpr int NetBoardColumnWidths[] = {200, 105, 120}; // description, IP, MAC
const QString UsedAddressQuestion =
    QStringLiteral("This IP Address is already used in your network. Do you really want to change it?");

// Module names and texts are 8-bit characters as the module sends them.
QString textOf(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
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
    , m_change(std::move(netBoards))
{
    m_ui->setupUi(this);
    setUpLists();
    sizeAddressEdits();
    colourWarning();
    connectControls();
    common::fixDialogSize(*this, NominalClientSize);
}

TFormChangeIPAdd::~TFormChangeIPAdd() = default;

void TFormChangeIPAdd::setUpLists()
{
    fixColumns(m_ui->ScanKorvanDevicesListV, DeviceColumnWidths);
    fixColumns(m_ui->ScanNetworkBoardListV, NetBoardColumnWidths);
    // The columns keep their widths and stay within the list, a scroll bar beside them.
    for (QTreeWidget *list : {m_ui->ScanKorvanDevicesListV, m_ui->ScanNetworkBoardListV})
        list->setMinimumWidth(common::listWidthForColumns(*list));
}

// Each box as wide as three digits need.
void TFormChangeIPAdd::sizeAddressEdits()
{
    for (QLineEdit *edit : {m_ui->IPAdd0_Edit, m_ui->IPAdd1_Edit, m_ui->IPAdd2_Edit, m_ui->IPAdd3_Edit})
        edit->setFixedWidth(common::lineEditWidthFor(*edit, QStringLiteral("000")));
}

// The warning is red, of a shade that reads on the palette's background, light or dark.
void TFormChangeIPAdd::colourWarning()
{
    for (QLabel *label : {m_ui->Label3, m_ui->Label4, m_ui->Label5, m_ui->Label6}) {
        QPalette red = label->palette();
        red.setColor(QPalette::WindowText, common::warningColour(palette()));
        label->setPalette(red);
    }
}

void TFormChangeIPAdd::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colourWarning();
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
    connectGuarded(&m_change, &IpChange::scanStarted, this, &TFormChangeIPAdd::clearDevices);
    connectGuarded(&m_change, &IpChange::deviceFound, this, &TFormChangeIPAdd::addDevice);
    connectGuarded(&m_change, &IpChange::replyError, this, &TFormChangeIPAdd::showReplyError);
    connectGuarded(&m_change, &IpChange::exchangeFailed, this, &TFormChangeIPAdd::reportExchangeFailure);
    connectGuarded(&m_change, &IpChange::scanFinished, this, &TFormChangeIPAdd::scanFinished);
    connectGuarded(&m_change, &IpChange::addressUsed, this, &TFormChangeIPAdd::askAddressUsed);
    connectGuarded(&m_change, &IpChange::changeFinished, this, &TFormChangeIPAdd::changeFinished);
    common::pickByKeyboardToo(*m_ui->ScanKorvanDevicesListV, [this] { ScanKorvanDevicesListVClick(); });
    common::pickByKeyboardToo(*m_ui->ScanNetworkBoardListV, [this] { ScanNetworkBoardListVClick(); });
}

void TFormChangeIPAdd::setScanDestination(const QHostAddress &address, quint16 port)
{
    m_change.setDestination(address, port);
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
    common::placeBeside(*this, m_mainWindow, OffsetFromMainWindow);
    showPage(m_ui->ScanDeviceGB);
    m_change.readNetBoards();
    showNetBoards();
    m_change.scan();
}

// Each page opens with the keyboard where the user goes on: in its list, or in the box of the
// address's last number, which is the one still to be typed.
void TFormChangeIPAdd::showPage(QGroupBox *page)
{
    m_ui->pages->setCurrentWidget(page);
    if (page == m_ui->ScanDeviceGB) {
        m_ui->ScanKorvanDevicesListV->setFocus();
    } else if (page == m_ui->ScanNetBoardGB) {
        // The first adapter is offered, selected as a whole: Return or Space takes it.
        QTreeWidget *boards = m_ui->ScanNetworkBoardListV;
        if (!boards->currentItem() && boards->topLevelItemCount() > 0)
            boards->setCurrentItem(boards->topLevelItem(0));
        boards->setFocus();
    } else {
        m_ui->IPAdd3_Edit->setFocus();
    }
}

void TFormChangeIPAdd::showNetBoards()
{
    QTreeWidget *list = m_ui->ScanNetworkBoardListV;
    list->clear();
    for (const TNetBoard &board : m_change.netBoards()) {
        const QStringList columns{board.Description, board.IPAddress, board.MACAddress};
        insertByCaption(list, new NetBoardItem(columns, board));
    }
    m_ui->NoNetBoardLabel->setVisible(list->topLevelItemCount() == 0);
}

void TFormChangeIPAdd::ScanBClick()
{
    m_change.scan();
}

void TFormChangeIPAdd::clearDevices()
{
    m_ui->ScanKorvanDevicesListV->clear();
}

void TFormChangeIPAdd::addDevice(const discovery::TKorvanDevice &device)
{
    const QStringList columns{
        textOf(device.MACAddress), textOf(device.IPAddress),
        QString::fromStdString(protocol::ModuleNameText(device.Name, protocol::NamePadding::Trimmed))};
    insertByCaption(m_ui->ScanKorvanDevicesListV, new DeviceItem(columns, device));
}

void TFormChangeIPAdd::showReplyError(const protocol::ReplyError &error)
{
    const protocol::ErrorWords said = protocol::words(error);
    m_boxes.inform(this, textOf(said.caption), textOf(said.text), common::MessageIcon::None);
}

// The request could not go out (no route to the broadcast, say): shown as any other failure of
// a handler.
void TFormChangeIPAdd::reportExchangeFailure(const QString &error)
{
    if (const common::ErrorReporter *reporter = common::ErrorReporter::installed())
        reporter->reportText(error);
}

// The module is chosen when it is clicked: a scan that empties the list afterwards (a second
// "Scan" meanwhile) leaves the choice as it was.
void TFormChangeIPAdd::ScanKorvanDevicesListVClick()
{
    const DeviceItem *device = selectedItem<DeviceItem>(m_ui->ScanKorvanDevicesListV);
    if (!device)
        return;
    m_change.chooseDevice(device->record());
    // The new address is typed after the adapter is chosen: without it, only a single adapter
    // is chosen for the operator.
    const auto board = m_change.netBoardFor({}, std::nullopt);
    if (!board) {
        showPage(m_ui->ScanNetBoardGB);
        return;
    }
    QTreeWidget *boards = m_ui->ScanNetworkBoardListV;
    boards->setCurrentItem(boards->topLevelItem(0));
    m_change.chooseNetBoard(*board);
    showPage(m_ui->ChangeIPAddDeviceGB);
    fillChangePage();
}

void TFormChangeIPAdd::ScanNetworkBoardListVClick()
{
    const NetBoardItem *board = selectedItem<NetBoardItem>(m_ui->ScanNetworkBoardListV);
    if (!board)
        return;
    m_change.chooseNetBoard(board->record());
    showPage(m_ui->ChangeIPAddDeviceGB);
    fillChangePage();
}

void TFormChangeIPAdd::fillChangePage()
{
    const std::optional<discovery::TKorvanDevice> &device = m_change.chosenDevice();
    m_ui->MACAddress_Label->setText(device ? textOf(device->MACAddress) : QString());
    const QStringList parts = m_change.proposedAddressParts();
    m_ui->IPAdd0_Edit->setText(parts[0]);
    m_ui->IPAdd1_Edit->setText(parts[1]);
    m_ui->IPAdd2_Edit->setText(parts[2]);
    m_ui->IPAdd3_Edit->setText(parts[3]);
    // Typing replaces the "?" at once.
    m_ui->IPAdd3_Edit->selectAll();
}

void TFormChangeIPAdd::BackBClick()
{
    showPage(m_ui->ScanDeviceGB);
    m_change.scan();
}

// The new address as typed; a part that is not a number leaves through the conversion error
// to the general error handler, a number out of range ends the click without a word.
void TFormChangeIPAdd::ChangeIPAddDeviceBClick()
{
    if (m_ui->IPAdd3_Edit->text() == IpChange::unsetPart())
        return;
    const QString address = QStringList{m_ui->IPAdd0_Edit->text(), m_ui->IPAdd1_Edit->text(), m_ui->IPAdd2_Edit->text(),
                                        m_ui->IPAdd3_Edit->text()}
                                .join(QLatin1Char('.'));
    if (m_change.change(address).value() == ChangeStart::Started)
        setChangeButtonsEnabled(false);
}

void TFormChangeIPAdd::askAddressUsed()
{
    m_change.answerAddressUsed(m_boxes.askYesNoDefaultNo(nullptr, QStringLiteral("Warning"), UsedAddressQuestion,
                                                         common::MessageIcon::Warning));
}

// After No, or a datagram that could not leave, the page stays as typed.
void TFormChangeIPAdd::changeFinished(ChangeResult result)
{
    if (result != ChangeResult::Sent) {
        setChangeButtonsEnabled(true);
        // The operator declined this address, or it could not go: the next step is another
        // address, not the first box the disabled button handed its focus to.
        if (result == ChangeResult::Declined) {
            m_ui->IPAdd3_Edit->setFocus();
            m_ui->IPAdd3_Edit->selectAll();
        }
        return;
    }
    m_mainWindow.setModuleAddress(m_change.newAddress());
    setChangeButtonsEnabled(true);
    showPage(m_ui->ScanDeviceGB);
    m_change.scan();
}

void TFormChangeIPAdd::setChangeButtonsEnabled(bool enabled)
{
    m_ui->ChangeIPAddDeviceB->setEnabled(enabled);
    m_ui->BackB->setEnabled(enabled);
}

} // namespace tarn::config
