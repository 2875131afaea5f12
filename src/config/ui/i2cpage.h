#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QListWidgetItem;

namespace Ui {
class I2CPage;
}

namespace tarn::config {

// The lower right of the "Main port" page: I2C transfers and the bus scan.
class I2CPage : public QWidget {
    Q_OBJECT

public:
    // The memo is cleared before a reply is shown once it holds more lines than this.
    static constexpr int MaxReceivedLines = 200;

    I2CPage(const PageContext &context, QWidget *parent = nullptr);
    ~I2CPage() override;

    // The data of an I2C transfer reply (0x0003, 0x0004, 0x0008) and of a scan reply (0x0006).
    void showTransferReply(protocol::ByteView reply);
    void showScanReply(protocol::ByteView addresses);

    // Transfer requests made so far, sent or not; the last one's packet identifier.
    std::uint32_t I2CTransferCount() const { return m_transferCount; }

public Q_SLOTS:
    void EI2CAddrChange();
    void CSI2CAddrChange();
    void HexaBClick();
    void ScanI2CBClick();
    void I2CDeviceListBClick(QListWidgetItem *item);
    void I2C_PageControlChange(int index);

private:
    void connectControls();
    int receivedLineCount() const;

    std::unique_ptr<Ui::I2CPage> m_ui;
    PageContext m_context;
    std::uint32_t m_transferCount = 0;
};

} // namespace tarn::config
