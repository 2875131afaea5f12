// Home Assistant's discovery configs: one device per module through the gateway's device, an
// entity per value with the component its kind and direction give, and a line that turns
// trading its old config for a new one. One config of each component is written out whole;
// every config is also read back as JSON and held to the rules.
#include "gate/core/hadiscovery.h"

#include "modulefixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace tarn::gate::mqtt;
using tarn::live::ModuleValues;
using tarn::test::gate::Fixture;
using tarn::test::gate::fixture;
using namespace Qt::StringLiterals;

namespace {

// The fields go by position, and the expected strings show where each ends up: "homeassistant"
// starts the config topics, "tarn" starts the state and availability topics, "tarngate" identifies
// the gateway's device and is every module's via_device, and "0.9.0" is that device's sw_version.
const Discovery Site{"homeassistant", "tarn", "tarngate", "0.9.0"};
// Config topics, unique ids and device identifiers are built on this node, while state topics use
// the module's own level, "press1". The two must not be mixed up in an expected string.
const char *const Node = "tarn_001a2b3c4def";

QString configText(const Message &config)
{
    // Topic and payload are joined by a space so that one comparison covers both and a failure
    // prints the whole message.
    return QString::fromStdString(config.topic + ' ' + config.payload);
}

// Returns the first config with this topic, or nullptr. The pointer is into the caller's vector,
// so that vector must be a named object that outlives its use.
const Message *configAt(const std::vector<Message> &configs, const QString &topic)
{
    for (const Message &config : configs) {
        if (QString::fromStdString(config.topic) == topic)
            return &config;
    }
    return nullptr;
}

} // namespace

// Needed for a Fixture to be a column of test data; it has to stand at global scope, before the
// first addColumn<Fixture>.
Q_DECLARE_METATYPE(Fixture)

class TestHaDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Payloads are compared as text, not as parsed JSON, so key order and the lack of spaces are
    // part of what is expected here. Each row is its own opening keys, then the shared
    // availability and device fragments, then the closing brace.
    void wholeConfigs_data()
    {
        QTest::addColumn<Fixture>("module");
        QTest::addColumn<QString>("object"); // <component>/<object>
        QTest::addColumn<QString>("payload");
        const QString device =
            uR"("device":{"identifiers":["tarn_001a2b3c4def"],"name":"Press 1","manufacturer":"Tarn","model":"1.3","sw_version":"1.9","via_device":"tarngate"})"_s;
        // Ends in a comma because the device object follows it. With mode "all", Home Assistant
        // shows the entity as available only while both the bridge and the module are online.
        const QString availability =
            uR"("availability":[{"topic":"tarn/bridge/status"},{"topic":"tarn/press1/availability"}],"availability_mode":"all",)"_s;
        // An output can be set, so it becomes a switch, and its command topic is the state topic
        // plus "/set". The input in the next row has the same on and off payloads but no command
        // topic.
        QTest::newRow("output-line-switch")
            << Fixture::FullBoard << u"switch/line_3"_s
            << uR"({"name":"Line 3","unique_id":"tarn_001a2b3c4def_line_3","state_topic":"tarn/press1/line/3","qos":1,"command_topic":"tarn/press1/line/3/set","payload_on":"ON","payload_off":"OFF",)"_s
                + availability + device + u'}';
        QTest::newRow("input-line-binary-sensor")
            << Fixture::FullBoard << u"binary_sensor/line_17"_s
            << uR"({"name":"Line 17","unique_id":"tarn_001a2b3c4def_line_17","state_topic":"tarn/press1/line/17","qos":1,"payload_on":"ON","payload_off":"OFF",)"_s
                + availability + device + u'}';
        QTest::newRow("adc-sensor")
            << Fixture::FullBoard << u"sensor/adc_4"_s
            << uR"({"name":"A/D 4","unique_id":"tarn_001a2b3c4def_adc_4","state_topic":"tarn/press1/adc/4","qos":1,"device_class":"voltage","unit_of_measurement":"V","state_class":"measurement",)"_s
                + availability + device + u'}';
        // A copy is altered because replace() works in place. The quotes in the pattern confine it
        // to the model value, and sw_version "1.9" stays the same for the box.
        const QString boxDevice = QString(device).replace(u"\"1.3\""_s, u"\"8.0\""_s);
        // Only the first underscore of the object separates topic levels: warning_low_voltage has
        // its state at warning/low_voltage.
        QTest::newRow("warning-problem")
            << Fixture::Box << u"binary_sensor/warning_low_voltage"_s
            << uR"({"name":"Low voltage","unique_id":"tarn_001a2b3c4def_warning_low_voltage","state_topic":"tarn/press1/warning/low_voltage","qos":1,"payload_on":"ON","payload_off":"OFF","device_class":"problem",)"_s
                + availability + boxDevice + u'}';
        QTest::newRow("threshold-sensor")
            << Fixture::Box << u"sensor/threshold"_s
            << uR"({"name":"Threshold","unique_id":"tarn_001a2b3c4def_threshold","state_topic":"tarn/press1/threshold","qos":1,"device_class":"voltage","unit_of_measurement":"V","state_class":"measurement",)"_s
                + availability + boxDevice + u'}';
    }
    void wholeConfigs()
    {
        QFETCH(Fixture, module);
        QFETCH(QString, object);
        QFETCH(QString, payload);
        const auto configs = moduleConfigs(Site, "press1", fixture(module));
        // "switch/line_3" splits into component and object, giving
        // homeassistant/switch/tarn_001a2b3c4def/line_3/config.
        const QStringList parts = object.split(u'/');
        const QString topic =
            u"homeassistant/"_s + parts[0] + u'/' + QLatin1String(Node) + u'/' + parts[1] + u"/config"_s;
        const Message *config = configAt(configs, topic);
        // QVERIFY2 leaves the slot on failure, so the payload below is never read through a null
        // pointer.
        QVERIFY2(config, qPrintable(topic));
        QCOMPARE(QString::fromStdString(config->payload), payload);
    }

    // Every entity of each kind of module, with its component, and each config's rules.
    void everyConfig_data()
    {
        QTest::addColumn<Fixture>("module");
        QTest::addColumn<QStringList>("entities");
        QStringList full;
        for (int k = 0; k < 5; ++k)
            full << u"sensor/adc_%1"_s.arg(k);
        for (int n = 1; n <= 19; ++n)
            full << (n == 1 || n == 2 || n == 17 ? u"binary_sensor/line_%1"_s : u"switch/line_%1"_s).arg(n);
        QStringList reduced{u"sensor/adc_0"_s, u"binary_sensor/line_1"_s};
        for (int n : {2, 3, 4, 5, 6, 7, 8, 13, 14, 15})
            reduced << u"switch/line_%1"_s.arg(n);
        // The order of these appends matters, since the list is compared with the configs in the
        // order they are produced: 1 threshold, 16 outputs, 16 inputs, 16 analog inputs, 1 supply
        // and 4 warnings, 54 in all.
        QStringList box{u"sensor/threshold"_s};
        for (int n = 1; n <= 16; ++n)
            box << u"switch/output_%1"_s.arg(n);
        for (int n = 1; n <= 16; ++n)
            box << u"binary_sensor/input_%1"_s.arg(n);
        for (int n = 1; n <= 16; ++n)
            box << u"sensor/analog_%1"_s.arg(n);
        box << u"sensor/supply"_s;
        for (const char *flag : {"temperature", "output_current", "low_voltage", "high_voltage"})
            box << u"binary_sensor/warning_"_s + QLatin1String(flag);
        QTest::newRow("full-board") << Fixture::FullBoard << full;
        QTest::newRow("reduced-board") << Fixture::ReducedBoard << reduced;
        QTest::newRow("box") << Fixture::Box << box;
    }
    void everyConfig()
    {
        QFETCH(Fixture, module);
        QFETCH(QStringList, entities);
        const auto configs = moduleConfigs(Site, "press1", fixture(module));
        QStringList seen;
        // A set drops duplicates, so a size equal to the number of entities at the end proves that
        // no two share an id.
        QSet<QString> uniqueIds;
        for (const Message &config : configs) {
            const QStringList levels = QString::fromStdString(config.topic).split(u'/');
            // Checked first, because the levels up to index 4 are read below: prefix, component,
            // node, object and "config".
            QCOMPARE(levels.size(), 5);
            QCOMPARE(levels[0], u"homeassistant"_s);
            QCOMPARE(levels[2], QLatin1String(Node));
            QCOMPARE(levels[4], u"config"_s);
            seen << levels[1] + u'/' + levels[3];

            QJsonParseError error;
            const QJsonObject json =
                QJsonDocument::fromJson(QByteArray::fromStdString(config.payload), &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, config.payload.c_str());
            QCOMPARE(json[u"unique_id"_s].toString(), QLatin1String(Node) + u'_' + levels[3]);
            uniqueIds.insert(json[u"unique_id"_s].toString());
            // The object is the state's path with its first / as _.
            QString path = levels[3];
            // line_3 becomes line/3 and warning_low_voltage becomes warning/low_voltage; threshold
            // has no underscore and stays as it is.
            if (const qsizetype underscore = path.indexOf(u'_'); underscore >= 0)
                path[underscore] = u'/';
            QCOMPARE(json[u"state_topic"_s].toString(), u"tarn/press1/"_s + path);
            QCOMPARE(json[u"availability_mode"_s].toString(), u"all"_s);
            QCOMPARE(json[u"availability"_s].toArray().size(), 2);
            QCOMPARE(json[u"device"_s][u"identifiers"_s].toArray().first().toString(), QLatin1String(Node));
            QCOMPARE(json[u"device"_s][u"via_device"_s].toString(), u"tarngate"_s);
            // Holds in both directions: a switch must have a command topic, and a sensor or binary
            // sensor must not.
            QCOMPARE(json.contains(u"command_topic"_s), levels[1] == u"switch"_s);
            if (levels[1] == u"sensor"_s)
                QCOMPARE(json[u"unit_of_measurement"_s].toString(), u"V"_s);
        }
        // Also catches an empty result, for which the loop above would have checked nothing.
        QCOMPARE(seen, entities);
        QCOMPARE(uniqueIds.size(), entities.size());
    }

    // The gateway's own device, which every module names as its way in.
    void gatewayDevice()
    {
        // This entity has no availability list: its state topic is the bridge status itself, so
        // "offline" has to show as a state.
        const Message config = gatewayConfig(Site);
        QCOMPARE(
            configText(config),
            uR"(homeassistant/binary_sensor/tarngate/bridge/config {"name":"Bridge","unique_id":"tarngate_bridge","state_topic":"tarn/bridge/status","qos":1,"payload_on":"online","payload_off":"offline","device_class":"connectivity","device":{"identifiers":["tarngate"],"name":"tarngate","manufacturer":"Tarn","model":"tarngate","sw_version":"0.9.0"}})"_s);
        QCOMPARE(assistantStatusTopic(Site), std::string("homeassistant/status"));
    }

    // Line 1 turns to an output and line 3 to an input: each loses its old config and gets one
    // of its new component; the lines that stayed are left alone.
    void directionChange()
    {
        ModuleValues values = fixture(Fixture::FullBoard);
        // Kept before the mask is overwritten, since the function finds the changed lines by
        // comparing the old mask with the new values.
        const std::uint32_t before = values.lineInputs;
        values.lineInputs = 0x00010006;
        const auto configs = directionChangeConfigs(Site, "press1", values, before);
        QStringList shown;
        // Each message is reduced to component and object. An empty payload on a config topic is
        // how Home Assistant is told to remove an entity.
        for (const Message &config : configs)
            shown << QString::fromStdString(config.topic).section(u'/', 1, 1) + u'/'
                    + QString::fromStdString(config.topic).section(u'/', 3, 3)
                    + (config.payload.empty() ? u" removed"_s : u""_s);
        // Fixes the order too: lines ascending, and for each the removal before the new config.
        // The indexes 1 and 3 below rely on it.
        QCOMPARE(shown,
                 (QStringList{u"binary_sensor/line_1 removed"_s, u"switch/line_1"_s, u"switch/line_3 removed"_s,
                              u"binary_sensor/line_3"_s}));
        // A new config must equal, topic and payload, the one a full announcement of the same
        // values would hold.
        const auto now = moduleConfigs(Site, "press1", values);
        QCOMPARE(configs[1], *configAt(now, u"homeassistant/switch/tarn_001a2b3c4def/line_1/config"_s));
        QCOMPARE(configs[3], *configAt(now, u"homeassistant/binary_sensor/tarn_001a2b3c4def/line_3/config"_s));

        // A bit of a line the board lacks is no entity either way.
        ModuleValues reduced = fixture(Fixture::ReducedBoard);
        const std::uint32_t reducedBefore = reduced.lineInputs;
        reduced.lineInputs &= ~(1U << 9);
        QVERIFY(directionChangeConfigs(Site, "press1", reduced, reducedBefore).empty());
    }

    void jsonStrings_data()
    {
        QTest::addColumn<QByteArray>("latin1");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << QByteArray("Press 1") << QByteArray("\"Press 1\"");
        QTest::newRow("quote-backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("controls") << QByteArray("a\nb\x01") << QByteArray("\"a\\u000ab\\u0001\"");
        // Input bytes are read as Latin-1 and written as UTF-8: the single byte e9 becomes c3 a9.
        QTest::newRow("latin1") << QByteArray("Pr\xe9") << QByteArray("\"Pr\xc3\xa9\"");
    }
    void jsonStrings()
    {
        QFETCH(QByteArray, latin1);
        QFETCH(QByteArray, json);
        QCOMPARE(QByteArray::fromStdString(jsonString(latin1.toStdString())), json);
    }

    // A module's name of any bytes stays one JSON string of its device.
    void nameOfAnyBytes()
    {
        ModuleValues values = fixture(Fixture::Box);
        // Mixes characters that need escaping, the quote and the backslash, with DEL and a byte
        // above ASCII that would be invalid UTF-8 if copied through.
        values.name = "Hall \"B\"\\\x7f\xff";
        const auto configs = moduleConfigs(Site, "press1", values);
        QJsonParseError error;
        const QJsonObject json =
            QJsonDocument::fromJson(QByteArray::fromStdString(configs.front().payload), &error).object();
        // Checked before the name, because a failed parse gives an empty object and would hide the
        // cause.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(json[u"device"_s][u"name"_s].toString(), QString::fromLatin1("Hall \"B\"\\\x7f\xff"));
    }
};

// No application object is made; the slots only call functions and compare results, with no event
// loop.
QTEST_APPLESS_MAIN(TestHaDiscovery)
#include "tst_hadiscovery.moc"
