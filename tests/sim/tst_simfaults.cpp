// The faults of the module's main port that tarnctl's tests rely on, on the module's core with
// no socket: one request in, the exact bytes out. And the fault table against what a user reads
// of it: the messages of a bad --fault value, and the manual page's list.
#include "sim/core/module.h"

#include "protocol/checksum.h"
#include "protocol/packet.h"
#include "protocol/requests.h"

#include <QFile>
#include <QTest>

using namespace tarn;

namespace {

// Each write becomes one group of upper-case hex pairs and groups are joined by " | ", so a reply
// split over two writes differs from the same bytes in one. A close adds " | close" at the end; no
// writes and no close give an empty string.
QString hex(const sim::Output &output)
{
    QStringList packets;
    for (const protocol::Bytes &write : output.writes)
        packets.append(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(write.data()), static_cast<qsizetype>(write.size()))
                .toHex(' ')
                .toUpper()));
    return packets.join(QStringLiteral(" | ")) + (output.close ? QStringLiteral(" | close") : QString());
}

// Inverse of hex() for a single packet. fromHex skips characters that are not hex digits, which
// lets the rows space their bytes, but a mistyped letter vanishes as silently as a space.
protocol::Bytes bytes(const QString &text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return protocol::Bytes(raw.begin(), raw.end());
}

// The manual page's entry for one fault, as groff reads it.
QStringList manualEntry(const sim::FaultSpec &fault)
{
    // A backslash starts an escape in roff, so a literal one has to be written \e.
    const auto roff = [](std::string_view text) {
        return QString::fromStdString(std::string(text)).replace(u'\\', QStringLiteral("\\e"));
    };
    // Hyphens are escaped after the backslashes: the other way round, the backslash of each new \-
    // would itself become \e. Only the name gets \-; argument and description keep plain hyphens,
    // and the page must do the same.
    const QString name = roff(fault.name).replace(u'-', QStringLiteral("\\-"));
    // Three lines per fault, so a description has to stand on one line of the page. .BI alternates
    // bold and italic: for uart-byte with argument N the line is ".BI uart\-byte= N".
    return {QStringLiteral(".TP"),
            fault.argument.empty() ? QStringLiteral(".B ") + name
                                   : QStringLiteral(".BI %1= %2").arg(name, roff(fault.argument)),
            roff(fault.description)};
}

// In the page this reads .\" and is a roff comment, invisible to a reader of the manual. The
// search compares whole lines, so even a trailing space there hides the marker.
const QString ListStart = QStringLiteral(".\\\" The faults, one entry each in the order of tarnsim's fault table:");
const QString ListEnd = QStringLiteral(".\\\" End of the faults.");

} // namespace

// Qt Test pairs each test with the _data slot of its name and runs it once per row. Every row
// builds its own Faults, and answers() its own module and stream too, so no row depends on another
// or on their order.
class TestSimFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Packets are big-endian: the third 16-bit word counts the payload bytes, and the last word is
    // the complement of the ones' complement sum of the rest, an odd last byte padded with zero.
    // For 00 21 00 00 00 01 16 the sum is 0021 + 0001 + 1600 = 1622, giving E9 DD.
    void answers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("request"); // hex, checksum included
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty-bus-scan") << "i2c-empty-bus"
                                        << "00 05 00 00 00 00 FF FA"
                                        << "00 06 00 00 00 00 FF F9";
        // The same request as in read-beside-the-write-answer, which gets code 00 03 and a data
        // byte; here the code is 00 04 and the payload repeats the request's 50.
        QTest::newRow("empty-bus-transfer") << "i2c-empty-bus"
                                            << "00 07 00 01 00 03 50 00 01 AE F4"
                                            << "00 04 00 01 00 01 50 AF F9";
        // A write-only transfer is answered with the count of bytes written; a read as ever.
        QTest::newRow("write-only-answered") << "i2c-write-answer"
                                             << "00 07 00 01 00 04 50 01 10 00 9F F2"
                                             << "00 03 00 01 00 01 01 FE FA";
        QTest::newRow("read-beside-the-write-answer") << "i2c-write-answer"
                                                      << "00 07 00 01 00 03 50 00 01 AE F4"
                                                      << "00 03 00 01 00 01 FF 00 FA";
        QTest::newRow("action-answered") << "answer-actions"
                                         << "00 22 00 00 00 01 03 FC DC"
                                         << "00 23 00 00 00 01 03 FC DB";
        // An empty expectation also rules out a close, which would show as " | close".
        QTest::newRow("write-unanswered") << "unanswered-writes"
                                          << "00 22 00 00 00 02 14 3C EB 9F"
                                          << "";
        // 137 is 0x89. The checksum covers the replaced byte, so the packet itself stays valid.
        QTest::newRow("byte-outside-the-table") << "uart-byte=137"
                                                << "00 21 00 00 00 01 16 E9 DD"
                                                << "00 23 00 00 00 02 16 89 E9 51";
        // The right checksum would be E9 D9; the fault inverts its low byte, D9 to 26.
        QTest::newRow("wrong-checksum") << "corrupt-replies"
                                        << "00 21 00 00 00 01 16 E9 DD"
                                        << "00 23 00 00 00 02 16 01 E9 26";
        // Five bytes go out, ending inside the length word, so the receiver never learns how much
        // was to follow.
        QTest::newRow("cut-by-the-close") << "cut-reply"
                                          << "00 21 00 00 00 01 16 E9 DD"
                                          << "00 23 00 00 00 | close";
        // Length and checksum both fit the shortened payload: only the missing value byte after 16
        // gives the fault away.
        QTest::newRow("item-short") << "short-item"
                                    << "00 21 00 00 00 01 16 E9 DD"
                                    << "00 23 00 00 00 01 16 E9 DB";
    }

    void answers()
    {
        QFETCH(QString, fault);
        QFETCH(QString, request);
        QFETCH(QString, expected);
        sim::Faults faults;
        QVERIFY(sim::addFault(faults, fault.toStdString()).ok());
        sim::Module module(sim::defaultModuleConfig(0), faults);
        sim::RequestStream stream;
        const protocol::Bytes in = bytes(request);
        // Checks the row before the module sees it, so a mistyped request fails here and not as a
        // puzzling reply. The request needs at least two bytes, or the unsigned size wraps.
        QCOMPARE(protocol::ComputeChecksum(protocol::ByteView(in).first(in.size() - 2)),
                 protocol::readU16(in, in.size() - 2));
        QCOMPARE(hex(module.feedMain(stream, in)), expected);
    }

    void badValues_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("value-missing") << "silent"
                                       << "--fault silent=PORT needs a port number";
        QTest::newRow("port-not-a-number") << "silent=http"
                                           << "--fault silent=PORT needs a port number";
        // 256 is the first value past the range.
        QTest::newRow("byte-too-large") << "uart-byte=256"
                                        << "--fault uart-byte=N needs a byte value (0 to 255)";
        QTest::newRow("count-negative") << "close-upload=-1"
                                        << "--fault close-upload=N needs a block count";
        QTest::newRow("flag-with-value") << "hex-404=1"
                                         << "--fault hex-404 takes no value";
        QTest::newRow("unknown") << "hex-500"
                                 << "--fault: unknown fault 'hex-500'";
        // An unknown name is quoted with its value, whereas a known one is shown in its usage
        // form.
        QTest::newRow("unknown-with-value") << "slow=3"
                                            << "--fault: unknown fault 'slow=3'";
    }

    void badValues()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        sim::Faults faults;
        const auto added = sim::addFault(faults, fault.toStdString());
        // Comes first because there is an error to read only when addFault has failed.
        QVERIFY(!added);
        QCOMPARE(QString::fromStdString(added.error().message), message);
    }

    // --help is made from the table; the manual page is written by hand and must list the same
    // faults with the same words. On a difference the test prints the list the table makes.
    void manualListsEveryFault()
    {
        QFile page(QStringLiteral(TARN_SIM_MANUAL));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
        // Empty lines are kept by the split, so a blank line between two entries counts as a
        // difference.
        const QStringList lines = QString::fromUtf8(page.readAll()).split(u'\n');
        const qsizetype start = lines.indexOf(ListStart);
        const qsizetype end = lines.indexOf(ListEnd);
        QVERIFY2(start >= 0 && end > start, "the manual page marks no list of faults");

        QStringList expected;
        for (const sim::FaultSpec &fault : sim::faultTable())
            expected += manualEntry(fault);
        const QStringList listed = lines.mid(start + 1, end - start - 1);
        // Printed before the comparison, which leaves the test on failure; noquote keeps the
        // backslashes single, so the output can be pasted into the page.
        if (listed != expected) {
            qInfo("The manual page should list:");
            for (const QString &line : std::as_const(expected))
                qInfo().noquote() << line;
        }
        QCOMPARE(listed, expected);
    }
};

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
