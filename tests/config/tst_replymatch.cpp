// Which reply completes which main-port request: a table of requests (their bytes as the
// windows send them) and replies a module may send, each with the verdict.
#include "config/replymatch.h"

#include "protocol/packet.h"
#include "protocol/requests.h"

#include <QTest>

using tarn::config::Expectation;
using tarn::config::MainPortReply;
using tarn::config::ReplyMatch;
using tarn::protocol::ItemReader;

// Lets QTest carry these types in its data columns and QFETCH read them back. The macro
// specialises a Qt template, so it must stand outside any namespace and before the first use of
// the types.
Q_DECLARE_METATYPE(tarn::protocol::Bytes)
Q_DECLARE_METATYPE(tarn::config::MainPortReply)
Q_DECLARE_METATYPE(tarn::config::ReplyMatch)

namespace {

// A variable reply as the decoder would sum it up: the IDs it read in order and why it stopped.
// The default, End, stands for a reply read completely.
MainPortReply variables(tarn::protocol::Bytes ids, ItemReader::Stop stop = ItemReader::Stop::End)
{
    MainPortReply reply;
    reply.command = 0x0023;
    reply.ids = std::move(ids);
    reply.stop = stop;
    return reply;
}

// For the I2C answers, where the command alone decides; the IDs and the stop keep the defaults of
// the type.
MainPortReply packet(std::uint16_t command)
{
    MainPortReply reply;
    reply.command = command;
    return reply;
}

} // namespace

class TestReplyMatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void expectations()
    {
        using namespace tarn::protocol;
        const Expectation settings = tarn::config::expectationOf(SettingsReadRequest());
        QCOMPARE(settings.kind, Expectation::Kind::Variables);
        // The IDs are taken from the request's own bytes, in the order it lists them, with the
        // device type last.
        QCOMPARE(settings.ids, (Bytes{0x01, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x00}));
        QCOMPARE(tarn::config::expectationOf(TcpTimeoutWrite(60)).kind, Expectation::Kind::None);
        QCOMPARE(tarn::config::expectationOf(SaveUserSettingsRequest()).kind, Expectation::Kind::None);
        QCOMPARE(tarn::config::expectationOf(I2CScanRequest()).kind, Expectation::Kind::I2CScan);
        // The reset listed in a read is not answered: a read of it alone waits for nothing.
        QCOMPARE(tarn::config::expectationOf(buildPacket(Command::ReadRequest, 0, Bytes{0x02})).kind,
                 Expectation::Kind::None);
        // Two bytes are less than a packet header. Such a request expects nothing, and the missing
        // bytes are not read.
        QCOMPARE(tarn::config::expectationOf(Bytes{0x00, 0x21}).kind, Expectation::Kind::None);
    }

    void matching_data()
    {
        using namespace tarn::protocol;
        QTest::addColumn<Bytes>("request");
        QTest::addColumn<MainPortReply>("reply");
        QTest::addColumn<ReplyMatch>("verdict");

        const Bytes settings = SettingsReadRequest();
        const Bytes all{0x01, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x00};
        QTest::newRow("settings-in-order") << settings << variables(all) << ReplyMatch::Completes;
        // The same eight IDs backwards still complete the read: what counts is which IDs came, not
        // their order.
        QTest::newRow("settings-in-another-order")
            << settings << variables({0x00, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x01}) << ReplyMatch::Completes;
        // 0x16 is among the IDs asked for, but one of eight does not answer the read, so the wait
        // goes on.
        QTest::newRow("echo-of-a-write") << settings << variables({0x16}) << ReplyMatch::Unrelated;
        QTest::newRow("action-echoed") << settings << variables({}, ItemReader::Stop::UnknownVariable)
                                       << ReplyMatch::Unrelated;
        // All eight values arrived, yet the reply was not read to its end, and that outweighs the
        // complete list.
        QTest::newRow("unknown-after-the-settings")
            << settings << variables(all, ItemReader::Stop::UnknownVariable) << ReplyMatch::Fails;
        // Fails, unlike the stopped reply without any ID two rows up: the IDs it did carry are
        // ones the read asked for.
        QTest::newRow("item-cut-short") << settings << variables({0x01, 0x11}, ItemReader::Stop::Truncated)
                                        << ReplyMatch::Fails;
        QTest::newRow("another-read") << settings << variables({0x22, 0x23, 0x24}) << ReplyMatch::Unrelated;
        QTest::newRow("board-read") << BoardReadRequest()
                                    << variables({0x22, 0x23, 0x24, 0x25, 0x26, 0x20, 0x21, 0x27, 0x28, 0x29, 0x2A})
                                    << ReplyMatch::Completes;
        QTest::newRow("i2c-reply-to-a-read") << settings << packet(0x0003) << ReplyMatch::Unrelated;
        // Done (0003) and not acknowledged (0004) both end the wait for a transfer. Completing
        // says that the answer came, not that the transfer succeeded.
        QTest::newRow("transfer-done") << I2CTransferRequest(1, 0x50, {}, 0).value() << packet(0x0003)
                                       << ReplyMatch::Completes;
        QTest::newRow("transfer-not-acknowledged")
            << I2CTransferRequest(1, 0x50, {}, 0).value() << packet(0x0004) << ReplyMatch::Completes;
        QTest::newRow("scan-reply-to-a-transfer")
            << I2CTransferRequest(1, 0x50, {}, 0).value() << packet(0x0006) << ReplyMatch::Unrelated;
        QTest::newRow("scan") << I2CScanRequest() << packet(0x0006) << ReplyMatch::Completes;
        // The reply holds the very ID that was written and is still unrelated, since a write sets
        // up no expectation.
        QTest::newRow("write-waits-for-nothing") << TcpTimeoutWrite(60) << variables({0x14}) << ReplyMatch::Unrelated;
    }

    void matching()
    {
        QFETCH(tarn::protocol::Bytes, request);
        QFETCH(MainPortReply, reply);
        QFETCH(ReplyMatch, verdict);
        // Goes through both steps as a caller would: the expectation is made from the request's
        // bytes, then the reply is held against it.
        QCOMPARE(tarn::config::matchReply(tarn::config::expectationOf(request), reply), verdict);
    }
};

QTEST_GUILESS_MAIN(TestReplyMatch)
#include "tst_replymatch.moc"
