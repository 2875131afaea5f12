#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"

#include <QGroupBox>

namespace tarn::config {

// "UART port": the page of port 8000, a transparent bridge to the module's UART.
class UartPage : public QGroupBox {
    Q_OBJECT

public:
    UartPage(const PageContext &context, QWidget *parent = nullptr);
    ~UartPage() override;

    // One block received on the port, shown as it arrives.
    void ShowReceivedUartData(protocol::ByteView block);

private:
    PageContext m_context;
};

} // namespace tarn::config
