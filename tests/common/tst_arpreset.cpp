#include "common/arpreset.h"

#include <QTest>

using namespace tarn::common;

class TestArpReset : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsFlushForValidAddressOnly_data();
    void startsFlushForValidAddressOnly();
};

void TestArpReset::startsFlushForValidAddressOnly_data()
{
    QTest::addColumn<QString>("address");
    // The command as "program arg arg...", empty when nothing may be started.
    QTest::addColumn<QString>("started");
    const QString flush = QStringLiteral("ip neigh flush to ");
    QTest::newRow("module-default") << QStringLiteral("192.168.16.100") << flush + u"192.168.16.100";
    // iproute2 reads a leading zero as octal: the address goes out in plain decimal.
    QTest::newRow("leading-zeros") << QStringLiteral("192.168.016.010") << flush + u"192.168.16.10";
    QTest::newRow("plus-sign") << QStringLiteral("+10.0.0.1") << flush + u"10.0.0.1";
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("three-parts") << QStringLiteral("1.2.3") << QString();
    QTest::newRow("not-a-number") << QStringLiteral("1.2.3.x") << QString();
    QTest::newRow("shell-command") << QStringLiteral("1.2.3.4; rm -rf /") << QString();
    QTest::newRow("option-injection") << QStringLiteral("-1.2.3.4") << QString();
    QTest::newRow("out-of-range") << QStringLiteral("1.2.3.256") << QString();
    QTest::newRow("empty-part") << QStringLiteral("1.2..4") << QString();
    QTest::newRow("five-parts") << QStringLiteral("1.2.3.4.5") << QString();
    QTest::newRow("space") << QStringLiteral(" 1.2.3.4") << QString();
}

void TestArpReset::startsFlushForValidAddressOnly()
{
    QFETCH(QString, address);
    QFETCH(QString, started);

    QStringList commands;
    ResetARPEntry(address, [&](const QString &program, const QStringList &arguments) {
        commands << (QStringList{program} + arguments).join(u' ');
        // Each argument on its own: the address is never split or joined with anything else.
        QCOMPARE(arguments.size(), 4);
    });

    QCOMPARE(commands, started.isEmpty() ? QStringList() : QStringList{started});
}

QTEST_GUILESS_MAIN(TestArpReset)
#include "tst_arpreset.moc"
