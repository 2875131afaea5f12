/*
 * Translates between a module's I/O, the NAME=VALUE words of a command line, and the JSON and text
 * that are printed. A set passes through parseIoChanges(), refusedStates(), writeIoChanges() and,
 * once the module has been read again, ioMismatches(). They share IoChanges, where a mask bit says
 * that a line was named and the same bit of the values says what it was set to. Bits count from 0
 * while the names count from 1. The port must already have been read, since the values not named
 * are taken from it.
 */
#include "iovalues.h"

#include "config/iorules.h"
#include "config/mainport.h"
#include "config/valueprecision.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace tarn::ctl {

namespace {

// The index must stay below 32, because shifting a 32-bit value by its full width or more is
// undefined.
bool bit(std::uint32_t mask, std::size_t index)
{
    return ((mask >> index) & 1U) != 0;
}

QJsonObject boardJson(const config::MainPort &port)
{
    const config::BoardIo &board = port.board();
    // allLines() gives one mask for the whole board, so the loop below can test a line by its
    // index without knowing the groups.
    const std::uint32_t directions = config::allLines(board.directions);
    const std::uint32_t states = config::allLines(board.states);
    QJsonArray lines;
    for (std::size_t line = 0; line < protocol::BoardLineCount; ++line) {
        // Lines this kind lacks are left out, so the "line" numbers can have gaps and a reader
        // must go by the number, not by the position in the array.
        if (!protocol::boardHasLine(port.kind(), line))
            continue;
        lines.append(QJsonObject{{QStringLiteral("line"), static_cast<int>(line + 1)},
                                 {QStringLiteral("input"), bit(directions, line)},
                                 {QStringLiteral("state"), bit(states, line)}});
    }
    QJsonArray ad;
    // Converters keep their 0-based number in the output, unlike the lines above, which are shown
    // from 1.
    for (std::size_t converter = 0; converter < protocol::adConverterCount(port.kind()); ++converter)
        ad.append(QJsonObject{
            {QStringLiteral("converter"), static_cast<int>(converter)},
            {QStringLiteral("raw"), board.ad[converter].raw},
            {QStringLiteral("volts"), config::roundedTo(board.ad[converter].volts(), config::AdVoltsJsonDecimals)}});
    return {{QStringLiteral("view"), QStringLiteral("board")},
            {QStringLiteral("lines"), lines},
            {QStringLiteral("ad"), ad}};
}

QJsonObject boxJson(const config::MainPort &port)
{
    const config::BoxIo &box = port.box();
    QJsonArray inputs, outputs;
    // One loop fills both arrays, so they have the same length; ioLines() relies on this when it
    // prints an input and an output in one row.
    for (std::size_t k = 0; k < protocol::AnalogInputCount; ++k) {
        inputs.append(QJsonObject{
            {QStringLiteral("input"), static_cast<int>(k + 1)},
            {QStringLiteral("state"), bit(box.inputStates, k)},
            {QStringLiteral("volts"), config::roundedTo(box.voltages[k].volts(), config::FixedVoltsJsonDecimals)}});
        outputs.append(QJsonObject{{QStringLiteral("output"), static_cast<int>(k + 1)},
                                   {QStringLiteral("state"), bit(box.outputs, k)}});
    }
    // Going through the position gives the volts of a whole step, the same scale on which a set is
    // parsed and compared.
    const double threshold = config::thresholdVolts(protocol::positionFromThreshold(box.threshold));
    return {{QStringLiteral("view"), QStringLiteral("box")},
            {QStringLiteral("threshold"), threshold},
            {QStringLiteral("inputs"), inputs},
            {QStringLiteral("outputs"), outputs}};
}

// The lines a board of `kind` has, as runs: "1 to 19", "1 to 8 and 13 to 15".
QString boardLinesText(protocol::DeviceKind kind)
{
    QStringList runs;
    for (std::size_t line = 0; line < protocol::BoardLineCount; ++line) {
        if (!protocol::boardHasLine(kind, line))
            continue;
        std::size_t last = line;
        // This relies on boardHasLine() answering false for an index past the last line, which
        // ends the final run.
        while (protocol::boardHasLine(kind, last + 1))
            ++last;
        runs.append(last == line ? QString::number(line + 1) : QStringLiteral("%1 to %2").arg(line + 1).arg(last + 1));
        // The loop's own increment then moves to last + 1, already known to be absent. With
        // indexes 0 to 7 and 12 to 14 present, the runs are "1 to 8" and "13 to 15".
        line = last;
    }
    if (runs.isEmpty())
        return QStringLiteral("none");
    // The last run is taken off so that it can be joined with "and": three runs read "1, 3 to 4
    // and 6".
    const QString lastRun = runs.takeLast();
    return runs.isEmpty() ? lastRun : runs.join(QStringLiteral(", ")) + QStringLiteral(" and ") + lastRun;
}

// Two values for one line, output or threshold: which one was meant is not for us to guess.
QString givenTwice(const QString &kindOfName, unsigned number)
{
    return QStringLiteral("'%1%2' is given twice").arg(kindOfName).arg(number);
}

} // namespace

QJsonObject ioJson(const config::MainPort &port)
{
    // The view decides here, while the functions for a set go by kind(). A view other than Box is
    // shown as a board.
    return port.view() == protocol::DeviceView::Box ? boxJson(port) : boardJson(port);
}

QStringList ioLines(const config::MainPort &port)
{
    // The text is made from the JSON object, so both forms show the same lines and the same
    // rounded values. A key renamed in boardJson() or boxJson() must be renamed here too, or its
    // column silently turns to 0.
    const QJsonObject io = ioJson(port);
    QStringList lines;
    const auto flag = [](const QJsonValue &value) {
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    };
    if (io.value(QStringLiteral("view")).toString() == QLatin1String("board")) {
        lines.append(QStringLiteral("line   input  state"));
        for (const QJsonValue value : io.value(QStringLiteral("lines")).toArray()) {
            const QJsonObject line = value.toObject();
            // The field widths 4, 7 and 6, with one space between them, put each number under the
            // end of its heading; change the two together.
            lines.append(QStringLiteral("%1 %2 %3")
                             .arg(line.value(QStringLiteral("line")).toInt(), 4)
                             .arg(flag(line.value(QStringLiteral("input"))), 7)
                             .arg(flag(line.value(QStringLiteral("state"))), 6));
        }
        for (const QJsonValue value : io.value(QStringLiteral("ad")).toArray()) {
            const QJsonObject ad = value.toObject();
            lines.append(QStringLiteral("A/D %1: %2 V")
                             .arg(ad.value(QStringLiteral("converter")).toInt())
                             .arg(ad.value(QStringLiteral("volts")).toDouble(), 0, 'f', config::AdVoltsShown.decimals));
        }
        return lines;
    }
    lines.append(QStringLiteral("threshold: %1 V")
                     .arg(io.value(QStringLiteral("threshold")).toDouble(), 0, 'f', config::FixedVoltsShown.decimals));
    lines.append(QStringLiteral("   N  state  voltage  output"));
    const QJsonArray inputs = io.value(QStringLiteral("inputs")).toArray();
    const QJsonArray outputs = io.value(QStringLiteral("outputs")).toArray();
    for (qsizetype k = 0; k < inputs.size(); ++k) {
        const QJsonObject input = inputs[k].toObject();
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(k + 1, 4)
                         .arg(flag(input.value(QStringLiteral("state"))), 6)
                         .arg(input.value(QStringLiteral("volts")).toDouble(), 8, 'f', config::FixedVoltsJsonDecimals)
                         .arg(flag(outputs[k].toObject().value(QStringLiteral("state"))), 7));
    }
    return lines;
}

// Needs no module, only a kind, which lets runIo() call it before connecting. The words are taken
// from left to right and the first wrong one ends the parse with its message, so a caller gets
// either a complete IoChanges or none.
protocol::Result<IoChanges, QString> parseIoChanges(const QStringList &assignments, protocol::DeviceKind kind)
{
    static const QRegularExpression indexed(QStringLiteral("^(input|state|output)([0-9]{1,2})$"));
    static const std::array<QString, 2> thresholdLimits{
        QString::number(config::thresholdVolts(protocol::ThresholdMaxPosition), 'f', 1),
        QString::number(config::thresholdVolts(1), 'f', 1)};
    IoChanges changes;
    const bool box = kind == protocol::DeviceKind::Box;
    for (const QString &assignment : assignments) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        const QString name = assignment.left(equals);
        const QString value = assignment.mid(equals + 1);
        // Covers both a word without "=" (index -1) and one with an empty name, such as "=1"
        // (index 0). The split is at the first "=", so a second one stays in the value and is
        // refused further down.
        if (equals <= 0)
            return QStringLiteral("'%1' is not NAME=VALUE").arg(assignment);
        if (name == QLatin1String("threshold")) {
            bool ok = false;
            const double volts = value.toDouble(&ok);
            const double steps = volts * protocol::ThresholdStepsPerVolt;
            // Tested before the value, so a board is told that it has no threshold even when the
            // volts are wrong as well.
            if (!box)
                return QStringLiteral("%1: a board has no threshold").arg(assignment);
            // A decimal such as 2.3 has no exact binary form, so the product may miss a whole
            // number by a hair. The tolerance lets that pass, and lround() below then yields the
            // exact position.
            if (!ok || steps < 0 || steps > protocol::ThresholdMaxPosition
                || std::abs(steps - std::round(steps)) > 1e-6)
                return QStringLiteral("%1: the threshold is 0 to %2 V in steps of %3 V")
                    .arg(assignment, thresholdLimits[0], thresholdLimits[1]);
            if (changes.thresholdPosition)
                return QStringLiteral("'threshold' is given twice");
            changes.thresholdPosition = static_cast<int>(std::lround(steps));
            continue;
        }
        const QRegularExpressionMatch match = indexed.match(name);
        if (!match.hasMatch() || (value != QLatin1String("0") && value != QLatin1String("1")))
            return QStringLiteral("'%1': the names are %2, each =0 or =1")
                .arg(assignment,
                     box ? QStringLiteral("output1..output%1 and threshold=VOLTS").arg(protocol::BoxOutputCount)
                         : QStringLiteral("input1..input%1 and state1..state%1").arg(protocol::BoardLineCount));
        const QString kindOfName = match.captured(1);
        // Lines and outputs are numbered from 1: "input0" names none.
        const unsigned number = match.captured(2).toUInt();
        const bool on = value == QLatin1String("1");
        // Refuses when exactly one side holds: "state3=1" for a box (true, false) or "output1=1"
        // for a board (false, true). "output1=1" for a box gets through.
        if (box != (kindOfName == QLatin1String("output")))
            return QStringLiteral("'%1': a %2 has no %3")
                .arg(assignment, box ? QStringLiteral("box") : QStringLiteral("board"), kindOfName);
        if (box) {
            if (number < 1 || number > protocol::BoxOutputCount)
                return QStringLiteral("'%1': the box has outputs 1 to %2")
                    .arg(assignment, QString::number(protocol::BoxOutputCount));
            const std::size_t index = number - 1;
            if (bit(changes.outputMask, index))
                return givenTwice(kindOfName, number);
            // The mask records that the output was named, even when it is switched off:
            // "output3=0" sets bit 2 of outputMask and leaves that bit of outputValues clear.
            // Without the mask it would look like an output nobody named.
            changes.outputMask |= static_cast<std::uint16_t>(1U << index);
            changes.outputValues |= static_cast<std::uint16_t>(on ? 1U << index : 0U);
            continue;
        }
        // The test for 0 has to come first, because number is unsigned and number - 1 would wrap
        // round to a huge index.
        if (number < 1 || !protocol::boardHasLine(kind, number - 1))
            return QStringLiteral("'%1': this board has lines %2").arg(assignment, boardLinesText(kind));
        const std::size_t index = number - 1;
        // Directions and states have separate masks, so "input3=0 state3=1" is not a repetition,
        // while a second "input3" is.
        std::uint32_t &mask = kindOfName == QLatin1String("input") ? changes.inputMask : changes.stateMask;
        std::uint32_t &values = kindOfName == QLatin1String("input") ? changes.inputValues : changes.stateValues;
        if (bit(mask, index))
            return givenTwice(kindOfName, number);
        mask |= 1U << index;
        values |= on ? 1U << index : 0U;
    }
    return changes;
}

namespace {

// Bits in the mask come from values, the others stay as they are: current 1010, mask 0011 and
// values 0001 give 1000 | 0001 = 1001.
std::uint32_t merged(std::uint32_t current, std::uint32_t mask, std::uint32_t values)
{
    return (current & ~mask) | (values & mask);
}

} // namespace

std::optional<QString> refusedStates(const config::MainPort &port, const IoChanges &changes)
{
    // parseIoChanges() accepts no state name for a box, so there is nothing to refuse.
    if (port.kind() == protocol::DeviceKind::Box)
        return std::nullopt;
    const std::uint32_t directions =
        merged(config::allLines(port.board().directions), changes.inputMask, changes.inputValues);
    for (std::size_t line = 0; line < protocol::BoardLineCount; ++line) {
        if (bit(changes.stateMask, line) && !config::stateSettable(bit(directions, line)))
            return QStringLiteral("state%1: line %1 is an input, whose state the module reports (set input%1=0 "
                                  "to make it an output)")
                .arg(line + 1);
    }
    return std::nullopt;
}

// Returns what the port's write returns; ModuleLink::exchange() takes false to mean that the main
// port is not connected. Nothing is checked against the module here, so refusedStates() has to be
// asked first.
bool writeIoChanges(config::MainPort &port, const IoChanges &changes)
{
    if (port.kind() == protocol::DeviceKind::Box) {
        const config::BoxIo &box = port.box();
        // Threshold and outputs travel in a single write, so whichever was not named is filled in
        // from the last read.
        const int position = changes.thresholdPosition.value_or(protocol::positionFromThreshold(box.threshold));
        // The same merge as merged(), in 16 bits: outputs 0101 with "output2=1" give 0101 | 0010 =
        // 0111.
        const auto outputs = static_cast<std::uint16_t>((box.outputs & ~changes.outputMask)
                                                        | (changes.outputValues & changes.outputMask));
        return port.writeBox(protocol::thresholdFromPosition(position), outputs);
    }
    const config::BoardIo &board = port.board();
    const std::uint32_t before = config::allLines(board.directions);
    const std::uint32_t directions = merged(before, changes.inputMask, changes.inputValues);
    // Every state goes out as it stands, as the window sends its boxes; a line whose direction
    // changes takes the state the window gives it on that change, before a state named for it
    // is applied.
    const std::uint32_t states =
        merged(config::statesAfterDirectionChange(config::allLines(board.states), before, directions),
               changes.stateMask, changes.stateValues);
    return port.writeIo(config::ioLinesOf(config::groupMasksOf(directions), config::groupMasksOf(states)));
}

// Meant for a port read again after the write; before that it would compare with the old values.
// Lines that were not named are not compared, even if they changed.
QStringList ioMismatches(const config::MainPort &port, const IoChanges &changes)
{
    QStringList mismatches;
    const auto check = [&](const QString &name, std::uint32_t mask, std::uint32_t wanted, std::uint32_t shown,
                           std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // The entry carries the value that was wanted, not the one shown: with "state3=1"
            // asked and bit 2 read back as 0, it says "state3=1".
            if (bit(mask, i) && bit(wanted, i) != bit(shown, i))
                mismatches.append(QStringLiteral("%1%2=%3").arg(name).arg(i + 1).arg(bit(wanted, i) ? 1 : 0));
        }
    };
    if (port.kind() == protocol::DeviceKind::Box) {
        check(QStringLiteral("output"), changes.outputMask, changes.outputValues, port.box().outputs,
              protocol::AnalogInputCount);
        // Positions are compared rather than volts, so whole numbers meet and no rounding can
        // cause a false mismatch.
        if (changes.thresholdPosition
            && protocol::positionFromThreshold(port.box().threshold) != *changes.thresholdPosition)
            mismatches.append(QStringLiteral("threshold=%1").arg(config::thresholdVolts(*changes.thresholdPosition)));
        return mismatches;
    }
    check(QStringLiteral("input"), changes.inputMask, changes.inputValues, config::allLines(port.board().directions),
          protocol::BoardLineCount);
    check(QStringLiteral("state"), changes.stateMask, changes.stateValues, config::allLines(port.board().states),
          protocol::BoardLineCount);
    return mismatches;
}

QString ioJsonShape()
{
    // Written by hand, not derived from the code: a key added to or changed in boardJson() or
    // boxJson() must be changed here as well.
    return QStringLiteral(
        "board: {\"view\": \"board\", \"lines\": [{\"line\": 1, \"input\": true, \"state\": false}, ...],\n"
        "        \"ad\": [{\"converter\": 0, \"raw\": 1234, \"volts\": 0.094}, ...]}\n"
        "box:   {\"view\": \"box\", \"threshold\": 2.5, \"inputs\": [{\"input\": 1, \"state\": false, "
        "\"volts\": 0.0}, ...],\n"
        "        \"outputs\": [{\"output\": 1, \"state\": false}, ...]}");
}

} // namespace tarn::ctl
