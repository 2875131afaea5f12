#include "tipform.h"

#include "configpage.h"
#include "uartpage.h"
#include "ui_tipform.h"
#include "webfilespage.h"

#include "common/guarded.h"
#include "common/ui/drawnpicture.h"
#include "common/ui/windowfit.h"
#include "protocol/dottedaddress.h"

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>

#include <array>

namespace tarn::config {

namespace {

// The port selector's entries, in their order.
constexpr std::array<Port, 3> SelectorPorts{Port::Uart, Port::WebLoad, Port::Main};
constexpr int MainPortIndex = 2;
static_assert(SelectorPorts[MainPortIndex] == Port::Main);

std::optional<Port> portAt(int selectorIndex)
{
    if (selectorIndex < 0 || selectorIndex >= static_cast<int>(SelectorPorts.size()))
        return std::nullopt;
    return SelectorPorts[static_cast<std::size_t>(selectorIndex)];
}

// The client area the window was drawn for, below its menu bar.
constexpr QSize NominalClientSize(759, 546);

constexpr QSize StartPictureSize(260, 150);

// The module drawn in the palette's own lightness: a bright panel on a dark window glares.
void drawStartPicture(QPainter &painter, const QPalette &palette)
{
    const bool light = common::isLightPalette(palette);
    const QColor ink = light ? QColor(0x30, 0x40, 0x60) : QColor(0xC8, 0xD2, 0xE6);
    painter.setPen(QPen(ink, 2));
    painter.setBrush(light ? QColor(0xE8, 0xEC, 0xF2) : QColor(0x2C, 0x33, 0x40));
    painter.drawRoundedRect(QRectF(20, 20, 220, 110), 10, 10);
    painter.setBrush(ink);
    for (int i = 0; i < 4; ++i)
        painter.drawRect(QRectF(40 + i * 48, 100, 28, 18));
    QFont font = painter.font();
    font.setPointSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(20, 30, 220, 60), Qt::AlignCenter, QStringLiteral("Tarn-TCP"));
}

} // namespace

TIPForm::TIPForm(common::MessageBoxes &boxes, common::FileDialogs &dialogs, common::ProcessLauncher arpLauncher,
                 QWidget *parent)
    // A fixed window: system menu and minimise box, no maximise box.
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::TIPForm>())
    , m_session(this)
    , m_mainPort(m_session, this)
    , m_context{m_session, m_mainPort, boxes, dialogs}
    , m_arpLauncher(std::move(arpLauncher))
    , m_statusPanel(new QLabel(this))
{
    m_ui->setupUi(this);
    m_ui->CBPort->setCurrentIndex(MainPortIndex);
    showStartPicture();
    m_statusPanel->setObjectName(QStringLiteral("StatusPanel"));
    m_ui->StatusBar->addWidget(m_statusPanel, 1);
    m_ui->StatusBar->installEventFilter(this);
    m_statusPanel->installEventFilter(this);
    createPages();
    connectControls();
    // The pages share one place, which is as large as the largest of them needs.
    common::fixMainWindowSize(*this, NominalClientSize);
    showPage(m_ui->GBInit);
    // The address is what the operator types first; Return in it opens the connection.
    m_ui->EIPAdress->setFocus();
}

TIPForm::~TIPForm() = default;

void TIPForm::createPages()
{
    m_uartPage = new UartPage(m_context, m_ui->pagesArea);
    m_webFilesPage = new WebFilesPage(m_context, m_ui->pagesArea);
    m_configPage = new ConfigPage(m_context, m_ui->pagesArea);
    for (QWidget *page : {static_cast<QWidget *>(m_uartPage), static_cast<QWidget *>(m_webFilesPage),
                          static_cast<QWidget *>(m_configPage)})
        m_ui->pagesArea->addWidget(page);
}

void TIPForm::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->BOpen, &QPushButton::clicked, this, &TIPForm::BOpenClick);
    connectGuarded(m_ui->BClose, &QPushButton::clicked, this, &TIPForm::BCloseClick);
    connectGuarded(m_ui->EIPAdress, &QLineEdit::returnPressed, this, &TIPForm::EIPAdressReturn);
    connectGuarded(m_ui->MenuOpen, &QAction::triggered, this, &TIPForm::MenuOpenClick);
    connectGuarded(m_ui->MenuClose, &QAction::triggered, this, &TIPForm::MenuCloseClick);
    connectGuarded(m_ui->Scannetwork1, &QAction::triggered, this, &TIPForm::Scannetwork1Click);
    connectGuarded(m_ui->IPAddresseasyconfig1, &QAction::triggered, this, &TIPForm::IPAddresseasyconfig1Click);
    connectGuarded(m_ui->ResetARP1, &QAction::triggered, this, &TIPForm::ResetARP1Click);
    connectGuarded(m_ui->MenuAbout, &QAction::triggered, this, &TIPForm::MenuAboutClick);

    connectGuarded(m_ui->CBPort, &QComboBox::currentIndexChanged, this, &TIPForm::CBPortChange);

    connectGuarded(&m_session, &ModuleSession::connected, this, &TIPForm::ClientSocketConnect);
    connectGuarded(&m_session, &ModuleSession::disconnected, this, &TIPForm::ClientSocketDisconnect);
    connectGuarded(&m_session, &ModuleSession::connectionFailed, this, &TIPForm::ClientSocketError);
    connectGuarded(&m_session, &ModuleSession::uartReceived, m_uartPage, &UartPage::ShowReceivedUartBlock);
    // The pages' words of what they did go to the status bar, over the connection's state.
    connect(m_uartPage, &UartPage::statusMessage, m_ui->StatusBar, &QStatusBar::showMessage);
    connect(m_webFilesPage, &WebFilesPage::statusMessage, m_ui->StatusBar, &QStatusBar::showMessage);
    connect(m_configPage, &ConfigPage::statusMessage, m_ui->StatusBar, &QStatusBar::showMessage);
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
    if (!protocol::DottedAddressBytes(address.toStdString()).value()) {
        setStatus(QStringLiteral("Invalid IP Address !"));
        return;
    }
    const std::optional<Port> port = portAt(m_ui->CBPort->currentIndex());
    if (!port) {
        setStatus(QStringLiteral("No port has been selected"));
        return;
    }
    // Already connected (the scan dialog can ask while a connection stands): no second
    // connection, and the controls stay as the established connection has them. An attempt
    // still pending is ended by the new one.
    if (m_session.open(address, *port) == ModuleSession::OpenResult::AlreadyConnected)
        return;
    setStatus(QStringLiteral("Connecting..."));
    setOpenCloseEnabled(false, false);
}

void TIPForm::EIPAdressReturn()
{
    // As the Open button would: not while a connection stands or is being made.
    if (m_ui->BOpen->isEnabled())
        BOpenClick();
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
    m_session.close();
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

void TIPForm::ClientSocketConnect(Port port)
{
    setStatus(QStringLiteral("Connected"));
    // The page and the first request follow the port the connection was made for, whatever
    // the selector shows now.
    showPage(pageOfPort(port));
    setOpenCloseEnabled(false, true);
    if (port == Port::Main)
        m_mainPort.readSettings();
}

void TIPForm::ClientSocketDisconnect()
{
    setStatus(QStringLiteral("Disconnected"));
    showPage(m_ui->GBInit);
    setOpenCloseEnabled(true, false);
}

void TIPForm::ClientSocketError(netclient::TcpError)
{
    setStatus(QStringLiteral("Error of connection"));
    CloseConnection();
    setOpenCloseEnabled(true, false);
}

void TIPForm::CBPortChange(int index)
{
    if (const std::optional<Port> port = portAt(index))
        m_session.readAs(*port);
}

void TIPForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        common::centreOnScreen(*this);
    }
    showStartPicture(); // at the ratio of the screen the window opens on
}

void TIPForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        showStartPicture();
}

void TIPForm::showStartPicture()
{
    const QPalette shown = palette();
    m_ui->Image1->setPixmap(common::drawnPixmap(StartPictureSize, devicePixelRatioF(),
                                                [&shown](QPainter &painter) { drawStartPicture(painter, shown); }));
}

bool TIPForm::eventFilter(QObject *watched, QEvent *event)
{
    // The panel's label does not take the click, so the same release goes on to the status bar:
    // it is consumed here, or one click would open the export twice.
    if ((watched == m_ui->StatusBar || watched == m_statusPanel) && event->type() == QEvent::MouseButtonRelease) {
        common::guarded([this] { StatusBarClick(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TIPForm::setStatus(const QString &text)
{
    // A page's word of a moment ago must not hide the connection's new state.
    m_ui->StatusBar->clearMessage();
    m_statusPanel->setText(text);
}

// Where the screen is too small for the window (as at 200 % on a small screen), its area scrolls:
// then it scrolls as far as the page shown needs, not as the largest page, and each page is
// shown from its top-left corner.
void TIPForm::showPage(QWidget *page)
{
    QStackedWidget *pages = m_ui->pagesArea;
    for (int i = 0; i < pages->count(); ++i) {
        QWidget *each = pages->widget(i);
        if (!m_pagePolicies.contains(each))
            m_pagePolicies.insert(each, each->sizePolicy());
        each->setSizePolicy(each == page ? m_pagePolicies.value(each)
                                         : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
        each->updateGeometry();
    }
    pages->setCurrentWidget(page);
    if (auto *area = qobject_cast<QScrollArea *>(centralWidget())) {
        area->horizontalScrollBar()->setValue(0);
        area->verticalScrollBar()->setValue(0);
    }
}

void TIPForm::setOpenCloseEnabled(bool openEnabled, bool closeEnabled)
{
    m_ui->BOpen->setEnabled(openEnabled);
    m_ui->MenuOpen->setEnabled(openEnabled);
    m_ui->BClose->setEnabled(closeEnabled);
    m_ui->MenuClose->setEnabled(closeEnabled);
}

QWidget *TIPForm::pageOfPort(Port port) const
{
    switch (port) {
    case Port::Uart:
        return m_uartPage;
    case Port::WebLoad:
        return m_webFilesPage;
    case Port::Main:
        break;
    }
    return m_configPage;
}

} // namespace tarn::config
