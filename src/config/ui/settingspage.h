#pragma once

#include "pagecontext.h"

#include "protocol/device.h"

#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QLineEdit;

namespace Ui {
class SettingsPage;
}

namespace tarn::config {

enum class Setting;
enum class SupplyValue;

// The left column of the "Main port" page: the module's settings, each changed by its own
// button as one write of one variable. Nothing waits for the module's answer: what its reply
// carries comes back as the main port's settingChanged() and supplyChanged().
class SettingsPage : public QWidget {
    Q_OBJECT

public:
    SettingsPage(const PageContext &context, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // Show the main port's value of one setting, or of the box's supply.
    void showSetting(Setting setting);
    void showSupply(SupplyValue value);

    // The supply voltage and warning controls exist on the box only: they stay shown until a
    // device type of another kind is read.
    void showKind(protocol::DeviceKind kind);

public Q_SLOTS:
    void ReadSetBClick();
    void ChangeBaudBClick();
    void ChangeTimeBClick();
    void ChangeIPBClick();
    void ChangeSubMaskBClick();
    void ChangeNameModBClick();
    void SaveSetBClick();
    void RestoreSetBClick();
    void RestoreFacSetBClick();
    void VoltWarningReadBClick();

protected:
    void changeEvent(QEvent *event) override;

Q_SIGNALS:
    // A word for the window's status bar: shown for `timeoutMs`, or until the next one for 0.
    void statusMessage(const QString &text, int timeoutMs);

private:
    void toldSent(const QString &what);
    using AddressEdits = std::array<QLineEdit *, 4>;

    void connectControls();
    void greyMacEdits();
    bool connectionEstablished() const;
    void setSupplyVisible(bool visible);
    void showAddress(const AddressEdits &edits, const std::optional<protocol::Ipv4Bytes> &bytes);
    void showMac(const protocol::MacBytes &mac);
    void showUartSettings(protocol::UartSettings settings);
    std::array<QString, 4> partsOf(const AddressEdits &edits) const;

    std::unique_ptr<Ui::SettingsPage> m_ui;
    PageContext m_context;
    AddressEdits m_ipEdits;
    AddressEdits m_maskEdits;
    std::array<QLineEdit *, 6> m_macEdits;
};

} // namespace tarn::config
