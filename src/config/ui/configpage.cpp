#include "configpage.h"

#include "i2cpage.h"
#include "iopage.h"
#include "settingspage.h"

#include "common/guarded.h"
#include "common/messageboxes.h"
#include "config/mainport.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarn::config {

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
    connectMainPort();
    connect(m_settings, &SettingsPage::statusMessage, this, &ConfigPage::statusMessage);
}

ConfigPage::~ConfigPage() = default;

void ConfigPage::connectMainPort()
{
    using common::connectGuarded;
    MainPort *port = &m_context.mainPort;
    connectGuarded(port, &MainPort::settingChanged, m_settings, &SettingsPage::showSetting);
    connectGuarded(port, &MainPort::supplyChanged, m_settings, &SettingsPage::showSupply);
    connectGuarded(port, &MainPort::boardValuesChanged, m_io, &IoPage::showBoardValues);
    connectGuarded(port, &MainPort::boxValuesChanged, m_io, &IoPage::showBoxValues);
    connectGuarded(port, &MainPort::viewSwitched, this, &ConfigPage::showKind);
    connectGuarded(port, &MainPort::replyError, this, &ConfigPage::showReplyError);
}

void ConfigPage::showKind(protocol::DeviceKind kind)
{
    // Both pages have to follow the same device kind, so a new page that depends on it belongs
    // here too.
    m_io->showKind(kind);
    m_settings->showKind(kind);
}

void ConfigPage::showReplyError(const protocol::ReplyError &error)
{
    const protocol::ErrorWords said = protocol::words(error);
    m_context.boxes.inform(this, QString::fromStdString(said.caption), QString::fromStdString(said.text),
                           common::MessageIcon::None);
}

} // namespace tarn::config
