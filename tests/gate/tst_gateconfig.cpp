// tarngate's configuration: what a good file gives, and for every kind of mistake the line and
// key the message names. Files the configuration points at (secrets) are made here with the
// modes under test.
#include "gate/core/gateconfig.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tarn::gate;
using namespace Qt::StringLiterals;

namespace {

const char *const OneModule = "modules:\n  - address: 192.168.16.100\n";

} // namespace

class TestGateConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot once before the others, and skips the test functions if it fails. The
    // file names tell the mode each one gets, and the rows in mistakes_data() rely on both.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // mistakes() searches the error text for this same content, so changing it here alone
        // would make that check pass without testing anything.
        writeFile(QStringLiteral("secret600"), "s3cret\n", QFile::ReadOwner | QFile::WriteOwner);
        writeFile(QStringLiteral("secret640"), "s3cret\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        writeFile(QStringLiteral("secret602"), "s3cret\n", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
        // The text is no certificate, yet fullFile() expects a configuration that names it as
        // ca_file to parse: the content of a certificate plays no part at this stage.
        writeFile(QStringLiteral("ca.pem"), "not checked here\n",
                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    void fullFile()
    {
        const QByteArray yaml = QStringLiteral("poll_ms: 100\n"
                                               "stale_ms: 500\n"
                                               "modules:\n"
                                               "  - address: 192.168.16.100\n"
                                               "    id: press1\n"
                                               "  - address: 192.168.16.101\n"
                                               "    unit: 7\n"
                                               "    poll_ms: 50\n"
                                               "  - address: 192.168.16.102\n"
                                               "modbus:\n"
                                               "  listen: 0.0.0.0:1502\n"
                                               "  allow: [10.1.0.0/16, 192.168.16.7]\n"
                                               "mqtt:\n"
                                               "  broker: broker.site-1:8883\n"
                                               "  base: plant/tarn\n"
                                               "  username: gate\n"
                                               "  password_file: %1\n"
                                               "  ca_file: %2\n"
                                               "  discovery: false\n"
                                               "  deadband_volts: 0.1\n"
                                               "  heartbeat_s: 0\n"
                                               "metrics:\n")
                                    .arg(path(QStringLiteral("secret600")), path(QStringLiteral("ca.pem")))
                                    .toUtf8();
        const auto config = parseGateConfig(yaml.toStdString());
        // The condition keeps error() from being called on a result that holds a configuration.
        QVERIFY2(config.ok(), config ? "" : config.error().text("yaml").c_str());
        QCOMPARE(config->pollMs, 100);
        QCOMPARE(config->staleMs, 500);
        QCOMPARE(config->modules.size(), std::size_t{3});
        const ModuleConfig &first = config->modules[0];
        QCOMPARE(first.address, std::string("192.168.16.100"));
        QCOMPARE(first.id, std::optional<std::string>("press1"));
        QCOMPARE(first.unit, 1);
        // Inherited from the poll_ms at the top of the file; the second module's own 50 takes its
        // place for that module only.
        QCOMPARE(first.pollMs, 100);
        QCOMPARE(first.line, 4);
        QCOMPARE(config->modules[1].unit, 7);
        QCOMPARE(config->modules[1].pollMs, 50);
        // A module without an id stays without one: the parser leaves the field unset instead of
        // making up a name.
        QVERIFY(!config->modules[1].id);
        // A unit left out is the module's place in the list, whatever the others took.
        QCOMPARE(config->modules[2].unit, 3);

        QVERIFY(config->modbus);
        QCOMPARE(config->modbus->listen, (Endpoint{"0.0.0.0", 1502}));
        QCOMPARE(config->modbus->allow, (std::vector<Network>{{0x0A010000U, 16}, {0xC0A81007U, 32}}));
        QVERIFY(config->modbus->allow[0].contains(0x0A01FF01U));
        QVERIFY(!config->modbus->allow[0].contains(0x0A020001U));
        QVERIFY(!config->modbus->allow[1].contains(0xC0A81008U));

        QVERIFY(config->mqtt);
        // The broker may be a host name, unlike the listen addresses, for which the
        // listen-host-name row expects a refusal.
        QCOMPARE(config->mqtt->broker, (Endpoint{"broker.site-1", 8883}));
        QCOMPARE(config->mqtt->base, std::string("plant/tarn"));
        // The YAML above sets neither the client id nor the discovery prefix, so these two show
        // that defaults still fill the gaps in a section that is partly written.
        QCOMPARE(config->mqtt->clientId, std::string("tarngate"));
        QCOMPARE(config->mqtt->passwordFile, path(QStringLiteral("secret600")).toStdString());
        QCOMPARE(config->mqtt->discovery, false);
        QCOMPARE(config->mqtt->discoveryPrefix, std::string("homeassistant"));
        QCOMPARE(config->mqtt->deadbandVolts, 0.1);
        // Zero is a valid heartbeat and must not turn into the default of 300; only a negative one
        // is refused.
        QCOMPARE(config->mqtt->heartbeatS, 0);
        // A section written as nothing is there with its defaults.
        QVERIFY(config->metrics);
        QCOMPARE(config->metrics->listen, (Endpoint{"127.0.0.1", 9707}));
    }

    void defaults()
    {
        const auto config = parseGateConfig(OneModule);
        QVERIFY(config.ok());
        QCOMPARE(config->pollMs, DefaultPollMs);
        // Zero stands for no stale_ms given. The file still parses, so the rule that stale_ms must
        // be longer than the poll interval is not applied to it.
        QCOMPARE(config->staleMs, 0);
        QCOMPARE(config->modules[0].unit, 1);
        QCOMPARE(config->modules[0].pollMs, DefaultPollMs);
        // No section, no server.
        QVERIFY(!config->modbus);
        QVERIFY(!config->mqtt);
        QVERIFY(!config->metrics);

        // An empty mapping, where fullFile() writes nothing at all after the section's name: both
        // must switch the section on with its defaults.
        const auto servers = parseGateConfig(std::string(OneModule) + "modbus: {}\nmqtt: {}\n");
        QVERIFY(servers.ok());
        // Loopback unless told otherwise, for the listening side and for who may connect.
        QCOMPARE(servers->modbus->listen, (Endpoint{"127.0.0.1", 502}));
        QCOMPARE(servers->modbus->allow, (std::vector<Network>{{0x7F000000U, 8}}));
        QCOMPARE(servers->mqtt->broker, (Endpoint{"127.0.0.1", 1883}));
        QCOMPARE(servers->mqtt->base, std::string("tarn"));
        QCOMPARE(servers->mqtt->deadbandVolts, 0.05);
        QCOMPARE(servers->mqtt->heartbeatS, 300);
        QVERIFY(servers->mqtt->discovery);

        const auto anyClient = parseGateConfig(std::string(OneModule) + "modbus:\n  allow: [0.0.0.0/0]\n");
        QVERIFY(anyClient.ok());
        QVERIFY(anyClient->modbus->allow.front().contains(0xC0A81001U));
    }

    // Each row holds one mistake and where it is to be reported. Lines count from 1, list indexes
    // in keys from 0, and an empty key means that the error belongs to no key.
    void mistakes_data()
    {
        QTest::addColumn<QString>("yaml"); // %1: the folder of the secret files
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message"); // a part of the message

        const QString modules = QString::fromLatin1(OneModule);
        // The stream operator checks each value's type against the column declared above, so the
        // plain strings are turned into QString here.
        const auto row = [](const char *name, const QString &yaml, int line, const char *key, const char *message) {
            QTest::newRow(name) << yaml << line << QString::fromLatin1(key) << QString::fromLatin1(message);
        };
        row("syntax", u"modules: [\n"_s, 2, "", "end of sequence");
        // A missing key has no line of its own. The top of the file stands in for it here, and the
        // module's entry does in address-missing.
        row("empty-file", QString(), 1, "modules", "required");
        row("not-a-mapping", u"- 1\n- 2\n"_s, 1, "", "expected a mapping");
        row("modules-empty", u"poll_ms: 100\nmodules: []\n"_s, 2, "modules", "at least one");
        row("modules-not-a-list", u"modules: 192.168.16.100\n"_s, 1, "modules", "at least one");
        row("unknown-key", u"poll_ms: 100\npoll: 3\n"_s + modules, 2, "poll", "unknown key");
        // The second of the two is the one reported, as in the rows for a unit, id or address used
        // twice.
        row("key-twice", u"poll_ms: 100\npoll_ms: 200\n"_s + modules, 2, "poll_ms", "given twice");
        row("unknown-module-key", modules + u"    adress: 1.2.3.4\n"_s, 3, "modules[0].adress", "unknown key");
        // The largest value below the limit of 20.
        row("poll-too-fast", u"poll_ms: 19\n"_s + modules, 1, "poll_ms", "19 is outside 20..");
        row("poll-not-a-number", u"poll_ms: fast\n"_s + modules, 1, "poll_ms", "expected a whole number, got 'fast'");
        // Quotes make it a string in YAML, so it is refused although the digits are fine.
        row("poll-quoted", u"poll_ms: \"200\"\n"_s + modules, 1, "poll_ms", "expected a whole number");
        row("poll-fraction", u"poll_ms: 200.5\n"_s + modules, 1, "poll_ms", "expected a whole number");
        row("poll-hex", u"poll_ms: 0x100\n"_s + modules, 1, "poll_ms", "expected a whole number");
        row("module-poll-too-fast", modules + u"    poll_ms: 5\n"_s, 3, "modules[0].poll_ms", "5 is outside");
        row("stale-below-module-poll", u"stale_ms: 100\n"_s + modules + u"    poll_ms: 200\n"_s, 4,
            "modules[0].poll_ms", "longer than stale_ms");
        // Here the module only inherits the 500 ms, so the error goes to stale_ms instead of to a
        // module.
        row("stale-below-poll", u"poll_ms: 500\nstale_ms: 100\n"_s + modules, 2, "stale_ms", "longer than stale_ms");
        row("module-not-a-mapping", u"modules:\n  - 192.168.16.100\n"_s, 2, "modules[0]", "expected a mapping");
        row("address-missing", u"modules:\n  - id: a\n"_s, 2, "modules[0].address", "required");
        row("address-three-parts", u"modules:\n  - address: 192.168.16\n"_s, 2, "modules[0].address",
            "'192.168.16' is not a dotted IPv4 address");
        row("address-host-name", u"modules:\n  - address: press1.plant\n"_s, 2, "modules[0].address",
            "not a dotted IPv4");
        row("address-out-of-range", u"modules:\n  - address: 192.168.16.256\n"_s, 2, "modules[0].address",
            "not a dotted IPv4");
        // With the next row, the values just outside both ends of 1..247.
        row("unit-zero", modules + u"    unit: 0\n"_s, 3, "modules[0].unit", "0 is outside 1..247");
        row("unit-248", modules + u"    unit: 248\n"_s, 3, "modules[0].unit", "248 is outside 1..247");
        row("unit-twice", modules + u"    unit: 5\n  - address: 192.168.16.101\n    unit: 5\n"_s, 5, "modules[1].unit",
            "5 is also the unit of modules[0] (line 2)");
        // The second module's place in the list is 2, which the first one took.
        row("unit-twice-by-place", modules + u"    unit: 2\n  - address: 192.168.16.101\n"_s, 4, "modules[1].unit",
            "2 is also the unit of modules[0]");
        row("id-twice", modules + u"    id: press\n  - address: 192.168.16.101\n    id: press\n"_s, 5, "modules[1].id",
            "press is also the id of modules[0]");
        row("address-twice", modules + u"  - address: 192.168.16.100\n"_s, 3, "modules[1].address",
            "is also the address of modules[0]");
        // In MQTT a slash separates topic levels and # is a wildcard, so neither may be part of an
        // id. The # in the next row is quoted because YAML would otherwise read it as the start of
        // a comment.
        row("id-topic-level", modules + u"    id: press/1\n"_s, 3, "modules[0].id", "is not an id");
        row("id-wildcard", modules + u"    id: '#'\n"_s, 3, "modules[0].id", "is not an id");
        row("listen-without-port", modules + u"modbus:\n  listen: 127.0.0.1\n"_s, 4, "modbus.listen",
            "is not ADDRESS:PORT");
        // Port 0 here and 65536 in the next row lie just outside the range of usable ports, 1 to
        // 65535.
        row("listen-port-zero", modules + u"modbus:\n  listen: 127.0.0.1:0\n"_s, 4, "modbus.listen",
            "is not ADDRESS:PORT");
        row("listen-port-too-big", modules + u"metrics:\n  listen: 127.0.0.1:65536\n"_s, 4, "metrics.listen",
            "is not ADDRESS:PORT");
        row("listen-host-name", modules + u"metrics:\n  listen: localhost:9707\n"_s, 4, "metrics.listen",
            "is not ADDRESS:PORT");
        // A /16 fixes only 10.1, so the 2.3 after it are host bits. The first entry is good, which
        // shows that the index and the line are those of the bad entry.
        row("allow-host-bits", modules + u"modbus:\n  allow:\n    - 10.0.0.0/8\n    - 10.1.2.3/16\n"_s, 6,
            "modbus.allow[1]", "'10.1.2.3/16' has host bits set");
        row("allow-any-with-host-bits", modules + u"modbus:\n  allow: [10.0.0.0/0]\n"_s, 4, "modbus.allow[0]",
            "has host bits set");
        row("allow-prefix-33", modules + u"modbus:\n  allow: [10.0.0.0/33]\n"_s, 4, "modbus.allow[0]",
            "is not a network");
        row("allow-not-a-list", modules + u"modbus:\n  allow: 10.0.0.0/8\n"_s, 4, "modbus.allow", "expected a list");
        // A plain value is refused, while a section with nothing after its name is accepted, as
        // metrics is in fullFile().
        row("section-not-a-mapping", modules + u"modbus: yes\n"_s, 3, "modbus", "expected a mapping");
        row("unknown-section-key", modules + u"mqtt:\n  host: 127.0.0.1\n"_s, 4, "mqtt.host", "unknown key");
        row("broker-bad-port", modules + u"mqtt:\n  broker: 127.0.0.1:mqtt\n"_s, 4, "mqtt.broker",
            "is not HOST or HOST:PORT");
        row("base-wildcard", modules + u"mqtt:\n  base: tarn/#\n"_s, 4, "mqtt.base", "wildcard");
        row("base-trailing-slash", modules + u"mqtt:\n  base: tarn/\n"_s, 4, "mqtt.base", "ends with /");
        // YAML 1.1 also counts yes as a boolean; only true and false are taken here.
        row("discovery-yes", modules + u"mqtt:\n  discovery: yes\n"_s, 4, "mqtt.discovery", "expected true or false");
        row("deadband-negative", modules + u"mqtt:\n  deadband_volts: -0.1\n"_s, 4, "mqtt.deadband_volts",
            "is negative");
        row("deadband-text", modules + u"mqtt:\n  deadband_volts: small\n"_s, 4, "mqtt.deadband_volts",
            "expected a number");
        row("heartbeat-negative", modules + u"mqtt:\n  heartbeat_s: -1\n"_s, 4, "mqtt.heartbeat_s", "is outside");
        row("password-without-username", modules + u"mqtt:\n  password_file: %1/secret600\n"_s, 4, "mqtt.password_file",
            "needs username");
        row("password-readable-by-group", modules + u"mqtt:\n  username: gate\n  password_file: %1/secret640\n"_s, 5,
            "mqtt.password_file", "may be read or changed by its group or others (mode 0640)");
        row("password-writable-by-others", modules + u"mqtt:\n  username: gate\n  password_file: %1/secret602\n"_s, 5,
            "mqtt.password_file", "(mode 0602)");
        // No test creates a file called none in the folder.
        row("password-file-missing", modules + u"mqtt:\n  username: gate\n  password_file: %1/none\n"_s, 5,
            "mqtt.password_file", "cannot be read");
        // ca.pem serves as certificate too and is readable by everyone, yet the error must name
        // the key file: only the key has to be private.
        row("key-readable-by-group",
            modules + u"mqtt:\n  ca_file: %1/ca.pem\n  cert_file: %1/ca.pem\n  key_file: %1/secret640\n"_s, 6,
            "mqtt.key_file", "(mode 0640)");
        row("cert-without-key", modules + u"mqtt:\n  ca_file: %1/ca.pem\n  cert_file: %1/ca.pem\n"_s, 5,
            "mqtt.cert_file", "needs key_file");
        // The key file is given and private, so the missing ca_file is the only thing left to
        // report.
        row("cert-without-ca", modules + u"mqtt:\n  cert_file: %1/ca.pem\n  key_file: %1/secret600\n"_s, 4,
            "mqtt.cert_file", "needs ca_file");
    }
    void mistakes()
    {
        QFETCH(QString, yaml);
        QFETCH(int, line);
        QFETCH(QString, key);
        QFETCH(QString, message);
        // QString::arg warns when the text has no place marker, and most rows have none. Where
        // there are several %1, as in key-readable-by-group, one call fills them all.
        if (yaml.contains(QLatin1String("%1")))
            yaml = yaml.arg(m_dir.path());
        const auto config = parseGateConfig(yaml.toStdString());
        QVERIFY(!config.ok());
        const ConfigError &error = config.error();
        QCOMPARE(QString::fromStdString(error.key), key);
        // Key and line must match exactly, but the message only has to contain the row's text, so
        // its wording can change around that part.
        QVERIFY2(QString::fromStdString(error.message).contains(message), error.message.c_str());
        QCOMPARE(error.line, line);
        // A secret never appears in what is said about it.
        QVERIFY(!QString::fromStdString(error.text("f")).contains(QLatin1String("s3cret")));
    }

    void secretFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("trailing-newline") << QByteArray("pa ss\n") << QByteArray("pa ss");
        QTest::newRow("no-newline") << QByteArray("pass") << QByteArray("pass");
        // Only a single newline at the end is dropped, so a secret that itself ends in one can be
        // stored by adding another.
        QTest::newRow("only-one-newline-taken") << QByteArray("pass\n\n") << QByteArray("pass\n");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void secretFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, secret);
        // Written anew for each row under the same name, with a private mode so that only the
        // content is under test.
        writeFile(QStringLiteral("secret"), content, QFile::ReadOwner | QFile::WriteOwner);
        const auto read = readSecretFile(path(QStringLiteral("secret")).toStdString());
        QVERIFY(read.ok());
        QCOMPARE(QByteArray::fromStdString(*read), secret);
    }

    // The expected error leaves out the program name and the file's path, because the temporary
    // folder is known only at run time; checkCommand() puts them in front.
    void checkCommand_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // after the file's path
        QTest::newRow("good") << QByteArray(OneModule) << 0 << QString();
        QTest::newRow("bad") << QByteArray("modules:\n  - address: 192.168.16.100\n    unti: 3\n") << 2
                             << u":3: modules[0].unti: unknown key\n"_s;
    }
    void checkCommand()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        writeFile(QStringLiteral("tarngate.yaml"), yaml, QFile::ReadOwner | QFile::WriteOwner);
        QProcess gate;
        // TARNGATE_PATH is a string macro that has to be defined when the test is built. The real
        // program runs, so its exit code and its output are tested along with the parser.
        gate.start(QStringLiteral(TARNGATE_PATH),
                   {QStringLiteral("--check"), QStringLiteral("--config"), path(QStringLiteral("tarngate.yaml"))});
        // False if the program could not be started or is still running after QProcess's default
        // of 30 seconds, so a --check that never ends fails the test.
        QVERIFY(gate.waitForFinished());
        QCOMPARE(gate.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gate.exitCode(), exitCode);
        const QString stderrText = QString::fromLocal8Bit(gate.readAllStandardError());
        // The whole of stderr is compared, final newline included: a good file must produce no
        // output there at all.
        QCOMPARE(stderrText,
                 error.isEmpty() ? QString() : u"tarngate: "_s + path(QStringLiteral("tarngate.yaml")) + error);
    }

private:
    // Helpers stay out of the slots section, since Qt Test would take a private slot without
    // parameters for a test.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A failed check in here marks the running test as failed but returns only from this helper,
    // so the caller goes on.
    void writeFile(const QString &name, const QByteArray &content, QFile::Permissions permissions)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
        file.close();
        // Set explicitly because the mode of a newly created file depends on the umask of whoever
        // runs the test.
        QVERIFY(file.setPermissions(permissions));
    }

    // Deletes the folder and the secrets in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

// Makes a main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestGateConfig)
#include "tst_gateconfig.moc"
