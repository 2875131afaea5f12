#pragma once

#include "pagecontext.h"

#include "config/livepoll.h"

#include "protocol/device.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QBoxLayout;
class QCheckBox;
class QLabel;

namespace Ui {
class IoPage;
}

namespace tarn::config {

struct BoardChange;
struct BoxChange;

// The upper right of the "Main port" page: the board's A/D converters and I/O lines, or the
// box's analog inputs, outputs and threshold, in one place.
class IoPage : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t IoLineCount = protocol::BoardLineCount;
    static constexpr std::size_t AdConverterCount = protocol::AdConverterCount;
    static constexpr std::size_t BoxChannelCount = protocol::AnalogInputCount;

    IoPage(const PageContext &context, QWidget *parent = nullptr);
    ~IoPage() override;

    // Shows the view of a device kind; Unknown changes nothing.
    void showKind(protocol::DeviceKind kind);

    // Show what changed of the board's or the box's values.
    void showBoardValues(BoardChange change);
    void showBoxValues(BoxChange change);

public Q_SLOTS:
    void ADGetValueBClick();
    void ReadIOBClick();
    void WriteIOBClick();
    void Read_BoxBClick();
    void Write_BoxBClick();
    void AD_ThresholdTBChange(int position);
    // CBTC0Click to CBTC18Click: the direction box of line index + 1 changed.
    void CBTCClick(std::size_t index);
    // "Live" ticked or cleared: the view's read again and again, or no more.
    void LiveCBClick(bool checked);

protected:
    void changeEvent(QEvent *event) override;

private:
    void createAdLabels();
    void createIoLines();
    void createBoxChannels();
    void showInputStatesReadable();
    void connectControls();
    void showBoard(bool fullBoard);
    void showBox();
    void placeLiveBeside(QBoxLayout &row, QWidget &readButton);

    std::unique_ptr<Ui::IoPage> m_ui;
    PageContext m_context;
    LivePoll m_live;
    std::array<QLabel *, AdConverterCount> m_adValues{};
    std::array<QLabel *, AdConverterCount> m_adUnits{}; // greyed with their values
    std::array<QCheckBox *, IoLineCount> m_directions{};
    std::array<QCheckBox *, IoLineCount> m_states{};
    std::array<QLabel *, IoLineCount> m_lineNumbers{};
    std::array<QCheckBox *, BoxChannelCount> m_analogStates{};
    std::array<QLabel *, BoxChannelCount> m_analogVoltages{};
    std::array<QCheckBox *, BoxChannelCount> m_outputs{};
};

} // namespace tarn::config
