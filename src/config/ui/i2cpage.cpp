#include "i2cpage.h"

namespace tarn::config {

I2CPage::I2CPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
}

I2CPage::~I2CPage() = default;

void I2CPage::showTransferReply(protocol::ByteView)
{
}

void I2CPage::showScanReply(protocol::ByteView)
{
}

} // namespace tarn::config
