// MQTT topics and payloads over a module's polled values, and the commands taken back. The
// expected states are written out from the topic rules: a board's converters, line directions
// and line states, a box's threshold, outputs, inputs, voltages, supply and warnings.
#include "gate/core/mqtttopics.h"

#include "gate/core/modbusrequest.h"
#include "modulefixtures.h"

#include <QTest>

using namespace tarn::gate;
using namespace tarn::gate::mqtt;
using tarn::live::ModuleValues;
using tarn::live::ValueKind;
using tarn::test::gate::Fixture;
using tarn::test::gate::fixture;
using namespace Qt::StringLiterals;

namespace {

const char *const FullBoardStates =
    "t/p/adc/0 0.00\nt/p/adc/1 5.00\nt/p/adc/2 1.00\nt/p/adc/3 0.01\n"
    "t/p/adc/4 0.02\nt/p/line/1/direction input\nt/p/line/2/direction input\nt/p/line/3/direction output\n"
    "t/p/line/4/direction output\nt/p/line/5/direction output\nt/p/line/6/direction output\nt/p/line/7/direction "
    "output\n"
    "t/p/line/8/direction output\nt/p/line/9/direction output\nt/p/line/10/direction output\nt/p/line/11/direction "
    "output\n"
    "t/p/line/12/direction output\nt/p/line/13/direction output\nt/p/line/14/direction output\nt/p/line/15/direction "
    "output\n"
    "t/p/line/16/direction output\nt/p/line/17/direction input\nt/p/line/18/direction output\nt/p/line/19/direction "
    "output\n"
    "t/p/line/1 ON\nt/p/line/2 OFF\nt/p/line/3 ON\nt/p/line/4 OFF\n"
    "t/p/line/5 OFF\nt/p/line/6 OFF\nt/p/line/7 OFF\nt/p/line/8 OFF\n"
    "t/p/line/9 OFF\nt/p/line/10 ON\nt/p/line/11 OFF\nt/p/line/12 OFF\n"
    "t/p/line/13 OFF\nt/p/line/14 OFF\nt/p/line/15 OFF\nt/p/line/16 OFF\n"
    "t/p/line/17 OFF\nt/p/line/18 ON\nt/p/line/19 OFF\n";
const char *const ReducedBoardStates =
    "t/p/adc/0 0.36\nt/p/line/1/direction input\nt/p/line/2/direction output\nt/p/line/3/direction output\n"
    "t/p/line/4/direction output\nt/p/line/5/direction output\nt/p/line/6/direction output\nt/p/line/7/direction "
    "output\n"
    "t/p/line/8/direction output\nt/p/line/13/direction output\nt/p/line/14/direction output\nt/p/line/15/direction "
    "output\n"
    "t/p/line/1 OFF\nt/p/line/2 ON\nt/p/line/3 OFF\nt/p/line/4 OFF\n"
    "t/p/line/5 OFF\nt/p/line/6 OFF\nt/p/line/7 OFF\nt/p/line/8 OFF\n"
    "t/p/line/13 ON\nt/p/line/14 OFF\nt/p/line/15 OFF\n";
// A box counts outputs, inputs and analog channels from 1 to 16, and its bits have no direction
// topic. Every voltage, the threshold and supply included, carries two decimals. The threshold of
// 2.50 and output 16 being OFF are the starting points the command rows below move away from.
const char *const BoxStates =
    "t/p/threshold 2.50\nt/p/output/1 ON\nt/p/output/2 ON\nt/p/output/3 OFF\n"
    "t/p/output/4 OFF\nt/p/output/5 OFF\nt/p/output/6 OFF\nt/p/output/7 OFF\n"
    "t/p/output/8 OFF\nt/p/output/9 OFF\nt/p/output/10 OFF\nt/p/output/11 OFF\n"
    "t/p/output/12 OFF\nt/p/output/13 OFF\nt/p/output/14 OFF\nt/p/output/15 OFF\n"
    "t/p/output/16 OFF\nt/p/input/1 ON\nt/p/input/2 OFF\nt/p/input/3 OFF\n"
    "t/p/input/4 OFF\nt/p/input/5 OFF\nt/p/input/6 OFF\nt/p/input/7 OFF\n"
    "t/p/input/8 OFF\nt/p/input/9 OFF\nt/p/input/10 OFF\nt/p/input/11 OFF\n"
    "t/p/input/12 OFF\nt/p/input/13 OFF\nt/p/input/14 OFF\nt/p/input/15 OFF\n"
    "t/p/input/16 ON\nt/p/analog/1 2.50\nt/p/analog/2 0.00\nt/p/analog/3 0.00\n"
    "t/p/analog/4 0.00\nt/p/analog/5 0.00\nt/p/analog/6 0.00\nt/p/analog/7 0.00\n"
    "t/p/analog/8 0.00\nt/p/analog/9 0.00\nt/p/analog/10 0.00\nt/p/analog/11 0.00\n"
    "t/p/analog/12 0.00\nt/p/analog/13 0.00\nt/p/analog/14 0.00\nt/p/analog/15 0.00\n"
    "t/p/analog/16 12.00\nt/p/supply 24.00\nt/p/warning/temperature ON\nt/p/warning/output_current OFF\n"
    "t/p/warning/low_voltage ON\nt/p/warning/high_voltage OFF\n";

// Joins the messages as one "topic payload" line each, in the order given. Comparing the whole
// text therefore catches a missing, extra or reordered message as well as a wrong payload, and the
// final newline matches the one ending each expected constant.
QString statesText(const std::vector<Message> &messages)
{
    QString text;
    for (const Message &message : messages)
        text += QString::fromStdString(message.topic + ' ' + message.payload) + u'\n';
    return text;
}

// What a Modbus client's single write of a coil or the threshold comes to on the same module.
ModuleWrite modbusWrite(const ModuleValues &values, modbus::WriteRequest write)
{
    // The request is turned into a ModuleWrite by the Modbus side, so the result is an independent
    // yardstick for commandWrite. The std::get below throws if answer() gave any other
    // alternative, so callers must pass a write this module accepts.
    Answer answered = answer(modbus::Request(std::move(write)), values);
    return std::get<ModuleWrite>(std::move(answered));
}

} // namespace

// Lets Fixture travel as a column of the test tables, which store their cells through Qt's
// meta-type system. The macro has to stand at global scope, outside the anonymous namespace above.
Q_DECLARE_METATYPE(Fixture)

class TestMqttTopics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot with the _data suffix first, then runs the slot of the same name once
    // for each row. A new fixture needs its own row and its own expected text here.
    void states_data()
    {
        QTest::addColumn<Fixture>("module");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full-board") << Fixture::FullBoard << QString::fromLatin1(FullBoardStates);
        QTest::newRow("reduced-board") << Fixture::ReducedBoard << QString::fromLatin1(ReducedBoardStates);
        QTest::newRow("box") << Fixture::Box << QString::fromLatin1(BoxStates);
    }
    void states()
    {
        QFETCH(Fixture, module);
        QFETCH(QString, expected);
        // The base "t" and module name "p" are the prefix written into the expected constants;
        // changing either here means changing all three texts.
        QCOMPARE(statesText(stateMessages("t", "p", fixture(module))), expected);
    }

    void fixedTopics()
    {
        // A base may itself hold a slash and goes into the topic unaltered, so "site/a" simply
        // adds a level.
        QCOMPARE(bridgeStatusTopic("site/a"), std::string("site/a/bridge/status"));
        QCOMPARE(availabilityTopic("tarn", "press1"), std::string("tarn/press1/availability"));
        // Availability has its own pair of words, online and offline, where lines, outputs, inputs
        // and warnings use ON and OFF for the same booleans.
        QCOMPARE(statePayload(ValueKind::Availability, true), std::string("online"));
        QCOMPARE(statePayload(ValueKind::Availability, false), std::string("offline"));
    }

    void voltsText_data()
    {
        QTest::addColumn<double>("volts");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << u"0.00"_s;
        // Full scale must come out as exactly 5.00, while a single step, 5 / 65535 or about
        // 0.00008 V, vanishes in two decimals.
        QTest::newRow("full-scale-ad") << 65535 * 5.0 / 65535 << u"5.00"_s;
        QTest::newRow("one-ad-step") << 5.0 / 65535 << u"0.00"_s;
        QTest::newRow("rounds-up") << 2.346 << u"2.35"_s;
        QTest::newRow("box-range") << 12.0 << u"12.00"_s;
        // Plain formatting of -0.001 to two decimals gives "-0.00"; the expected text has no sign,
        // so a reading that hovers around zero does not flip between two payloads.
        QTest::newRow("tiny-negative") << -0.001 << u"0.00"_s;
    }
    void voltsText()
    {
        QFETCH(double, volts);
        QFETCH(QString, text);
        // The mqtt:: prefix is needed: inside this class the bare name finds the test slot, which
        // takes no arguments, and hides the function under test. The parseCommand calls below need
        // it for the same reason.
        QCOMPARE(QString::fromStdString(mqtt::voltsText(volts)), text);
    }

    void parseCommand_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("parsed"); // kind index value, or the refusal
        QTest::newRow("line-on") << u"line/4/set"_s << u"ON"_s << u"line 4 on"_s;
        QTest::newRow("line-off") << u"line/19/set"_s << u"OFF"_s << u"line 19 off"_s;
        QTest::newRow("output") << u"output/16/set"_s << u"ON"_s << u"output 16 on"_s;
        // A threshold has no number in its topic, and its index is then -1.
        QTest::newRow("threshold") << u"threshold/set"_s << u"3.5"_s << u"threshold -1 3.5"_s;
        // Payloads are matched exactly, case included, and an empty one is refused rather than
        // read as off.
        QTest::newRow("lower-case") << u"line/4/set"_s << u"on"_s << u"takes ON or OFF"_s;
        QTest::newRow("empty-payload") << u"output/1/set"_s << QString() << u"takes ON or OFF"_s;
        QTest::newRow("threshold-words") << u"threshold/set"_s << u"high"_s
                                         << u"a threshold is volts as a decimal number, such as 2.5"_s;
        // The whole payload has to be a number: 2.5V is not cut down to 2.5. The next row matters
        // because common number parsers accept "nan", which would slip past range checks built on
        // comparisons.
        QTest::newRow("threshold-trailing")
            << u"threshold/set"_s << u"2.5V"_s << u"a threshold is volts as a decimal number, such as 2.5"_s;
        QTest::newRow("threshold-nan") << u"threshold/set"_s << u"nan"_s
                                       << u"a threshold is volts as a decimal number, such as 2.5"_s;
        QTest::newRow("state-topic") << u"line/4"_s << u"ON"_s << u"is not a command topic"_s;
        QTest::newRow("direction") << u"line/4/direction/set"_s << u"ON"_s << u"is not a command topic"_s;
        // Only one spelling names a line, so 04 is refused rather than taken as 4.
        QTest::newRow("leading-zero") << u"line/04/set"_s << u"ON"_s << u"is not a command topic"_s;
        QTest::newRow("no-index") << u"output//set"_s << u"ON"_s << u"is not a command topic"_s;
        // The index 99999999999 is beyond a 32-bit int, whose largest value is 2147483647. It must
        // be refused as a topic, not wrapped round to some other line.
        QTest::newRow("huge-index") << u"line/99999999999/set"_s << u"ON"_s << u"is not a command topic"_s;
        QTest::newRow("supply") << u"supply/set"_s << u"1"_s << u"is not a command topic"_s;
    }
    void parseCommand()
    {
        QFETCH(QString, path);
        QFETCH(QString, payload);
        QFETCH(QString, parsed);
        const std::string pathText = path.toStdString();
        const std::string payloadText = payload.toStdString();
        const auto command = mqtt::parseCommand(pathText, payloadText);
        // The variant holds either the reason for a refusal or a Command. A row that expects a
        // command but is refused still fails here, because the reason differs from the expected
        // text.
        if (const auto *why = std::get_if<std::string>(&command)) {
            QCOMPARE(QString::fromStdString(*why), parsed);
            return;
        }
        const Command &made = std::get<Command>(command);
        // The value is a bool for lines and outputs and a double for a threshold; which
        // alternative is held is part of what the row checks, as "on" and "1" are different texts.
        const QString value = std::holds_alternative<bool>(made.value)
            ? QString::fromLatin1(std::get<bool>(made.value) ? "on" : "off")
            : QString::number(std::get<double>(made.value));
        QCOMPARE(QString::fromLatin1(made.kind == ValueKind::Line         ? "line"
                                         : made.kind == ValueKind::Output ? "output"
                                                                          : "threshold")
                     + u' ' + QString::number(made.index) + u' ' + value,
                 parsed);
    }

    // A command goes out as the same request as a Modbus write of that coil or the threshold,
    // every other bit as the module last reported it, and its read shows only the new value.
    void commandWrites_data()
    {
        QTest::addColumn<Fixture>("module");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("value"); // a bit as 0 or 1
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("address");
        QTest::newRow("line-3-off") << Fixture::FullBoard << int(ValueKind::Line) << 3 << 0.0
                                    << int(modbus::Table::Coils) << 2;
        QTest::newRow("line-19-on") << Fixture::FullBoard << int(ValueKind::Line) << 19 << 1.0
                                    << int(modbus::Table::Coils) << 18;
        QTest::newRow("reduced-line-13") << Fixture::ReducedBoard << int(ValueKind::Line) << 13 << 0.0
                                         << int(modbus::Table::Coils) << 12;
        QTest::newRow("box-output-16") << Fixture::Box << int(ValueKind::Output) << 16 << 1.0
                                       << int(modbus::Table::Coils) << 15;
        QTest::newRow("box-threshold") << Fixture::Box << int(ValueKind::Threshold) << -1 << 3.5
                                       << int(modbus::Table::HoldingRegisters) << 0;
    }
    void commandWrites()
    {
        QFETCH(Fixture, module);
        QFETCH(int, kind);
        QFETCH(int, index);
        QFETCH(double, value);
        QFETCH(int, table);
        QFETCH(int, address);
        const ModuleValues values = fixture(module);
        // The value goes in as a double, which is right for a threshold only; the bit branch below
        // replaces it with a bool.
        Command command{static_cast<ValueKind>(kind), index, value};
        modbus::WriteRequest same{static_cast<modbus::Table>(table), static_cast<std::uint16_t>(address), {}, true};
        // Over Modbus the threshold is a 32-bit float across two registers, high word first: 3.5
        // is 0x40600000, so the words are 0x4060 and 0x0000. Two values also mean that the request
        // is no longer a single write.
        if (command.kind == ValueKind::Threshold) {
            const auto volts = static_cast<float>(value);
            same.values = {modbus::floatHighWord(volts), modbus::floatLowWord(volts)};
            same.single = false;
        } else {
            // The comparison yields a bool and so switches the variant to the alternative that
            // lines and outputs use.
            command.value = value != 0;
            same.values = {static_cast<std::uint16_t>(value)};
        }
        auto made = commandWrite(command, values);
        QVERIFY(std::holds_alternative<ModuleWrite>(made));
        const ModuleWrite &write = std::get<ModuleWrite>(made);
        QCOMPARE(write.request, modbusWrite(values, same).request);
        // Before the module has acted, its old values must not count as proof that the write was
        // carried out.
        QVERIFY(!write.shown(values));
        ModuleValues after = values;
        if (command.kind == ValueKind::Threshold)
            after.threshold.raw = 0x38000; // 3.5 V
        else if (command.kind == ValueKind::Line)
            after.lineStates ^= 1U << (index - 1);
        else
            after.outputs = static_cast<std::uint16_t>(after.outputs ^ (1U << (index - 1)));
        QVERIFY(write.shown(after));
    }

    void commandRefusals_data()
    {
        QTest::addColumn<Fixture>("module");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("why");
        QTest::newRow("input-line") << Fixture::FullBoard << u"line/17/set"_s << u"ON"_s
                                    << u"line 17 is an input: its state is the module's to report"_s;
        QTest::newRow("line-20") << Fixture::FullBoard << u"line/20/set"_s << u"ON"_s << u"the module has no line/20"_s;
        QTest::newRow("line-0") << Fixture::FullBoard << u"line/0/set"_s << u"ON"_s << u"is not a command topic"_s;
        // Line 10 is marked input, but a reduced board has no line 10 at all.
        QTest::newRow("reduced-line-10") << Fixture::ReducedBoard << u"line/10/set"_s << u"ON"_s
                                         << u"the module has no line/10"_s;
        QTest::newRow("board-output") << Fixture::FullBoard << u"output/1/set"_s << u"ON"_s
                                      << u"the module has no output/1"_s;
        QTest::newRow("box-line") << Fixture::Box << u"line/1/set"_s << u"ON"_s << u"the module has no line/1"_s;
        QTest::newRow("box-output-17") << Fixture::Box << u"output/17/set"_s << u"ON"_s
                                       << u"the module has no output/17"_s;
        // The payload 2.5 would be a valid threshold on a box, so the board's lack of one is the
        // only ground for refusal.
        QTest::newRow("board-threshold") << Fixture::FullBoard << u"threshold/set"_s << u"2.5"_s
                                         << u"the module has no threshold"_s;
        // A value between two steps is refused, not rounded: 2.55 becomes neither 2.5 nor 2.6. The
        // rows after it are well-formed numbers just outside 0.0 to 12.0 and get the same reason.
        QTest::newRow("threshold-between-tenths")
            << Fixture::Box << u"threshold/set"_s << u"2.55"_s
            << u"a threshold is one of the window's tenths of a volt, 0.0 to 12.0"_s;
        QTest::newRow("threshold-above-range") << Fixture::Box << u"threshold/set"_s << u"12.1"_s
                                               << u"a threshold is one of the window's tenths of a volt, 0.0 to 12.0"_s;
        QTest::newRow("threshold-negative") << Fixture::Box << u"threshold/set"_s << u"-1"_s
                                            << u"a threshold is one of the window's tenths of a volt, 0.0 to 12.0"_s;
    }
    void commandRefusals()
    {
        QFETCH(Fixture, module);
        QFETCH(QString, path);
        QFETCH(QString, payload);
        QFETCH(QString, why);
        const std::string pathText = path.toStdString();
        const std::string payloadText = payload.toStdString();
        const auto command = mqtt::parseCommand(pathText, payloadText);
        // A refusal at the parsing stage ends the row, since there is no command to hand on.
        if (const auto *refused = std::get_if<std::string>(&command)) {
            QCOMPARE(QString::fromStdString(*refused), why);
            return;
        }
        const auto write = commandWrite(std::get<Command>(command), fixture(module));
        // Checked before std::get, so a command that is wrongly accepted shows up as a failed
        // check instead of an exception.
        QVERIFY(std::holds_alternative<std::string>(write));
        QCOMPARE(QString::fromStdString(std::get<std::string>(write)), why);
    }

    void deadband_data()
    {
        QTest::addColumn<double>("published");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("deadband");
        QTest::addColumn<bool>("beyond");
        // The distance is taken from the published value in either direction, and only a move
        // larger than the deadband counts: 2.04 is 0.04 away and stays quiet, 1.94 is 0.06 away
        // and does not.
        QTest::newRow("within") << 2.0 << 2.04 << 0.05 << false;
        // A move of 0.05 against 0.051 falls just inside. Neither 2.05 nor 0.05 is exact in
        // binary, so a row with equal figures would hang on rounding.
        QTest::newRow("at-edge") << 2.0 << 2.05 << 0.051 << false;
        QTest::newRow("beyond-up") << 2.0 << 2.06 << 0.05 << true;
        QTest::newRow("beyond-down") << 2.0 << 1.94 << 0.05 << true;
        QTest::newRow("no-deadband-any-move") << 2.0 << 2.0001 << 0.0 << true;
        // With a deadband of zero the comparison must still be strict, or an unchanged value would
        // count as a move at every poll.
        QTest::newRow("no-deadband-still") << 2.0 << 2.0 << 0.0 << false;
    }
    void deadband()
    {
        QFETCH(double, published);
        QFETCH(double, now);
        QFETCH(double, deadband);
        QFETCH(bool, beyond);
        QCOMPARE(beyondDeadband(published, now, deadband), beyond);
    }
};

// No application object is created, which is enough while the tests call plain functions; one that
// needs an event loop or timers needs another main macro.
QTEST_APPLESS_MAIN(TestMqttTopics)
#include "tst_mqtttopics.moc"
