#include "settingspage.h"

namespace tarn::config {

SettingsPage::SettingsPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
}

SettingsPage::~SettingsPage() = default;

bool SettingsPage::applyItem(const protocol::Item &)
{
    return false;
}

void SettingsPage::setSupplyVisible(bool)
{
}

} // namespace tarn::config
