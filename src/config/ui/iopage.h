#pragma once

#include "pagecontext.h"

#include "protocol/variables.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QCheckBox;
class QLabel;

namespace Ui {
class IoPage;
}

namespace tarn::config {

// The upper right of the "Main port" page: the board's A/D converters and I/O lines, or the
// box's analog inputs, outputs and threshold, in one place.
class IoPage : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t IoLineCount = 19;
    static constexpr std::size_t AdConverterCount = 5;
    static constexpr std::size_t BoxChannelCount = protocol::AnalogInputCount;

    IoPage(const PageContext &context, QWidget *parent = nullptr);
    ~IoPage() override;

    // Board while the board view is shown: the form in which 0x20, 0x21 and 0x23 are read.
    protocol::DeviceView view() const;

    // The module's device type: shows the view of its kind and reads that view's variables.
    // Unknown types change nothing.
    protocol::DeviceKind switchView(std::uint32_t deviceType);

    // Shows one decoded variable; false when the variable is not one of this page's.
    bool applyItem(const protocol::Item &item);

public Q_SLOTS:
    void ADGetValueBClick();
    void ReadIOBClick();
    void WriteIOBClick();
    void Read_BoxBClick();
    void Write_BoxBClick();
    void AD_ThresholdTBChange(int position);
    // CBTC0Click to CBTC18Click: the direction box of line index + 1 changed.
    void CBTCClick(std::size_t index);

private:
    void createAdLabels();
    void createIoLines();
    void createBoxChannels();
    void connectControls();
    void showBoard(bool fullBoard);
    void showBox();

    bool applyBoardItem(const protocol::Item &item);
    bool applyBoxItem(const protocol::Item &item);
    void setThreshold(protocol::Fixed16 threshold);

    std::unique_ptr<Ui::IoPage> m_ui;
    PageContext m_context;
    std::array<QLabel *, AdConverterCount> m_adValues{};
    std::array<QCheckBox *, IoLineCount> m_directions{};
    std::array<QCheckBox *, IoLineCount> m_states{};
    std::array<QCheckBox *, BoxChannelCount> m_analogStates{};
    std::array<QLabel *, BoxChannelCount> m_analogVoltages{};
    std::array<QCheckBox *, BoxChannelCount> m_outputs{};
};

} // namespace tarn::config
