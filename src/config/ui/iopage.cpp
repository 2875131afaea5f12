#include "iopage.h"

#include "ui_iopage.h"

#include "common/fixednotation.h"
#include "common/guarded.h"
#include "common/ui/indicatorlook.h"
#include "config/iorules.h"
#include "config/mainport.h"
#include "config/valueprecision.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarn::config {

namespace {

// Room between the column groups of a table, in multiples of the layout's own spacing.
constexpr int GroupGapFactor = 2;

using protocol::LineGroups;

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

// Hidden lines of a reduced board keep their column, so that the other lines stay in place.
void keepPlaceWhenHidden(QWidget *widget)
{
    // sizePolicy returns a copy, so the changed policy has to be set back on the widget.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

QCheckBox *makeBox(const QString &name, QWidget *parent)
{
    auto *box = new QCheckBox(parent);
    box->setObjectName(name);
    keepPlaceWhenHidden(box);
    return box;
}

int groupGap(const QWidget *widget)
{
    return GroupGapFactor * widget->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, widget);
}

using LineBoxes = std::array<QCheckBox *, IoPage::IoLineCount>;

// The boxes of one group's lines show that group of `masks`.
void showGroup(const LineBoxes &boxes, std::size_t group, const LineMasks &masks)
{
    // Limited to this group's lines, so that ticks on the other tabs stay as the operator left
    // them.
    const protocol::LineGroup lines = LineGroups[group];
    for (std::size_t line = lines.first; line < lines.first + lines.count; ++line)
        boxes[line]->setChecked(lineSet(masks, line));
}

LineMasks masksOf(const LineBoxes &boxes)
{
    // Starts with no line set; the loop then writes every line, whether its box is visible,
    // enabled or neither.
    LineMasks masks{};
    for (std::size_t line = 0; line < boxes.size(); ++line)
        setLine(masks, line, boxes[line]->isChecked());
    return masks;
}

QString adText(const protocol::AdRaw &value)
{
    return common::formatFixed(value.volts(), AdVoltsShown.significant, AdVoltsShown.decimals);
}

QString voltText(double volts)
{
    return common::formatFixed(volts, FixedVoltsShown.significant, FixedVoltsShown.decimals);
}

} // namespace

IoPage::IoPage(const PageContext &context, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::IoPage>())
    , m_context(context)
    , m_live(context.mainPort)
{
    m_ui->setupUi(this);
    createAdLabels();
    createIoLines();
    createBoxChannels();
    showInputStatesReadable();
    common::outlineIndicators(*this);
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
        auto *unit = makeLabel(QStringLiteral("[V]"), m_ui->Tarn_GB, Qt::AlignLeft | Qt::AlignVCenter);
        unit->setContentsMargins(0, 0, groupGap(unit), 0);
        m_ui->adLayout->addWidget(unit, 1, column + 1);
        m_adValues[i] = value;
        m_adUnits[i] = unit;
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
        const protocol::LineGroup group = LineGroups[g];
        for (std::size_t j = 0; j < group.count; ++j) {
            const std::size_t line = group.first + j;
            // The highest line on the left.
            const int column = 1 + static_cast<int>(group.count - 1 - j);
            m_lineNumbers[line] = makeLabel(QString::number(line + 1), tab);
            keepPlaceWhenHidden(m_lineNumbers[line]);
            grid->addWidget(m_lineNumbers[line], 0, column);
            m_directions[line] = makeBox(indexedName("CBTC", line), tab);
            m_states[line] = makeBox(indexedName("CBPC", line), tab);
            m_states[line]->setToolTip(QStringLiteral("A box to tick while the line is an output; a lamp of the "
                                                      "state the module reports while it is an input"));
            grid->addWidget(m_directions[line], 1, column, Qt::AlignCenter);
            grid->addWidget(m_states[line], 2, column, Qt::AlignCenter);
        }
        grid->setColumnStretch(static_cast<int>(group.count) + 1, 1);
    }
}

// Inputs 1 to 8, inputs 9 to 16, outputs 1 to 8 and outputs 9 to 16 side by side, each group of
// columns set apart from the next; what room is left stays right of the last group.
void IoPage::createBoxChannels()
{
    QWidget *parent = m_ui->TarnBOX_GB;
    QGridLayout *grid = m_ui->boxChannelsLayout;
    constexpr std::size_t RowsPerBlock = 8;
    constexpr int InputColumns = 4;
    constexpr int OutputColumns = 2;
    constexpr int FirstOutput = 2 * (InputColumns + 1);
    const auto inputColumn = [](int block) { return block * (InputColumns + 1); };
    const auto outputColumn = [](int block) { return FirstOutput + block * (OutputColumns + 1); };
    for (int block = 0; block < 2; ++block) {
        const int input = inputColumn(block);
        grid->addWidget(makeLabel(QStringLiteral("N°"), parent), 0, input);
        grid->addWidget(makeLabel(QStringLiteral("State"), parent), 0, input + 1);
        grid->addWidget(makeLabel(QStringLiteral("Voltage"), parent), 0, input + 2, 1, 2);
        grid->setColumnMinimumWidth(input + InputColumns, groupGap(parent));
        const int output = outputColumn(block);
        grid->addWidget(makeLabel(QStringLiteral("N°"), parent), 0, output);
        grid->addWidget(makeLabel(QStringLiteral("Output"), parent), 0, output + 1);
        grid->setColumnMinimumWidth(output + OutputColumns, groupGap(parent));
    }
    // Headings stand a word's space apart, and the room the view has beyond what its columns
    // need goes between the groups, not after the last.
    grid->setHorizontalSpacing(std::max(grid->horizontalSpacing(), parent->fontMetrics().horizontalAdvance(u"  "_s)));
    for (const int gap : {inputColumn(1) - 1, outputColumn(0) - 1, outputColumn(1) - 1})
        grid->setColumnStretch(gap, 1);
    for (std::size_t channel = 0; channel < BoxChannelCount; ++channel) {
        const int row = 1 + static_cast<int>(channel % RowsPerBlock);
        const int block = static_cast<int>(channel / RowsPerBlock);
        const QString number = QString::number(channel + 1);

        const int input = inputColumn(block);
        m_analogStates[channel] = makeBox(channelName("AD", channel, "_StateCB"), parent);
        m_analogStates[channel]->setEnabled(false); // shows the module's input state only
        m_analogStates[channel]->setToolTip(QStringLiteral("The input's state, as the module reports it"));
        m_analogVoltages[channel] = makeLabel(QStringLiteral("00.00"), parent, Qt::AlignRight | Qt::AlignVCenter);
        m_analogVoltages[channel]->setObjectName(channelName("AD", channel, "_VoltL"));
        grid->addWidget(makeLabel(number, parent), row, input);
        grid->addWidget(m_analogStates[channel], row, input + 1, Qt::AlignCenter);
        grid->addWidget(m_analogVoltages[channel], row, input + 2);
        grid->addWidget(makeLabel(QStringLiteral("[V]"), parent, Qt::AlignLeft | Qt::AlignVCenter), row, input + 3);

        const int output = outputColumn(block);
        m_outputs[channel] = makeBox(channelName("Out", channel, "_StateCB"), parent);
        grid->addWidget(makeLabel(number, parent), row, output);
        grid->addWidget(m_outputs[channel], row, output + 1, Qt::AlignCenter);
    }
}

// The states of inputs, in both views, are the module's to report: their boxes are disabled, yet
// drawn as legibly as a box the operator ticks, and flat, unlike one.
void IoPage::showInputStatesReadable()
{
    for (QCheckBox *box : m_analogStates)
        common::showAsReportedState(*box, palette());
    for (QCheckBox *box : m_states)
        common::showAsReportedState(*box, palette());
}

void IoPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The look of the input boxes was made from the page's palette at the time, so it has to be
    // made again when the palette changes.
    if (event->type() == QEvent::PaletteChange)
        showInputStatesReadable();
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
    connectGuarded(m_ui->LiveCB, &QCheckBox::toggled, this, &IoPage::LiveCBClick);
    // It ended by itself (the connection ended, the port changed): the box says so.
    connect(&m_live, &LivePoll::ended, m_ui->LiveCB, [this] { m_ui->LiveCB->setChecked(false); });
    // toggled: the operator's click and the decoder's change alike, and never a box set to the
    // state it already has.
    for (std::size_t line = 0; line < IoLineCount; ++line)
        connect(m_directions[line], &QCheckBox::toggled, this,
                [this, line] { common::guarded([this, line] { CBTCClick(line); }); });
}

void IoPage::showKind(protocol::DeviceKind kind)
{
    switch (kind) {
    case protocol::DeviceKind::ReducedBoard:
    case protocol::DeviceKind::FullBoard:
        showBoard(kind == protocol::DeviceKind::FullBoard);
        break;
    case protocol::DeviceKind::Box:
        showBox();
        break;
    // An unknown device leaves the present view as it is.
    case protocol::DeviceKind::Unknown:
        break;
    }
}

void IoPage::showBoard(bool fullBoard)
{
    m_ui->TarnBOX_GB->hide();
    m_ui->Tarn_GB->show();
    placeLiveBeside(*m_ui->ioHeaderLayout, *m_ui->ReadIOB);
    const auto kind = fullBoard ? protocol::DeviceKind::FullBoard : protocol::DeviceKind::ReducedBoard;
    for (std::size_t i = 0; i < AdConverterCount; ++i) {
        const bool present = i < protocol::adConverterCount(kind);
        m_adValues[i]->setEnabled(present);
        m_adUnits[i]->setEnabled(present);
    }
    for (std::size_t line = 0; line < IoLineCount; ++line) {
        const bool present = protocol::boardHasLine(kind, line);
        m_directions[line]->setVisible(present);
        m_states[line]->setVisible(present);
        m_lineNumbers[line]->setVisible(present);
    }
    // A tab whose lines the board lacks altogether cannot be chosen.
    for (std::size_t g = 0; g < LineGroups.size(); ++g) {
        bool anyPresent = false;
        for (std::size_t j = 0; j < LineGroups[g].count; ++j)
            anyPresent = anyPresent || protocol::boardHasLine(kind, LineGroups[g].first + j);
        m_ui->IO_PageControl->setTabEnabled(static_cast<int>(g), anyPresent);
    }
}

void IoPage::showBox()
{
    // The board view's controls keep what they show.
    m_ui->Tarn_GB->hide();
    m_ui->TarnBOX_GB->show();
    placeLiveBeside(*m_ui->thresholdLayout, *m_ui->Read_BoxB);
}

// One "Live" box for both views: it goes to the row of the shown view's "Read", just before it,
// and keeps its state, since the read it makes follows the view by itself.
void IoPage::placeLiveBeside(QBoxLayout &row, QWidget &readButton)
{
    QCheckBox *live = m_ui->LiveCB;
    if (row.indexOf(live) >= 0)
        return;
    m_ui->ioHeaderLayout->removeWidget(live);
    m_ui->thresholdLayout->removeWidget(live);
    row.insertWidget(row.indexOf(&readButton), live);
    QWidget::setTabOrder(live, &readButton);
    live->show();
}

void IoPage::showBoardValues(BoardChange change)
{
    // The change carries no value, just where to look. Its index is a converter number for Ad, but
    // a group of LineGroups for Directions and States.
    const BoardIo &board = m_context.mainPort.board();
    switch (change.part) {
    case BoardChange::Part::Ad:
        m_adValues[change.index]->setText(adText(board.ad[change.index]));
        break;
    case BoardChange::Part::Directions:
        // A direction box that changes here fires toggled, and CBTCClick then resets that line's
        // state box. States of the same reading therefore have to be shown after the directions,
        // or they would be lost on the changed lines.
        showGroup(m_directions, change.index, board.directions);
        break;
    case BoardChange::Part::States:
        showGroup(m_states, change.index, board.states);
        break;
    }
}

void IoPage::showBoxValues(BoxChange change)
{
    const BoxIo &box = m_context.mainPort.box();
    // Bit k belongs to channel k, lowest bit first: the mask 0x0005 ticks channels 0 and 2,
    // labelled 1 and 3, and clears the others.
    const auto showMask = [](const auto &boxes, std::uint16_t mask) {
        for (std::size_t k = 0; k < BoxChannelCount; ++k)
            boxes[k]->setChecked(((static_cast<unsigned>(mask) >> k) & 1U) != 0);
    };
    switch (change.part) {
    case BoxChange::Part::Threshold:
        // When the position changes, the slider's valueChanged runs AD_ThresholdTBChange, which
        // rewrites the voltage label; the label is not set here.
        m_ui->AD_ThresholdTB->setValue(protocol::positionFromThreshold(box.threshold));
        break;
    case BoxChange::Part::Voltage:
        m_analogVoltages[change.index]->setText(voltText(box.voltages[change.index].volts()));
        break;
    case BoxChange::Part::Outputs:
        showMask(m_outputs, box.outputs);
        break;
    case BoxChange::Part::InputStates:
        showMask(m_analogStates, box.inputStates);
        break;
    }
}

void IoPage::CBTCClick(std::size_t index)
{
    // Runs for a direction changed by the operator or by showBoardValues. The state box is enabled
    // or disabled to suit the new direction, and its old tick is dropped, as it belonged to the
    // other direction. No signal of the state boxes is connected in this class, so setting one
    // starts nothing further.
    QCheckBox *state = m_states[index];
    state->setEnabled(stateSettable(m_directions[index]->isChecked()));
    state->setChecked(StateAfterDirectionChange);
}

void IoPage::AD_ThresholdTBChange(int position)
{
    // The value goes without its unit: the unit stands beside it from now on.
    m_ui->AD_ThresholdL->setText(voltText(thresholdVolts(position)));
    m_ui->AD_ThresholdUnitL->show();
}

void IoPage::LiveCBClick(bool checked)
{
    if (!checked)
        m_live.stop();
    else if (!m_live.start())
        m_ui->LiveCB->setChecked(false); // no connection on the main port: nothing to follow
}

void IoPage::ADGetValueBClick()
{
    // Nothing is displayed here; values appear once the main port reports a change and
    // showBoardValues runs.
    m_context.mainPort.readAd();
}

void IoPage::ReadIOBClick()
{
    m_context.mainPort.readIo();
}

void IoPage::WriteIOBClick()
{
    // Hidden and disabled boxes count as they stand: a reduced board is sent all 19 lines.
    m_context.mainPort.writeIo(ioLinesOf(masksOf(m_directions), masksOf(m_states)));
}

void IoPage::Read_BoxBClick()
{
    m_context.mainPort.readBox();
}

void IoPage::Write_BoxBClick()
{
    // Taken from the slider's position, not from the label, whose text is rounded for display.
    const std::uint32_t threshold = protocol::thresholdFromPosition(m_ui->AD_ThresholdTB->value());
    unsigned outputs = 0;
    // The reverse of showMask in showBoxValues: with the outputs labelled 1 and 4 ticked, k = 0
    // and k = 3 give 0x0009. All outputs go out together, including those the operator did not
    // touch.
    for (std::size_t k = 0; k < BoxChannelCount; ++k)
        outputs |= m_outputs[k]->isChecked() ? 1U << k : 0U;
    m_context.mainPort.writeBox(threshold, static_cast<std::uint16_t>(outputs));
}

} // namespace tarn::config
