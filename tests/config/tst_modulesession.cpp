// The module session without any window: routing of each block by the port selected at the
// moment of the read, requests only on a connection made for their port, a new open that
// ends an attempt still pending, and each main-port request's reply.
#include "config/modulesession.h"

#include "protocol/packet.h"
#include "protocol/requests.h"
#include "sim/simulator.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "webload/webuploadsession.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace tarn;
using namespace tarn::test;
using config::ModuleReply;
using config::Port;

// The data tables below have columns of these types, and addColumn() and QFETCH identify a column
// by its metatype. The macro specializes a Qt template, so it has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(tarn::protocol::Bytes)
Q_DECLARE_METATYPE(tarn::config::ModuleReply::Error)

namespace {

// An upper limit, not a delay: the QTRY macros and qWaitFor() return as soon as their condition
// holds, so a passing run rarely spends it. Only a failing condition costs the full five seconds.
constexpr int WaitMs = 5000;

// The simulated module's ports on the test's own loopback address.
constexpr sim::Ports SimPorts{37210, 38200, 38204, 38210, 38280};

// A packet of the main port: a variable reply carrying the version 1.3.
const char *const Reply = "00 23 00 00 00 05 01 00 01 00 03 FA D7";

// The connection under the session, whose every read a test waits for.
netclient::TcpClient &connectionOf(config::ModuleSession &session)
{
    // The client is reached through the object tree, so it has to be a QObject descendant of the
    // session. The tests spy on its received() signal to know that a block was read even when the
    // session reports nothing for it.
    return *session.findChild<netclient::TcpClient *>();
}

// A variable reply carrying `items` ("00 00 01 00 03").
QByteArray variableReply(const char *items)
{
    // Only the items are given; buildPacket() adds the header and the checksum. The checksum is
    // the complement of the sum of the 16-bit words, an odd last byte filled up with zero: for
    // Reply, 0023 + 0005 + 0100 + 0100 + 0300 = 0528, which gives FA D7.
    return asQByteArray(protocol::buildPacket(protocol::Command::VariableReply, 0, bytesFromHex(items)));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data first to fill the table of
// its namesake. The helper stands in the plain private section so that it is not taken for a test.
// Each test builds its own session and peer, so no state passes from one to the next.
class TestModuleSession : public QObject {
    Q_OBJECT

private:
    // Brings up a session connected for `port` to a peer on the loopback address numbered `host`,
    // and returns false if listening fails or the time runs out. Its name hides QObject::connect()
    // inside this class, which is why the tests write that call with its qualifier.
    bool connect(config::ModuleSession &session, ModulePeer &peer, Port port, int host = 1)
    {
        // Listening comes before open(), because the peer's port number is known only once it
        // listens and an attempt made earlier would be refused.
        if (!peer.listen(loopbackAddress(host)))
            return false;
        session.open(loopbackText(host), port, peer.port());
        // Both ends are waited for: the client side can be established before the peer's event
        // loop has accepted its socket, and a test that sends through peer.socket at once would
        // find none.
        return QTest::qWaitFor([&] { return session.isConnected() && peer.socket; }, WaitMs);
    }

private Q_SLOTS:
    // Each row names the port the connection was made for, the port selected for reading and the
    // consumer expected. In three of the rows the two ports differ, and the consumer follows the
    // selected one each time.
    void blocksGoToTheSelectedPortsConsumer_data()
    {
        QTest::addColumn<Port>("connectedFor");
        QTest::addColumn<Port>("selected");
        QTest::addColumn<QString>("consumer");
        QTest::newRow("main-on-main") << Port::Main << Port::Main << QStringLiteral("packet, main selected");
        QTest::newRow("main-read-as-uart") << Port::Main << Port::Uart << QStringLiteral("uart");
        QTest::newRow("uart-read-as-upload") << Port::Uart << Port::WebLoad << QStringLiteral("upload");
        QTest::newRow("uart-read-as-main") << Port::Uart << Port::Main << QStringLiteral("packet, main selected");
    }
    // Sends the same 13 bytes whatever the row and records every signal that could carry them in
    // one list, so that a block handed to the wrong consumer, or to two, shows up in the
    // comparison.
    void blocksGoToTheSelectedPortsConsumer()
    {
        QFETCH(Port, connectedFor);
        QFETCH(Port, selected);
        QFETCH(QString, consumer);
        config::ModuleSession session;
        ModulePeer peer;
        QVERIFY(connect(session, peer, connectedFor));
        QStringList seen;
        QObject::connect(&session, &config::ModuleSession::uartReceived, this,
                         [&](const QByteArray &block) { seen << u"uart " + hexText(block); });
        QObject::connect(&session, &config::ModuleSession::webLoadReceived, this,
                         [&](const QByteArray &block) { seen << u"upload " + hexText(block); });
        QObject::connect(
            &session, &config::ModuleSession::packetReceived, this, [&](const protocol::ReceivedPacket &packet) {
                // The command is shown in decimal, so 0x23 becomes 35, and the comparison becomes
                // 1 while the main port is still selected as the signal arrives. "packet 35 1"
                // states both.
                seen << QStringLiteral("packet %1 %2").arg(packet.command).arg(session.readingPort() == Port::Main);
            });
        // The selection is changed after connecting and before anything is sent, so the block is
        // certain to be read under the new selection and not under the port of the connection.
        session.readAs(selected);
        peer.send(Reply);
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), WaitMs);
        // One entry means that a block went to a single consumer: a raw block is not decoded as a
        // packet as well, and a packet is not also handed on as raw bytes.
        QCOMPARE(seen.size(), 1);
        if (consumer == u"uart")
            QCOMPARE(seen.front(), u"uart " + hexText(Reply));
        else if (consumer == u"upload")
            QCOMPARE(seen.front(), u"upload " + hexText(Reply));
        else
            QCOMPARE(seen.front(), QStringLiteral("packet 35 1"));
    }

    // What the windows never see still reaches the wait for a reply: a packet without data
    // answers, a packet dropped for its checksum is counted, and a packet the close cut short
    // fails the request that waited for it.
    void framesTheWindowsDoNotSee()
    {
        config::ModuleSession session;
        // The unique_ptrs below own the replies. With automatic deletion left on, the session
        // would delete a finished reply too, and the checks after its end would read a destroyed
        // object.
        session.setAutoDeleteReplies(false);
        ModulePeer peer;
        QVERIFY(connect(session, peer, Port::Main));
        QStringList seen;
        QObject::connect(
            &session, &config::ModuleSession::packetReceived, this,
            [&](const protocol::ReceivedPacket &packet) { seen << QStringLiteral("packet %1").arg(packet.command); });
        // Drops go into the same list as packets, so the final comparison shows both what was
        // reported and that nothing else was.
        QObject::connect(&session, &config::ModuleSession::packetDropped, this, [&](protocol::FrameOutcome why) {
            seen << QStringLiteral("dropped %1").arg(static_cast<int>(why));
        });
        // Both requests are outstanding before any answer comes, so the test can tell which of
        // them each frame finishes. The replies are declared after the session and are therefore
        // destroyed before it.
        std::unique_ptr<ModuleReply> scan(session.request(protocol::I2CScanRequest()));
        std::unique_ptr<ModuleReply> read(session.request(protocol::SettingsReadRequest()));
        // Three frames follow. The first is complete with a data length of 0. The second carries
        // E9 26 where its words, 0023 + 0002 + 1601 = 1626, call for E9 D9. The third stops after
        // its first data byte, with one more and the checksum still to come.
        peer.send("00 06 00 00 00 00 FF F9");
        peer.send("00 23 00 00 00 02 16 01 E9 26");
        peer.send("00 23 00 00 00 02 16");
        // The scan's end and the drop are awaited together, because the frames may arrive in one
        // read or in several.
        QTRY_VERIFY_WITH_TIMEOUT(scan->isFinished() && !seen.isEmpty(), WaitMs);
        QCOMPARE(scan->error(), ModuleReply::Error::NoError);
        QCOMPARE(scan->reply()->command, 6);
        // The settings read is still open: neither the packet with the bad checksum nor the
        // beginning of the next one counts as its answer.
        QVERIFY(!read->isFinished());
        // disconnectFromHost() writes out what is still buffered before it closes, so the seven
        // bytes of the cut packet reach the session ahead of the end of the stream.
        peer.socket->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(read->isFinished(), WaitMs);
        QCOMPARE(read->error(), ModuleReply::Error::StreamCut);
        // Six header bytes and one data byte were held when the stream ended. The frame dropped
        // before them is not part of the count.
        QCOMPARE(read->bytesHeld(), 7U);
        // The whole list is compared: the scan's answer without data raised no packetReceived, and
        // the cut packet was reported neither as received nor as dropped.
        QCOMPARE(seen,
                 QStringList{QStringLiteral("dropped %1").arg(static_cast<int>(protocol::FrameOutcome::BadChecksum))});
    }

    // A packet split over two reads is put together by the session. Its length field says 5, so it
    // is whole at 6 + 5 + 2 = 13 bytes; seven are sent first and six after them.
    void packetsAcrossBlocksAndSelectorChanges()
    {
        config::ModuleSession session;
        ModulePeer peer;
        QVERIFY(connect(session, peer, Port::Main));
        QList<bool> packets;
        QObject::connect(&session, &config::ModuleSession::packetReceived, this,
                         [&](const protocol::ReceivedPacket &) { packets << (session.readingPort() == Port::Main); });
        // The first half arrives, then the rest; the packet is whole only in the second read.
        QSignalSpy reads(&connectionOf(session), &netclient::TcpClient::received);
        peer.send("00 23 00 00 00 05 01");
        // Waiting for the first read keeps the halves apart. Sent back to back, TCP could deliver
        // them as one block and the joining would go untested.
        QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 1, WaitMs);
        QVERIFY(packets.isEmpty());
        peer.send("00 01 00 03 FA D7");
        QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 1, WaitMs);
        QCOMPARE(packets.front(), true);
    }

    // send() names the port a request is meant for and returns false unless the connection was
    // made for that port. The selection for reading has no say in it.
    void requestsGoOnlyToAConnectionMadeForTheirPort()
    {
        config::ModuleSession session;
        ModulePeer peer;
        QVERIFY(connect(session, peer, Port::Uart));
        QCOMPARE(session.connectedPort(), std::optional<Port>(Port::Uart));
        // The selector may stand anywhere: a main-port request is not for this connection.
        session.readAs(Port::Main);
        QVERIFY(!session.send(Port::Main, asQByteArray(bytesFromHex(Reply))));
        QVERIFY(!session.send(Port::WebLoad, asQByteArray(bytesFromHex(Reply))));
        // The accepted bytes also serve as a marker. TCP keeps the order, so anything written by
        // the two refused calls would stand before "AT\r" and spoil the comparison of all that was
        // received.
        QVERIFY(session.send(Port::Uart, QByteArrayLiteral("AT\r")));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArrayLiteral("AT\r"), WaitMs);
    }

    // The upload borrows the session's connection only when it was made for the upload port;
    // on any other, nothing goes out and the upload is refused as "Socket not active !".
    void theUploadGoesOnlyToAConnectionMadeForIt_data()
    {
        QTest::addColumn<Port>("connectedFor");
        QTest::newRow("upload-port") << Port::WebLoad;
        QTest::newRow("main-port") << Port::Main;
        QTest::newRow("uart-port") << Port::Uart;
    }
    // Runs an upload over a connection made for each of the three ports. The channel's isOpen()
    // and the result of start() have to agree, and a refused upload must leave both the wire and
    // the connection as they were.
    void theUploadGoesOnlyToAConnectionMadeForIt()
    {
        QFETCH(Port, connectedFor);
        config::ModuleSession session;
        ModulePeer peer;
        QVERIFY(connect(session, peer, connectedFor));
        // The upload port is selected for reading in every row, which shows that the selection
        // alone does not open the channel.
        session.readAs(Port::WebLoad);
        webload::WebUploadSession upload(session.uploadChannel());
        QSignalSpy finished(&upload, &webload::WebUploadSession::finished);
        const bool forTheUpload = connectedFor == Port::WebLoad;
        QCOMPARE(session.uploadChannel().isOpen(), forTheUpload);
        QCOMPARE(upload.start(protocol::Bytes(10, 0x55)), forTheUpload);
        if (!forTheUpload) {
            // No event loop runs between start() and this check, so the refusal is emitted from
            // within start() itself. A caller has to connect to finished() before it starts the
            // upload.
            QCOMPARE(finished.size(), 1);
            QCOMPARE(webload::toString(finished.front().front().value<webload::UploadResult>()),
                     QStringLiteral("Socket not active !"));
            QVERIFY(session.send(connectedFor, QByteArrayLiteral("\xEE"))); // a marker after anything sent
            QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArrayLiteral("\xEE"), WaitMs);
            // The refusal concerns the upload alone; the connection goes on serving the port it
            // was made for.
            QVERIFY(session.isConnected());
            return;
        }
        // The start packet went out; the end of the connection ends the upload unfinished.
        QTRY_COMPARE_WITH_TIMEOUT(peer.hex(), hexText(protocol::WebLoadStart()), WaitMs);
        // close() finishes the upload before it returns, as the count is checked right after it
        // without an event loop in between.
        session.close();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.front().front().value<webload::UploadResult>().outcome,
                 webload::UploadOutcome::ConnectionEnded);
    }

    void aNewOpenEndsTheAttemptStillPending()
    {
        config::ModuleSession session;
        ModulePeer first;
        ModulePeer second;
        // Both peers listen from the beginning, so the first attempt could succeed if the second
        // open() did not end it.
        QVERIFY(first.listen(loopbackAddress(1)));
        QVERIFY(second.listen(loopbackAddress(2)));
        QSignalSpy connected(&session, &config::ModuleSession::connected);
        QSignalSpy failed(&session, &config::ModuleSession::connectionFailed);

        // The two calls follow each other without an event loop, so the first attempt is still
        // pending when the second replaces it. Each of them reports Started.
        QCOMPARE(session.open(loopbackText(1), Port::Uart, first.port()), config::ModuleSession::OpenResult::Started);
        QCOMPARE(session.open(loopbackText(2), Port::Main, second.port()), config::ModuleSession::OpenResult::Started);
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, WaitMs);
        // The one connected() signal carries the port of the second call, so nothing of the
        // replaced attempt is left in what the session announces.
        QCOMPARE(connected.front().front().value<Port>(), Port::Main);
        QCOMPARE(session.address(), loopbackText(2));
        // The session's side is connected first; the peer's count rises only when its event loop
        // accepts the socket, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(second.connections, 1, WaitMs);
        QCOMPARE(first.connections, 0);
        // An attempt ended by a new open is not a failed connection, and no connectionFailed() is
        // emitted for it.
        QCOMPARE(failed.size(), 0);

        // While established, an open changes nothing.
        QCOMPARE(session.open(loopbackText(1), Port::Uart, first.port()),
                 config::ModuleSession::OpenResult::AlreadyConnected);
        QCOMPARE(session.connectedPort(), std::optional<Port>(Port::Main));
    }

    // Each outcome of one request, as its reply tells it: once, with its error and its words.
    void aReplyTellsItsOutcome_data()
    {
        QTest::addColumn<protocol::Bytes>("request");
        QTest::addColumn<QByteArray>("answer"); // what the module sends back
        QTest::addColumn<bool>("thenClose");
        QTest::addColumn<ModuleReply::Error>("error");
        QTest::addColumn<QString>("errorString");
        using Error = ModuleReply::Error;
        // The version read asks for the variables 0x00 and 0x01. A complete answer has an item for
        // each, an identifier followed by four bytes: "00 00 01 00 03" and "01 00 01 00 03".
        const protocol::Bytes version = protocol::VersionReadRequest();
        QTest::newRow("answered") << version << variableReply("00 00 01 00 03 01 00 01 00 03") << false
                                  << Error::NoError << QString();
        // The items are matched by their identifiers and not by their position, so an answer with
        // 0x01 first completes the request as well.
        QTest::newRow("answered in another order")
            << version << variableReply("01 00 01 00 03 00 00 01 00 03") << false << Error::NoError << QString();
        // A write waits for no answer: it finishes without error although the peer sends nothing
        // back.
        QTest::newRow("write") << protocol::TcpTimeoutWrite(60) << QByteArray() << false << Error::NoError << QString();
        QTest::newRow("unknown variable")
            << version << variableReply("01 00 01 00 03 0F 00") << false << Error::UnknownVariable
            << QStringLiteral("IP Packet error: Unknown variable (0x0F)");
        // Here the packet is whole and only its last item is short: variable 0x01 has two of its
        // four bytes. That sets ItemCut apart from StreamCut, where the packet itself does not
        // arrive complete.
        QTest::newRow("item cut") << version << variableReply("00 00 01 00 03 01 00 01") << false << Error::ItemCut
                                  << QStringLiteral("IP Packet error: the reply was cut short: variable 0x01 runs "
                                                    "past its data");
        // Nine bytes are the six of the header and three of the ten data bytes. Because part of an
        // answer was held when the connection ended, the error is StreamCut; with nothing held, as
        // in the next row, it is ConnectionLost.
        QTest::newRow("stream cut") << version << variableReply("00 00 01 00 03 01 00 01 00 03").left(9) << true
                                    << Error::StreamCut
                                    << QStringLiteral("the module closed the connection in the middle of a reply "
                                                      "(9 bytes of it came)");
        QTest::newRow("connection lost") << version << QByteArray() << true << Error::ConnectionLost
                                         << QStringLiteral("the module closed the connection before answering");
        QTest::newRow("time-out") << version << QByteArray() << false << Error::Timeout
                                  << QStringLiteral("no answer within 200 ms");
        // An echo of the write answers no read: the read is not finished by it.
        QTest::newRow("echo is no answer") << version << asQByteArray(protocol::TcpTimeoutWrite(60)) << false
                                           << Error::Timeout << QStringLiteral("no answer within 200 ms");
    }
    // Takes one request through its whole life: sent, answered or not, perhaps cut off by a close,
    // finished once. The request's bytes must have reached the peer before it answers, as a module
    // would do it.
    void aReplyTellsItsOutcome()
    {
        QFETCH(protocol::Bytes, request);
        QFETCH(QByteArray, answer);
        QFETCH(bool, thenClose);
        QFETCH(ModuleReply::Error, error);
        QFETCH(QString, errorString);
        config::ModuleSession session;
        session.setAutoDeleteReplies(false);
        ModulePeer peer;
        QVERIFY(connect(session, peer, Port::Main));
        std::unique_ptr<ModuleReply> reply(session.request(request));
        // Only where nothing answers: an answer on a busy machine may take its time.
        if (error == ModuleReply::Error::Timeout)
            reply->setTimeout(200);
        // The spy may be attached after request() returned: finished() comes from the event loop,
        // which has not run since.
        QSignalSpy finished(reply.get(), &ModuleReply::finished);
        QSignalSpy reads(&connectionOf(session), &netclient::TcpClient::received);
        QTRY_COMPARE_WITH_TIMEOUT(peer.hex(), hexText(request), WaitMs);
        if (!answer.isEmpty())
            peer.send(answer);
        // A cut answer has to be read before the close. Otherwise the end could overtake the nine
        // bytes, and the row would see a lost connection in place of a cut stream.
        if (thenClose) {
            if (!answer.isEmpty())
                QTRY_VERIFY_WITH_TIMEOUT(reads.size() > 0, WaitMs);
            peer.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->waitsForReply(), request != protocol::TcpTimeoutWrite(60));
        QCOMPARE(reply->error(), error);
        QCOMPARE(reply->errorString(), errorString);
        // The packet is kept wherever one arrived whole, also when an item in it was unknown or
        // cut. A write, a time-out and both ends of the connection leave reply() empty.
        QCOMPARE(reply->reply().has_value(),
                 error == ModuleReply::Error::UnknownVariable || error == ModuleReply::Error::ItemCut
                     || (error == ModuleReply::Error::NoError && reply->waitsForReply()));
        // finished() once: neither a late answer nor the end of the connection sends it again.
        peer.send(variableReply("00 00 01 00 03 01 00 01 00 03"));
        session.close();
        // One pass of the event loop, so that a second finished() still waiting in the queue would
        // be counted.
        QTest::qWait(0);
        QCOMPARE(finished.size(), 1);
    }

    void aRequestWithoutConnectionFinishesUnsent()
    {
        config::ModuleSession session;
        // Automatic deletion stays on here, so the session disposes of the reply and the test
        // holds it by a QPointer, which turns null at that moment. The object returned is already
        // finished, with its error set; only the signal is still to come.
        QPointer<ModuleReply> reply = session.request(protocol::SettingsReadRequest());
        QSignalSpy finished(reply.data(), &ModuleReply::finished);
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), ModuleReply::Error::NotConnected);
        QCOMPARE(reply->errorString(), QStringLiteral("not connected to the main port"));
        // Emitted from the event loop, so that a caller connects first; then the reply goes.
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), WaitMs);
    }

    // The oldest request that waits for what came is answered; what answers none is reported
    // and completes nothing.
    void repliesAnswerTheOldestRequestThatWaitsForThem()
    {
        config::ModuleSession session;
        session.setAutoDeleteReplies(false);
        ModulePeer peer;
        QVERIFY(connect(session, peer, Port::Main));
        QList<config::MainPortReply> unmatched;
        QObject::connect(&session, &config::ModuleSession::unmatchedReply, this,
                         [&](const config::MainPortReply &reply) { unmatched << reply; });
        // The scan stands between two equal version reads. That shows both rules at once: of equal
        // requests the older is served first, and a request of another kind in between neither
        // takes the answer nor blocks it.
        std::unique_ptr<ModuleReply> first(session.request(protocol::VersionReadRequest()));
        std::unique_ptr<ModuleReply> scan(session.request(protocol::I2CScanRequest()));
        std::unique_ptr<ModuleReply> second(session.request(protocol::VersionReadRequest()));
        peer.send(variableReply("14 3C")); // the echo of a time-out write
        peer.send(variableReply("01 00 01 00 03 00 00 01 00 03"));
        QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), WaitMs);
        // The echo was sent ahead of the answer on the same stream, so once the first request has
        // finished, the echo has been dealt with too and the count is final.
        QCOMPARE(unmatched.size(), 1);
        QCOMPARE(unmatched.front().ids, protocol::Bytes{0x14});
        // One answer finishes one request, although the second version read asks for the same
        // variables.
        QVERIFY(!second->isFinished());
        QVERIFY(!scan->isFinished());
        peer.send(asQByteArray(protocol::buildPacket(protocol::Command::I2CScanReply, 0, bytesFromHex("50"))));
        peer.send(variableReply("00 00 01 00 04 01 00 01 00 04"));
        QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), WaitMs);
        QVERIFY(scan->isFinished());
        QCOMPARE(scan->reply()->data, QByteArray("\x50"));
        // The last version byte tells the answers apart: 03 was sent first and belongs to the
        // first request, 04 to the second.
        QCOMPARE(first->reply()->data.right(1), QByteArray("\x03"));
        QCOMPARE(second->reply()->data.right(1), QByteArray("\x04"));
        // A reply withdrawn before its answer: the answer goes to the next that waits for it.
        std::unique_ptr<ModuleReply> withdrawn(session.request(protocol::VersionReadRequest()));
        std::unique_ptr<ModuleReply> next(session.request(protocol::VersionReadRequest()));
        // Destroying the reply withdraws its request. The session must no longer count it among
        // those waiting, or the next answer would be spent on an object that is gone.
        withdrawn.reset();
        peer.send(variableReply("00 00 01 00 05 01 00 01 00 05"));
        QTRY_VERIFY_WITH_TIMEOUT(next->isFinished(), WaitMs);
        QCOMPARE(next->error(), ModuleReply::Error::NoError);
        // Still the echo alone: the answer sent after the withdrawal found its request and was not
        // reported as unmatched.
        QCOMPARE(unmatched.size(), 1);
    }

    // A reply cut short is worded by its reply alone, the same for the upgrader's version read
    // and the settings read of tarnctl's info.
    void aReplyCutShortIsWordedByItsReply_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<protocol::Bytes>("request");
        QTest::addColumn<ModuleReply::Error>("error");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // The texts are checked by their beginning and end. The number between them, of bytes or
        // of the variable, depends on the request and on where the answer was cut.
        const QString closed = QStringLiteral("the module closed the connection in the middle of a reply (");
        const QString item = QStringLiteral("IP Packet error: the reply was cut short: variable 0x");
        const QString past = QStringLiteral(" runs past its data");
        // Two requests with two faults each make four rows. The expected words are the same for
        // both requests, which is what the table is there to show.
        for (const auto &[name, request] : {std::pair{"version read", protocol::VersionReadRequest()},
                                            std::pair{"settings read", protocol::SettingsReadRequest()}}) {
            QTest::addRow("%s, closed", name) << QStringLiteral("cut-reply") << request << ModuleReply::Error::StreamCut
                                              << closed << QStringLiteral(" bytes of it came)");
            QTest::addRow("%s, item short", name)
                << QStringLiteral("short-item") << request << ModuleReply::Error::ItemCut << item << past;
        }
    }
    void aReplyCutShortIsWordedByItsReply()
    {
        QFETCH(QString, fault);
        QFETCH(protocol::Bytes, request);
        QFETCH(ModuleReply::Error, error);
        QFETCH(QString, start);
        QFETCH(QString, end);
        sim::SimOptions options;
        options.listenForBroadcast = false;
        options.ports = SimPorts;
        // addFault() returns something false when it accepts the name, so a fault spelled wrongly
        // stops the test here.
        QVERIFY(!sim::addFault(options.faults, fault.toStdString()));
        sim::ModuleConfig module = sim::defaultModuleConfig(0);
        module.address = loopbackBytes(1);
        options.modules.push_back(module);
        sim::Simulator simulator(options);
        QString failure;
        QVERIFY2(simulator.start(&failure), qPrintable(failure));

        config::ModuleSession session;
        session.setAutoDeleteReplies(false);
        QSignalSpy connected(&session, &config::ModuleSession::connected);
        session.open(loopbackText(1), Port::Main, SimPorts.main);
        // open() only begins the attempt, and a request made before connected() would finish at
        // once with NotConnected.
        QVERIFY(connected.wait(WaitMs));
        std::unique_ptr<ModuleReply> reply(session.request(request));
        QSignalSpy finished(reply.get(), &ModuleReply::finished);
        QVERIFY(finished.wait(WaitMs));
        QCOMPARE(reply->error(), error);
        QVERIFY2(reply->errorString().startsWith(start) && reply->errorString().endsWith(end),
                 qPrintable(reply->errorString()));
    }

    void aPartialPacketEndsWithItsConnection()
    {
        config::ModuleSession session;
        ModulePeer peer;
        QVERIFY(connect(session, peer, Port::Main));
        int packets = 0;
        QObject::connect(&session, &config::ModuleSession::packetReceived, this,
                         [&](const protocol::ReceivedPacket &) { ++packets; });
        QSignalSpy reads(&connectionOf(session), &netclient::TcpClient::received);
        // Eight of the packet's thirteen bytes. The read is awaited before the close, so that the
        // session really holds half a packet when its connection ends.
        peer.send("00 23 00 00 00 05 01 00");
        QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 1, WaitMs);
        session.close();
        QVERIFY(!session.isConnected());

        // The same session goes on to a second peer on another address, since what must not
        // survive is kept in the session and not in the peer.
        ModulePeer next;
        QVERIFY(connect(session, next, Port::Main, 2));
        // Had the old half stayed, these bytes would complete a corrupt packet.
        next.send(Reply);
        // With the eight old bytes kept, the next five would complete the packet: 00 23 00 as its
        // data and 00 00 as its checksum, which does not match, and no packet would be counted.
        QTRY_COMPARE_WITH_TIMEOUT(packets, 1, WaitMs);
    }
};

// The session needs an event loop but no window, so the test runs on a QCoreApplication and needs
// no display.
QTEST_GUILESS_MAIN(TestModuleSession)
#include "tst_modulesession.moc"
