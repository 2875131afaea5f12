#include "uartpage.h"

namespace tarn::config {

UartPage::UartPage(const PageContext &context, QWidget *parent)
    : QGroupBox(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("GBRS232"));
    setTitle(QStringLiteral("UART port"));
}

UartPage::~UartPage() = default;

void UartPage::ShowReceivedUartData(protocol::ByteView)
{
}

} // namespace tarn::config
