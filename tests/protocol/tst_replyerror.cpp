// The words of a reply the tools cannot read to its end: the boxes' fixed texts, and the line
// the command line writes, which also names the variable.
#include "protocol/replyerror.h"

#include <QTest>

using namespace tarn::protocol;

Q_DECLARE_METATYPE(ItemReader::Stop)
Q_DECLARE_METATYPE(Wording)

class TestReplyError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wording_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<Wording>("wording");
        QTest::addColumn<QString>("line");
        // 0x09 is in no catalogue; 0x14 (TCP time-out) and 0x2A (lines 17 to 19) are one byte long,
        // 0x12 (IP address) four.
        QTest::newRow("unknown-box") << QByteArray("\x14\x3C\x09", 3) << Wording::Box
                                     << QStringLiteral("IP Packet error: Unknown variable");
        QTest::newRow("unknown-detailed") << QByteArray("\x14\x3C\x09", 3) << Wording::Detailed
                                          << QStringLiteral("IP Packet error: Unknown variable (0x09)");
        QTest::newRow("incomplete-box") << QByteArray("\x12\xC0\xA8", 3) << Wording::Box
                                        << QStringLiteral("IP Packet error: Incomplete variable");
        QTest::newRow("incomplete-detailed")
            << QByteArray("\x14\x3C\x2A", 3) << Wording::Detailed
            << QStringLiteral("IP Packet error: the reply was cut short: variable 0x2A runs past its data");
        QTest::newRow("read-to-the-end") << QByteArray("\x14\x3C", 2) << Wording::Box << QString();
    }
    void wording()
    {
        QFETCH(QByteArray, items);
        QFETCH(Wording, wording);
        QFETCH(QString, line);
        ItemReader reader(
            ByteView(reinterpret_cast<const std::uint8_t *>(items.constData()), static_cast<std::size_t>(items.size())),
            Catalogue::MainPortReply);
        while (reader.next())
            ;
        const auto error = replyErrorOf(reader);
        QCOMPARE(error ? QString::fromStdString(toString(*error, wording)) : QString(), line);
        if (error) {
            const ErrorWords said = words(*error, wording);
            QCOMPARE(QString::fromStdString(said.caption + ": " + said.text), line);
        }
    }
};

QTEST_APPLESS_MAIN(TestReplyError)
#include "tst_replyerror.moc"
