#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"

#include <QGroupBox>

#include <cstddef>
#include <memory>

class QPlainTextEdit;

namespace Ui {
class UartPage;
}

namespace tarn::config {

// "UART port": the page of port 8000, a transparent bridge to the module's UART. Data typed as
// text, hexadecimal or decimal values goes out with the chosen end bytes and checksum; what
// comes back is shown as text and as a table of bytes, newest first.
class UartPage : public QGroupBox {
    Q_OBJECT

public:
    // The most one hexadecimal or decimal send writes, end bytes and checksum included.
    static constexpr std::size_t SendBufferSize = 65000;
    // A receive display holding more lines than this is emptied when the next block arrives.
    static constexpr int MaxMemoLines = 200;

    UartPage(const PageContext &context, QWidget *parent = nullptr);
    ~UartPage() override;

    // One block received on the port, shown as it arrives.
    void ShowReceivedUartData(protocol::ByteView block);
    void ShowReceivedUartBlock(const QByteArray &block);

public Q_SLOTS:
    void AsciiBClick();
    void HexBClick();
    void DecBClick();
    void ClearBClick();

private:
    void connectControls();
    void setUpTableMemo();
    // Adds the chosen end bytes and checksum; false (and a box) when the whole would not fit
    // the send buffer.
    bool finishSendBuffer(protocol::Bytes &bytes, bool bounded);
    void appendEndBytes(protocol::Bytes &bytes) const;
    void send(const protocol::Bytes &bytes);
    void showReceivedText(protocol::ByteView block);
    void showReceivedTable(protocol::ByteView block);

    std::unique_ptr<Ui::UartPage> m_ui;
    PageContext m_context;
};

} // namespace tarn::config
