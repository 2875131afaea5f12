#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"

#include <QWidget>

namespace tarn::config {

// The lower right of the "Main port" page: I2C transfers and the bus scan.
class I2CPage : public QWidget {
    Q_OBJECT

public:
    I2CPage(const PageContext &context, QWidget *parent = nullptr);
    ~I2CPage() override;

    // The data of an I2C transfer reply (0x0003, 0x0004, 0x0008) and of a scan reply (0x0006).
    void showTransferReply(protocol::ByteView data);
    void showScanReply(protocol::ByteView data);

private:
    PageContext m_context;
};

} // namespace tarn::config
