// The main port's values without any window: what each reply leaves in them, the view switch a
// device type makes (and the read it sends), the replies that cannot be read to their end, and
// which packets reach the decoder.
#include "config/mainport.h"

#include "support/hex.h"
#include "support/loopback.h"
#include "support/modulepeer.h"

#include <QSignalSpy>
#include <QTest>

using namespace tarn;
using namespace tarn::test;

namespace {

// Upper bound for one wait on a socket. The QTRY macros return as soon as their condition holds,
// so a passing test does not spend this time.
constexpr int WaitMs = 5000;

// Passes the length along, so a NUL or a byte above 0x7F inside the text becomes a character of
// its own and shows up in the comparison.
QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// An address no reply has carried gives "-", which keeps it apart from a stored 0.0.0.0. A stored
// one is printed byte by byte in decimal: C0 A8 10 64 becomes 192.168.16.100.
QString address(const std::optional<protocol::Ipv4Bytes> &bytes)
{
    if (!bytes)
        return QStringLiteral("-");
    return QStringLiteral("%1.%2.%3.%4").arg((*bytes)[0]).arg((*bytes)[1]).arg((*bytes)[2]).arg((*bytes)[3]);
}

// Every setting as one line, "-" for a value no reply has carried yet.
QString settingsText(const config::MainPort &port)
{
    const config::ModuleSettings &s = port.settings();
    QStringList parts;
    parts << (s.version ? latin1(s.version->text()) : QStringLiteral("-"));
    parts << (s.mac ? latin1(protocol::MacText(*s.mac)) : QStringLiteral("-"));
    parts << address(s.ipAddress) << address(s.subnetMask);
    parts << (s.tcpTimeout ? QString::number(*s.tcpTimeout) : QStringLiteral("-"));
    // The quotes make trailing spaces part of what is compared; without them a trimmed name could
    // pass for a padded one.
    parts << (s.name ? u'"' + config::nameText(*s.name) + u'"' : QStringLiteral("-"));
    // The index and the flag come from one byte of the reply: 0x85 is index 5 with bit 7 set and
    // prints "baud#5+flow", 0x01 prints "baud#1".
    parts
        << (s.uart
                ? QStringLiteral("baud#%1%2").arg(s.uart->baudIndex).arg(s.uart->flowControl ? u"+flow"_qs : QString())
                : QStringLiteral("-"));
    return parts.join(u' ');
}

// Every typed change the port announces, in order: "tcp-timeout", "supply-voltage",
// "board-states 0" (the group), "box-voltage 15" (the input).
class ChangeLog : public QObject {
public:
    // Connects lambdas with this object as their context, so the connections end when either the
    // log or the port is destroyed. The log adds no signals or slots of its own, which is why it
    // can do without Q_OBJECT.
    explicit ChangeLog(config::MainPort &port)
    {
        using config::BoardChange;
        using config::BoxChange;
        // The lambdas index these lists with the enumerator's number, so the texts must stand in
        // the order of the enumerators, and a new enumerator needs its text here. Being static,
        // the lists can be used in the lambdas without a capture.
        static const QStringList settings{u"version"_qs,     u"mac"_qs,  u"ip"_qs,  u"mask"_qs,
                                          u"tcp-timeout"_qs, u"name"_qs, u"uart"_qs};
        static const QStringList boardParts{u"board-ad"_qs, u"board-directions"_qs, u"board-states"_qs};
        static const QStringList boxParts{u"box-threshold"_qs, u"box-voltage"_qs, u"box-outputs"_qs,
                                          u"box-input-states"_qs};
        connect(&port, &config::MainPort::settingChanged, this,
                [this](config::Setting setting) { seen << settings[static_cast<int>(setting)]; });
        connect(&port, &config::MainPort::supplyChanged, this, [this](config::SupplyValue value) {
            seen << (value == config::SupplyValue::Voltage ? u"supply-voltage"_qs : u"supply-warnings"_qs);
        });
        connect(&port, &config::MainPort::boardValuesChanged, this, [this](BoardChange change) {
            seen << u"%1 %2"_qs.arg(boardParts[static_cast<int>(change.part)]).arg(change.index);
        });
        connect(&port, &config::MainPort::boxValuesChanged, this, [this](BoxChange change) {
            const QString part = boxParts[static_cast<int>(change.part)];
            // Among the box's values the index is written for a voltage alone, as that is the one
            // part with a number per input; the other three are logged by name.
            seen << (change.part == BoxChange::Part::Voltage ? u"%1 %2"_qs.arg(part).arg(change.index) : part);
        });
    }

    QStringList seen;
};

} // namespace

// Each test builds its own session and port, so no value or view carries over from one row to the
// next. The session is declared before the port that is built on it, and so is destroyed after it.
class TestMainPort : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settingsReplies_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("settings");
        // Seven items back to back, an ID byte and then its value: 01 with four bytes is version
        // 1.2, 11 has six bytes, 12 and 13 have four, 14 has one (3C is 60), 15 has sixteen with
        // the name filled up by NULs, and 16 has one.
        QTest::newRow("whole-settings-reply")
            << QStringLiteral("01 00 01 00 02 11 00 0A 1B FF 00 01 12 C0 A8 10 64 13 FF FF FF 00 14 3C "
                              "15 54 61 72 6E 20 31 00 00 00 00 00 00 00 00 00 00 16 85")
            << QStringLiteral("1.2 00-0A-1B-FF-00-01 192.168.16.100 255.255.255.0 60 \"Tarn 1\" baud#5+flow");
        // A timeout of 0 is a value in its own right: it must read "0" and not the "-" of a
        // setting that never arrived.
        QTest::newRow("one-item-leaves-the-rest") << QStringLiteral("14 00") << QStringLiteral("- - - - 0 - -");
        // The five letters and eleven spaces fill all sixteen bytes, so no NUL ends the name and
        // every space has to survive. FC and DF are the Latin-1 codes of the two letters outside
        // ASCII.
        QTest::newRow("name-keeps-trailing-spaces-and-latin1")
            << QStringLiteral("15 47 72 FC DF 65 20 20 20 20 20 20 20 20 20 20 20")
            << QStringLiteral("- - - - - \"Gr\u00FC\u00DFe           \" -");
        QTest::newRow("uart-index-without-flow") << QStringLiteral("16 01") << QStringLiteral("- - - - - - baud#1");
    }
    void settingsReplies()
    {
        QFETCH(QString, items);
        QFETCH(QString, settings);
        config::ModuleSession session;
        config::MainPort port(session);
        ChangeLog changes(port);
        // The decoder is called directly with bare items, without packet header or checksum, so no
        // connection is needed.
        port.VariableDecoder(bytesFromHex(qPrintable(items)));
        QCOMPARE(settingsText(port), settings);
        // Storing a value is not enough, as a view learns of it through a signal; at least one
        // change must have been announced.
        QVERIFY(!changes.seen.isEmpty());
    }

    void deviceTypeSwitchesTheViewAndReadsIt_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<protocol::DeviceKind>("kind");
        QTest::addColumn<QString>("sent");
        // The type is ID 00 with four bytes. The read it triggers has command 0021, length 000B
        // for its eleven IDs, the IDs themselves and a two-byte checksum.
        QTest::newRow("full-board") << QStringLiteral("00 00 01 00 03") << protocol::DeviceKind::FullBoard
                                    << QStringLiteral("00 21 00 00 00 0B 22 23 24 25 26 20 21 27 28 29 2A 20 1B");
        // Length 0015 is 21 IDs: three for the lines and the threshold, sixteen from 30 to 3F for
        // the input voltages, then 07 and 08 for the supply.
        QTest::newRow("box")
            << QStringLiteral("00 00 08 00 00") << protocol::DeviceKind::Box
            << QStringLiteral("00 21 00 00 00 15 20 21 23 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 07 08 F2 E7");
        // A type that is not known sends nothing, so the expected text is empty.
        QTest::newRow("unknown-type") << QStringLiteral("00 00 01 00 09") << protocol::DeviceKind::Unknown << QString();
    }
    void deviceTypeSwitchesTheViewAndReadsIt()
    {
        QFETCH(QString, items);
        QFETCH(protocol::DeviceKind, kind);
        QFETCH(QString, sent);
        config::ModuleSession session;
        config::MainPort port(session);
        ModulePeer peer;
        QVERIFY(peer.listen(loopbackAddress(1)));
        // The connection has to be made for the main port; on any other the port refuses its
        // requests and no read would be seen.
        session.open(loopbackText(1), config::Port::Main, peer.port());
        // Both ends must be up: the session may report its connection before the peer has accepted
        // the socket that the test reads from.
        QTRY_VERIFY_WITH_TIMEOUT(session.isConnected() && peer.socket, WaitMs);
        QSignalSpy switched(&port, &config::MainPort::viewSwitched);

        port.VariableDecoder(bytesFromHex(qPrintable(items)));
        QCOMPARE(port.kind(), kind);
        // Known types switch the view once; the unknown one changes kind() without announcing a
        // switch.
        QCOMPARE(switched.size(), kind == protocol::DeviceKind::Unknown ? 0 : 1);
        // A marker the port never sends: once it has arrived, so has every byte before it.
        QVERIFY(session.send(config::Port::Main, QByteArrayLiteral("\xEE")));
        QTRY_VERIFY_WITH_TIMEOUT(peer.received.endsWith('\xEE'), WaitMs);
        // With the marker taken off, what remains is all the port sent. For the unknown type this
        // proves that nothing went out, not merely that nothing had arrived yet.
        peer.received.chop(1);
        QCOMPARE(peer.hex(), sent);
    }

    void theViewDecidesHowSharedIdsRead()
    {
        // The session is never opened here: the view switches on the decoded type even when its
        // read cannot be sent.
        config::ModuleSession session;
        config::MainPort port(session);
        ChangeLog changes(port);
        // In one reply: 0x21 as the board's state mask, then the box's type, then 0x21 again
        // as the box's 16 outputs and 0x20 as its 16.16 threshold.
        port.VariableDecoder(bytesFromHex("21 A5 00 00 08 00 00 21 80 01 20 00 02 80 00"));
        QCOMPARE(changes.seen, QStringList({u"board-states 0"_qs, u"box-outputs"_qs, u"box-threshold"_qs}));
        QCOMPARE(port.board().states[0], std::uint8_t{0xA5});
        QCOMPARE(port.view(), protocol::DeviceView::Box);
        QCOMPARE(port.box().outputs, std::uint16_t{0x8001});
        QCOMPARE(port.box().threshold.raw, std::int32_t{0x28000});
        // 0x28000 divided by 0x10000 is 2.5, and the position is ten times that.
        QCOMPARE(protocol::positionFromThreshold(port.box().threshold), 25);
        // An unknown type afterwards leaves the box's view as it was.
        changes.seen.clear();
        // If the unknown type had put the board's view back, 0x21 would take just the byte 00, and
        // the 02 after it would be read as the next ID.
        port.VariableDecoder(bytesFromHex("00 00 07 00 00 21 00 02"));
        QCOMPARE(changes.seen, QStringList{u"box-outputs"_qs});
        QCOMPARE(port.view(), protocol::DeviceView::Box);
        QCOMPARE(port.box().outputs, std::uint16_t{0x0002});
    }

    // Each stored value names what it is, so that a view never reads an ID again.
    void eachValueNamesWhatChanged_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("settings") << u"01 00 01 00 02 14 3C 16 85"_qs
                                  << QStringList{u"version"_qs, u"tcp-timeout"_qs, u"uart"_qs};
        QTest::newRow("supply-and-warnings")
            << u"07 00 18 80 00 08 00 00 00 03"_qs << QStringList{u"supply-voltage"_qs, u"supply-warnings"_qs};
        // The type comes first so that the IDs after it are read as a board's, and it adds no
        // entry to the log itself. 22 and 26 are converters 0 and 4, 27 and 20 the directions of
        // groups 1 and 0, and 2A the states of group 2.
        QTest::newRow("board-lines-and-converters")
            << u"00 00 01 00 03 22 12 34 26 FF FF 27 01 2A 05 20 0F"_qs
            << QStringList{u"board-ad 0"_qs, u"board-ad 4"_qs, u"board-directions 1"_qs, u"board-states 2"_qs,
                           u"board-directions 0"_qs};
        // The input's index is its ID less 0x30: 30 gives 0 and 3F gives 15, the two ends of the
        // range.
        QTest::newRow("box-inputs") << u"00 00 08 00 00 23 00 11 30 00 01 00 00 3F 00 0C 00 00"_qs
                                    << QStringList{u"box-input-states"_qs, u"box-voltage 0"_qs, u"box-voltage 15"_qs};
    }
    void eachValueNamesWhatChanged()
    {
        QFETCH(QString, items);
        QFETCH(QStringList, changes);
        config::ModuleSession session;
        config::MainPort port(session);
        ChangeLog log(port);
        port.VariableDecoder(bytesFromHex(qPrintable(items)));
        // Compares the whole list, so a missing, doubled or reordered announcement fails as well.
        QCOMPARE(log.seen, changes);
    }

    void repliesThatCannotBeReadToTheirEnd_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("settings");
        // An unknown ID has no known length, so the start of the next item cannot be found. The
        // version after 09 is well formed and still stays "-", while the timeout before it is
        // kept.
        QTest::newRow("unknown-variable")
            << QStringLiteral("14 3C 09 01 00 01 00 02") << QStringLiteral("IP Packet error: Unknown variable")
            << QStringLiteral("- - - - 60 - -");
        // The address needs four bytes and two are left; it stays "-" instead of being stored in
        // part.
        QTest::newRow("cut-short") << QStringLiteral("14 3C 12 C0 A8")
                                   << QStringLiteral("IP Packet error: Incomplete variable")
                                   << QStringLiteral("- - - - 60 - -");
        QTest::newRow("read-to-the-end") << QStringLiteral("14 3C") << QString() << QStringLiteral("- - - - 60 - -");
    }
    void repliesThatCannotBeReadToTheirEnd()
    {
        QFETCH(QString, items);
        QFETCH(QString, error);
        QFETCH(QString, settings);
        config::ModuleSession session;
        config::MainPort port(session);
        QStringList errors;
        QObject::connect(&port, &config::MainPort::replyError, this, [&](const protocol::ReplyError &stopped) {
            errors << QString::fromStdString(protocol::toString(stopped));
        });
        port.VariableDecoder(bytesFromHex(qPrintable(items)));
        // The list must hold exactly one error or none, so a reply that stops reports it once.
        QCOMPARE(errors, error.isEmpty() ? QStringList() : QStringList{error});
        QCOMPARE(settingsText(port), settings);
    }

    void dispatchByCommand_data()
    {
        QTest::addColumn<quint16>("command");
        QTest::addColumn<bool>("mainPortSelected");
        QTest::addColumn<QString>("reached");
        QTest::newRow("variable-reply") << quint16{0x0023} << true << QStringLiteral("decoder");
        // Differs from the row above in the selected port alone, which is enough to keep a
        // variable reply from the decoder.
        QTest::newRow("variable-reply-other-port-selected") << quint16{0x0023} << false << QString();
        // The two I2C replies are tried with another port selected and must get through all the
        // same.
        QTest::newRow("i2c-transfer-reply") << quint16{0x0008} << false << QStringLiteral("i2c transfer");
        QTest::newRow("i2c-scan-reply") << quint16{0x0006} << false << QStringLiteral("i2c scan");
        QTest::newRow("other-command") << quint16{0x0022} << true << QString();
    }
    void dispatchByCommand()
    {
        QFETCH(quint16, command);
        QFETCH(bool, mainPortSelected);
        QFETCH(QString, reached);
        config::ModuleSession session;
        config::MainPort port(session);
        QStringList seen;
        // The data "14 3C" holds a single setting, so one run of the decoder leaves one entry.
        QObject::connect(&port, &config::MainPort::settingChanged, this, [&] { seen << QStringLiteral("decoder"); });
        QObject::connect(&port, &config::MainPort::i2cTransferReplied, this,
                         [&] { seen << QStringLiteral("i2c transfer"); });
        QObject::connect(&port, &config::MainPort::i2cScanReplied, this, [&] { seen << QStringLiteral("i2c scan"); });
        const protocol::Bytes data = bytesFromHex("14 3C");
        // Sets the selector without a connection; the dispatch reads it from the session at the
        // moment the packet comes in.
        session.readAs(mainPortSelected ? config::Port::Main : config::Port::Uart);
        port.MainPortDispatch(protocol::ReceivedPacket{command, 0, data});
        QCOMPARE(seen, reached.isEmpty() ? QStringList() : QStringList{reached});
    }

    void requestsNeedAMainPortConnection()
    {
        config::ModuleSession session;
        config::MainPort port(session);
        // Before any open the request reports failure through its return value.
        QVERIFY(!port.readSettings());
        ModulePeer peer;
        QVERIFY(peer.listen(loopbackAddress(2)));
        session.open(loopbackText(2), config::Port::Uart, peer.port());
        QTRY_VERIFY_WITH_TIMEOUT(session.isConnected() && peer.socket, WaitMs);
        // A main-port request never goes onto a serial line.
        QVERIFY(!port.readSettings());
        QVERIFY(!port.writeTcpTimeout(60));
        QVERIFY(session.send(config::Port::Uart, QByteArrayLiteral("\xEE")));
        // The marker is compared with everything received, so one byte from the refused requests
        // ahead of it would fail the test.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArrayLiteral("\xEE"), WaitMs);
    }
};

// Runs under an application object without a GUI, which gives the sockets their event loop and
// needs no display. The moc file is included because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestMainPort)
#include "tst_mainport.moc"
