// Which of the PC's adapters a scan or an address change takes. The scan needs an adapter that
// can carry a broadcast now; the change needs only a network and its mask.
#include "discovery/localadapters.h"

#include <QTest>

#include <algorithm>

using namespace tarn::discovery;

namespace {

// "up running loopback broadcast ipv4", each a flag that is set.
LocalAdapter adapterWith(const QString &flags)
{
    LocalAdapter adapter;
    adapter.name = QStringLiteral("eth0");
    adapter.up = flags.contains(QStringLiteral("up"));
    adapter.running = flags.contains(QStringLiteral("running"));
    adapter.loopback = flags.contains(QStringLiteral("loopback"));
    adapter.canBroadcast = flags.contains(QStringLiteral("broadcast"));
    if (flags.contains(QStringLiteral("ipv4")))
        adapter.address = QHostAddress(QStringLiteral("10.20.0.7"));
    else if (flags.contains(QStringLiteral("ipv6")))
        adapter.address = QHostAddress(QStringLiteral("fe80::1"));
    return adapter;
}

} // namespace

class TestLocalAdapters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void uses_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("taken"); // the uses that take it: scan, named, change
        QTest::newRow("ethernet") << QStringLiteral("up running broadcast ipv4") << QStringLiteral("scan named change");
        QTest::newRow("no-carrier") << QStringLiteral("up broadcast ipv4") << QStringLiteral("change");
        QTest::newRow("point-to-point") << QStringLiteral("up running ipv4") << QStringLiteral("named change");
        QTest::newRow("loopback") << QStringLiteral("up running loopback ipv4") << QStringLiteral("named");
        QTest::newRow("down") << QStringLiteral("running broadcast ipv4") << QString();
        QTest::newRow("ipv6-only") << QStringLiteral("up running broadcast ipv6") << QString();
        QTest::newRow("no-address") << QStringLiteral("up running broadcast") << QString();
    }
    void uses()
    {
        QFETCH(QString, flags);
        QFETCH(QString, taken);
        const LocalAdapter adapter = adapterWith(flags);
        QStringList uses;
        if (suits(adapter, AdapterUse::Scan))
            uses << QStringLiteral("scan");
        if (suits(adapter, AdapterUse::NamedScan))
            uses << QStringLiteral("named");
        if (suits(adapter, AdapterUse::AddressChange))
            uses << QStringLiteral("change");
        QCOMPARE(uses.join(u' '), taken);
    }

    // The system's own list: what each use takes is among every adapter, and the loopback
    // adapter every Linux host has is never one an address change goes out of.
    void systemList()
    {
        const std::vector<LocalAdapter> all = allLocalAdapters();
        for (const AdapterUse use : {AdapterUse::Scan, AdapterUse::NamedScan, AdapterUse::AddressChange}) {
            for (const LocalAdapter &adapter : localAdapters(use)) {
                QVERIFY(suits(adapter, use));
                QVERIFY(std::any_of(all.begin(), all.end(),
                                    [&](const LocalAdapter &any) { return any.index == adapter.index; }));
            }
        }
        for (const LocalAdapter &adapter : localAdapters(AdapterUse::AddressChange))
            QVERIFY(!adapter.loopback);
    }
};

QTEST_APPLESS_MAIN(TestLocalAdapters)
#include "tst_localadapters.moc"
