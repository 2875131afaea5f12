#include "tscanudpform.h"
#include "ui_tscanudpform.h"

#include "recorditem.h"

#include "common/errorreporter.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/ui/indicatorlook.h"
#include "common/ui/listpicking.h"
#include "common/ui/windowfit.h"

#include <QHeaderView>
#include <QShowEvent>

namespace tarn::discovery {

namespace {

// The controller's dialog sits this far right of and below its main window's top-left corner.
constexpr QPoint OffsetFromMainWindow(10, 40);

enum Column { MacColumn, IpColumn, TypeColumn, VersionColumn, NameColumn };
// Column widths in pixels; the version column keeps the list view's usual default of 50.
constexpr int MacColumnWidth = 120;
constexpr int IpColumnWidth = 100;
constexpr int TypeColumnWidth = 40;
constexpr int VersionColumnWidth = 50;

QString textOf(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

using ModuleItem = RecordItem<TModule>;

const TModule &recordOf(const QTreeWidgetItem *item)
{
    return static_cast<const ModuleItem *>(item)->record();
}

} // namespace

ScanFormSettings scanFormSettings(ScanVariant variant)
{
    switch (variant) {
    case ScanVariant::Controller:
        return {QStringLiteral("Scan devices"), QSize(443, 232), 120, true, true};
    case ScanVariant::Upgrader:
        return {QStringLiteral("TarnFlasher - Scan devices"), QSize(532, 273), 200, false, false};
    }
    return {};
}

TScanUDPForm::TScanUDPForm(ScanVariant variant, common::MessageBoxes &boxes, PickHandler onPick, QWidget *mainWindow)
    : QDialog(mainWindow,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_ui(std::make_unique<Ui::TScanUDPForm>())
    , m_settings(scanFormSettings(variant))
    , m_boxes(boxes)
    , m_onPick(std::move(onPick))
    , m_mainWindow(mainWindow)
    , m_scan(variant)
{
    m_ui->setupUi(this);
    setWindowTitle(m_settings.caption);
    setUpList();
    connectControls();
    common::fixDialogSize(*this, m_settings.clientSize);
}

TScanUDPForm::~TScanUDPForm() = default;

void TScanUDPForm::setUpList()
{
    QHeaderView *header = m_ui->DeviceListV->header();
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->resizeSection(MacColumn, MacColumnWidth);
    header->resizeSection(IpColumn, IpColumnWidth);
    header->resizeSection(TypeColumn, TypeColumnWidth);
    header->resizeSection(VersionColumn, VersionColumnWidth);
    header->resizeSection(NameColumn, m_settings.nameColumnWidth);
    // The Name column ends inside the list, a scroll bar beside it: the dialog grows for it
    // where the nominal size is too narrow.
    common::drawFrameWhole(*m_ui->DeviceListV);
    m_ui->DeviceListV->setMinimumWidth(common::listWidthForColumns(*m_ui->DeviceListV));
}

void TScanUDPForm::connectControls()
{
    common::connectGuarded(m_ui->ScanB, &QPushButton::clicked, this, &TScanUDPForm::ScanBClick);
    common::connectGuarded(m_ui->DeviceListV, &QTreeWidget::itemClicked, this, &TScanUDPForm::DeviceListVClick);
    common::pickByKeyboardToo(*m_ui->DeviceListV, [this] { DeviceListVClick(); });
    common::connectGuarded(&m_scan, &ModuleScan::datagramRead, this, &TScanUDPForm::scanDataReceived);
    common::connectGuarded(&m_scan, &ModuleScan::moduleFound, this, &TScanUDPForm::addRow);
    common::connectGuarded(&m_scan, &ModuleScan::replyFailed, this, &TScanUDPForm::showReplyError);
    common::connectGuarded(&m_scan, &ModuleScan::finished, this, &TScanUDPForm::scanEnded);
}

void TScanUDPForm::setScanDestination(const QHostAddress &address, quint16 port)
{
    m_scan.setDestination(address, port);
}

void TScanUDPForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window restored by the system is not shown anew.
    if (!event->spontaneous())
        common::guarded([this] { FormShow(); });
}

void TScanUDPForm::FormShow()
{
    place();
    // The arrow keys go through the modules as they come; Return or Space picks one.
    m_ui->DeviceListV->setFocus();
    ScanBClick();
}

void TScanUDPForm::place()
{
    if (m_settings.besideMainWindow) {
        if (m_mainWindow)
            common::placeBeside(*this, *m_mainWindow, OffsetFromMainWindow);
        return;
    }
    common::centreOnScreen(*this);
}

// A scan runs until the line has been quiet for 200 ms; a "Scan" meanwhile starts no other.
void TScanUDPForm::ScanBClick()
{
    if (m_scan.isRunning())
        return;
    m_ui->StateUDPLabel->setText(QStringLiteral("Start scanning..."));
    clearList();
    m_ui->IPScanLabel->setText(m_scan.destination().toString());
    m_scan.start();
}

void TScanUDPForm::scanDataReceived()
{
    m_ui->StateUDPLabel->setText(QStringLiteral("Data Received"));
}

void TScanUDPForm::scanEnded()
{
    m_ui->StateUDPLabel->setText(QStringLiteral("Scan finished"));
    Q_EMIT scanFinished();
    // The request could not go out (no route to the broadcast, say): shown as any other failure
    // of a handler.
    if (const QString error = m_scan.errorString(); !error.isEmpty()) {
        if (const common::ErrorReporter *reporter = common::ErrorReporter::installed())
            reporter->reportText(error);
    }
}

// The box the module's tools have always shown for a reply they could not read.
void TScanUDPForm::showReplyError(const protocol::ReplyError &error)
{
    const protocol::ErrorWords said = protocol::words(error);
    m_boxes.inform(this, textOf(said.caption), textOf(said.text), common::MessageIcon::None);
}

// Rows are kept in ascending MAC order as they come; equal MAC addresses are all kept, the
// newest last.
void TScanUDPForm::addRow(const TModule &module)
{
    const QStringList columns{textOf(module.MACAddress), textOf(module.IPAddress), textOf(module.DeviceType),
                              textOf(module.Version), QString::fromStdString(nameText(module))};
    auto *item = new ModuleItem(columns, module);
    // A name too long for its column is cut; the tooltip shows it whole.
    item->setToolTip(NameColumn, item->text(NameColumn));
    insertByCaption(m_ui->DeviceListV, item, &TScanUDPForm::DeviceListVCompare);
}

int TScanUDPForm::DeviceListVCompare(const QTreeWidgetItem *first, const QTreeWidgetItem *second)
{
    return compareRowCaptions(first, second);
}

void TScanUDPForm::clearList()
{
    m_ui->DeviceListV->clear();
}

void TScanUDPForm::DeviceListVClick()
{
    const QList<QTreeWidgetItem *> selected = m_ui->DeviceListV->selectedItems();
    if (selected.isEmpty())
        return;
    const TModule module = recordOf(selected.front());
    if (m_settings.checkDeviceType && !isSupportedDeviceType(module.DeviceType)) {
        m_boxes.inform(this, QStringLiteral("Error"), textOf(UnsupportedDeviceTypeMessage),
                       common::MessageIcon::Warning);
        return;
    }
    if (m_onPick)
        m_onPick(module);
    hide();
    clearList();
}

} // namespace tarn::discovery
