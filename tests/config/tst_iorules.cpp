// How a board's lines are held and changed, for the I/O page and `tarnctl io` alike: the group
// masks against one mask of every line, and the state a line keeps when its direction changes.
#include "config/iorules.h"

#include <QTest>

using namespace tarn;

// Checks the pure functions of config that hold a board's lines, with no board or connection
// involved. Table rows feed the two data-driven tests: one converts between three group masks and
// a single 19-bit mask in both directions, the other works out which states survive a change of
// direction. In a direction mask a set bit means input, and the same sense applies to the flag
// that decides whether a state may be set.
class TestIoRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void groupsAndLines_data()
    {
        QTest::addColumn<quint8>("group0");
        QTest::addColumn<quint8>("group1");
        QTest::addColumn<quint8>("group2");
        QTest::addColumn<quint32>("lines");
        QTest::newRow("none") << quint8{0} << quint8{0} << quint8{0} << quint32{0};
        QTest::newRow("line-1") << quint8{0x01} << quint8{0} << quint8{0} << quint32{0x00001};
        QTest::newRow("lines-8-and-9") << quint8{0x80} << quint8{0x01} << quint8{0} << quint32{0x00180};
        QTest::newRow("lines-13-to-15") << quint8{0} << quint8{0x70} << quint8{0} << quint32{0x07000};
        QTest::newRow("line-19") << quint8{0} << quint8{0} << quint8{0x04} << quint32{0x40000};
        QTest::newRow("all-19") << quint8{0xFF} << quint8{0xFF} << quint8{0x07} << quint32{0x7FFFF};
    }
    void groupsAndLines()
    {
        QFETCH(quint8, group0);
        QFETCH(quint8, group1);
        QFETCH(quint8, group2);
        QFETCH(quint32, lines);
        const config::LineMasks masks{group0, group1, group2};
        QCOMPARE(config::allLines(masks), lines);
        QCOMPARE(config::groupMasksOf(lines), masks);
        // Starts with every line clear, so the final comparison also catches a setLine call that
        // touches a neighbouring line or the wrong group.
        config::LineMasks built{};
        for (std::size_t line = 0; line < protocol::BoardLineCount; ++line) {
            QCOMPARE(config::lineSet(masks, line), ((lines >> line) & 1U) != 0);
            config::setLine(built, line, ((lines >> line) & 1U) != 0);
        }
        QCOMPARE(built, masks);
    }

    // Group2 holds just bits 16 to 18, hence 0x07 from a full 32-bit mask.
    void groupMasksKeepOnlyTheirLines()
    {
        // Bits beyond line 19 belong to no group.
        QCOMPARE(config::groupMasksOf(0xFFFFFFFFU), (config::LineMasks{0xFF, 0xFF, 0x07}));
    }

    void stateAfterDirectionChange_data()
    {
        QTest::addColumn<quint32>("states");
        QTest::addColumn<quint32>("before");
        QTest::addColumn<quint32>("after");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("no-change-keeps-every-state") << quint32{0x5} << quint32{0x3} << quint32{0x3} << quint32{0x5};
        QTest::newRow("output-becomes-input-cleared") << quint32{0x5} << quint32{0x0} << quint32{0x1} << quint32{0x4};
        QTest::newRow("input-becomes-output-cleared") << quint32{0x5} << quint32{0x4} << quint32{0x0} << quint32{0x1};
        QTest::newRow("only-changed-lines")
            << quint32{0x7FFFF} << quint32{0x40000} << quint32{0x00001} << quint32{0x3FFFE};
    }
    void stateAfterDirectionChange()
    {
        QFETCH(quint32, states);
        QFETCH(quint32, before);
        QFETCH(quint32, after);
        QFETCH(quint32, expected);
        QCOMPARE(config::statesAfterDirectionChange(states, before, after), expected);
    }

    // The argument is true for an input, whose state is refused.
    void onlyAnOutputsStateIsSet()
    {
        QVERIFY(config::stateSettable(false));
        QVERIFY(!config::stateSettable(true));
    }
};

QTEST_APPLESS_MAIN(TestIoRules)
#include "tst_iorules.moc"
