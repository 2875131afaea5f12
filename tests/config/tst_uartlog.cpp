// The UART session log: the line of a block (time, direction, count, text, hexadecimal), and a
// file that holds every block as soon as it is written.
#include "config/uartlog.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tarn::config;
using namespace Qt::StringLiterals;

using Direction = UartLog::Direction;

// Checks the log at two levels. The data-driven tests call the static UartLog::line and compare
// whole lines, so the format is pinned byte for byte without touching a file. The others open a
// log in a QTemporaryDir of their own, write through it and read the file back with plain Qt
// classes. No test shares a log or a file with another, so they can run in any order.
class TestUartLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lineOfABlock_data();
    void lineOfABlock();
    void timeIsUtcWithMilliseconds_data();
    void timeIsUtcWithMilliseconds();
    void eachBlockIsInTheFileAtOnce();
    void openEmptiesTheFile();
    void openRefusesAPathThatCannotBeWritten();
    void closedLogWritesNothing();
};

// Fixed, so expected lines can be written out in full; the 123 ms make a lost or rounded
// millisecond show.
static const QDateTime SomeTime(QDate(2027, 1, 4), QTime(21, 15, 8, 123), Qt::UTC);

void TestUartLog::lineOfABlock_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("line");
    // The direction travels through the table as an int, and lineOfABlock casts it back.
    const int sent = int(Direction::Sent);
    const int received = int(Direction::Received);
    QTest::newRow("sent-text") << sent << "hello"_ba
                               << R"(2027-01-04T21:15:08.123Z > 5 "hello" 68 65 6C 6C 6F)"_ba;
    QTest::newRow("received") << received << "ok"_ba
                              << R"(2027-01-04T21:15:08.123Z < 2 "ok" 6F 6B)"_ba;
    // Three bytes: a, quote, backslash. The quoted text escapes the last two, while the count
    // stays 3 and the hexadecimal shows the bytes unescaped.
    QTest::newRow("quote-and-backslash") << sent << R"(a"\)"_ba
                                         << R"(2027-01-04T21:15:08.123Z > 3 "a\"\\" 61 22 5C)"_ba;
    QTest::newRow("line-ends-and-tab") << received << "\r\n\t"_ba
                                       << R"(2027-01-04T21:15:08.123Z < 3 "\r\n\t" 0D 0A 09)"_ba;
    // NUL, ESC, DEL and bytes above ASCII are never written raw: the log stays one line a block.
    QTest::newRow("other-bytes") << received << QByteArray("\x00\x1B\x7F\x80\xFF", 5)
                                 << R"(2027-01-04T21:15:08.123Z < 5 "\x00\x1B\x7F\x80\xFF" 00 1B 7F 80 FF)"_ba;
    // 0x20 and 0x7E are the two ends of printable ASCII, and both are written as they are.
    QTest::newRow("space-and-tilde") << sent << " ~"_ba
                                     << R"(2027-01-04T21:15:08.123Z > 2 " ~" 20 7E)"_ba;
    // With no bytes, the line ends at the closing quote, without a trailing space.
    QTest::newRow("empty") << sent << QByteArray() << R"(2027-01-04T21:15:08.123Z > 0 "")"_ba;
}

void TestUartLog::lineOfABlock()
{
    QFETCH(int, direction);
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, line);
    QCOMPARE(UartLog::line(Direction(direction), block, SomeTime), line);
}

void TestUartLog::timeIsUtcWithMilliseconds_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QByteArray>("stamp");
    QTest::newRow("whole-second") << QDateTime(QDate(2027, 1, 4), QTime(21, 15, 8), Qt::UTC)
                                  << "2027-01-04T21:15:08.000Z"_ba;
    // 7 ms is padded to .007; unpadded, .7 would read as 700 ms.
    QTest::newRow("few-ms") << QDateTime(QDate(2027, 1, 4), QTime(21, 15, 8, 7), Qt::UTC)
                            << "2027-01-04T21:15:08.007Z"_ba;
    // A time given in another zone is written as the same instant in UTC.
    QTest::newRow("other-zone") << QDateTime(QDate(2027, 1, 4), QTime(23, 15, 8, 999), Qt::OffsetFromUTC, 7200)
                                << "2027-01-04T21:15:08.999Z"_ba;
}

void TestUartLog::timeIsUtcWithMilliseconds()
{
    QFETCH(QDateTime, when);
    QFETCH(QByteArray, stamp);
    // The block stays the same in every row, so only the stamp can make a row fail.
    QCOMPARE(UartLog::line(Direction::Sent, "A"_ba, when), stamp + R"( > 1 "A" 41)"_ba);
}

void TestUartLog::eachBlockIsInTheFileAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"session.log"_s);
    UartLog log;
    QString error;
    QVERIFY2(log.open(path, &error), qPrintable(error));
    QVERIFY(log.isOpen());

    // Read back through a second handle while the log stays open: nothing waits in a buffer.
    QFile reader(path);
    // The reader keeps its position, so each readAll below returns just the line added since the
    // previous one.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    log.write(Direction::Sent, "AT\r"_ba, SomeTime);
    // The file's line ends in a line feed, which UartLog::line itself does not return.
    QCOMPARE(reader.readAll(), "2027-01-04T21:15:08.123Z > 3 \"AT\\r\" 41 54 0D\n"_ba);
    log.write(Direction::Received, "OK"_ba, SomeTime.addMSecs(5));
    QCOMPARE(reader.readAll(), "2027-01-04T21:15:08.128Z < 2 \"OK\" 4F 4B\n"_ba);

    log.close();
    QVERIFY(!log.isOpen());
    QVERIFY(log.errorString().isEmpty());
}

void TestUartLog::openEmptiesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"session.log"_s);
    {
        // The inner scope destroys this QFile, which flushes and closes it before the log opens
        // the same path.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older session\n");
    }
    UartLog log;
    // The error pointer is optional.
    QVERIFY(log.open(path, nullptr));
    log.write(Direction::Received, "x"_ba, SomeTime);
    log.close();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "2027-01-04T21:15:08.123Z < 1 \"x\" 78\n"_ba);
}

void TestUartLog::openRefusesAPathThatCannotBeWritten()
{
    QTemporaryDir dir;
    UartLog log;
    QString error;
    QVERIFY(!log.open(dir.path(), &error)); // a folder
    QVERIFY(!log.isOpen());
    QVERIFY2(error.contains(dir.path()), qPrintable(error));
    QCOMPARE(log.errorString(), error);
    // A missing parent folder is not created. The same log object is used again after its first
    // refusal, and the error now names the new path.
    QVERIFY(!log.open(dir.filePath(u"missing/session.log"_s), &error));
    QVERIFY2(error.contains(u"missing"_s), qPrintable(error));
}

void TestUartLog::closedLogWritesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"session.log"_s);
    UartLog log;
    QVERIFY(log.open(path, nullptr));
    log.close();
    // The earlier open left an empty file, so a size of 0 shows that this write added nothing.
    log.write(Direction::Sent, "late"_ba, SomeTime);
    QCOMPARE(QFileInfo(path).size(), 0);
}

QTEST_GUILESS_MAIN(TestUartLog)
#include "tst_uartlog.moc"
