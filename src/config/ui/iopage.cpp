#include "iopage.h"

namespace tarn::config {

IoPage::IoPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
}

IoPage::~IoPage() = default;

protocol::DeviceView IoPage::view() const
{
    return protocol::DeviceView::Board;
}

protocol::DeviceKind IoPage::switchView(std::uint32_t deviceType)
{
    return protocol::deviceKind(deviceType);
}

bool IoPage::applyItem(const protocol::Item &)
{
    return false;
}

} // namespace tarn::config
