// Modbus TCP framing and request PDUs. The byte vectors are the examples of the Modbus
// application protocol's own function descriptions (read coils 20-38, read holding registers
// 108-110, ...) and MBAP headers written out by hand from its field layout; none come from
// this code's output.
#include "gate/core/modbusframe.h"
#include "gate/core/modbusrequest.h"

#include "support/hex.h"

#include <QTest>

using namespace tarn::gate::modbus;
using tarn::protocol::Bytes;
using tarn::test::bytesFromHex;
using tarn::test::hexText;

// QFETCH and addColumn carry the outcomes in a QVariant, which needs the type declared. The macro
// specialises a Qt template, so it must stand outside any namespace or class, ahead of the first
// use.
Q_DECLARE_METATYPE(AduReader::Outcome)

class TestModbusFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each entry in "outcomes" is the result expected from one call of next(). An empty "lastPdu"
    // means that the row ends in a refusal and has no frame to compare.
    void reader_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks"); // hex, appended one after the other
        QTest::addColumn<QList<AduReader::Outcome>>("outcomes");
        QTest::addColumn<QByteArray>("lastPdu");
        using O = AduReader::Outcome;
        // Transaction 00 01, protocol 00 00, length 00 06, unit 11, then five bytes of PDU: the
        // length counts the unit too. NeedMore on the second call shows that the frame was taken
        // out of the buffer.
        QTest::newRow("one-frame") << QList<QByteArray>{"00 01 00 00 00 06 11 03 00 6B 00 03"}
                                   << QList<O>{O::Frame, O::NeedMore} << QByteArray("03 00 6B 00 03");
        // The first cut falls inside the header. The second chunk brings the total to 8 bytes, the
        // whole header and the function code, still 4 short of the 12 in the frame.
        QTest::newRow("split-in-header") << QList<QByteArray>{"00 01 00", "00 00 06 11 03", "00 6B 00 03"}
                                         << QList<O>{O::NeedMore, O::NeedMore, O::Frame}
                                         << QByteArray("03 00 6B 00 03");
        // Both frames must come out without another append(). The second has length 2, the unit
        // and a lone function code, which is the shortest that is accepted.
        QTest::newRow("two-frames-in-one-read")
            << QList<QByteArray>{"00 01 00 00 00 06 11 03 00 6B 00 03 00 02 00 00 00 02 11 07"}
            << QList<O>{O::Frame, O::Frame, O::NeedMore} << QByteArray("07");
        // The length field is refused from the header alone: nothing waits for 65 535 bytes.
        QTest::newRow("length-zero") << QList<QByteArray>{"00 01 00 00 00 00 11"}
                                     << QList<O>{O::BadLength, O::BadLength} << QByteArray();
        QTest::newRow("length-one-no-function")
            << QList<QByteArray>{"00 01 00 00 00 01 11 03"} << QList<O>{O::BadLength} << QByteArray();
        // A PDU has at most 253 bytes, so with the unit the largest length is 254. 0xFF is one
        // more.
        QTest::newRow("length-255-past-largest-pdu")
            << QList<QByteArray>{"00 01 00 00 00 FF 11"} << QList<O>{O::BadLength} << QByteArray();
        QTest::newRow("length-ffff") << QList<QByteArray>{"00 01 00 00 FF FF 11"} << QList<O>{O::BadLength}
                                     << QByteArray();
        // The frame of "one-frame" with only the protocol identifier changed, so nothing else can
        // be the cause of the refusal.
        QTest::newRow("protocol-not-modbus")
            << QList<QByteArray>{"00 01 00 01 00 06 11 03 00 6B 00 03"} << QList<O>{O::BadProtocol} << QByteArray();
    }
    // Plays the part of a socket: feeds the reader only when it has run dry and checks each result
    // in turn. After a refusal nothing more is appended, so the second BadLength of "length-zero"
    // shows that the error stays.
    void reader()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<AduReader::Outcome>, outcomes);
        QFETCH(QByteArray, lastPdu);
        AduReader reader;
        // Shared by all calls of next(). In "one-frame" the last call returns NeedMore and the PDU
        // is compared afterwards, so that call must leave the earlier frame as it was.
        Adu adu;
        qsizetype chunk = 0;
        // Starts true so that the first chunk is appended before the first next().
        bool needMore = true;
        for (const AduReader::Outcome expected : outcomes) {
            // The next chunk arrives whenever the reader asked for more.
            if (needMore && chunk < chunks.size())
                reader.append(bytesFromHex(chunks[chunk++].constData()));
            const AduReader::Outcome outcome = reader.next(adu);
            QCOMPARE(outcome, expected);
            needMore = outcome == AduReader::Outcome::NeedMore;
        }
        if (!lastPdu.isEmpty()) {
            QCOMPARE(hexText(adu.pdu), hexText(lastPdu.constData()));
            QCOMPARE(int{adu.unit}, 0x11);
        }
    }

    void frameOfResponse()
    {
        // Transaction 0x1234, unit 0x11, the holding registers' answer: the length counts the unit
        // byte and the eight bytes of the PDU.
        QCOMPARE(hexText(encodeAdu(0x1234, 0x11, bytesFromHex("03 06 02 2B 00 00 00 64"))),
                 hexText("12 34 00 00 00 09 11 03 06 02 2B 00 00 00 64"));
    }

    // Exception 1 is an illegal function, 2 an illegal data address and 3 an illegal data value.
    // The function expected is the one from the request, without the 0x80 that the exception
    // response adds.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("exception");
        // There is no function byte to report, so the error carries 0.
        QTest::newRow("empty") << QByteArray("") << 0x00 << 0x01;
        QTest::newRow("serial-only-function") << QByteArray("07") << 0x07 << 0x01;
        QTest::newRow("unknown-function") << QByteArray("41 00 00") << 0x41 << 0x01;
        // Function 0x2B is shared by several transports, told apart by the second byte. Any but
        // 0x0E is refused as a function, whereas a bad code within 0x0E, further down, is a bad
        // value.
        QTest::newRow("mei-not-identification") << QByteArray("2B 0D 01 00") << 0x2B << 0x01;
        QTest::newRow("read-count-zero") << QByteArray("01 00 00 00 00") << 0x01 << 0x03;
        // 0x07D1 is 2001, one past the largest bit read. The next row does the same for registers:
        // 0x7E is 126, and 125 is the limit.
        QTest::newRow("read-bits-2001") << QByteArray("02 00 00 07 D1") << 0x02 << 0x03;
        QTest::newRow("read-registers-126") << QByteArray("03 00 00 00 7E") << 0x03 << 0x03;
        // The count is fine by itself, but 65535 + 2 goes past the 65536 addresses, so this is an
        // address error and not a value error.
        QTest::newRow("read-past-address-space") << QByteArray("04 FF FF 00 02") << 0x04 << 0x02;
        QTest::newRow("read-short") << QByteArray("01 00 00 00") << 0x01 << 0x03;
        QTest::newRow("read-long") << QByteArray("01 00 00 00 01 00") << 0x01 << 0x03;
        QTest::newRow("coil-value-not-on-or-off") << QByteArray("05 00 AC 12 34") << 0x05 << 0x03;
        // Ten coils need two bytes. Here the byte count says 1; in the next row it says 2, but
        // only one byte follows.
        QTest::newRow("coils-byte-count-wrong") << QByteArray("0F 00 13 00 0A 01 CD") << 0x0F << 0x03;
        QTest::newRow("coils-bytes-missing") << QByteArray("0F 00 13 00 0A 02 CD") << 0x0F << 0x03;
        // 0x07B1 is 1969, one past the limit of 1968, and 0xF7 is the 247 bytes that so many coils
        // would fill.
        QTest::newRow("coils-1969") << QByteArray("0F 00 00 07 B1 F7") << 0x0F << 0x03;
        QTest::newRow("registers-odd-byte-count") << QByteArray("10 00 01 00 02 03 00 0A 01") << 0x10 << 0x03;
        // 0x7C is 124, one past the limit of 123, and 0xF8 is the matching 248 bytes.
        QTest::newRow("registers-124") << QByteArray("10 00 00 00 7C F8") << 0x10 << 0x03;
        // Byte count and data agree with two registers, so the range is the only thing left to
        // refuse.
        QTest::newRow("registers-past-address-space") << QByteArray("10 FF FF 00 02 04 00 01 00 02") << 0x10 << 0x02;
        // The valid codes are 1 to 4; this row and the next take the neighbours on either side.
        QTest::newRow("identification-code-0") << QByteArray("2B 0E 00 00") << 0x2B << 0x03;
        QTest::newRow("identification-code-5") << QByteArray("2B 0E 05 00") << 0x2B << 0x03;
        QTest::newRow("identification-short") << QByteArray("2B 0E 01") << 0x2B << 0x03;
    }
    void refusals()
    {
        QFETCH(QByteArray, pdu);
        QFETCH(int, function);
        QFETCH(int, exception);
        const auto request = decodeRequest(bytesFromHex(pdu.constData()));
        QVERIFY(!request.ok());
        QCOMPARE(int{request.error().function}, function);
        QCOMPARE(int(request.error().exception), exception);
    }

    // Addresses on the wire start at 0 while the protocol's names for them start at 1: coil 20 is
    // 0x13 = 19, and 19 coils from there end at coil 38.
    void reads_data()
    {
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::newRow("coils-20-to-38") << QByteArray("01 00 13 00 13") << int(Table::Coils) << 19 << 19;
        QTest::newRow("discrete-197-to-218") << QByteArray("02 00 C4 00 16") << int(Table::DiscreteInputs) << 196 << 22;
        QTest::newRow("holding-108-to-110") << QByteArray("03 00 6B 00 03") << int(Table::HoldingRegisters) << 107 << 3;
        QTest::newRow("input-9") << QByteArray("04 00 08 00 01") << int(Table::InputRegisters) << 8 << 1;
        // 0x07D0 is 2000, the largest count accepted, the counterpart of "read-bits-2001".
        QTest::newRow("largest-bit-read") << QByteArray("01 00 00 07 D0") << int(Table::Coils) << 0 << 2000;
        // 65535 + 1 ends exactly at the end of the address space, so this must pass where
        // "read-past-address-space" fails.
        QTest::newRow("last-register") << QByteArray("04 FF FF 00 01") << int(Table::InputRegisters) << 65535 << 1;
    }
    void reads()
    {
        QFETCH(QByteArray, pdu);
        QFETCH(int, table);
        QFETCH(int, address);
        QFETCH(int, count);
        const auto request = decodeRequest(bytesFromHex(pdu.constData()));
        QVERIFY(request.ok());
        // get_if returns null when the request holds another kind, so a wrong decoding fails the
        // check below instead of throwing. The pointer points into request, which has to outlive
        // it.
        const auto *read = std::get_if<ReadRequest>(&*request);
        QVERIFY(read);
        QCOMPARE(int(read->table), table);
        QCOMPARE(int{read->address}, address);
        QCOMPARE(int{read->count}, count);
        // Takes the way back from the decoded request to the first byte of the PDU, so a table
        // tied to the wrong function shows up here.
        QCOMPARE(int{functionCode(*request)}, int{bytesFromHex(pdu.constData())[0]});
    }

    // Single and multiple writes decode to the same type but are answered differently: functions 5
    // and 6 echo the whole request, 15 and 16 return only address and quantity. In
    // "coils-20-to-29", CD is 11001101 in binary and read from the lowest bit gives 1, 0, 1, 1, 0,
    // 0, 1, 1; the 01 after it gives the last two coils.
    void writes_data()
    {
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("address");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QByteArray>("response");
        // FF 00 is the wire's word for on and decodes to 1, not to 0xFF00.
        QTest::newRow("coil-173-on") << QByteArray("05 00 AC FF 00") << int(Table::Coils) << 172 << QList<int>{1}
                                     << QByteArray("05 00 AC FF 00");
        QTest::newRow("coil-off") << QByteArray("05 00 01 00 00") << int(Table::Coils) << 1 << QList<int>{0}
                                  << QByteArray("05 00 01 00 00");
        QTest::newRow("register-2") << QByteArray("06 00 01 00 03") << int(Table::HoldingRegisters) << 1
                                    << QList<int>{3} << QByteArray("06 00 01 00 03");
        // Coils 20 to 29 from CD 01: the first byte's lowest bit is the first coil.
        QTest::newRow("coils-20-to-29") << QByteArray("0F 00 13 00 0A 02 CD 01") << int(Table::Coils) << 19
                                        << QList<int>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0} << QByteArray("0F 00 13 00 0A");
        // High byte first in each register: 00 0A is 0x000A and 01 02 is 0x0102.
        QTest::newRow("registers-2-and-3")
            << QByteArray("10 00 01 00 02 04 00 0A 01 02") << int(Table::HoldingRegisters) << 1
            << QList<int>{0x000A, 0x0102} << QByteArray("10 00 01 00 02");
    }
    void writes()
    {
        QFETCH(QByteArray, pdu);
        QFETCH(int, table);
        QFETCH(int, address);
        QFETCH(QList<int>, values);
        QFETCH(QByteArray, response);
        const auto request = decodeRequest(bytesFromHex(pdu.constData()));
        QVERIFY(request.ok());
        const auto *write = std::get_if<WriteRequest>(&*request);
        QVERIFY(write);
        QCOMPARE(int(write->table), table);
        QCOMPARE(int{write->address}, address);
        QCOMPARE(QList<int>(write->values.begin(), write->values.end()), values);
        QCOMPARE(hexText(writtenPdu(*write)), hexText(response.constData()));
    }

    void identification()
    {
        // Function 2B, transport 0E, code 04 for one individual object, and 06 as that object's
        // id.
        const auto request = decodeRequest(bytesFromHex("2B 0E 04 06"));
        QVERIFY(request.ok());
        const auto *identify = std::get_if<IdentificationRequest>(&*request);
        QVERIFY(identify);
        QCOMPARE(identify->code, IdentificationCode::Individual);
        QCOMPARE(int{identify->objectId}, 6);
    }

    void responses()
    {
        // Coils 20 to 38 and discrete inputs 197 to 218 as the protocol's examples answer them.
        const std::vector<bool> coils{1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1};
        // 19 coils take three bytes. The last three, 1, 0, 1, make 05, with the five unused high
        // bits zero.
        QCOMPARE(hexText(bitsPdu(Table::Coils, coils)), hexText("01 03 CD 6B 05"));
        const std::vector<bool> inputs{0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1};
        // 22 inputs leave six for the third byte: 1, 0, 1, 0, 1, 1 from the lowest bit is 1 + 4 +
        // 16 + 32 = 0x35.
        QCOMPARE(hexText(bitsPdu(Table::DiscreteInputs, inputs)), hexText("02 03 AC DB 35"));
        QCOMPARE(hexText(registersPdu(Table::HoldingRegisters, {0x022B, 0x0000, 0x0064})),
                 hexText("03 06 02 2B 00 00 00 64"));
        QCOMPARE(hexText(registersPdu(Table::InputRegisters, {0x000A})), hexText("04 02 00 0A"));
        // An exception answers with the function's high bit set: 0x01 becomes 0x81 and, below,
        // 0x2B becomes 0xAB.
        QCOMPARE(hexText(exceptionPdu(0x01, Exception::IllegalDataAddress)), hexText("81 02"));
        QCOMPARE(hexText(exceptionPdu(0x2B, Exception::GatewayTargetFailedToRespond)), hexText("AB 0B"));
    }

    void floats_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("low");
        // IEEE 754 single precision, written out by hand.
        QTest::newRow("one") << 1.0f << 0x3F80 << 0x0000;
        // 2.5 is 1.25 x 2, so the exponent field is 127 + 1 = 128 and the fraction .25, which
        // together give 0x40200000.
        QTest::newRow("two-and-a-half") << 2.5f << 0x4020 << 0x0000;
        QTest::newRow("minus-two") << -2.0f << 0xC000 << 0x0000;
        // The only row whose low word is not zero, so the one that shows whether the low half
        // survives both conversions.
        QTest::newRow("a-tenth") << 0.1f << 0x3DCC << 0xCCCD;
    }
    void floats()
    {
        QFETCH(float, value);
        QFETCH(int, high);
        QFETCH(int, low);
        QCOMPARE(int{floatHighWord(value)}, high);
        QCOMPARE(int{floatLowWord(value)}, low);
        // QCOMPARE allows floats a small difference; the exact check is the one on the two words
        // above.
        QCOMPARE(floatOfWords(static_cast<std::uint16_t>(high), static_cast<std::uint16_t>(low)), value);
    }
};

QTEST_GUILESS_MAIN(TestModbusFrame)
#include "tst_modbusframe.moc"
