// The I2C tools of the "Main port" page: the address edit and its spin edit, the transfer and
// scan requests against a loopback server that records the bytes, the replies, and a scan and
// transfer against a simulated module through the whole window.
#include "config/ui/configpage.h"
#include "config/ui/i2cpage.h"
#include "config/ui/tipform.h"

#include "config/i2cbus.h"
#include "config/mainport.h"
#include "config/modulesession.h"
#include "sim/simmodule.h"
#include "support/controls.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "support/scriptedprogram.h"
#include "support/simulatedmodules.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

// Upper bound in milliseconds. A wait returns as soon as its condition holds, so only a failing
// test takes this long.
constexpr int WaitMs = 5000;
const QString ApplicationTitle = u"Tarn-TCP"_s;

// The I2C page on its own over a module session, with the general error handler installed as
// the program does.
struct Fixture {
    // Members are built in this order and destroyed in reverse: the page takes references to the
    // session, the port and the program's boxes and dialogs, so it must stay below them.
    ScriptedProgram program{ApplicationTitle};
    config::ModuleSession session;
    config::MainPort mainPort{session};
    ModulePeer server;
    config::I2CPage page{config::PageContext{session, mainPort, program.boxes, program.dialogs}};
    ScriptedMessageBoxes &boxes = program.boxes;

    Fixture() { page.show(); }

    // Listening comes first because the port passed to the session is read from the server. The
    // result is false if listening fails or the session isn't connected within WaitMs.
    bool connect()
    {
        if (!server.listen())
            return false;
        session.open(server.address(), config::Port::Main, server.port());
        return QTest::qWaitFor([this] { return session.isConnected(); }, WaitMs);
    }
    // Succeeds on this many bytes or more, so a test that must rule out extra bytes also compares
    // the whole text or the size.
    bool waitForBytes(qsizetype count)
    {
        return QTest::qWaitFor([this, count] { return server.size() >= count; }, WaitMs);
    }

    template <typename T>
    T *find(const QString &name) const
    {
        return findControl<T>(page, name);
    }
    QLineEdit *address() const { return find<QLineEdit>(u"EI2CAddr"_s); }
    QSpinBox *addressSpin() const { return find<QSpinBox>(u"CSI2CAddr"_s); }
    QPlainTextEdit *memo() const { return find<QPlainTextEdit>(u"MI2CRXData"_s); }
    QTabWidget *tabs() const { return find<QTabWidget>(u"I2C_PageControl"_s); }

    // Goes through the controls as an operator would. Only the spin edit is set, so a transfer to
    // the right address also relies on the page taking it from there.
    void send(int addressValue, const QString &hexa, int readCount)
    {
        addressSpin()->setValue(addressValue);
        find<QLineEdit>(u"HexaEdit"_s)->setText(hexa);
        find<QSpinBox>(u"CSReadNbBytes"_s)->setValue(readCount);
        QTest::mouseClick(find<QPushButton>(u"HexaB"_s), Qt::LeftButton);
    }
    // Hands the reply straight to the page, so a test of the memo needs neither a connection nor a
    // request.
    void showTransferReply(const char *hex) { page.showTransferReply(asQByteArray(bytesFromHex(hex))); }
};

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", or once if
// there is none. Every test builds its own fixture or window, so none depends on what another left
// behind.
class TestI2CPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressEditTyping_data();
    void addressEditTyping();
    void spinEditWritesTheAddress_data();
    void spinEditWritesTheAddress();
    void transferPackets();
    void transferIdentifierCountsUnsentTransfers();
    void bytesToWrite_data();
    void bytesToWrite();
    void badCharacterSendsNothing_data();
    void badCharacterSendsNothing();
    void tooManyBytesAreRefused();
    void memoKeepsAtMostTwoHundredAndOneLines();
    void scanAndPickAnAddress();
    void simulatedBusScanAndTransfer();
};

void TestI2CPage::addressEditTyping_data()
{
    // Keys typed after the initial "0x", '\b' for Backspace.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("value");
    QTest::newRow("5 then 0") << u"50"_s << u"0x50"_s << QString() << 80;
    // An address has seven bits, so a first digit of 8 could only lead to 0x80 or more. The digit
    // is dropped and the remaining text is selected.
    QTest::newRow("8 first") << u"8"_s << u"0x"_s << u"0x"_s << 0;
    // Only upper-case hex digits are taken. The spin edit stays at 0 because a single digit is not
    // yet an address.
    QTest::newRow("5 then lower-case a") << u"5a"_s << u"0x5"_s << u"0x5"_s << 0;
    QTest::newRow("upper-case hex") << u"7F"_s << u"0x7F"_s << QString() << 127;
    QTest::newRow("third digit cut") << u"501"_s << u"0x50"_s << QString() << 80;
    // Backspace would leave "0", and the edit puts the whole prefix back.
    QTest::newRow("prefix broken") << u"\b"_s << u"0x"_s << QString() << 0;
}

void TestI2CPage::addressEditTyping()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, value);

    Fixture f;
    QLineEdit *edit = f.address();
    QCOMPARE(edit->text(), u"0x"_s);
    edit->setFocus();
    // Puts the cursor behind the "0x" with nothing selected, so the keys are appended and do not
    // replace the prefix.
    edit->end(false);
    for (const QChar key : keys) {
        if (key == u'\b')
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, QString(key));
    }
    QCOMPARE(edit->text(), text);
    QCOMPARE(edit->selectedText(), selected);
    QCOMPARE(f.addressSpin()->value(), value);
    QVERIFY(f.boxes.shown().isEmpty());
}

void TestI2CPage::spinEditWritesTheAddress_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("127") << 127 << u"0x7F"_s;
    // The spin edit limits 300 to 127, and the address edit must show the limited value.
    QTest::newRow("above 127") << 300 << u"0x7F"_s;
    QTest::newRow("one digit") << 10 << u"0x0A"_s;
}

void TestI2CPage::spinEditWritesTheAddress()
{
    QFETCH(int, value);
    QFETCH(QString, text);

    Fixture f;
    f.addressSpin()->setValue(value);
    QCOMPARE(f.address()->text(), text);
    QCOMPARE(f.addressSpin()->value(), std::min(value, 127));

    // Typed into the spin edit: each digit is a new value.
    f.addressSpin()->selectAll();
    // With everything selected, the first key replaces the old value. The spin edit passes through
    // 1 and 10 before 104, which is 0x68.
    QTest::keyClicks(f.addressSpin(), u"104"_s);
    QCOMPARE(f.address()->text(), u"0x68"_s);
}

void TestI2CPage::transferPackets()
{
    Fixture f;
    QVERIFY(f.connect());
    f.send(0x50, u"A2 3F"_s, 2);
    QVERIFY(f.waitForBytes(13));
    // Command 0007, identifier 0001, length 0005, then address 50, two bytes to write, A2 3F, and
    // two to read. The checksum is the complement of the sum of the 16-bit words: 0007 + 0001 +
    // 0005 + 5002 + A23F + 0200 = F44E, giving 0BB1.
    QCOMPARE(f.server.hex(), hexText("00 07 00 01 00 05 50 02 A2 3F 02 0B B1"));
    // Without this the 13 old bytes would already satisfy the next wait, and the comparison would
    // start at the first packet.
    f.server.clear();
    f.send(0x50, QString(), 4);
    QVERIFY(f.waitForBytes(11));
    // With nothing to write, the count 00 is followed directly by the count to read, and the
    // length drops to 3. The odd last byte enters the checksum as 0400.
    QCOMPARE(f.server.hex(), hexText("00 07 00 02 00 03 50 00 04 AB F3"));
}

void TestI2CPage::transferIdentifierCountsUnsentTransfers()
{
    Fixture f;
    for (int i = 0; i < 256; ++i)
        f.send(0x50, u"A2 3F"_s, 2); // no connection: nothing sent, each one counted
    QCOMPARE(f.page.I2CTransferCount(), 256U);
    QCOMPARE(f.mainPort.i2cBus().transferCount(), 256U); // the session's count, not the page's
    QVERIFY(f.connect());
    // The 257th transfer carries 0x0101, which shows that both bytes of the identifier are used
    // and that it does not wrap after 255.
    f.send(0x50, u"A2 3F"_s, 2);
    QVERIFY(f.waitForBytes(13));
    QCOMPARE(f.server.hex().left(11), hexText("00 07 01 01"));
}

void TestI2CPage::bytesToWrite_data()
{
    QTest::addColumn<QString>("hexa");
    QTest::addColumn<QString>("written"); // the count of bytes and the bytes
    QTest::newRow("two pairs") << u"A2 3F"_s << hexText("02 A2 3F");
    // The empty piece between two adjacent spaces is sent as a zero byte, so three bytes are
    // written, not two.
    QTest::newRow("two spaces") << u"A2  3F"_s << hexText("03 A2 00 3F");
    QTest::newRow("nothing") << QString() << hexText("00");
}

void TestI2CPage::bytesToWrite()
{
    QFETCH(QString, hexa);
    QFETCH(QString, written);

    Fixture f;
    QVERIFY(f.connect());
    f.send(0x50, hexa, 1);
    // Each byte takes two digits and a space, except that the last has no space: "02 A2 3F" has 8
    // characters, and (8 + 1) / 3 = 3 bytes. The rest of the packet is always 10 bytes.
    const qsizetype count = (written.size() + 1) / 3;
    QVERIFY(f.waitForBytes(10 + count));
    // After command, identifier, length and address; before the count to read and the checksum.
    QCOMPARE(f.server.hex().mid(3 * 7, 3 * count - 1), written);
}

void TestI2CPage::badCharacterSendsNothing_data()
{
    QTest::addColumn<QString>("hexa");
    QTest::addColumn<QString>("named");
    QTest::newRow("G") << u"A2 G3"_s << u"G"_s;
    // Named as typed, through the same message path as the UART page.
    QTest::newRow("e-acute") << u"A2 \u00E93"_s << u"\u00E9"_s;
}

void TestI2CPage::badCharacterSendsNothing()
{
    QFETCH(QString, hexa);
    QFETCH(QString, named);

    Fixture f;
    QVERIFY(f.connect());
    f.send(0x50, hexa, 0);
    // Comparing the whole list also proves that one bad character raises exactly one message.
    QCOMPARE(f.boxes.shownTexts(), QStringList{ApplicationTitle + u": '%1' is not a valid integer value"_s.arg(named)});
    // The refused transfer still counted: the next one is the second.
    f.send(0x50, u"A2"_s, 0);
    QVERIFY(f.waitForBytes(12));
    // TCP keeps the order, so bytes from the refused transfer would have arrived first and made
    // the total larger than 12.
    QCOMPARE(f.server.size(), 12);
    QCOMPARE(f.server.hex().left(3 * 10 - 1), hexText("00 07 00 02 00 04 50 01 A2 00"));
}

void TestI2CPage::tooManyBytesAreRefused()
{
    Fixture f;
    QVERIFY(f.connect());
    // The count of bytes to write is a single byte in the packet, so 256 is the first size that
    // cannot be expressed.
    QStringList pairs(256, u"5A"_s);
    f.send(0x50, pairs.join(u' '), 0);
    QCOMPARE(f.boxes.shown().size(), 1);
    QCOMPARE(f.boxes.shown().front().caption, u"Error"_s);
    QVERIFY(f.boxes.shown().front().text.contains(u"255"_s));

    // 255 bytes still go, and nothing came before them.
    pairs.removeLast();
    f.send(0x50, pairs.join(u' '), 0);
    QVERIFY(f.waitForBytes(8 + 255 + 3));
    // The identifier is 2 because the refused transfer was counted too. The length 0x0102 is 258:
    // the address, the count, 255 bytes and the count to read.
    QCOMPARE(f.server.hex().left(3 * 8 - 1), hexText("00 07 00 02 01 02 50 FF"));
    QCOMPARE(f.server.size(), 8 + 255 + 3);
}

void TestI2CPage::memoKeepsAtMostTwoHundredAndOneLines()
{
    Fixture f;
    f.showTransferReply("A2 3F");
    QCOMPARE(f.memo()->toPlainText(), u"A2 3F "_s);
    // Starts at 1 because the first reply already fills one line; 200 more make 201.
    for (int i = 1; i < 201; ++i)
        f.showTransferReply("01");
    QCOMPARE(f.memo()->blockCount(), 201); // 200 lines were not yet too many
    QCOMPARE(f.memo()->toPlainText().section(u'\n', 0, 0), u"A2 3F "_s);
    f.showTransferReply("FF 00");
    // The limit is checked before a reply is added: finding 201 lines, the page empties the memo,
    // so only the new reply is left.
    QCOMPARE(f.memo()->toPlainText(), u"FF 00 "_s);
}

void TestI2CPage::scanAndPickAnAddress()
{
    Fixture f;
    QVERIFY(f.connect());
    auto *list = f.find<QListWidget>(u"I2CDeviceListB"_s);
    list->addItem(u"0x10"_s); // from an earlier scan

    // Choosing the tab by hand scans.
    f.tabs()->setCurrentIndex(1);
    QVERIFY(f.waitForBytes(8));
    QCOMPARE(f.server.hex(), hexText("00 05 00 00 00 00 FF FA"));
    // No reply has been given yet, so it is the request itself that drops the old address.
    QCOMPARE(list->count(), 0);

    // The loopback peer only records, so the reply is handed to the page here. Each byte is the
    // address of one device that answered.
    f.page.showScanReply(asQByteArray(bytesFromHex("50 68")));
    QCOMPARE(f.find<QLabel>(u"NbI2CDeviceLabel"_s)->text(), u"2"_s);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), u"0x50"_s);
    QCOMPARE(list->item(1)->text(), u"0x68"_s);

    // An item view receives its mouse events on the viewport, and the item's rectangle is in the
    // viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QCOMPARE(f.address()->text(), u"0x68"_s);
    QCOMPARE(f.addressSpin()->value(), 104);
    QCOMPARE(f.tabs()->currentWidget()->objectName(), u"ReadWriteI2CTB"_s);
    QCOMPARE(f.tabs()->tabText(f.tabs()->currentIndex()), u"Read - Write"_s);

    // The button scans again; the list is cleared, not the count.
    f.server.clear();
    f.find<QPushButton>(u"ScanI2CB"_s)->click();
    QVERIFY(f.waitForBytes(8));
    QCOMPARE(list->count(), 0);
    QCOMPARE(f.find<QLabel>(u"NbI2CDeviceLabel"_s)->text(), u"2"_s);
}

void TestI2CPage::simulatedBusScanAndTransfer()
{
    // The window always connects to 8010; the other services move out of the way.
    sim::SimOptions options = test::inProcessOptions(sim::Ports{27010, 28000, 28004, 8010, 28080});
    options.modules.push_back(test::moduleAt(loopbackAddress(1)));
    const auto simulator = test::startSimulator(options);
    QVERIFY(simulator);

    ScriptedProgram program{ApplicationTitle};
    config::TIPForm form(program.boxes, program.dialogs, [](const QString &, const QStringList &) {});
    form.show();
    // The address has to be in place before the menu action, which opens the connection.
    form.setModuleAddress(loopbackText(1));
    form.findChild<QAction *>(u"MenuOpen"_s)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return form.session().isConnected(); }, WaitMs));
    config::I2CPage *page = form.configPage()->i2cPage();
    const auto find = [page](const QString &name) { return page->findChild<QWidget *>(name); };

    // The module's EEPROM and clock answer the scan.
    qobject_cast<QTabWidget *>(find(u"I2C_PageControl"_s))->setCurrentIndex(1);
    auto *list = qobject_cast<QListWidget *>(find(u"I2CDeviceListB"_s));
    // The reply arrives later through the event loop. Waiting for the count also guards the lines
    // below, since item() returns null for a row that does not exist.
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, WaitMs);
    QCOMPARE(list->item(0)->text(), u"0x50"_s);
    QCOMPARE(list->item(1)->text(), u"0x68"_s);
    QCOMPARE(qobject_cast<QLabel *>(find(u"NbI2CDeviceLabel"_s))->text(), u"2"_s);

    // Two bytes written to the EEPROM at 0x10, then read back from there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // The first byte sets the position in the EEPROM and the rest are data, so AB goes to 0x10 and
    // CD to 0x11.
    qobject_cast<QLineEdit *>(find(u"HexaEdit"_s))->setText(u"10 AB CD"_s);
    QTest::mouseClick(find(u"HexaB"_s), Qt::LeftButton);
    // Writing only the position moves the EEPROM back to 0x10, so the two bytes read in the same
    // transfer are those just stored.
    qobject_cast<QLineEdit *>(find(u"HexaEdit"_s))->setText(u"10"_s);
    qobject_cast<QSpinBox *>(find(u"CSReadNbBytes"_s))->setValue(2);
    QTest::mouseClick(find(u"HexaB"_s), Qt::LeftButton);
    auto *memo = qobject_cast<QPlainTextEdit *>(find(u"MI2CRXData"_s));
    // Both transfers are sent without a pause, so only the memo's last line is compared; whatever
    // the first one added above it does not matter.
    QTRY_COMPARE_WITH_TIMEOUT(memo->toPlainText().section(u'\n', -1), u"AB CD "_s, WaitMs);
    QVERIFY(program.boxes.shown().isEmpty());
}

// The class with Q_OBJECT is defined in a source file, so its generated code has to be included
// here, after the definition.
QTEST_MAIN(TestI2CPage)
#include "tst_i2cpage.moc"
