// The upload session against a module played by the test on a loopback address of its own:
// what goes out, the outcome it reports, and the bound on each wait for the module.
#include "webload/webuploadsession.h"

#include "webload/webupload.h"

#include "netclient/tcpclient.h"
#include "protocol/requests.h"
#include "support/hex.h"
#include "support/modulepeer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace tarn;
using namespace tarn::webload;
using tarn::test::asQByteArray;

namespace {

// Limit for each wait of the test itself. It must stay well above the 300 ms reply timeout and the
// 4 * 150 ms of the slow row, or the test would give up before the session reports its outcome.
constexpr int WaitMs = 5000;
// More answers than any row has packets (at most five: the start and four blocks), so the Then
// action is not reached. It also marks the rows whose last status is not compared separately.
constexpr int AnswerAll = 1000;

// What the module does once it has answered `answers` packets.
enum class Then { Close, StaySilent, SendOtherCommand };

// The module's side: answers each packet (the 8-byte start, then 78-byte blocks) with a reply
// whose status text counts the replies, `delayMs` after the packet arrived.
class AnsweringModule : public test::ModulePeer {
public:
    AnsweringModule(int answers, Then then, int delayMs)
        : m_answers(answers)
        , m_then(then)
        , m_delayMs(delayMs)
    {
        arrived = [this] { answerWhatCame(); };
    }

    int packets = 0;

private:
    // TCP keeps no packet boundaries, so one arrival can hold part of a packet or several. The
    // loop counts only complete ones: the first ends at byte 8, the second at 86, the third at
    // 164. The received bytes are left in place and only m_consumed moves on, because the test
    // compares the whole stream at the end.
    void answerWhatCame()
    {
        for (;;) {
            const qsizetype size = packets == 0 ? 8 : 78;
            if (received.size() < m_consumed + size)
                return;
            m_consumed += size;
            // Counted before answering, so the start packet is number 1 and gets "R1", and block 0
            // gets "R2".
            ++packets;
            answer();
        }
    }
    void answer()
    {
        if (packets <= m_answers) {
            const QByteArray reply =
                QByteArray::fromHex("003300000000") + "R" + QByteArray::number(packets) + QByteArray(6, '\0');
            // The socket is the timer's context, so a pending reply is dropped if the socket is
            // destroyed first. The pointer and the text are captured by value because answer() has
            // returned by the time the timer fires.
            QTimer::singleShot(m_delayMs, socket, [to = socket, reply] { to->write(reply); });
        } else if (m_then == Then::Close) {
            close();
        } else if (m_then == Then::SendOtherCommand) {
            // Laid out like a reply with the text "Ready"; only the command, 0x0034, differs.
            // StaySilent matches no branch and sends nothing.
            send(QByteArray::fromHex("0034000000005265616479000000000000"));
        }
    }

    int m_answers;
    Then m_then;
    int m_delayMs;
    qsizetype m_consumed = 0;
};

} // namespace

class TestWebUploadSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void uploadToTheModule_data();
    void uploadToTheModule();
    void withoutConnectionNothingGoesOut();
    void tooLongForTheOffsetsNothingGoesOut();
};

void TestWebUploadSession::uploadToTheModule_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("answers");
    QTest::addColumn<Then>("then");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<UploadOutcome>("outcome");
    QTest::addColumn<int>("blocksSent");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QString>("text");

    const QList<int> fourBlocks{32, 64, 96, 96, 100};
    QTest::newRow("200-bytes") << 200 << AnswerAll << Then::Close << 0 << UploadOutcome::Completed << 4 << fourBlocks
                               << QStringLiteral("Upload completed: all 4 blocks sent (200 bytes).");
    QTest::newRow("exactly-64-bytes") << 64 << AnswerAll << Then::Close << 0 << UploadOutcome::Completed << 1
                                      << QList<int>{0, 100}
                                      << QStringLiteral("Upload completed: 1 block sent (64 bytes).");
    QTest::newRow("65-bytes") << 65 << AnswerAll << Then::Close << 0 << UploadOutcome::Completed << 2
                              << QList<int>{98, 98, 100}
                              << QStringLiteral("Upload completed: all 2 blocks sent (65 bytes).");
    QTest::newRow("empty-buffer") << 0 << AnswerAll << Then::Close << 0 << UploadOutcome::Completed << 0 << QList<int>{}
                                  << QStringLiteral("Upload completed: all 0 blocks sent (0 bytes).");
    // The bound is on each wait, not on the whole upload: 4 replies of 150 ms each within 300 ms.
    QTest::newRow("slow-replies-within-the-bound")
        << 200 << AnswerAll << Then::Close << 150 << UploadOutcome::Completed << 4 << fourBlocks
        << QStringLiteral("Upload completed: all 4 blocks sent (200 bytes).");
    QTest::newRow("module-closes-after-2-blocks")
        << 200 << 2 << Then::Close << 0 << UploadOutcome::ConnectionEnded << 2 << QList<int>{32, 64}
        << QStringLiteral("Upload not completed: the connection ended after 2 of 4 blocks.");
    QTest::newRow("module-silent-from-the-start")
        << 200 << 0 << Then::StaySilent << 0 << UploadOutcome::NoReply << 0 << QList<int>{}
        << QStringLiteral("Upload not completed: no reply from the module within 0.3 s, after 0 of 4 blocks.");
    QTest::newRow("module-silent-after-2-blocks")
        << 200 << 2 << Then::StaySilent << 0 << UploadOutcome::NoReply << 2 << QList<int>{32, 64}
        << QStringLiteral("Upload not completed: no reply from the module within 0.3 s, after 2 of 4 blocks.");
    // Blocks of another command are not replies and are no sign of progress.
    QTest::newRow("module-answers-another-command")
        << 200 << 1 << Then::SendOtherCommand << 0 << UploadOutcome::NoReply << 1 << QList<int>{32}
        << QStringLiteral("Upload not completed: no reply from the module within 0.3 s, after 1 of 4 blocks.");
}

void TestWebUploadSession::uploadToTheModule()
{
    QFETCH(int, length);
    QFETCH(int, answers);
    QFETCH(Then, then);
    QFETCH(int, delayMs);
    QFETCH(UploadOutcome, outcome);
    QFETCH(int, blocksSent);
    QFETCH(QList<int>, progress);
    QFETCH(QString, text);

    AnsweringModule module(answers, then, delayMs);
    QVERIFY(module.listen());
    netclient::TcpClient client;
    WebUploadSession session(client);
    session.setReplyTimeout(300);
    connect(&client, &netclient::TcpClient::received, &session, &WebUploadSession::HandleWebLoadBlock);
    QSignalSpy connected(&client, &netclient::TcpClient::connected);
    client.open(module.address(), module.port());
    QVERIFY(connected.wait(WaitMs));

    QSignalSpy finished(&session, &WebUploadSession::finished);
    QSignalSpy percents(&session, &WebUploadSession::progressChanged);
    QSignalSpy statuses(&session, &WebUploadSession::statusChanged);
    protocol::Bytes buffer(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i);
    QVERIFY(session.start(buffer));
    QVERIFY(session.isUploading());
    QVERIFY(finished.wait(WaitMs));

    QCOMPARE(finished.size(), 1);
    const auto result = finished.constFirst().constFirst().value<UploadResult>();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.blocksSent, static_cast<std::size_t>(blocksSent));
    QCOMPARE(result.blocks, static_cast<std::size_t>((length + 63) / 64));
    QCOMPARE(toString(result), text);
    QCOMPARE(session.complete(), outcome == UploadOutcome::Completed);
    QVERIFY(!session.isUploading());
    QList<int> shown;
    for (const QList<QVariant> &percent : percents)
        shown << percent.constFirst().toInt();
    QCOMPARE(shown, progress);
    if (answers > 0 && answers != AnswerAll)
        QCOMPARE(statuses.constLast().constFirst().toString(), QStringLiteral("R%1").arg(answers));
    // The module's last text came before the last block: the last status says what is known.
    if (outcome == UploadOutcome::Completed && length > 0)
        QCOMPARE(statuses.constLast().constFirst().toString(),
                 allBlocksSentText(result.blocks, static_cast<std::size_t>(length)));

    // The session ends the connection itself unless the module did; either way it is gone.
    QVERIFY(!client.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(module.closed, WaitMs);
    QByteArray wire = asQByteArray(protocol::WebLoadStart());
    for (int block = 0; block < blocksSent; ++block)
        wire += asQByteArray(protocol::WebLoadBlock(static_cast<std::size_t>(block), buffer));
    QCOMPARE(module.received.toHex(' '), wire.toHex(' '));
}

void TestWebUploadSession::withoutConnectionNothingGoesOut()
{
    netclient::TcpClient client;
    WebUploadSession session(client);
    QSignalSpy finished(&session, &WebUploadSession::finished);
    QVERIFY(!session.start(protocol::Bytes(100, 0x55)));
    // The outcome is reported from within start(), so no wait is needed; the block count is still
    // filled in, 100 bytes making 2.
    QCOMPARE(finished.size(), 1);
    const auto result = finished.constFirst().constFirst().value<UploadResult>();
    QCOMPARE(result.outcome, UploadOutcome::NotConnected);
    QCOMPARE(result.blocks, std::size_t{2});
    QCOMPARE(toString(result), QStringLiteral("Socket not active !"));
    QVERIFY(!session.isUploading());
}

// One byte more than the 24-bit block offsets can place: the block after the last would land
// at offset 0. The session refuses it on every path (window, upgrader, tarnctl) before the start
// packet, and leaves the connection to its owner.
void TestWebUploadSession::tooLongForTheOffsetsNothingGoesOut()
{
    AnsweringModule module(AnswerAll, Then::Close, 0);
    QVERIFY(module.listen());
    netclient::TcpClient client;
    WebUploadSession session(client);
    connect(&client, &netclient::TcpClient::received, &session, &WebUploadSession::HandleWebLoadBlock);
    QSignalSpy connected(&client, &netclient::TcpClient::connected);
    client.open(module.address(), module.port());
    QVERIFY(connected.wait(WaitMs));

    QSignalSpy finished(&session, &WebUploadSession::finished);
    // The largest length that fits ends with the block at offset FF FF C0. One byte more needs a
    // block at 16 777 216, which takes 25 bits.
    QVERIFY(!session.start(protocol::Bytes(MaxUploadLength + 1, 0x55)));
    QCOMPARE(finished.size(), 1);
    const auto result = finished.constFirst().constFirst().value<UploadResult>();
    QCOMPARE(result.outcome, UploadOutcome::TooLong);
    QCOMPARE(result.blocksSent, std::size_t{0});
    QCOMPARE(toString(result),
             QStringLiteral("Upload not started: 16 777 217 bytes are more than the 16 777 216 an upload can place."));
    QVERIFY(!session.isUploading());
    QVERIFY(!session.complete());
    // Unlike an upload that has begun, a refused one does not end the connection.
    QVERIFY(client.isActive());
    // Runs the event loop for a while so that a packet sent by mistake could reach the module;
    // without it the size would be 0 in any case.
    QTest::qWait(100);
    QCOMPARE(module.received.size(), 0);
}

// Sockets and timers need an event loop, so this test runs with a QCoreApplication, but without a
// GUI.
QTEST_GUILESS_MAIN(TestWebUploadSession)
#include "tst_webuploadsession.moc"
