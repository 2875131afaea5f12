#pragma once

#include "pagecontext.h"

#include "protocol/variables.h"

#include <QWidget>

#include <cstdint>

namespace tarn::config {

// The upper right of the "Main port" page: the board's A/D converters and I/O lines, or the
// box's analog inputs, outputs and threshold, in one place.
class IoPage : public QWidget {
    Q_OBJECT

public:
    IoPage(const PageContext &context, QWidget *parent = nullptr);
    ~IoPage() override;

    // Board while the board view is shown: the form in which 0x20, 0x21 and 0x23 are read.
    protocol::DeviceView view() const;

    // The module's device type: shows the view of its kind and reads that view's variables.
    // Unknown types change nothing.
    protocol::DeviceKind switchView(std::uint32_t deviceType);

    // Shows one decoded variable; false when the variable is not one of this page's.
    bool applyItem(const protocol::Item &item);

private:
    PageContext m_context;
};

} // namespace tarn::config
