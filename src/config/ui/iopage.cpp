#include "iopage.h"

#include "ui_iopage.h"

#include "common/fixednotation.h"
#include "common/guarded.h"
#include "netclient/tcpclient.h"
#include "protocol/requests.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace tarn::config {

namespace {

// The track bar counts tenths of a volt, from 0 to 12.0 V.
constexpr int ThresholdSteps = 10;
constexpr std::uint32_t Fixed16One = 65536; // 1 V in 16.16

// Significant digits of the fixed-notation texts: the A/D voltages show two decimals, the
// 16.16 voltages one.
constexpr int AdPrecision = 3;
constexpr int AdDigits = 2;
constexpr int VoltPrecision = 4;
constexpr int VoltDigits = 1;

struct LineGroup {
    std::size_t first;
    std::size_t count;
};

// The lines of one direction/state variable pair: 1 to 8, 9 to 16, 17 to 19.
constexpr std::array<LineGroup, 3> LineGroups{{{0, 8}, {8, 8}, {16, 3}}};

// The board's direction and state variables, each with its group of lines.
struct LineVariable {
    std::uint8_t id;
    bool direction;
    std::size_t group;
};
constexpr std::array<LineVariable, 6> LineVariables{{
    {protocol::VarIoDirection1to8, true, 0},
    {protocol::VarIoState1to8, false, 0},
    {protocol::VarIoDirection9to16, true, 1},
    {protocol::VarIoState9to16, false, 1},
    {protocol::VarIoDirection17to19, true, 2},
    {protocol::VarIoState17to19, false, 2},
}};

// The reduced boards have I/O 1 to 8 and 13 to 15 only.
bool onReducedBoard(std::size_t line)
{
    return line < 8 || (line >= 12 && line <= 14);
}

QString indexedName(const char *prefix, std::size_t index)
{
    return QLatin1StringView(prefix) + QString::number(index);
}

// The box view numbers its rows by one upper-case hexadecimal digit: AD0_StateCB ... ADF_StateCB.
QString channelName(const char *prefix, std::size_t channel, const char *suffix)
{
    return QLatin1StringView(prefix) + QString::number(channel, 16).toUpper() + QLatin1StringView(suffix);
}

QLabel *makeLabel(const QString &text, QWidget *parent, Qt::Alignment alignment = Qt::AlignCenter)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(alignment);
    return label;
}

QCheckBox *makeBox(const QString &name, QWidget *parent)
{
    auto *box = new QCheckBox(parent);
    box->setObjectName(name);
    // Hidden lines of a reduced board keep their column, so the numbers above stay in place.
    QSizePolicy policy = box->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    box->setSizePolicy(policy);
    return box;
}

using LineBoxes = std::array<QCheckBox *, IoPage::IoLineCount>;

// Bit j of `mask` checks or clears box j of the group.
void setGroup(const LineBoxes &boxes, std::size_t group, std::uint8_t mask)
{
    const LineGroup lines = LineGroups[group];
    for (std::size_t j = 0; j < lines.count; ++j)
        boxes[lines.first + j]->setChecked(((unsigned{mask} >> j) & 1U) != 0);
}

std::uint8_t groupMask(const LineBoxes &boxes, std::size_t group)
{
    const LineGroup lines = LineGroups[group];
    unsigned mask = 0;
    for (std::size_t j = 0; j < lines.count; ++j)
        mask |= boxes[lines.first + j]->isChecked() ? 1U << j : 0U;
    return static_cast<std::uint8_t>(mask);
}

QString adText(const protocol::AdRaw &value)
{
    return common::formatFixed(value.volts(), AdPrecision, AdDigits);
}

QString voltText(double volts)
{
    return common::formatFixed(volts, VoltPrecision, VoltDigits);
}

} // namespace

IoPage::IoPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::IoPage>())
    , m_context(context)
{
    m_ui->setupUi(this);
    createAdLabels();
    createIoLines();
    createBoxChannels();
    connectControls();
}

IoPage::~IoPage() = default;

void IoPage::createAdLabels()
{
    for (std::size_t i = 0; i < AdConverterCount; ++i) {
        const int column = 2 * static_cast<int>(i);
        m_ui->adLayout->addWidget(makeLabel(QStringLiteral("N° %1").arg(i), m_ui->Tarn_GB), 0, column, 1, 2);
        auto *value = makeLabel(QStringLiteral("0.00"), m_ui->Tarn_GB, Qt::AlignRight | Qt::AlignVCenter);
        value->setObjectName(QStringLiteral("LAD_%1Value").arg(i));
        m_ui->adLayout->addWidget(value, 1, column);
        m_ui->adLayout->addWidget(makeLabel(QStringLiteral("[V]"), m_ui->Tarn_GB), 1, column + 1);
        m_adValues[i] = value;
    }
}

void IoPage::createIoLines()
{
    const std::array<QWidget *, 3> tabs{m_ui->IO_0_7_TB, m_ui->IO_8_15_TB, m_ui->IO_16_19_TB};
    for (std::size_t g = 0; g < LineGroups.size(); ++g) {
        QWidget *tab = tabs[g];
        auto *grid = new QGridLayout(tab);
        grid->setContentsMargins(4, 2, 4, 2);
        grid->setVerticalSpacing(0);
        grid->addWidget(makeLabel(QStringLiteral("Set I/O as input"), tab, Qt::AlignLeft | Qt::AlignVCenter), 1, 0);
        grid->addWidget(makeLabel(QStringLiteral("State"), tab, Qt::AlignLeft | Qt::AlignVCenter), 2, 0);
        const LineGroup group = LineGroups[g];
        for (std::size_t j = 0; j < group.count; ++j) {
            const std::size_t line = group.first + j;
            // The highest line on the left.
            const int column = 1 + static_cast<int>(group.count - 1 - j);
            grid->addWidget(makeLabel(QString::number(line + 1), tab), 0, column);
            m_directions[line] = makeBox(indexedName("CBTC", line), tab);
            m_states[line] = makeBox(indexedName("CBPC", line), tab);
            grid->addWidget(m_directions[line], 1, column, Qt::AlignCenter);
            grid->addWidget(m_states[line], 2, column, Qt::AlignCenter);
        }
        grid->setColumnStretch(static_cast<int>(group.count) + 1, 1);
    }
}

void IoPage::createBoxChannels()
{
    QWidget *parent = m_ui->TarnBOX_GB;
    QGridLayout *grid = m_ui->boxChannelsLayout;
    constexpr std::size_t RowsPerBlock = 8;
    for (int block = 0; block < 2; ++block) {
        const int input = 4 * block;
        grid->addWidget(makeLabel(QStringLiteral("N°"), parent), 0, input);
        grid->addWidget(makeLabel(QStringLiteral("State"), parent), 0, input + 1);
        grid->addWidget(makeLabel(QStringLiteral("Voltage"), parent), 0, input + 2, 1, 2);
        const int output = 8 + 2 * block;
        grid->addWidget(makeLabel(QStringLiteral("N°"), parent), 0, output);
        grid->addWidget(makeLabel(QStringLiteral("Output"), parent), 0, output + 1);
    }
    for (std::size_t channel = 0; channel < BoxChannelCount; ++channel) {
        const int row = 1 + static_cast<int>(channel % RowsPerBlock);
        const int block = static_cast<int>(channel / RowsPerBlock);
        const QString number = QString::number(channel + 1);

        const int input = 4 * block;
        m_analogStates[channel] = makeBox(channelName("AD", channel, "_StateCB"), parent);
        m_analogStates[channel]->setEnabled(false); // shows the module's input state only
        m_analogVoltages[channel] = makeLabel(QStringLiteral("00.00"), parent, Qt::AlignRight | Qt::AlignVCenter);
        m_analogVoltages[channel]->setObjectName(channelName("AD", channel, "_VoltL"));
        grid->addWidget(makeLabel(number, parent), row, input);
        grid->addWidget(m_analogStates[channel], row, input + 1, Qt::AlignCenter);
        grid->addWidget(m_analogVoltages[channel], row, input + 2);
        grid->addWidget(makeLabel(QStringLiteral("[V]"), parent), row, input + 3);

        const int output = 8 + 2 * block;
        m_outputs[channel] = makeBox(channelName("Out", channel, "_StateCB"), parent);
        grid->addWidget(makeLabel(number, parent), row, output);
        grid->addWidget(m_outputs[channel], row, output + 1, Qt::AlignCenter);
    }
}

void IoPage::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->ADGetValueB, &QPushButton::clicked, this, &IoPage::ADGetValueBClick);
    connectGuarded(m_ui->ReadIOB, &QPushButton::clicked, this, &IoPage::ReadIOBClick);
    connectGuarded(m_ui->WriteIOB, &QPushButton::clicked, this, &IoPage::WriteIOBClick);
    connectGuarded(m_ui->Read_BoxB, &QPushButton::clicked, this, &IoPage::Read_BoxBClick);
    connectGuarded(m_ui->Write_BoxB, &QPushButton::clicked, this, &IoPage::Write_BoxBClick);
    connectGuarded(m_ui->AD_ThresholdTB, &QSlider::valueChanged, this, &IoPage::AD_ThresholdTBChange);
    // toggled: the operator's click and the decoder's change alike, and never a box set to the
    // state it already has.
    for (std::size_t line = 0; line < IoLineCount; ++line)
        connect(m_directions[line], &QCheckBox::toggled, this,
                [this, line] { common::guarded([this, line] { CBTCClick(line); }); });
}

protocol::DeviceView IoPage::view() const
{
    // Not isVisible(): the page may be built before its window is shown.
    return m_ui->Tarn_GB->isHidden() ? protocol::DeviceView::Box : protocol::DeviceView::Board;
}

protocol::DeviceKind IoPage::switchView(std::uint32_t deviceType)
{
    const protocol::DeviceKind kind = protocol::deviceKind(deviceType);
    switch (kind) {
    case protocol::DeviceKind::ReducedBoard:
    case protocol::DeviceKind::FullBoard:
        showBoard(kind == protocol::DeviceKind::FullBoard);
        m_context.client.send(protocol::BoardReadRequest());
        break;
    case protocol::DeviceKind::Box:
        showBox();
        m_context.client.send(protocol::BoxReadRequest());
        break;
    case protocol::DeviceKind::Unknown:
        break;
    }
    return kind;
}

void IoPage::showBoard(bool fullBoard)
{
    m_ui->TarnBOX_GB->hide();
    m_ui->Tarn_GB->show();
    for (std::size_t i = 1; i < AdConverterCount; ++i)
        m_adValues[i]->setEnabled(fullBoard);
    for (std::size_t line = 0; line < IoLineCount; ++line) {
        if (onReducedBoard(line))
            continue;
        m_directions[line]->setVisible(fullBoard);
        m_states[line]->setVisible(fullBoard);
    }
}

void IoPage::showBox()
{
    // The board view's controls keep what they show.
    m_ui->Tarn_GB->hide();
    m_ui->TarnBOX_GB->show();
}

bool IoPage::applyItem(const protocol::Item &item)
{
    return applyBoardItem(item) || applyBoxItem(item);
}

bool IoPage::applyBoardItem(const protocol::Item &item)
{
    using namespace protocol;
    if (const auto *ad = std::get_if<AdRaw>(&item.value)) {
        if (item.id < VarAd0 || item.id > VarAd4)
            return false;
        m_adValues[std::size_t{item.id} - VarAd0]->setText(adText(*ad));
        return true;
    }
    const auto *mask = std::get_if<std::uint8_t>(&item.value);
    if (!mask)
        return false;
    for (const LineVariable &variable : LineVariables) {
        if (variable.id == item.id) {
            setGroup(variable.direction ? m_directions : m_states, variable.group, *mask);
            return true;
        }
    }
    return false;
}

bool IoPage::applyBoxItem(const protocol::Item &item)
{
    using namespace protocol;
    if (const auto *volts = std::get_if<Fixed16>(&item.value)) {
        if (item.id == VarAnalogThreshold) {
            setThreshold(*volts);
            return true;
        }
        if (item.id < VarAnalogVoltage1 || item.id > VarAnalogVoltage16)
            return false;
        m_analogVoltages[std::size_t{item.id} - VarAnalogVoltage1]->setText(voltText(volts->volts()));
        return true;
    }
    const auto *mask = std::get_if<std::uint16_t>(&item.value);
    if (!mask || (item.id != VarOutputs && item.id != VarAnalogStates))
        return false;
    const auto &boxes = item.id == VarOutputs ? m_outputs : m_analogStates;
    for (std::size_t k = 0; k < BoxChannelCount; ++k)
        boxes[k]->setChecked(((*mask >> k) & 1U) != 0);
    return true;
}

void IoPage::setThreshold(protocol::Fixed16 threshold)
{
    // Tenths of a volt, halves to even (the default rounding mode); raw x 10 / 65 536 is exact
    // in a double, so the only rounding is this one.
    const double tenths = std::nearbyint(static_cast<double>(threshold.raw) * ThresholdSteps / Fixed16One);
    const double position = std::clamp(tenths, static_cast<double>(m_ui->AD_ThresholdTB->minimum()),
                                       static_cast<double>(m_ui->AD_ThresholdTB->maximum()));
    m_ui->AD_ThresholdTB->setValue(static_cast<int>(position));
}

void IoPage::CBTCClick(std::size_t index)
{
    // An input's state is the module's to report: it cannot be set, and starts cleared.
    QCheckBox *state = m_states[index];
    state->setEnabled(!m_directions[index]->isChecked());
    state->setChecked(false);
}

void IoPage::AD_ThresholdTBChange(int position)
{
    m_ui->AD_ThresholdL->setText(voltText(static_cast<double>(position) / ThresholdSteps));
}

void IoPage::ADGetValueBClick()
{
    m_context.client.send(protocol::AdReadRequest());
}

void IoPage::ReadIOBClick()
{
    m_context.client.send(protocol::IoReadRequest());
}

void IoPage::WriteIOBClick()
{
    // Hidden and disabled boxes count as they stand: a reduced board is sent all 19 lines.
    protocol::IoLines lines;
    lines.direction1to8 = groupMask(m_directions, 0);
    lines.state1to8 = groupMask(m_states, 0);
    lines.direction9to16 = groupMask(m_directions, 1);
    lines.state9to16 = groupMask(m_states, 1);
    lines.direction17to19 = groupMask(m_directions, 2);
    lines.state17to19 = groupMask(m_states, 2);
    m_context.client.send(protocol::IoWriteRequest(lines));
}

void IoPage::Read_BoxBClick()
{
    m_context.client.send(protocol::BoxRefreshRequest());
}

void IoPage::Write_BoxBClick()
{
    // The 16.16 volts of the position, truncated: reading it back gives the same position.
    const auto position = static_cast<std::uint32_t>(m_ui->AD_ThresholdTB->value());
    const std::uint32_t threshold = position * Fixed16One / static_cast<std::uint32_t>(ThresholdSteps);
    unsigned outputs = 0;
    for (std::size_t k = 0; k < BoxChannelCount; ++k)
        outputs |= m_outputs[k]->isChecked() ? 1U << k : 0U;
    m_context.client.send(protocol::BoxWriteRequest(threshold, static_cast<std::uint16_t>(outputs)));
}

} // namespace tarn::config
