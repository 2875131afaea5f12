#pragma once

#include "pagecontext.h"

#include "config/uartfilesender.h"
#include "config/uartlog.h"
#include "config/uartsend.h"
#include "protocol/bytes.h"

#include <QGroupBox>

#include <memory>

class QPlainTextEdit;

namespace Ui {
class UartPage;
}

namespace tarn::config {

// "UART port": the page of port 8000, a transparent bridge to the module's UART. Data typed as
// text, hexadecimal or decimal values goes out with the chosen end bytes and checksum; what
// comes back is shown as text and as a table of bytes, newest first. The session may be logged
// to a file, and a file's bytes sent down the line.
class UartPage : public QGroupBox {
    Q_OBJECT

public:
    // A receive display holding more lines than this is emptied when the next block arrives.
    static constexpr int MaxMemoLines = 200;
    // What each display holds at most, whatever the data: a stream without line breaks never
    // meets the line rule, and a single block may be megabytes. The text keeps its newest
    // characters, the table the lines of the newest bytes; both bounds lie far above what the
    // line rule leaves for lines of usual length. A line of text is laid out whole each time it
    // grows, so the line that grows keeps its newest MaxLineCharacters: showing a block then
    // costs time in proportion to the block, not to the stream before it.
    static constexpr int MaxTextCharacters = 256 * 1024;
    static constexpr int MaxLineCharacters = 8 * 1024;
    static constexpr int MaxTableLines = 16 * 1024;

    UartPage(const PageContext &context, QWidget *parent = nullptr);
    ~UartPage() override;

    // One block received on the port, shown as it arrives.
    void ShowReceivedUartData(protocol::ByteView block);
    void ShowReceivedUartBlock(const QByteArray &block);

    bool isLogging() const { return m_log.isOpen(); }
    bool isSendingFile() const { return m_fileSender.isSending(); }

public Q_SLOTS:
    void AsciiBClick();
    void HexBClick();
    void DecBClick();
    void ClearBClick();
    void LogFileCBClick(bool checked);
    void SendFileBClick();

Q_SIGNALS:
    // A word for the window's status bar: shown for `timeoutMs`, or until the next one for 0.
    void statusMessage(const QString &text, int timeoutMs);

private:
    void logBlock(UartLog::Direction direction, const QByteArray &block);
    void stopLogging(const QString &why);
    void connectionEnded();
    void logSentChunk(const QByteArray &chunk);
    void showFileProgress();
    void fileSendFinished(UartFileSender::Outcome outcome);
    void setFileSending(bool sending);
    void connectControls();
    void setUpTableMemo();
    UartEndBytes endBytes() const;
    void send(UartSendMode mode, const QString &text);
    void showReceivedText(protocol::ByteView block);
    void showReceivedTable(protocol::ByteView block);

    std::unique_ptr<Ui::UartPage> m_ui;
    bool m_textDrawsPictures = true; // else control bytes show by name, "<CR>"
    bool m_tableDrawsPictures = true;
    PageContext m_context;
    UartLog m_log;
    UartFileSender m_fileSender;
};

} // namespace tarn::config
