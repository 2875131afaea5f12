#pragma once

#include "pagecontext.h"

#include "protocol/variables.h"

#include <QWidget>

#include <array>
#include <memory>

class QLineEdit;

namespace Ui {
class SettingsPage;
}

namespace tarn::config {

// The left column of the "Main port" page: the module's settings, each changed by its own
// button as one write of one variable. Nothing waits for the module's answer: its reply comes
// back through the decoder and applyItem().
class SettingsPage : public QWidget {
    Q_OBJECT

public:
    SettingsPage(const PageContext &context, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // Shows one decoded variable; false when the variable is not one of this page's.
    bool applyItem(const protocol::Item &item);

    // The supply voltage and warning controls exist on the box only.
    void setSupplyVisible(bool visible);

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

private:
    using AddressEdits = std::array<QLineEdit *, 4>;

    void connectControls();
    bool connectionEstablished() const;
    void send(const protocol::Bytes &request);
    void showAddress(const AddressEdits &edits, const protocol::Ipv4Bytes &bytes);
    void showMac(const protocol::MacBytes &mac);
    void showUartSettings(std::uint8_t settings);

    std::unique_ptr<Ui::SettingsPage> m_ui;
    PageContext m_context;
    AddressEdits m_ipEdits;
    AddressEdits m_maskEdits;
    std::array<QLineEdit *, 6> m_macEdits;
};

} // namespace tarn::config
