#pragma once

#include "pagecontext.h"

#include "protocol/variables.h"

#include <QWidget>

namespace tarn::config {

// The left column of the "Main port" page: the module's settings.
class SettingsPage : public QWidget {
    Q_OBJECT

public:
    SettingsPage(const PageContext &context, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // Shows one decoded variable; false when the variable is not one of this page's.
    bool applyItem(const protocol::Item &item);

    // The supply voltage and warning controls exist on the box only.
    void setSupplyVisible(bool visible);

private:
    PageContext m_context;
};

} // namespace tarn::config
