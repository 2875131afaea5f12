// The faults of the module's main port that tarnctl's tests rely on, on the module's core with
// no socket: one request in, the exact bytes out.
#include "sim/core/module.h"

#include "protocol/checksum.h"
#include "protocol/packet.h"
#include "protocol/requests.h"

#include <QTest>

using namespace tarn;

namespace {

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

protocol::Bytes bytes(const QString &text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return protocol::Bytes(raw.begin(), raw.end());
}

} // namespace

class TestSimFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("request"); // hex, checksum included
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty-bus-scan") << "i2c-empty-bus"
                                        << "00 05 00 00 00 00 FF FA"
                                        << "00 06 00 00 00 00 FF F9";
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
        QTest::newRow("write-unanswered") << "unanswered-writes"
                                          << "00 22 00 00 00 02 14 3C EB 9F"
                                          << "";
        QTest::newRow("byte-outside-the-table") << "uart-byte=137"
                                                << "00 21 00 00 00 01 16 E9 DD"
                                                << "00 23 00 00 00 02 16 89 E9 51";
        QTest::newRow("wrong-checksum") << "corrupt-replies"
                                        << "00 21 00 00 00 01 16 E9 DD"
                                        << "00 23 00 00 00 02 16 01 E9 26";
        QTest::newRow("cut-by-the-close") << "cut-reply"
                                          << "00 21 00 00 00 01 16 E9 DD"
                                          << "00 23 00 00 00 | close";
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
        QCOMPARE(protocol::ComputeChecksum(protocol::ByteView(in).first(in.size() - 2)),
                 protocol::readU16(in, in.size() - 2));
        QCOMPARE(hex(module.feedMain(stream, in)), expected);
    }
};

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
