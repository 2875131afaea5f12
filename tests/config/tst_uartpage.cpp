// The UART page against a simulated module's UART port on a loopback address of its own: what
// each Send button writes, the conversion errors that write nothing, and how the module's echo
// and other received blocks are shown.
#include "uartpage.h"

#include "config/mainport.h"
#include "config/modulesession.h"
#include "config/uartdisplay.h"
#include "sim/simmodule.h"
#include "support/controls.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/scriptedprogram.h"
#include "support/simulatedmodules.h"

#include <QCheckBox>
#include <QGlyphRun>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include <memory>

using namespace tarn;
using namespace Qt::StringLiterals;
using namespace tarn::test;

namespace {

constexpr int WaitMs = 5000;
constexpr sim::Ports TestPorts{37010, 38000, 38004, 38010, 38080};

// The page connected to a module's UART port, wired as the main window wires it: with the
// selector on the UART port, every received block goes to ShowReceivedUartBlock. `sent`
// collects what reached the module.
struct Rig {
    ScriptedProgram program;
    ScriptedMessageBoxes &boxes = program.boxes;
    std::unique_ptr<sim::Simulator> simulator;
    config::ModuleSession session;
    config::MainPort mainPort{session};
    config::UartPage page{config::PageContext{session, mainPort, program.boxes, program.dialogs}};
    protocol::Bytes sent;

    Rig()
    {
        session.readAs(config::Port::Uart);
        QObject::connect(&session, &config::ModuleSession::uartReceived, &page,
                         &config::UartPage::ShowReceivedUartBlock);
        page.show();
    }

    bool connectToModule()
    {
        sim::SimOptions options = inProcessOptions(TestPorts);
        options.modules.push_back(moduleAt(loopbackAddress(1)));
        simulator = startSimulator(options);
        if (!simulator)
            return false;
        simulator->modules().front()->core().setTrace(
            [this](std::uint16_t port, bool outgoing, protocol::ByteView bytes) {
                if (port == TestPorts.uart && !outgoing)
                    sent.insert(sent.end(), bytes.begin(), bytes.end());
            });
        QSignalSpy connected(&session, &config::ModuleSession::connected);
        session.open(simulator->modules().front()->address().toString(), config::Port::Uart, TestPorts.uart);
        return connected.wait(WaitMs);
    }

    template <typename T>
    T *find(const char *name)
    {
        return findControl<T>(page, QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) { return find<QPushButton>(name); }
    QLineEdit *edit(const char *name) { return find<QLineEdit>(name); }
    QPlainTextEdit *memo(const char *name) { return find<QPlainTextEdit>(name); }

    void check(const QStringList &names)
    {
        for (const QString &name : names)
            findControl<QCheckBox>(page, name)->setChecked(true);
    }
    // Typed key by key; a character no key of the test's keyboard makes is pasted.
    void type(const char *editName, const QString &text)
    {
        QLineEdit *target = edit(editName);
        target->clear();
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(target, static_cast<char>(c.unicode()));
            else
                target->insert(QString(c));
        }
    }
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void receive(const char *hex) { page.ShowReceivedUartData(bytesFromHex(hex)); }
    QStringList tableLines() { return memo("BinDecHexRXMemo")->toPlainText().split(u'\n'); }
    QCheckBox *logBox() { return find<QCheckBox>("LogFileCB"); }
    QByteArray sentBytes() const
    {
        return QByteArray(reinterpret_cast<const char *>(sent.data()), static_cast<qsizetype>(sent.size()));
    }
};

QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &content)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log's lines without their times, each time checked to be UTC with milliseconds.
QStringList linesWithoutTimes(const QByteArray &log)
{
    static const QRegularExpression stamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "_s);
    QStringList lines;
    for (const QByteArray &line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromLatin1(line);
        const QRegularExpressionMatch match = stamp.match(text);
        lines << (match.hasMatch() ? text.mid(match.capturedLength()) : u"no time: "_s + text);
    }
    return lines;
}

// The edit beside each Send button.
const char *editOf(const QByteArray &button)
{
    if (button == "AsciiB")
        return "AsciiEdit";
    return button == "HexB" ? "HexEdit" : "DecEdit";
}

// Whether every character of `text` has a glyph in `font` or a font it falls back to.
bool drawsAllGlyphs(const QFont &font, const QString &text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                return false;
    return true;
}

const QStringList NoOptions;
const QStringList AllOptions{QStringLiteral("NULL_CB"), QStringLiteral("CR_CB"), QStringLiteral("LF_CB"),
                             QStringLiteral("CheckSum_CB")};

} // namespace

class TestUartPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void controlsStartWithTheirDefaults();
    void sendWritesTheBytesOnce_data();
    void sendWritesTheBytesOnce();
    void returnInAFieldSendsIt_data();
    void returnInAFieldSendsIt();
    void failedSendWritesNothing_data();
    void failedSendWritesNothing();
    void sendBufferHolds65000Bytes();
    void echoIsShownAsTextAndTable();
    void controlCharactersStayVisible();
    void textGoesAtTheCaretOrOnItsOwnLine();
    void memoOverTwoHundredLinesIsEmptied();
    void streamWithoutLineBreaksStaysBounded();
    void largeBlockKeepsItsNewestBytes();
    void newestDataShowsWhenTheCaretIsAtTheStart();
    void logHoldsTheSessionBlockByBlock();
    void logClosesWithTheConnection();
    void logFileThatCannotBeWrittenIsRefused();
    void fileGoesDownTheLineByteExact();
    void fileSendingCanBeCancelled();
};

void TestUartPage::controlsStartWithTheirDefaults()
{
    Rig rig;
    QCOMPARE(rig.page.objectName(), QStringLiteral("GBRS232"));
    QCOMPARE(rig.page.title(), QStringLiteral("UART port"));
    QCOMPARE(rig.edit("AsciiEdit")->text(), QStringLiteral("korvan"));
    QCOMPARE(rig.edit("HexEdit")->text(), QStringLiteral("6B 6F 72 76 61 6E"));
    QCOMPARE(rig.edit("DecEdit")->text(), QStringLiteral("107 111 114 118 97 110"));
    for (const QString &name : AllOptions + QStringList{QStringLiteral("AddCR_CB")})
        QVERIFY2(!rig.page.findChild<QCheckBox *>(name)->isChecked(), qPrintable(name));
    QCOMPARE(findControl<QCheckBox>(rig.page, QStringLiteral("CR_CB"))->text(),
             QStringLiteral("CR     (dec 13 , 0x0D)"));
    QVERIFY(rig.memo("RowDataMemo")->isReadOnly());
    QVERIFY(!rig.memo("BinDecHexRXMemo")->isReadOnly());
}

void TestUartPage::sendWritesTheBytesOnce_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("text"); // a null text keeps the edit's default
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected");

    // Each button with its edit and the end-byte boxes; the token rules are the core's
    // (tst_uartsend).
    QTest::newRow("ascii-default") << QByteArray("AsciiB") << QString() << NoOptions << "6B 6F 72 76 61 6E";
    QTest::newRow("hex-default") << QByteArray("HexB") << QString() << NoOptions << "6B 6F 72 76 61 6E";
    QTest::newRow("dec-default") << QByteArray("DecB") << QString() << NoOptions << "6B 6F 72 76 61 6E";
    QTest::newRow("ascii-null-cr-lf") << QByteArray("AsciiB") << QStringLiteral("A")
                                      << QStringList{QStringLiteral("NULL_CB"), QStringLiteral("CR_CB"),
                                                     QStringLiteral("LF_CB")}
                                      << "41 00 0D 0A";
    QTest::newRow("ascii-checksum") << QByteArray("AsciiB") << QStringLiteral("A")
                                    << QStringList{QStringLiteral("CheckSum_CB")} << "41 BE FF";
    QTest::newRow("dec-end-bytes") << QByteArray("DecB") << QStringLiteral("7")
                                   << QStringList{QStringLiteral("LF_CB"), QStringLiteral("NULL_CB")} << "07 00 0A";
}

void TestUartPage::sendWritesTheBytesOnce()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, text);
    QFETCH(QStringList, options);
    QFETCH(QString, expected);

    Rig rig;
    QVERIFY(rig.connectToModule());
    if (!text.isNull())
        rig.type(editOf(button), text);
    rig.check(options);
    rig.click(button.constData());

    const std::size_t length = bytesFromHex(expected.toLatin1().constData()).size();
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size() >= length, true, WaitMs);
    QCOMPARE(hexText(rig.sent), hexText(expected.toLatin1().constData()));
    QVERIFY(rig.boxes.shown().isEmpty());
}

void TestUartPage::returnInAFieldSendsIt_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << QByteArray("AsciiB") << QStringLiteral("Hi") << QStringLiteral("48 69");
    QTest::newRow("hex") << QByteArray("HexB") << QStringLiteral("0D 0A") << QStringLiteral("0D 0A");
    QTest::newRow("dec") << QByteArray("DecB") << QStringLiteral("13") << QStringLiteral("0D");
}

// Return in a field sends it as its button does.
void TestUartPage::returnInAFieldSendsIt()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    Rig rig;
    QVERIFY(rig.connectToModule());
    rig.type(editOf(button), text);
    QTest::keyClick(rig.edit(editOf(button)), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(hexText(rig.sent), hexText(expected.toLatin1().constData()), WaitMs);
}

void TestUartPage::failedSendWritesNothing_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("boxes");

    const auto conversion = [](const QString &text) {
        return QStringList{QStringLiteral("Tarn-TCP: '%1' is not a valid integer value").arg(text)};
    };
    // Only the last two characters count, yet one of them is wrong: the error names it alone.
    QTest::newRow("hex-G1") << QByteArray("HexB") << QStringLiteral("41 G1") << NoOptions
                            << conversion(QStringLiteral("G"));
    QTest::newRow("hex-beyond-ascii") << QByteArray("HexB") << QStringLiteral("\u00E91") << NoOptions
                                      << conversion(QStringLiteral("\u00E9"));
    QTest::newRow("dec-two-spaces") << QByteArray("DecB") << QStringLiteral("1  2") << NoOptions << conversion({});
    QTest::newRow("ascii-beyond-8-bits") << QByteArray("AsciiB") << QStringLiteral("A\u20AC") << NoOptions
                                         << QStringList{QStringLiteral(
                                                "Error: The text holds the character '\u20AC', which the UART's "
                                                "8-bit character set does not have. Nothing was sent.")};
    QTest::newRow("ascii-empty") << QByteArray("AsciiB") << QString() << AllOptions << QStringList();
    QTest::newRow("hex-empty") << QByteArray("HexB") << QString() << AllOptions << QStringList();
    QTest::newRow("dec-empty") << QByteArray("DecB") << QString() << AllOptions << QStringList();
}

void TestUartPage::failedSendWritesNothing()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, text);
    QFETCH(QStringList, options);
    QFETCH(QStringList, boxes);

    Rig rig;
    QVERIFY(rig.connectToModule());
    rig.type(editOf(button), text);
    rig.check(options);
    rig.click(button.constData());
    QCOMPARE(rig.boxes.shownTexts(), boxes);

    // A send after it arrives first: the failed one wrote nothing, not even its end bytes.
    for (const QString &name : AllOptions)
        rig.page.findChild<QCheckBox *>(name)->setChecked(false);
    rig.type("AsciiEdit", QStringLiteral("Z"));
    rig.click("AsciiB");
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.empty(), false, WaitMs);
    QCOMPARE(hexText(rig.sent), hexText("5A"));
}

void TestUartPage::sendBufferHolds65000Bytes()
{
    Rig rig;
    QVERIFY(rig.connectToModule());
    rig.check({QStringLiteral("CheckSum_CB")});

    // 64 999 values and the checksum: one byte too many, refused whole.
    const QString tooMany = QStringLiteral("FF ").repeated(64999);
    rig.edit("HexEdit")->setText(tooMany);
    QCOMPARE(rig.edit("HexEdit")->text().size(), tooMany.size()); // the edit cuts nothing
    rig.click("HexB");
    QCOMPARE(rig.boxes.shownTexts(),
             QStringList{QStringLiteral("Error: The data makes 65001 bytes with its end bytes and checksum; at most "
                                        "65000 bytes are sent at once. Nothing was sent.")});

    // 64 998 values and the checksum fill the buffer exactly and go out in full.
    rig.edit("DecEdit")->setText(QStringLiteral("255 ").repeated(64998));
    rig.click("DecB");
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), std::size_t{65000}, WaitMs);
    QCOMPARE(std::count(rig.sent.begin(), rig.sent.end() - 2, 0xFF), 64998);
    QCOMPARE(rig.boxes.shown().size(), 1);
}

void TestUartPage::echoIsShownAsTextAndTable()
{
    Rig rig;
    QVERIFY(rig.connectToModule());
    rig.type("HexEdit", QStringLiteral("41 42 43"));
    rig.click("HexB");

    QTRY_COMPARE_WITH_TIMEOUT(rig.tableLines().size(), 3, WaitMs);
    QCOMPARE(rig.memo("RowDataMemo")->toPlainText(), QStringLiteral("ABC"));
    // Newest byte first.
    QCOMPARE(rig.tableLines(),
             (QStringList{QStringLiteral("01000011\t67\t0x43\tC"), QStringLiteral("01000010\t66\t0x42\tB"),
                          QStringLiteral("01000001\t65\t0x41\tA")}));

    rig.click("ClearB");
    QCOMPARE(rig.memo("RowDataMemo")->toPlainText(), QString());
    QCOMPARE(rig.memo("BinDecHexRXMemo")->toPlainText(), QString());
}

void TestUartPage::controlCharactersStayVisible()
{
    Rig rig;
    rig.receive("00 09 0D 0A 1B 7F 85 0D 41");

    // A control byte shows as its control picture where a font draws it, else by its name, as
    // the C1 bytes do: never as a blank box.
    const auto shown = [](QPlainTextEdit *memo, const QString &picture, const QString &name) {
        return drawsAllGlyphs(memo->font(), picture) ? picture : name;
    };
    QPlainTextEdit *text = rig.memo("RowDataMemo");
    // Line breaks and tabs keep their meaning in the text; NUL cannot end it.
    QCOMPARE(text->toPlainText(),
             shown(text, QStringLiteral("\u2400"), QStringLiteral("<NUL>")) + u"\t\n"_s
                 + shown(text, QStringLiteral("\u241B"), QStringLiteral("<ESC>"))
                 + shown(text, QStringLiteral("\u2421"), QStringLiteral("<DEL>")) + u"<85>\nA"_s);
    QPlainTextEdit *table = rig.memo("BinDecHexRXMemo");
    const QStringList lines = rig.tableLines();
    QCOMPARE(lines.size(), 9);
    for (const QString &line : lines)
        QVERIFY2(line.count(u'\t') == 3, qPrintable(line));
    QCOMPARE(lines.at(1), u"00001101\t13\t0x0D\t"_s + shown(table, QStringLiteral("\u240D"), QStringLiteral("<CR>")));
    QCOMPARE(lines.at(2), QStringLiteral("10000101\t133\t0x85\t<85>"));
    QCOMPARE(lines.at(5), u"00001010\t10\t0x0A\t"_s + shown(table, QStringLiteral("\u240A"), QStringLiteral("<LF>")));
    QCOMPARE(lines.at(7), u"00001001\t9\t0x09\t"_s + shown(table, QStringLiteral("\u2409"), QStringLiteral("<HT>")));
    QCOMPARE(lines.at(8), u"00000000\t0\t0x00\t"_s + shown(table, QStringLiteral("\u2400"), QStringLiteral("<NUL>")));
}

void TestUartPage::textGoesAtTheCaretOrOnItsOwnLine()
{
    Rig rig;
    QPlainTextEdit *text = rig.memo("RowDataMemo");
    rig.receive("41 42");
    rig.receive("43 44");
    QCOMPARE(text->toPlainText(), QStringLiteral("ABCD"));

    // The operator puts the caret at the start, with a selection that must survive.
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    rig.receive("58");
    QCOMPARE(text->toPlainText(), QStringLiteral("ABXCD"));

    findControl<QCheckBox>(rig.page, QStringLiteral("AddCR_CB"))->setChecked(true);
    rig.receive("45");
    rig.receive("46 47");
    QCOMPARE(text->toPlainText(), QStringLiteral("ABXCD\nE\nFG"));
}

void TestUartPage::memoOverTwoHundredLinesIsEmptied()
{
    Rig rig;
    QPlainTextEdit *text = rig.memo("RowDataMemo");
    QPlainTextEdit *table = rig.memo("BinDecHexRXMemo");

    // 200 line feeds make 200 lines of text (the final line break starts none) and 200 table
    // lines: both are kept, and the next byte makes 201 of each.
    rig.receive(QByteArray("0A ").repeated(200).constData());
    rig.receive("42");
    QCOMPARE(text->toPlainText(), QStringLiteral("\n").repeated(200) + u'B');
    QCOMPARE(table->document()->blockCount(), 201);

    // Holding more than 200 lines, each memo is emptied before the next block is shown.
    rig.receive("43");
    QCOMPARE(text->toPlainText(), QStringLiteral("C"));
    QCOMPARE(rig.tableLines(), QStringList{QStringLiteral("01000011\t67\t0x43\tC")});

    // Lines of a thousand characters are kept whole, up to the same rule.
    rig.click("ClearB");
    protocol::Bytes lines;
    for (int i = 0; i < 200; ++i) {
        lines.insert(lines.end(), 1000, static_cast<std::uint8_t>('a' + i % 26));
        lines.push_back(0x0A);
    }
    rig.page.ShowReceivedUartData(lines);
    rig.receive("42");
    QCOMPARE(text->toPlainText(), config::uartReceivedText(lines) + u'B');
    rig.receive("43");
    QCOMPARE(text->toPlainText(), QStringLiteral("C"));
}

void TestUartPage::streamWithoutLineBreaksStaysBounded()
{
    Rig rig;
    QPlainTextEdit *text = rig.memo("RowDataMemo");
    QPlainTextEdit *table = rig.memo("BinDecHexRXMemo");

    // A serial line sending letters without a line break, in blocks of about 100 ms at
    // 115 200 bit/s: the line never reaches the line rule, yet it keeps only its newest
    // characters.
    constexpr int Block = 1150;
    constexpr int Blocks = 40;
    QString lastBlock;
    for (int i = 0; i < Blocks; ++i) {
        protocol::Bytes block(Block);
        for (int j = 0; j < Block; ++j)
            block[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>('a' + (i * Block + j) % 26);
        rig.page.ShowReceivedUartData(block);
        lastBlock = QString::fromLatin1(reinterpret_cast<const char *>(block.data()), Block);
        QVERIFY(text->document()->characterCount() - 1 <= config::UartPage::MaxLineCharacters);
        QCOMPARE(table->document()->blockCount(), Block); // emptied at each block: > 200 lines
    }
    QVERIFY(Blocks * Block > config::UartPage::MaxLineCharacters);
    const QString shown = text->toPlainText();
    QCOMPARE(shown.size(), config::UartPage::MaxLineCharacters);
    QCOMPARE(text->document()->blockCount(), 1);
    QVERIFY(shown.endsWith(lastBlock));
    // What it keeps is the stream's tail, in order.
    for (qsizetype k = 1; k < shown.size(); ++k)
        QVERIFY(shown[k].unicode() == u'a' + (shown[k - 1].unicode() - u'a' + 1) % 26);
}

void TestUartPage::largeBlockKeepsItsNewestBytes()
{
    Rig rig;
    QPlainTextEdit *text = rig.memo("RowDataMemo");
    rig.receive("41 42");

    // 4 MB of 100-character lines in one read: the table holds the lines of the newest bytes,
    // newest first, and the text the newest characters.
    protocol::Bytes block(4 * 1024 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = i % 100 == 99 ? std::uint8_t{0x0A} : static_cast<std::uint8_t>('a' + i % 26);
    rig.page.ShowReceivedUartData(block);
    const QStringList lines = rig.tableLines();
    QCOMPARE(lines.size(), config::UartPage::MaxTableLines);
    QCOMPARE(lines.front(), config::uartTableLine(block.back()));
    QCOMPARE(lines.back(), config::uartTableLine(block[block.size() - config::UartPage::MaxTableLines]));
    QCOMPARE(text->toPlainText().size(), config::UartPage::MaxTextCharacters);
    QVERIFY(text->toPlainText().endsWith(config::uartReceivedText(protocol::ByteView(block).last(500))));

    // The next block: both memos hold over 200 lines and are emptied, as the line rule says.
    rig.receive("43");
    QCOMPARE(rig.tableLines(), QStringList{QStringLiteral("01000011\t67\t0x43\tC")});
    QCOMPARE(text->toPlainText(), QStringLiteral("C"));

    // A block nearly as long as the table holds: the oldest lines, at the bottom, make room.
    rig.receive(QByteArray("44 ").repeated(150).constData());
    rig.page.ShowReceivedUartData(protocol::Bytes(config::UartPage::MaxTableLines - 100, 0x45));
    const QStringList mixed = rig.tableLines();
    QCOMPARE(mixed.size(), config::UartPage::MaxTableLines);
    QCOMPARE(mixed.front(), config::uartTableLine(0x45));
    QCOMPARE(mixed.back(), config::uartTableLine(0x44));
    QCOMPARE(mixed.count(config::uartTableLine(0x44)), 100);
}

void TestUartPage::newestDataShowsWhenTheCaretIsAtTheStart()
{
    Rig rig;
    QPlainTextEdit *text = rig.memo("RowDataMemo");
    rig.page.ShowReceivedUartData(protocol::Bytes(config::UartPage::MaxLineCharacters, 'x'));

    // The operator puts the caret at the start of a full line: the text farthest from the caret
    // makes room, and the new characters go in at the caret and stay.
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(0);
    text->setTextCursor(cursor);
    rig.receive("41 42");
    QCOMPARE(text->toPlainText().size(), config::UartPage::MaxLineCharacters);
    QVERIFY(text->toPlainText().startsWith(QStringLiteral("ABx")));
    rig.receive("43");
    QVERIFY(text->toPlainText().startsWith(QStringLiteral("ABCx")));
    QCOMPARE(text->toPlainText().size(), config::UartPage::MaxLineCharacters);
}

void TestUartPage::logHoldsTheSessionBlockByBlock()
{
    Rig rig;
    QVERIFY(rig.connectToModule());
    QTemporaryDir folder;
    const QString path = folder.filePath(u"session.log"_s);
    rig.program.dialogs.queueSave(path);
    QTest::mouseClick(rig.logBox(), Qt::LeftButton);
    QVERIFY(rig.logBox()->isChecked());
    QVERIFY(rig.page.isLogging());

    rig.check({u"CR_CB"_s});
    rig.type("AsciiEdit", u"say \"hi\""_s);
    rig.click("AsciiB");
    // The echo, in as many blocks as the network makes of it; each is in the file as it comes.
    QTRY_COMPARE_WITH_TIMEOUT(rig.memo("RowDataMemo")->toPlainText(), u"say \"hi\"\n"_s, WaitMs);
    const QStringList lines = linesWithoutTimes(readAll(path));
    QCOMPARE(lines.value(0), uR"(> 9 "say \"hi\"\r" 73 61 79 20 22 68 69 22 0D)"_s);
    QString echoed;
    for (const QString &line : lines.mid(1)) {
        QVERIFY2(line.startsWith(u"< "_s), qPrintable(line));
        echoed += line.section(u'"', 1, -2);
    }
    QCOMPARE(echoed, uR"(say \"hi\"\r)"_s);

    // Unchecked: the file is closed and keeps what it had.
    QTest::mouseClick(rig.logBox(), Qt::LeftButton);
    QVERIFY(!rig.page.isLogging());
    const QByteArray logged = readAll(path);
    rig.click("AsciiB");
    QTRY_COMPARE_WITH_TIMEOUT(rig.memo("RowDataMemo")->toPlainText(), u"say \"hi\"\nsay \"hi\"\n"_s, WaitMs);
    QCOMPARE(readAll(path), logged);
    QCOMPARE(rig.program.dialogs.unusedChoices(), 0);
}

void TestUartPage::logClosesWithTheConnection()
{
    Rig rig;
    QVERIFY(rig.connectToModule());
    QTemporaryDir folder;
    rig.program.dialogs.queueSave(folder.filePath(u"session.log"_s));
    QTest::mouseClick(rig.logBox(), Qt::LeftButton);
    QVERIFY(rig.page.isLogging());
    rig.session.close();
    QVERIFY(!rig.page.isLogging());
    QVERIFY(!rig.logBox()->isChecked());

    // A cancelled dialog logs nothing and leaves the box unchecked.
    rig.program.dialogs.queueSave(QString());
    QTest::mouseClick(rig.logBox(), Qt::LeftButton);
    QVERIFY(!rig.logBox()->isChecked());
    QVERIFY(!rig.page.isLogging());
}

void TestUartPage::logFileThatCannotBeWrittenIsRefused()
{
    Rig rig;
    QTemporaryDir folder;
    rig.program.dialogs.queueSave(folder.filePath(u"missing/session.log"_s));
    QTest::mouseClick(rig.logBox(), Qt::LeftButton);
    QVERIFY(!rig.logBox()->isChecked());
    QCOMPARE(rig.boxes.shown().size(), 1);
    QCOMPARE(rig.boxes.shown().front().caption, u"Error"_s);
    QVERIFY2(rig.boxes.shown().front().text.contains(u"missing"_s), qPrintable(rig.boxes.shown().front().text));
}

void TestUartPage::fileGoesDownTheLineByteExact()
{
    Rig rig;
    QVERIFY(rig.connectToModule());
    QTemporaryDir folder;
    QByteArray content(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(28);
    for (char &byte : content)
        byte = static_cast<char>(generator.bounded(256));
    const QString path = writeFile(folder, u"firmware.bin"_s, content);
    rig.program.dialogs.queueOpen({path});
    QStringList words;
    connect(&rig.page, &config::UartPage::statusMessage, this, [&words](const QString &text) { words << text; });

    rig.click("SendFileB");
    QVERIFY(rig.page.isSendingFile());
    QCOMPARE(rig.button("SendFileB")->text(), u"Cancel sending"_s);
    QVERIFY(!rig.button("AsciiB")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page.isSendingFile(), 30000);

    QTRY_COMPARE_WITH_TIMEOUT(rig.sent.size(), std::size_t(content.size()), WaitMs);
    QVERIFY(rig.sentBytes() == content);
    QCOMPARE(rig.button("SendFileB")->text(), u"Send file…"_s);
    QVERIFY(rig.button("AsciiB")->isEnabled());
    QVERIFY2(words.size() > 2, qPrintable(words.join(u" | ")));
    QVERIFY2(words.front().startsWith(u"Sending firmware.bin: "_s), qPrintable(words.front()));
    QCOMPARE(words.back(), u"firmware.bin sent: 1 048 576 bytes delivered"_s);
}

void TestUartPage::fileSendingCanBeCancelled()
{
    Rig rig;
    QVERIFY(rig.connectToModule());
    QTemporaryDir folder;
    const QString path = writeFile(folder, u"big.bin"_s, QByteArray(4 * 1024 * 1024, 'x'));
    rig.program.dialogs.queueOpen({path});
    QStringList words;
    connect(&rig.page, &config::UartPage::statusMessage, this, [&words](const QString &text) { words << text; });

    rig.click("SendFileB");
    rig.click("SendFileB"); // before the event loop runs again: only the first chunks are out
    QVERIFY(!rig.page.isSendingFile());
    QVERIFY2(words.back().startsWith(u"Sending big.bin cancelled after "_s), qPrintable(words.back()));
    // What was on its way arrives, and nothing after it: a marker sent now comes right after.
    rig.type("AsciiEdit", u"Z"_s);
    rig.click("AsciiB");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sent.empty() && rig.sent.back() == 'Z', WaitMs);
    const QByteArray file = rig.sentBytes().chopped(1);
    QVERIFY2(file.size() >= config::UartFileSender::ChunkSize && file.size() < 4 * 1024 * 1024,
             qPrintable(QString::number(file.size())));
    QVERIFY(file == QByteArray(file.size(), 'x'));
}

QTEST_MAIN(TestUartPage)
#include "tst_uartpage.moc"
