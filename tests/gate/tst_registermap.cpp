// A module's unit: reads over its polled values, writes as the window's write request, the
// identification objects and the routing exceptions. Expected PDUs are written out by hand
// from the register table and the Modbus function layouts; expected module requests are built
// from I/O line masks worked out here bit by bit (the request encoding has its own test).
#include "gate/core/registermap.h"

#include "modulefixtures.h"

#include "protocol/requests.h"
#include "support/hex.h"

#include <QTest>

#include <functional>

using namespace tarn::gate;
using tarn::live::ModuleValues;
using tarn::protocol::Bytes;
using tarn::protocol::DeviceKind;
using tarn::protocol::IoLines;
using tarn::test::bytesFromHex;
using tarn::test::hexText;
using tarn::test::gate::Fixture;
using tarn::test::gate::fixture;

namespace {

QString answerText(const Answer &answer)
{
    if (const auto *pdu = std::get_if<Bytes>(&answer))
        return hexText(*pdu);
    return QStringLiteral("write: ") + hexText(std::get<ModuleWrite>(answer).response);
}

Answer routed(Fixture which, const QByteArray &pdu)
{
    const ModuleValues values = fixture(which);
    return route(bytesFromHex(pdu.constData()), UnitState::Available, &values);
}

using Shows = std::function<void(ModuleValues &)>;

Bytes ioWrite(std::uint8_t d1, std::uint8_t s1, std::uint8_t d9, std::uint8_t s9, std::uint8_t d17, std::uint8_t s17)
{
    return tarn::protocol::IoWriteRequest(IoLines{d1, s1, d9, s9, d17, s17});
}

} // namespace

Q_DECLARE_METATYPE(Fixture)
Q_DECLARE_METATYPE(Shows)

class TestRegisterMap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data()
    {
        QTest::addColumn<Fixture>("module");
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<QByteArray>("response");
        const auto row = [](const char *name, Fixture module, const char *pdu, const char *response) {
            QTest::newRow(name) << module << QByteArray(pdu) << QByteArray(response);
        };
        // Lines 1, 3, 10 and 18 set: bits 0 and 2, 9, 17.
        row("board-discrete-all-lines", Fixture::FullBoard, "02 00 00 00 13", "02 03 05 02 02");
        row("board-coils-3-4", Fixture::FullBoard, "01 00 02 00 02", "01 01 01");
        row("board-directions", Fixture::FullBoard, "03 00 00 00 02", "03 04 00 03 00 01");
        row("board-ad-raw", Fixture::FullBoard, "04 00 00 00 05", "04 0A 00 00 FF FF 33 33 00 64 00 C8");
        // Converter 1 at full scale: 5.0 V is 40 A0 00 00.
        row("board-ad-volts", Fixture::FullBoard, "04 00 0C 00 02", "04 04 40 A0 00 00");
        row("board-ad-volts-low-word-alone", Fixture::FullBoard, "04 00 0D 00 01", "04 02 00 00");
        row("board-coil-past-line-19", Fixture::FullBoard, "01 00 13 00 01", "81 02");
        row("board-input-gap", Fixture::FullBoard, "04 00 05 00 01", "84 02");
        row("board-input-across-gap", Fixture::FullBoard, "04 00 04 00 07", "84 02");
        row("board-holding-2", Fixture::FullBoard, "03 00 02 00 01", "83 02");
        row("reduced-lines-1-8", Fixture::ReducedBoard, "02 00 00 00 08", "02 01 02");
        row("reduced-lines-13-15", Fixture::ReducedBoard, "01 00 0C 00 03", "01 01 01");
        row("reduced-line-9", Fixture::ReducedBoard, "02 00 08 00 01", "82 02");
        row("reduced-all-19-lines", Fixture::ReducedBoard, "02 00 00 00 13", "82 02");
        // Only lines the board has count: the module's bit for line 10 is not shown.
        row("reduced-directions", Fixture::ReducedBoard, "03 00 00 00 01", "03 02 00 01");
        row("reduced-directions-17-19", Fixture::ReducedBoard, "03 00 01 00 01", "83 02");
        row("reduced-converter-0", Fixture::ReducedBoard, "04 00 00 00 01", "04 02 12 34");
        row("reduced-converter-1", Fixture::ReducedBoard, "04 00 01 00 01", "84 02");
        row("reduced-converter-1-volts", Fixture::ReducedBoard, "04 00 0C 00 02", "84 02");
        row("box-inputs", Fixture::Box, "02 00 00 00 10", "02 02 01 80");
        row("box-warnings", Fixture::Box, "02 00 20 00 04", "02 01 05");
        row("box-discrete-16", Fixture::Box, "02 00 10 00 01", "82 02");
        row("box-outputs", Fixture::Box, "01 00 00 00 10", "01 02 03 00");
        row("box-output-17", Fixture::Box, "01 00 10 00 01", "81 02");
        // 2.5 V is 40 20 00 00, 25 tenths 00 19.
        row("box-threshold", Fixture::Box, "03 00 00 00 03", "03 06 40 20 00 00 00 19");
        row("box-analog-1", Fixture::Box, "04 00 00 00 02", "04 04 40 20 00 00");
        row("box-analog-16", Fixture::Box, "04 00 1E 00 02", "04 04 41 40 00 00");
        row("box-supply-and-warnings", Fixture::Box, "04 00 28 00 03", "04 06 41 C0 00 00 00 11");
        row("box-input-gap", Fixture::Box, "04 00 20 00 01", "84 02");
        row("box-input-43", Fixture::Box, "04 00 2B 00 01", "84 02");
        row("unknown-kind", Fixture::Unknown, "01 00 00 00 01", "81 02");
    }
    void reads()
    {
        QFETCH(Fixture, module);
        QFETCH(QByteArray, pdu);
        QFETCH(QByteArray, response);
        QCOMPARE(answerText(routed(module, pdu)), hexText(response.constData()));
    }

    void routing_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("unit-unknown") << int(UnitState::Unknown) << QByteArray("03 00 00 00 01") << QByteArray("83 0A");
        QTest::newRow("unit-unavailable")
            << int(UnitState::Unavailable) << QByteArray("03 00 00 00 01") << QByteArray("83 0B");
        QTest::newRow("identification-unavailable")
            << int(UnitState::Unavailable) << QByteArray("2B 0E 01 00") << QByteArray("AB 0B");
        // What is wrong with the request itself is said whatever the module's state.
        QTest::newRow("malformed-unavailable")
            << int(UnitState::Unavailable) << QByteArray("03 00 00 00 00") << QByteArray("83 03");
        QTest::newRow("unknown-function") << int(UnitState::Available) << QByteArray("08 00 00") << QByteArray("88 01");
    }
    void routing()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, pdu);
        QFETCH(QByteArray, response);
        const ModuleValues values = fixture(Fixture::FullBoard);
        const auto unit = static_cast<UnitState>(state);
        const Answer answer =
            route(bytesFromHex(pdu.constData()), unit, unit == UnitState::Available ? &values : nullptr);
        QCOMPARE(answerText(answer), hexText(response.constData()));
    }

    void identification_data()
    {
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<QByteArray>("response");
        // "Tarn" 54 61 72 6E, "8.0" 38 2E 30, "1.9" 31 2E 39, "Press 1" 50 72 65 73 73 20 31.
        const QByteArray basic("2B 0E 01 82 00 00 03 00 04 54 61 72 6E 01 03 38 2E 30 02 03 31 2E 39");
        QTest::newRow("basic") << QByteArray("2B 0E 01 00") << basic;
        QTest::newRow("regular") << QByteArray("2B 0E 02 00")
                                 << QByteArray("2B 0E 02 82 00 00 04 00 04 54 61 72 6E 01 03 38 2E 30 02 03 31 2E 39 "
                                               "06 07 50 72 65 73 73 20 31");
        QTest::newRow("regular-from-revision")
            << QByteArray("2B 0E 02 02")
            << QByteArray("2B 0E 02 82 00 00 02 02 03 31 2E 39 06 07 50 72 65 73 73 20 31");
        // A stream that starts at an object it does not reach starts from the first.
        QTest::newRow("basic-from-application-name") << QByteArray("2B 0E 01 06") << basic;
        QTest::newRow("one-object") << QByteArray("2B 0E 04 06")
                                    << QByteArray("2B 0E 04 82 00 00 01 06 07 50 72 65 73 73 20 31");
        QTest::newRow("one-object-absent") << QByteArray("2B 0E 04 03") << QByteArray("AB 02");
    }
    void identification()
    {
        QFETCH(QByteArray, pdu);
        QFETCH(QByteArray, response);
        QCOMPARE(answerText(routed(Fixture::Box, pdu)), hexText(response.constData()));
    }

    void writes_data()
    {
        QTest::addColumn<Fixture>("module");
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<QByteArray>("response"); // a PDU to answer at once
        QTest::addColumn<Bytes>("request");       // or the write for the module ...
        QTest::addColumn<Shows>("shows");         // ... and what its read shows once it took it

        const auto refused = [](const char *name, Fixture module, const char *pdu, const char *response) {
            QTest::newRow(name) << module << QByteArray(pdu) << QByteArray(response) << Bytes() << Shows();
        };
        const auto written = [](const char *name, Fixture module, const char *pdu, Bytes request, Shows shows) {
            QTest::newRow(name) << module << QByteArray(pdu) << QByteArray() << request << shows;
        };
        using tarn::protocol::BoxWriteRequest;

        // Full board: inputs 1, 2, 17; states 1, 3, 10, 18. Every group goes out whole.
        written("board-coil-4-on", Fixture::FullBoard, "05 00 03 FF 00", ioWrite(0x03, 0x0D, 0x00, 0x02, 0x01, 0x02),
                [](ModuleValues &v) { v.lineStates |= 0x8; });
        // Lines 3 to 6 from 0A: off, on, off, on.
        written("board-coils-3-to-6", Fixture::FullBoard, "0F 00 02 00 04 01 0A",
                ioWrite(0x03, 0x29, 0x00, 0x02, 0x01, 0x02),
                [](ModuleValues &v) { v.lineStates = (v.lineStates & ~0x3CU) | 0x28U; });
        refused("board-coil-on-input-line", Fixture::FullBoard, "05 00 00 00 00", "85 03");
        refused("board-coils-over-input-line", Fixture::FullBoard, "0F 00 00 00 03 01 04", "8F 03");
        refused("board-coil-past-line-19", Fixture::FullBoard, "05 00 13 FF 00", "85 02");
        // Lines 1 and 2 become outputs: their states are cleared, the others go as reported.
        written("board-directions-1-16", Fixture::FullBoard, "06 00 00 00 00",
                ioWrite(0x00, 0x04, 0x00, 0x02, 0x01, 0x02), [](ModuleValues &v) { v.lineInputs &= ~0x3U; });
        // Line 9 and line 19 inputs, lines 1, 2 and 17 outputs: all five states cleared.
        written("board-directions-both", Fixture::FullBoard, "10 00 00 00 02 04 01 00 00 04",
                ioWrite(0x00, 0x04, 0x01, 0x02, 0x04, 0x02), [](ModuleValues &v) { v.lineInputs = 0x00040100; });
        refused("board-directions-bit-past-line-19", Fixture::FullBoard, "06 00 01 00 08", "86 03");
        refused("board-holding-2", Fixture::FullBoard, "06 00 02 00 00", "86 02");
        // Only the lines the board has take the written bits; line 10's stays as reported.
        written("reduced-all-inputs", Fixture::ReducedBoard, "06 00 00 FF FF",
                ioWrite(0xFF, 0x00, 0x72, 0x00, 0x00, 0x00), [](ModuleValues &v) { v.lineInputs = 0x72FF; });
        refused("reduced-coil-9", Fixture::ReducedBoard, "05 00 08 FF 00", "85 02");
        refused("reduced-directions-17-19", Fixture::ReducedBoard, "06 00 01 00 00", "86 02");

        // Box: outputs 1 and 2, threshold 2.5 V (0x28000), which a write of outputs keeps exactly.
        written("box-output-3-on", Fixture::Box, "05 00 02 FF 00", BoxWriteRequest(0x28000, 0x0007),
                [](ModuleValues &v) { v.outputs = 0x0007; });
        written("box-outputs-all-off", Fixture::Box, "0F 00 00 00 10 02 00 00", BoxWriteRequest(0x28000, 0x0000),
                [](ModuleValues &v) { v.outputs = 0; });
        refused("box-output-17", Fixture::Box, "05 00 10 FF 00", "85 02");
        // 3.0 V (40 40 00 00) is position 30, sent as 30 x 65 536 / 10.
        written("box-threshold-volts", Fixture::Box, "10 00 00 00 02 04 40 40 00 00", BoxWriteRequest(0x30000, 0x0003),
                [](ModuleValues &v) { v.threshold.raw = 0x30000; });
        // float32 2.3 is 2.2999999523: still the 23rd tenth, sent truncated as the window does.
        written("box-threshold-2.3", Fixture::Box, "10 00 00 00 02 04 40 13 33 33", BoxWriteRequest(0x24CCC, 0x0003),
                [](ModuleValues &v) { v.threshold.raw = 0x24CCC; });
        written("box-threshold-tenths", Fixture::Box, "06 00 02 00 78", BoxWriteRequest(0xC0000, 0x0003),
                [](ModuleValues &v) { v.threshold.raw = 0xC0000; });
        written("box-threshold-both-agree", Fixture::Box, "10 00 00 00 03 06 40 40 00 00 00 1E",
                BoxWriteRequest(0x30000, 0x0003), [](ModuleValues &v) { v.threshold.raw = 0x30000; });
        refused("box-threshold-both-differ", Fixture::Box, "10 00 00 00 03 06 40 40 00 00 00 1F", "90 03");
        refused("box-threshold-tenths-121", Fixture::Box, "06 00 02 00 79", "86 03");
        refused("box-threshold-between-tenths", Fixture::Box, "10 00 00 00 02 04 40 23 33 33", "90 03");
        refused("box-threshold-12.5", Fixture::Box, "10 00 00 00 02 04 41 48 00 00", "90 03");
        refused("box-threshold-negative", Fixture::Box, "10 00 00 00 02 04 BF 80 00 00", "90 03");
        refused("box-threshold-nan", Fixture::Box, "10 00 00 00 02 04 7F C0 00 00", "90 03");
        refused("box-threshold-high-word-alone", Fixture::Box, "06 00 00 40 40", "86 02");
        refused("box-threshold-low-word-alone", Fixture::Box, "06 00 01 00 00", "86 02");
        refused("box-threshold-low-word-and-tenths", Fixture::Box, "10 00 01 00 02 04 00 00 00 1E", "90 02");
        refused("box-input-registers-are-read-only", Fixture::Box, "06 00 28 00 00", "86 02");
        refused("unknown-kind", Fixture::Unknown, "05 00 00 FF 00", "85 02");
    }
    void writes()
    {
        QFETCH(Fixture, module);
        QFETCH(QByteArray, pdu);
        QFETCH(QByteArray, response);
        QFETCH(Bytes, request);
        QFETCH(Shows, shows);
        const Answer answer = routed(module, pdu);
        if (!response.isEmpty()) {
            QCOMPARE(answerText(answer), hexText(response.constData()));
            return;
        }
        const auto *write = std::get_if<ModuleWrite>(&answer);
        QVERIFY2(write, qPrintable(answerText(answer)));
        QCOMPARE(hexText(write->request), hexText(request));
        // The client's answer is the write's own success response.
        const Bytes bytes = bytesFromHex(pdu.constData());
        const Bytes expected = bytes.size() == 5 ? bytes : Bytes(bytes.begin(), bytes.begin() + 5);
        QCOMPARE(hexText(write->response), hexText(expected));
        // The module as last read does not show the write; once its read shows the change it does.
        ModuleValues after = fixture(module);
        QVERIFY(!write->shown(after));
        shows(after);
        QVERIFY(write->shown(after));
    }
};

QTEST_GUILESS_MAIN(TestRegisterMap)
#include "tst_registermap.moc"
