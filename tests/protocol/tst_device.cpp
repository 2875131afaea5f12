// The module facts every tool and the simulated module share: which lines a board has, the
// UART settings byte, the threshold's positions and the known device types.
#include "protocol/device.h"

#include <QTest>

using namespace tarn::protocol;

class TestDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boardLines_data()
    {
        QTest::addColumn<DeviceKind>("kind");
        QTest::addColumn<QList<int>>("masks"); // lines 1-8, 9-16, 17-19
        QTest::addColumn<int>("converters");
        // The reduced boards have lines 1 to 8 and 13 to 15: bits 4 to 6 of the second group.
        QTest::newRow("reduced-board") << DeviceKind::ReducedBoard << QList<int>{0xFF, 0x70, 0x00} << 1;
        QTest::newRow("full-board") << DeviceKind::FullBoard << QList<int>{0xFF, 0xFF, 0x07} << 5;
    }
    void boardLines()
    {
        QFETCH(DeviceKind, kind);
        QFETCH(QList<int>, masks);
        QFETCH(int, converters);
        // The group number indexes the row's list directly, so a row needs one mask for each entry
        // of LineGroups.
        for (std::size_t group = 0; group < LineGroups.size(); ++group)
            QCOMPARE(int{boardLineMask(kind, group)}, masks[static_cast<qsizetype>(group)]);
        QCOMPARE(adConverterCount(kind), static_cast<std::size_t>(converters));
        // The count is one past the last valid index, so even the full board must refuse it.
        QVERIFY(!boardHasLine(kind, BoardLineCount));
    }

    void uartSettingsByte_data()
    {
        QTest::addColumn<int>("baudIndex");
        QTest::addColumn<bool>("flow");
        QTest::addColumn<int>("byte");
        QTest::newRow("9600-no-flow") << 1 << false << 0x01;
        // Rate index 5 in the low bits plus 0x80 for flow control gives 0x85.
        QTest::newRow("115200-flow") << 5 << true << 0x85;
        QTest::newRow("no-rate-picked-writes-index-0") << -1 << true << 0x80;
    }
    void uartSettingsByte()
    {
        QFETCH(int, baudIndex);
        QFETCH(bool, flow);
        QFETCH(int, byte);
        QCOMPARE(int{encodeUartSettings({baudIndex, flow})}, byte);
        const UartSettings back = decodeUartSettings(static_cast<std::uint8_t>(byte));
        QCOMPARE(back.flowControl, flow);
        // An index of -1 is written as 0 and can't be told from a real 0 afterwards, so 0x80
        // decodes to index 0.
        QCOMPARE(back.baudIndex, std::max(baudIndex, 0));
    }

    void thresholdPositions_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("position");
        // Raw values count 1/65536 V: 0x28000 is 163840, which is 2.5 V or 25 tenths.
        QTest::newRow("2.5V") << 0x28000 << 25;
        // 0.25 V and 0.75 V lie halfway between two tenths: halves go to the even one.
        QTest::newRow("half-step-down-to-even") << 16384 << 2;
        QTest::newRow("half-step-up-to-even") << 49152 << 8;
        // 13 V would be position 130, but the scale ends at 120.
        QTest::newRow("above-12V-clamped") << 13 * 65536 << 120;
        QTest::newRow("negative-clamped") << -65536 << 0;
    }
    void thresholdPositions()
    {
        QFETCH(int, raw);
        QFETCH(int, position);
        QCOMPARE(positionFromThreshold(Fixed16{raw}), position);
    }

    void everyPositionReadsBackAsItself()
    {
        for (int position = 0; position <= ThresholdMaxPosition; ++position) {
            // 0.1 V is 6553.6 raw units, so the raw value can't be exact and the way back has to
            // round to the nearest position.
            const auto raw = static_cast<std::int32_t>(thresholdFromPosition(position));
            QCOMPARE(positionFromThreshold(Fixed16{raw}), position);
        }
    }

    void knownDeviceTypes()
    {
        for (const char *text : {"1.0", "1.1", "1.2", "1.3", "8.0"})
            QVERIFY2(isKnownDeviceTypeText(text), text);
        // The text itself is matched, not its numeric value: "1.00" is refused although "1.0" is
        // known.
        for (const char *text : {"1.4", "8.1", "0.0", "", "1.00"})
            QVERIFY2(!isKnownDeviceTypeText(text), text);
    }
};

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
