#pragma once

#include "pagecontext.h"

#include "protocol/device.h"
#include "protocol/replyerror.h"

#include <QGroupBox>

namespace tarn::config {

class I2CPage;
class IoPage;
class SettingsPage;

// "Main port": the page of port 8010. The settings on the left, the I/O and A/D area at the
// upper right, the I2C tools below it. It shows the main port's values as they change.
class ConfigPage : public QGroupBox {
    Q_OBJECT

public:
    ConfigPage(const PageContext &context, QWidget *parent = nullptr);
    ~ConfigPage() override;

    SettingsPage *settingsPage() const { return m_settings; }
    IoPage *ioPage() const { return m_io; }
    I2CPage *i2cPage() const { return m_i2c; }

Q_SIGNALS:
    // A word for the window's status bar: shown for `timeoutMs`, or until the next one for 0.
    void statusMessage(const QString &text, int timeoutMs);

private:
    void connectMainPort();
    void showKind(protocol::DeviceKind kind);
    void showReplyError(const protocol::ReplyError &error);

    PageContext m_context;
    SettingsPage *m_settings;
    IoPage *m_io;
    I2CPage *m_i2c;
};

} // namespace tarn::config
