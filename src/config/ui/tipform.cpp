#include "tipform.h"

#include "configpage.h"
#include "uartpage.h"
#include "webfilespage.h"
#include "ui_tipform.h"

#include "common/guarded.h"
#include "protocol/constants.h"
#include "protocol/texts.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <array>

namespace tarn::config {

namespace {

// The port of each entry of the port selector, in its order.
constexpr std::array<quint16, 3> SelectorPorts{protocol::UartPort, protocol::WebLoadPort, protocol::MainPort};

QPixmap startPicture()
{
    QPixmap picture(260, 150);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x30, 0x40, 0x60), 2));
    painter.setBrush(QColor(0xE8, 0xEC, 0xF2));
    painter.drawRoundedRect(QRectF(20, 20, 220, 110), 10, 10);
    painter.setBrush(QColor(0x30, 0x40, 0x60));
    for (int i = 0; i < 4; ++i)
        painter.drawRect(QRectF(40 + i * 48, 100, 28, 18));
    QFont font = painter.font();
    font.setPointSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(20, 30, 220, 60), Qt::AlignCenter, QStringLiteral("Tarn-TCP"));
    return picture;
}

} // namespace

TIPForm::TIPForm(common::MessageBoxes &boxes, common::FileDialogs &dialogs, common::ProcessLauncher arpLauncher,
                 QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::TIPForm>())
    , m_client(this)
    , m_context{m_client, boxes, dialogs}
    , m_arpLauncher(std::move(arpLauncher))
    , m_reassembler([this](const protocol::ReceivedPacket &packet) {
        m_configPage->MainPortDispatch(packet, m_ui->CBPort->currentIndex() == MainPortIndex);
    })
    , m_statusPanel(new QLabel(this))
{
    m_ui->setupUi(this);
    m_ui->CBPort->setCurrentIndex(MainPortIndex);
    m_ui->Image1->setPixmap(startPicture());
    m_statusPanel->setObjectName(QStringLiteral("StatusPanel"));
    m_ui->StatusBar->addWidget(m_statusPanel, 1);
    m_ui->StatusBar->installEventFilter(this);
    m_statusPanel->installEventFilter(this);
    createPages();
    connectControls();
    showPage(m_ui->GBInit);
    setFixedSize(759, 546 + m_ui->MainMenu1->sizeHint().height());
}

TIPForm::~TIPForm() = default;

void TIPForm::createPages()
{
    m_uartPage = new UartPage(m_context, m_ui->pagesArea);
    m_webFilesPage = new WebFilesPage(m_context, m_ui->pagesArea);
    m_configPage = new ConfigPage(m_context, m_ui->pagesArea);
    for (QWidget *page : {static_cast<QWidget *>(m_uartPage), static_cast<QWidget *>(m_webFilesPage),
                          static_cast<QWidget *>(m_configPage)})
        m_ui->pagesLayout->addWidget(page);
}

void TIPForm::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->BOpen, &QPushButton::clicked, this, &TIPForm::BOpenClick);
    connectGuarded(m_ui->BClose, &QPushButton::clicked, this, &TIPForm::BCloseClick);
    connectGuarded(m_ui->MenuOpen, &QAction::triggered, this, &TIPForm::MenuOpenClick);
    connectGuarded(m_ui->MenuClose, &QAction::triggered, this, &TIPForm::MenuCloseClick);
    connectGuarded(m_ui->Scannetwork1, &QAction::triggered, this, &TIPForm::Scannetwork1Click);
    connectGuarded(m_ui->IPAddresseasyconfig1, &QAction::triggered, this, &TIPForm::IPAddresseasyconfig1Click);
    connectGuarded(m_ui->ResetARP1, &QAction::triggered, this, &TIPForm::ResetARP1Click);
    connectGuarded(m_ui->MenuAbout, &QAction::triggered, this, &TIPForm::MenuAboutClick);

    connectGuarded(&m_client, &netclient::TcpClient::connected, this, &TIPForm::ClientSocketConnect);
    connectGuarded(&m_client, &netclient::TcpClient::disconnected, this, &TIPForm::ClientSocketDisconnect);
    connectGuarded(&m_client, &netclient::TcpClient::errorOccurred, this, &TIPForm::ClientSocketError);
    connectGuarded(&m_client, &netclient::TcpClient::received, this, &TIPForm::ClientSocketRead);
}

void TIPForm::openModule(const QString &address)
{
    m_ui->EIPAdress->setText(address);
    m_ui->CBPort->setCurrentIndex(MainPortIndex);
    BOpenClick();
}

void TIPForm::setModuleAddress(const QString &address)
{
    m_ui->EIPAdress->setText(address);
}

QString TIPForm::statusText() const
{
    return m_statusPanel->text();
}

void TIPForm::BOpenClick()
{
    // Only the button resets the ARP entry, and it does so before the address is checked.
    common::ResetARPEntry(m_ui->EIPAdress->text(), m_arpLauncher);
    MenuOpenClick();
}

void TIPForm::MenuOpenClick()
{
    const QString address = m_ui->EIPAdress->text();
    // A part that is not a number abandons the open here, before any status changes: the
    // conversion error goes to the general error handler.
    if (!protocol::IsDottedAddress(address.toStdString()).value()) {
        setStatus(QStringLiteral("Invalid IP Address !"));
        return;
    }
    const int index = m_ui->CBPort->currentIndex();
    if (index < 0) {
        setStatus(QStringLiteral("No port has been selected"));
        return;
    }
    if (m_client.isActive()) {
        // Already connected (the scan dialog can ask while a connection stands): no second
        // connection, and the controls stay as the established connection has them.
        return;
    }
    if (!m_client.open(address, SelectorPorts[static_cast<std::size_t>(index)]))
        return; // an attempt is under way; its outcome re-enables the controls
    setStatus(QStringLiteral("Connecting..."));
    setOpenCloseEnabled(false, false);
}

void TIPForm::BCloseClick()
{
    CloseConnection();
}

void TIPForm::MenuCloseClick()
{
    CloseConnection();
}

void TIPForm::CloseConnection()
{
    if (m_client.isActive())
        m_client.close();
}

void TIPForm::Scannetwork1Click()
{
    CloseConnection();
    if (m_scanDialog)
        m_scanDialog->show();
}

void TIPForm::IPAddresseasyconfig1Click()
{
    CloseConnection();
    if (m_easyConfigDialog)
        m_easyConfigDialog->show();
}

void TIPForm::ResetARP1Click()
{
    common::ResetARPEntry(m_ui->EIPAdress->text(), m_arpLauncher);
}

void TIPForm::MenuAboutClick()
{
    if (m_aboutBox)
        m_aboutBox->show();
}

void TIPForm::StatusBarClick()
{
    if (m_webFilesPage->isVisible())
        m_webFilesPage->StatusBarClick();
}

void TIPForm::ClientSocketConnect()
{
    setStatus(QStringLiteral("Connected"));
    // A partial packet left by an earlier connection belongs to no stream of this one.
    m_reassembler.discardPartialPacket();
    const int index = m_ui->CBPort->currentIndex();
    showPage(pageOfPort(index));
    setOpenCloseEnabled(false, true);
    if (index == MainPortIndex)
        m_configPage->sendSettingsRead();
}

void TIPForm::ClientSocketDisconnect()
{
    setStatus(QStringLiteral("Disconnected"));
    showPage(m_ui->GBInit);
    setOpenCloseEnabled(true, false);
    m_webFilesPage->connectionEnded();
}

void TIPForm::ClientSocketError(netclient::TcpError)
{
    setStatus(QStringLiteral("Error of connection"));
    CloseConnection();
    setOpenCloseEnabled(true, false);
}

void TIPForm::ClientSocketRead(const QByteArray &block)
{
    if (block.isEmpty())
        return;
    const protocol::ByteView bytes(reinterpret_cast<const std::uint8_t *>(block.constData()),
                                   static_cast<std::size_t>(block.size()));
    // The consumer is the selector's entry at the moment of the read, not the connected port.
    switch (m_ui->CBPort->currentIndex()) {
    case SerialPort:
        m_uartPage->ShowReceivedUartData(bytes);
        break;
    case WebFilesPort:
        m_webFilesPage->HandleWebLoadReply(bytes);
        break;
    case MainPortIndex:
        m_reassembler.feed(bytes);
        break;
    default:
        break;
    }
}

bool TIPForm::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_ui->StatusBar || watched == m_statusPanel) && event->type() == QEvent::MouseButtonRelease)
        common::guarded([this] { StatusBarClick(); });
    return QMainWindow::eventFilter(watched, event);
}

void TIPForm::setStatus(const QString &text)
{
    m_statusPanel->setText(text);
}

void TIPForm::showPage(QWidget *page)
{
    for (QWidget *candidate : {static_cast<QWidget *>(m_ui->GBInit), static_cast<QWidget *>(m_uartPage),
                               static_cast<QWidget *>(m_webFilesPage), static_cast<QWidget *>(m_configPage)})
        candidate->setVisible(candidate == page);
}

void TIPForm::setOpenCloseEnabled(bool openEnabled, bool closeEnabled)
{
    m_ui->BOpen->setEnabled(openEnabled);
    m_ui->MenuOpen->setEnabled(openEnabled);
    m_ui->BClose->setEnabled(closeEnabled);
    m_ui->MenuClose->setEnabled(closeEnabled);
}

QWidget *TIPForm::pageOfPort(int index) const
{
    switch (index) {
    case SerialPort:
        return m_uartPage;
    case WebFilesPort:
        return m_webFilesPage;
    default:
        return m_configPage;
    }
}

} // namespace tarn::config
