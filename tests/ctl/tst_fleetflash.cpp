// tarnctl flash over many modules at once, simulated in this test on loopback addresses of its
// own: --parallel above what one wave used to take, the open-file limit checked (and raised)
// before anything is sent, and the rows of --json-lines against those of the document.
#include "ctlrunner.h"

#include "support/hex.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"
#include "webload/webbundle.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using tarn::test::CtlRun;
using tarn::test::loopbackText;
using tarn::test::runCtl;

namespace {

constexpr quint16 HttpPort = 8080; // every module has an address of its own

} // namespace

class TestFleetFlash : public QObject {
    Q_OBJECT

private:
    // `count` modules on network `network`, hosts 1 to count, tracing what they are sent.
    std::unique_ptr<tarn::sim::Simulator> startModules(int count, int network, QStringList &addresses)
    {
        tarn::sim::SimOptions options = tarn::test::inProcessOptions();
        options.ports.http = HttpPort;
        options.trace = true;
        for (int host = 1; host <= count; ++host) {
            addresses.append(loopbackText(host, network));
            options.modules.push_back(
                tarn::test::moduleAt(tarn::test::loopbackAddress(host, network), options.modules.size()));
        }
        auto simulator = tarn::test::startSimulator(options);
        if (simulator) {
            connect(simulator.get(), &tarn::sim::Simulator::message, this, [this](const QString &line) {
                if (line.startsWith(QLatin1String("trace ")))
                    ++m_traced;
            });
        }
        return simulator;
    }

    QStringList webFlash(const QStringList &addresses, int parallel) const
    {
        return QStringList{QStringLiteral("flash")} + addresses
            + QStringList{QStringLiteral("--web"),       m_dir.filePath(QStringLiteral("site.web")),
                          QStringLiteral("--parallel"),  QString::number(parallel),
                          QStringLiteral("--http-port"), QString::number(HttpPort)};
    }

    QTemporaryDir m_dir;
    int m_traced = 0;

private Q_SLOTS:
    void initTestCase();
    void jsonLinesRowsAreTheDocumentsRows();
    void openFileLimit_data();
    void openFileLimit();
};

void TestFleetFlash::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const auto bundle = tarn::webload::BuildWebBundle({{"index.htm", tarn::protocol::Bytes{'<', 'p', '>'}}});
    QVERIFY(bundle.ok());
    QFile file(m_dir.filePath(QStringLiteral("site.web")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(tarn::test::asQByteArray(*bundle)) > 0);
}

// Three modules and one address nobody answers at, with --parallel far above the module count
// (and above the 256 a wave once was): every module gets a line of its own, each line one
// compact object equal to that module's row of the --json document; the text rows keep the
// order of the addresses though the silent one ends first.
void TestFleetFlash::jsonLinesRowsAreTheDocumentsRows()
{
    QStringList addresses;
    const auto modules = startModules(3, 0, addresses);
    QVERIFY(modules);
    addresses.append(loopbackText(1, 1));
    const QStringList arguments = webFlash(addresses, 1000);

    const CtlRun lines = runCtl(arguments + QStringList{QStringLiteral("--json-lines")});
    QVERIFY2(lines.exitCode == 1, qPrintable(lines.err));
    QVERIFY(lines.out.endsWith('\n'));
    std::map<QString, QJsonObject> streamed;
    for (const QByteArray &line : lines.out.chopped(1).split('\n')) {
        QJsonParseError error{};
        const QJsonDocument row = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && row.isObject(), line.constData());
        QCOMPARE(line, row.toJson(QJsonDocument::Compact));
        QVERIFY2(streamed.emplace(row.object().value(QStringLiteral("address")).toString(), row.object()).second,
                 line.constData());
    }
    QCOMPARE(streamed.size(), std::size_t{4});

    const CtlRun document = runCtl(arguments + QStringList{QStringLiteral("--json")});
    QCOMPARE(document.exitCode, 1);
    const QJsonArray rows = document.json().object().value(QStringLiteral("modules")).toArray();
    QCOMPARE(rows.size(), 4);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows[i].toObject();
        QCOMPARE(row.value(QStringLiteral("address")).toString(), addresses[i]);
        QCOMPARE(streamed[addresses[i]], row);
    }
    QCOMPARE(streamed[addresses[0]].value(QStringLiteral("result")).toString(), QStringLiteral("web-uploaded"));
    QCOMPARE(streamed[addresses[3]].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));

    const CtlRun text = runCtl(arguments);
    QCOMPARE(text.exitCode, 1);
    const QStringList written = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(written.size(), 5);
    for (qsizetype i = 0; i < addresses.size(); ++i)
        QVERIFY2(written[i].startsWith(addresses[i] + QStringLiteral(": ")), qPrintable(written.join(u'\n')));
    QCOMPARE(written.last(), QStringLiteral("0 upgraded, 3 web uploads, 1 failed"));
}

// tarnctl under a lower open-file limit: the soft one is raised to the hard one when the runs at
// once need it; a hard one too low for them is said before anything is sent. The runs at once
// are --parallel or the modules given, whichever is fewer.
void TestFleetFlash::openFileLimit_data()
{
    QTest::addColumn<QString>("limit"); // soft:hard, as prlimit takes it
    QTest::addColumn<int>("modules");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a pattern in standard error; empty: none of the limit

    const QString tooLow = QStringLiteral("^tarnctl flash: 40 modules at a time need up to \\d+ open files, and this "
                                          "process may open 64 \\(its hard limit\\): give --parallel \\d+ or less, "
                                          "or raise the limit");
    QTest::newRow("hard-limit-too-low") << QStringLiteral("64:64") << 40 << 40 << 2 << tooLow;
    QTest::newRow("soft-limit-raised") << QStringLiteral("32:4096") << 40 << 40 << 0 << QString();
    QTest::newRow("fewer-modules-than-parallel") << QStringLiteral("64:64") << 3 << 1000 << 0 << QString();
}

void TestFleetFlash::openFileLimit()
{
    QFETCH(QString, limit);
    QFETCH(int, modules);
    QFETCH(int, parallel);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QStringList addresses;
    const auto simulator = startModules(modules, 2, addresses);
    QVERIFY(simulator);
    m_traced = 0;
    const CtlRun run = runCtl(webFlash(addresses, parallel), {}, 60000,
                              {QStringLiteral("prlimit"), QStringLiteral("--nofile=") + limit, QStringLiteral("--")});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    if (message.isEmpty()) {
        QVERIFY2(!run.err.contains(QLatin1String("open files")), qPrintable(run.err));
        QVERIFY(QString::fromUtf8(run.out).contains(QStringLiteral("%1 web uploads, 0 failed").arg(modules)));
        return;
    }
    QVERIFY2(QRegularExpression(message).match(run.err).hasMatch(), qPrintable(run.err));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(m_traced, 0);
}

QTEST_GUILESS_MAIN(TestFleetFlash)
#include "tst_fleetflash.moc"
