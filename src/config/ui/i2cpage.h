#pragma once

#include "pagecontext.h"

#include <QByteArray>
#include <QWidget>

#include <cstdint>
#include <memory>

class QListWidgetItem;

namespace Ui {
class I2CPage;
}

namespace tarn::config {

class I2CBus;

// The lower right of the "Main port" page: I2C transfers and the bus scan.
class I2CPage : public QWidget {
    Q_OBJECT

public:
    // The memo is cleared before a reply is shown once it holds more lines than this.
    static constexpr int MaxReceivedLines = 200;

    I2CPage(const PageContext &context, QWidget *parent = nullptr);
    ~I2CPage() override;

    // Transfer requests made so far in this session, sent or not; the last one's packet
    // identifier.
    std::uint32_t I2CTransferCount() const;

public Q_SLOTS:
    // The data of an I2C transfer reply (0x0003, 0x0004, 0x0008) and of a scan reply (0x0006).
    void showTransferReply(const QByteArray &reply);
    void showScanReply(const QByteArray &addresses);

    void EI2CAddrChange();
    void CSI2CAddrChange();
    void HexaBClick();
    void ScanI2CBClick();
    void I2CDeviceListBClick(QListWidgetItem *item);
    void I2C_PageControlChange(int index);

private:
    void connectControls();
    void fitReceivedMemo();
    void fitAddressFields();
    int receivedLineCount() const;

    std::unique_ptr<Ui::I2CPage> m_ui;
    PageContext m_context;
    I2CBus &m_bus;
};

} // namespace tarn::config
