// The Wireshark dissector (contrib/tarn.lua) over a real session captured in the lab: tarnsim
// in the LAN namespace; on the PC side a discovery, settings read and write and I2C through the
// project's clients (tst_dissector_session), then a full upgrade with a web bundle by the real
// tarnflasher; dumpcap records the PC's end of the veth. tshark then reads the capture with the
// dissector. The cases that only hand the dissector bytes written here run everywhere; those
// over the lab's capture skip unless root (namespaces).
#include "flasher/bootfixture.h"

#include "support/rootlab.h"

#include "protocol/packet.h"
#include "protocol/requests.h"
#include "webload/webbundle.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using tarn::protocol::Bytes;

namespace {

const QString Tarnsim = QStringLiteral(TARN_SIM_PATH);
const QString Flasher = QStringLiteral(TARN_FLASHER_PATH);
const QString Driver = QStringLiteral(TARN_DRIVER_PATH);
const QString Dissector = QStringLiteral(TARN_DISSECTOR_PATH);
const QString Module = QStringLiteral("192.168.16.100");
constexpr int StepMs = 20000;
constexpr int FlashRunMs = 60000; // the 16 s wait after the reset and the steps around it

// Frames of our ports that carry bytes but got no tree of ours (a segment that waits for the
// rest of its frame is shown where the frame completes).
const QString Undecoded =
    QStringLiteral("(tcp.len > 0 && (tcp.port == 8010 || tcp.port == 8004) && !tarn && !tcp.reassembled_in)"
                   " || (udp.port == 7010 && !tarn)");

QByteArray toQByteArray(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A VariableReply carrying `items`.
QByteArray reply(const Bytes &items)
{
    return toQByteArray(tarn::protocol::buildPacket(tarn::protocol::Command::VariableReply, 0, items));
}

void appendLe32(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// A classic pcap file of UDP datagrams from 192.168.16.100:7010 to 192.168.16.1:50000.
QByteArray udpCapture(const QList<QByteArray> &payloads)
{
    QByteArray file;
    appendLe32(file, 0xA1B2C3D4);
    file.append("\x02\x00\x04\x00", 4);
    appendLe32(file, 0);
    appendLe32(file, 0);
    appendLe32(file, 65535);
    appendLe32(file, 1); // Ethernet
    quint32 second = 1;
    for (const QByteArray &payload : payloads) {
        QByteArray frame = QByteArray::fromHex("ffffffffffff000a1b0000010800");
        const auto ipLength = static_cast<quint16>(20 + 8 + payload.size());
        const auto udpLength = static_cast<quint16>(8 + payload.size());
        frame.append(QByteArray::fromHex("4500"));
        frame.append(static_cast<char>(ipLength >> 8)).append(static_cast<char>(ipLength & 0xFF));
        frame.append(QByteArray::fromHex("000000004011 0000 c0a81064 c0a81001"));
        frame.append(QByteArray::fromHex("1b62 c350"));
        frame.append(static_cast<char>(udpLength >> 8)).append(static_cast<char>(udpLength & 0xFF));
        frame.append(QByteArray::fromHex("0000"));
        frame.append(payload);
        appendLe32(file, second++);
        appendLe32(file, 0);
        appendLe32(file, static_cast<quint32>(frame.size()));
        appendLe32(file, static_cast<quint32>(frame.size()));
        file.append(frame);
    }
    return file;
}

} // namespace

class TestDissector : public QObject {
    Q_OBJECT

private:
    bool startSim(const QStringList &extra)
    {
        return m_lab.startSim(QStringList{QStringLiteral("--reboot-seconds"), QStringLiteral("1"),
                                          QStringLiteral("--module"),
                                          QStringLiteral("ip=192.168.16.100,type=1.3,version=1.9")}
                              + extra);
    }

    // dumpcap on the PC's end of the veth, into `file`.
    bool startCapture(const QString &file)
    {
        m_lab.startOnPc(m_capture,
                        {QStringLiteral("dumpcap"), QStringLiteral("-q"), QStringLiteral("-i"), m_lab.pcInterface(),
                         QStringLiteral("-P"), QStringLiteral("-w"), file});
        QString errors;
        return QTest::qWaitFor(
                   [&] {
                       errors += QString::fromLocal8Bit(m_capture.readAllStandardError());
                       return errors.contains(QStringLiteral("Capturing on"))
                           || m_capture.state() == QProcess::NotRunning;
                   },
                   StepMs)
            && m_capture.state() == QProcess::Running;
    }

    // The capture library hands packets over in blocks, and a block still open when dumpcap is
    // told to stop is lost: a ping whose payload marks the end goes out last, and the capture
    // stops once the marker is in the file, so everything before it is there too.
    bool stopCapture(const QString &file)
    {
        const QByteArray marker("tarn-capture-end");
        m_lab.runOnPc({QStringLiteral("ping"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                       QStringLiteral("1"), QStringLiteral("-p"), QString::fromLatin1(marker.toHex()), Module},
                      StepMs);
        const bool complete = QTest::qWaitFor(
            [&] {
                QFile capture(file);
                return capture.open(QIODevice::ReadOnly) && capture.readAll().contains(marker);
            },
            StepMs);
        tarn::test::stopProcess(m_capture, StepMs);
        return complete;
    }

    struct Decoded {
        bool finished = false;
        QString out;
        QString err;
    };

    // tshark with the dissector over `capture`.
    static Decoded tshark(const QString &capture, const QStringList &arguments)
    {
        QProcess process;
        // Two passes, so that a segment is known as part of the frame completed in a later one.
        process.start(QStringLiteral("tshark"),
                      QStringList{QStringLiteral("-n"), QStringLiteral("-2"), QStringLiteral("-X"),
                                  QStringLiteral("lua_script:") + Dissector, QStringLiteral("-r"), capture}
                          + arguments);
        Decoded decoded;
        decoded.finished =
            process.waitForFinished(StepMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        decoded.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        decoded.err = QString::fromLocal8Bit(process.readAllStandardError());
        return decoded;
    }

    // The numbers of the frames that match `filter`.
    static QStringList framesMatching(const QString &capture, const QString &filter)
    {
        const Decoded decoded = tshark(capture,
                                       {QStringLiteral("-Y"), filter, QStringLiteral("-T"), QStringLiteral("fields"),
                                        QStringLiteral("-e"), QStringLiteral("frame.number")});
        if (!decoded.finished)
            qWarning("tshark failed: %s", qPrintable(decoded.err));
        return decoded.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A tarn.lua in one of Wireshark's Lua plugin folders (the package's), or an empty text.
    static QString installedDissector()
    {
        QProcess process;
        process.start(QStringLiteral("tshark"), {QStringLiteral("-G"), QStringLiteral("folders")});
        process.waitForFinished(StepMs);
        for (const QString &line : QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (!line.contains(QStringLiteral("Lua Plugins:")))
                continue;
            const QString file = line.section(QLatin1Char('\t'), 1).trimmed() + QStringLiteral("/tarn.lua");
            if (QFile::exists(file))
                return file;
        }
        return {};
    }

    // `payloads` as a capture in the test's folder: its path, or an empty text.
    QString writeCapture(const QString &name, const QList<QByteArray> &payloads)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(udpCapture(payloads)) < 0)
            return {};
        return path;
    }

    static bool hasDissectorError(const Decoded &decoded)
    {
        return decoded.out.contains(QStringLiteral("Lua Error")) || decoded.err.contains(QStringLiteral("Lua Error"))
            || decoded.out.contains(QStringLiteral("Malformed"));
    }

    tarn::test::RootLab m_lab{QStringLiteral(TARN_NETLAB_PATH), QStringLiteral("td"), Tarnsim, StepMs};
    QTemporaryDir m_dir;
    QProcess m_capture;
    QString m_session;
    QString m_verbose;

    // The lab's capture is there; each case over it starts with this.
    bool labReady()
    {
        if (m_labSkip.isEmpty())
            return true;
        QTest::qSkip(qPrintable(m_labSkip), __FILE__, __LINE__);
        return false;
    }

    // The lab's session, captured once for every case that reads it.
    void captureLabSession();

    QString m_labSkip;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void everyFrameDecodes();
    void namesAndValuesAppear_data();
    void namesAndValuesAppear();
    void wrongChecksumIsFlagged();
    void reassemblesFramesSplitAcrossSegmentsAndDatagrams();
    void publishedExamplesDecode();
    void repliesAreReadAsTheToolsReadThem();
    void badBytesNeverBreakTheDissector();
};

void TestDissector::initTestCase()
{
    if (const QString installed = installedDissector(); !installed.isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is installed: tshark would load the dissector twice").arg(installed)));
    QVERIFY(m_dir.isValid());
    m_labSkip = tarn::test::RootLab::unavailable();
    if (!m_labSkip.isEmpty())
        return;
    captureLabSession();
}

void TestDissector::captureLabSession()
{
    QVERIFY2(m_lab.up(), "scripts/netlab up failed");

    QVERIFY(startSim({}));
    m_session = m_dir.filePath(QStringLiteral("session.pcap"));
    QVERIFY2(startCapture(m_session), "dumpcap did not start");

    QString output;
    const int driven = m_lab.runOnPc({Driver, Module}, StepMs, &output);
    QVERIFY2(driven == 0, qPrintable(output));

    const Bytes boot = tarn::test::bootFileBytes(0x00010003, 0x00020000, 0x00010000, 300);
    const QByteArray page("<html>captured</html>");
    const Bytes bundle = tarn::webload::BuildWebBundle({{"index.htm", Bytes(page.begin(), page.end())}}).value();
    const QString bootPath = tarn::test::writeFile(m_dir, QStringLiteral("fw.bin"), boot);
    const QString webPath = tarn::test::writeFile(m_dir, QStringLiteral("site.web"), bundle);
    const int flashed =
        m_lab.runOnPc({QStringLiteral("env"), QStringLiteral("QT_QPA_PLATFORM=offscreen"), Flasher,
                       QStringLiteral("-IP"), Module, QStringLiteral("-B"), bootPath, QStringLiteral("-W"), webPath},
                      FlashRunMs, &output);
    QVERIFY2(flashed == 0, qPrintable(output));
    QVERIFY2(stopCapture(m_session), "the end of the capture never reached the file");

    const Decoded decoded = tshark(m_session, {QStringLiteral("-V")});
    QVERIFY2(decoded.finished, qPrintable(decoded.err));
    m_verbose = decoded.out;
}

void TestDissector::cleanupTestCase()
{
    tarn::test::stopProcess(m_capture, StepMs);
    QVERIFY(m_lab.tearDown());
}

void TestDissector::everyFrameDecodes()
{
    if (!labReady())
        return;
    // The discovery, 7 main-port exchanges, 2 version reads, the reset, 2 uploads and the
    // activation: well over 20 frames of ours.
    QVERIFY(framesMatching(m_session, QStringLiteral("tarn")).size() > 20);
    QCOMPARE(framesMatching(m_session, Undecoded), QStringList());
    QCOMPARE(framesMatching(m_session, QStringLiteral("_ws.malformed || _ws.expert.severity >= error")), QStringList());
    QVERIFY(!m_verbose.contains(QStringLiteral("Lua Error")));
}

void TestDissector::namesAndValuesAppear_data()
{
    QTest::addColumn<QString>("text");
    // Discovery reply and settings reads.
    QTest::newRow("device-type") << QStringLiteral("VarDeviceType (0x00): 1.3 (0x00010003, board, 19 I/O lines");
    QTest::newRow("version") << QStringLiteral("VarFirmwareVersion (0x01): 1.9");
    QTest::newRow("mac") << QStringLiteral("VarMacAddress (0x11): 00-0A-1B-00-00-01");
    QTest::newRow("address") << QStringLiteral("VarIpAddress (0x12): 192.168.16.100");
    QTest::newRow("mask") << QStringLiteral("VarSubnetMask (0x13): 255.255.255.0");
    // The writes and the read-back.
    QTest::newRow("name") << QStringLiteral("VarDeviceName (0x15): \"Pump house      \"");
    QTest::newRow("timeout") << QStringLiteral("VarTcpTimeout (0x14): 45 s");
    QTest::newRow("uart") << QStringLiteral("VarUartSettings (0x16): 115200 baud, flow control on");
    // I2C.
    QTest::newRow("i2c-scan") << QStringLiteral("Device found at: 0x50");
    QTest::newRow("i2c-transfer") << QStringLiteral("I2C address (7 bits): 0x50");
    QTest::newRow("i2c-read-count") << QStringLiteral("Bytes to read: 4");
    // The upgrade: the records of both uploads, the module's status, the activation's size
    // (334 bytes, sent least significant byte first) and the version after the reset.
    QTest::newRow("boot-record") << QStringLiteral("Record /hex.hex: offset 15, size 336");
    QTest::newRow("web-record") << QStringLiteral("Record /index.htm: offset 17, size 21");
    QTest::newRow("status") << QStringLiteral("Module status: Stored 64");
    QTest::newRow("activation") << QStringLiteral("Boot file size (least significant byte first): 334");
    QTest::newRow("reset") << QStringLiteral("Variable: VarProcessorReset (0x02)");
    QTest::newRow("new-version") << QStringLiteral("VarFirmwareVersion (0x01): 2.0");
}

void TestDissector::namesAndValuesAppear()
{
    if (!labReady())
        return;
    QFETCH(QString, text);
    if (!m_verbose.contains(text)) {
        // What the dissector showed for the same field, to tell a wrong value from a missing one.
        const QString field = text.section(QLatin1Char(' '), 0, 0);
        QStringList shown;
        for (const QString &line : m_verbose.split(QLatin1Char('\n'))) {
            if (line.contains(field))
                shown.append(line.trimmed());
        }
        shown.removeDuplicates();
        QFAIL(qPrintable(
            QStringLiteral("not shown: %1\nshown instead: %2").arg(text, shown.join(QStringLiteral(" | ")))));
    }
}

void TestDissector::wrongChecksumIsFlagged()
{
    if (!labReady())
        return;
    // The first settings read of the capture with its last checksum byte changed. TCP's own
    // checksum is not checked by default, so the frame still reaches the dissector.
    QFile original(m_session);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    const QByteArray request = toQByteArray(tarn::protocol::SettingsReadRequest());
    const qsizetype at = bytes.indexOf(request);
    QVERIFY(at > 0);
    bytes[at + request.size() - 1] = static_cast<char>(bytes.at(at + request.size() - 1) ^ 0x5A);
    const QString corrupted = m_dir.filePath(QStringLiteral("corrupted.pcap"));
    QFile copy(corrupted);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(bytes);
    copy.close();

    const QStringList flagged = framesMatching(corrupted, QStringLiteral("tarn.checksum.bad == 1"));
    QCOMPARE(flagged.size(), 1);
    const Decoded frame = tshark(
        corrupted, {QStringLiteral("-V"), QStringLiteral("-Y"), QStringLiteral("frame.number == ") + flagged.first()});
    QVERIFY(frame.out.contains(QStringLiteral("Wrong checksum: the receiver drops this packet")));
    QVERIFY(frame.out.contains(QStringLiteral("ReadRequest")));
    QCOMPARE(framesMatching(m_session, QStringLiteral("tarn.checksum.bad == 1")), QStringList());
}

void TestDissector::reassemblesFramesSplitAcrossSegmentsAndDatagrams()
{
    if (!labReady())
        return;
    // The module writes every reply one byte at a time: each reply spans many segments, or
    // many datagrams on the discovery port.
    QVERIFY(startSim({QStringLiteral("--fault"), QStringLiteral("byte-by-byte")}));
    const QString split = m_dir.filePath(QStringLiteral("split.pcap"));
    QVERIFY2(startCapture(split), "dumpcap did not start");
    QString output;
    const int driven = m_lab.runOnPc({Driver, Module}, StepMs, &output);
    QVERIFY2(stopCapture(split), "the end of the capture never reached the file");
    QVERIFY2(driven == 0, qPrintable(output));

    QVERIFY(!framesMatching(split, QStringLiteral("tcp.srcport == 8010 && tcp.reassembled_in")).isEmpty());
    const QString main = QStringLiteral("tcp.port == 8010 && ");
    QCOMPARE(framesMatching(split, main + QStringLiteral("tcp.len > 0 && !tarn && !tcp.reassembled_in")),
             QStringList());
    QCOMPARE(framesMatching(split, QStringLiteral("_ws.malformed || tarn.checksum.bad == 1")), QStringList());
    const Decoded decoded = tshark(split, {QStringLiteral("-V"), QStringLiteral("-Y"), main + QStringLiteral("tarn")});
    QVERIFY(decoded.out.contains(QStringLiteral("VarDeviceName (0x15): \"Pump house      \"")));
    QVERIFY(decoded.out.contains(QStringLiteral("Device found at: 0x68")));

    // The discovery reply came one datagram per byte: put together as the receivers do.
    const Decoded discovery = tshark(
        split, {QStringLiteral("-V"), QStringLiteral("-Y"), QStringLiteral("udp.srcport == 7010 && tarn.var.id")});
    QVERIFY(discovery.out.contains(QStringLiteral("VarMacAddress (0x11): 00-0A-1B-00-00-01")));
    QVERIFY(!discovery.out.contains(QStringLiteral("Wrong checksum")));
}

void TestDissector::publishedExamplesDecode()
{
    // Packets as the module's documentation prints them, checksums included: the dissector's
    // own checksum must agree with every one.
    const QList<QByteArray> payloads = {
        QByteArray::fromHex("002100000004000115 11eac8"),        // discovery request
        QByteArray::fromHex("00070001000550 02a23f 02 0bb1"),    // first I2C transfer
        QByteArray::fromHex("00070002000350 00 04 abf3"),        // second I2C transfer
        QByteArray::fromHex("0031000000 00ffce"),                // upload start
        QByteArray::fromHex("0005000000 00fffa"),                // I2C scan
        QByteArray::fromHex("002100000002 0001 ffdb"),           // version read
        QByteArray::fromHex("002100000001 02 fddd"),             // processor reset
        toQByteArray(tarn::protocol::ActivateRequest(0x012345)), // size sent 45 23 01
        toQByteArray(
            tarn::protocol::ChangeIpRequest({0x00, 0x0A, 0x1B, 0x00, 0x00, 0x07}, {192, 168, 1, 50}, {255, 255, 0, 0})),
        // Variable values from the catalogue's examples: a board's, then a box's once the
        // device type has told the dissector which form 0x20 and 0x21 take.
        reply({0x22, 0x80, 0x00, 0x07, 0x00, 0x18, 0x80, 0x00, 0x08, 0x00, 0x00, 0x00, 0x11, 0x20, 0x05}),
        reply({0x00, 0x00, 0x08, 0x00, 0x00, 0x20, 0x00, 0x02, 0x80, 0x00, 0x21, 0x80, 0x01}),
    };
    const QString examples = writeCapture(QStringLiteral("examples.pcap"), payloads);
    QVERIFY(!examples.isEmpty());

    QCOMPARE(framesMatching(examples, QStringLiteral("tarn.checksum.bad == 0")).size(), payloads.size());
    const Decoded decoded = tshark(examples, {QStringLiteral("-V")});
    for (const QString &text :
         {QStringLiteral("Bytes to write: 2"), QStringLiteral("Written: a2 3f"), QStringLiteral("Bytes to read: 4"),
          QStringLiteral("Command: WebLoadStart (0x0031)"), QStringLiteral("Command: I2CScanRequest (0x0005)"),
          QStringLiteral("Boot file size (least significant byte first): 74565"),
          QStringLiteral("MAC address: 00:0a:1b:00:00:07"), QStringLiteral("New IP address: 192.168.1.50"),
          QStringLiteral("Subnet mask: 255.255.0.0"), QStringLiteral("VarAd0 (0x22): 2.50 V"),
          QStringLiteral("VarSupplyVoltage (0x07): 24.5000 V"),
          QStringLiteral("VarWarnings (0x08): 0x00000011: temperature, low voltage"),
          QStringLiteral("VarIoDirection1to8 (0x20): 0x05: I/O 1, 3"),
          QStringLiteral("VarAnalogThreshold (0x20): 2.5000 V"),
          QStringLiteral("VarOutputs (0x21): 0x8001: channels 1, 16")})
        QVERIFY2(decoded.out.contains(text), qPrintable(text));
}

void TestDissector::repliesAreReadAsTheToolsReadThem()
{
    // All from one module, in this order: its form of 0x20 and 0x21 carries from reply to reply.
    const QList<QByteArray> payloads = {
        // An action in a reply is an unknown variable: the walk stops there.
        reply({0x01, 0x00, 0x01, 0x00, 0x09, 0x03, 0x14, 0x2D}),
        // The same action in a write is the action.
        toQByteArray(tarn::protocol::buildPacket(tarn::protocol::Command::WriteRequest, 0, Bytes{0x04})),
        // Lines 17 to 19 are bits 0 to 2; the other bits show nothing.
        reply({0x29, 0xFF, 0x2A, 0xFA}),
        // The box, then a type no module has: the box form stays, in this reply and the next.
        reply({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00}),
        reply({0x21, 0x00, 0x03}),
        // A known board type switches back.
        reply({0x00, 0x00, 0x01, 0x00, 0x01, 0x21, 0x03}),
    };
    const QString replies = writeCapture(QStringLiteral("replies.pcap"), payloads);
    QVERIFY(!replies.isEmpty());

    const Decoded decoded = tshark(replies, {QStringLiteral("-V")});
    QVERIFY2(decoded.finished, qPrintable(decoded.err));
    QVERIFY2(!hasDissectorError(decoded), qPrintable(decoded.out.left(4000)));
    for (const QString &text :
         {QStringLiteral("VarFirmwareVersion (0x01): 1.9"), QStringLiteral("Variable: unknown 0x03"),
          QStringLiteral("VarRestoreUserSettings (0x04): (action, no value)"),
          QStringLiteral("VarIoDirection17to19 (0x29): 0xFF: I/O 17, 18, 19\n"),
          QStringLiteral("VarIoState17to19 (0x2A): 0xFA: I/O 18\n"),
          QStringLiteral("VarDeviceType (0x00): 9.0 (0x00090000, unknown device type)"),
          QStringLiteral("VarAnalogThreshold (0x20): 3.0000 V"),
          QStringLiteral("VarOutputs (0x21): 0x03: channels 1, 2"),
          QStringLiteral("VarIoState1to8 (0x21): 0x03: I/O 1, 2")})
        QVERIFY2(decoded.out.contains(text), qPrintable(text));
    for (const QString &text : {QStringLiteral("VarSaveUserSettings"), QStringLiteral("VarTcpTimeout"),
                                QStringLiteral("I/O 17, 18, 19, 20"), QStringLiteral("I/O 18, 20")})
        QVERIFY2(!decoded.out.contains(text), qPrintable(text));
    QCOMPARE(framesMatching(replies, QStringLiteral("tarn.checksum.bad == 0")).size(), payloads.size());
}

void TestDissector::badBytesNeverBreakTheDissector()
{
    // Datagrams a broken or hostile sender could make, then random bytes; every one must be
    // shown without an error of the dissector.
    QList<QByteArray> payloads = {
        QByteArray::fromHex("0023"),                             // shorter than a header
        QByteArray::fromHex("00230000ffff0000"),                 // announces more than fits
        QByteArray::fromHex("0023000000050900000000ffff"),       // unknown variable
        QByteArray::fromHex("00230000000315414200ff"),           // a name cut short
        QByteArray::fromHex("002300000001ff00"),                 // unknown variable 0xFF
        QByteArray::fromHex("0032000000020000ffff"),             // a block without its header
        QByteArray::fromHex("003a0000000001ffff"),               // an activation without its size
        QByteArray::fromHex("0007000000045002a2ffff"),           // I2C write count past the end
        QByteArray::fromHex("002a000000030102030000"),           // IP change too short
        QByteArray::fromHex("000000000000ffff000000000000ffff"), // two empty frames
    };
    QRandomGenerator random(12); // fixed seed: the same bytes every run
    for (int i = 0; i < 200; ++i) {
        QByteArray payload(1 + random.bounded(80), Qt::Uninitialized);
        for (char &byte : payload)
            byte = static_cast<char>(random.bounded(256));
        if (i % 2 == 0 && payload.size() >= 6) {
            // A plausible header, so that the data walkers see random items.
            payload[0] = 0x00;
            payload[1] = static_cast<char>(QByteArrayView("\x03\x06\x07\x21\x22\x23\x2a\x32\x33\x3a").at(i % 10));
            payload[4] = 0x00;
            payload[5] = static_cast<char>(payload.size() - 8 + random.bounded(3));
        }
        payloads.append(payload);
    }
    const QString garbage = writeCapture(QStringLiteral("garbage.pcap"), payloads);
    QVERIFY(!garbage.isEmpty());

    const Decoded decoded = tshark(garbage, {QStringLiteral("-V")});
    QVERIFY2(decoded.finished, qPrintable(decoded.err));
    QVERIFY2(!hasDissectorError(decoded), qPrintable(decoded.out.left(4000)));
    QCOMPARE(framesMatching(garbage, QStringLiteral("tarn")).size(), payloads.size());
    QCOMPARE(framesMatching(garbage, QStringLiteral("_ws.malformed")), QStringList());
}

QTEST_GUILESS_MAIN(TestDissector)
#include "tst_dissector.moc"
