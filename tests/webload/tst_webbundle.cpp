/*
 * Checks the web bundle code from both directions: building a bundle from names and contents,
 * parsing one back, writing one as include text, and judging a file name by its extension. The
 * rows give bundles as hex text, and the build rows also feed the parser, which must return the
 * names and contents the bundle was made of. The limit rows sit on either side of the largest
 * value a two-byte offset or size can hold.
 */
#include "examplebundle.h"
#include "support/hex.h"
#include "webload/webbundle.h"

#include <QTest>

using namespace tarn::webload;
using tarn::protocol::Bytes;
using tarn::protocol::ByteView;
using tarn::test::bytesFromHex;
using tarn::test::ExampleBundle;
using tarn::test::hexText;

namespace {

// Only the address and length are passed on, with char read as unsigned bytes; the array must stay
// alive and unchanged while the view is in use.
ByteView view(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// Pairs names[i] with contents[i], so contents needs at least as many entries as names. The
// references are views into the two lists: both must outlive the result and the call it is given
// to.
std::vector<WebFileRef> refs(const QByteArrayList &names, const QByteArrayList &contents)
{
    std::vector<WebFileRef> files;
    for (qsizetype i = 0; i < names.size(); ++i)
        files.push_back(
            {std::string_view(names[i].constData(), static_cast<std::size_t>(names[i].size())), view(contents[i])});
    return files;
}

// For rows that must succeed. A refusal ends the program through qFatal, since QVERIFY holds a
// plain return and cannot stand in a function that returns a value.
Bytes built(const std::vector<WebFileRef> &files)
{
    auto result = BuildWebBundle(files);
    if (!result)
        qFatal("unexpected refusal: %s", result.error().message.c_str());
    return *std::move(result);
}

} // namespace

// Qt Test calls a slot's _data partner first and then runs the slot once for each row, so the
// column names and types in the two must match.
class TestWebBundle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void build_data();
    void build();
    void refusals_data();
    void refusals();
    void includeText_data();
    void includeText();
    void parse_data();
    void parse();
    void bundleNames_data();
    void bundleNames();
    void parseMalformed_data();
    void parseMalformed();
};

void TestWebBundle::build_data()
{
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QByteArray>("bundleHex");

    // A record is '/', the name, a space, a two-byte offset and a two-byte size, high byte first.
    // Two records of 11 bytes and the closing 24 24 take 24 bytes, so the first content starts at
    // 24 (00 18) and the second at 24 + 5 = 29 (00 1D).
    QTest::newRow("two-files-example") << QByteArrayList{"a.htm", "b.gif"}
                                       << QByteArrayList{"hello", QByteArray("\x47\x49\x46\x38")}
                                       << QByteArray(ExampleBundle);
    QTest::newRow("empty-list") << QByteArrayList{} << QByteArrayList{} << QByteArray("24 24");
    // H = 13: the 2-byte content starts right after the table.
    QTest::newRow("single-2-byte-file") << QByteArrayList{"a.htm"} << QByteArrayList{"AB"}
                                        << QByteArray("2F 61 2E 68 74 6D 20 00 0D 00 02 24 24 41 42");
    // An empty file's content starts where the next one's does.
    QTest::newRow("zero-byte-file") << QByteArrayList{"a.htm", "b.gif"}
                                    << QByteArrayList{"", QByteArray("\x47\x49\x46\x38")}
                                    << QByteArray("2F 61 2E 68 74 6D 20 00 18 00 00 2F 62 2E 67 69 66 20 00 18 00 04"
                                                  " 24 24 47 49 46 38");
    // Equal files are not merged: each gets its own record and its own content, at 24 and at 24 +
    // 5 = 29.
    QTest::newRow("same-file-twice") << QByteArrayList{"a.htm", "a.htm"} << QByteArrayList{"hello", "hello"}
                                     << QByteArray("2F 61 2E 68 74 6D 20 00 18 00 05 2F 61 2E 68 74 6D 20 00 1D 00 05"
                                                   " 24 24 68 65 6C 6C 6F 68 65 6C 6C 6F");
    // The name's own '/' and '$' go in unchanged. Its 11 characters make a record of 1 + 11 + 1 +
    // 4 = 17 bytes, so the content starts at 17 + 2 = 19 (00 13).
    QTest::newRow("path-and-punctuation") << QByteArrayList{"img/~x$.gif"} << QByteArrayList{"Z"}
                                          << QByteArray("2F 69 6D 67 2F 7E 78 24 2E 67 69 66 20 00 13 00 01 24 24 5A");
}

void TestWebBundle::build()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArrayList, contents);
    QFETCH(QByteArray, bundleHex);
    QCOMPARE(hexText(built(refs(names, contents))), hexText(bundleHex.constData()));
}

void TestWebBundle::refusals_data()
{
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("mentions"); // what the message must name; empty: the bundle is built

    QTest::newRow("space-in-name") << QByteArrayList{"a.htm", "my page.htm"} << QList<int>{1, 1}
                                   << QStringLiteral("\"my page.htm\"");
    QTest::newRow("non-ascii-name") << QByteArrayList{"caf\xC3\xA9.htm"} << QList<int>{1}
                                    << QStringLiteral("\"caf\u00E9.htm\"");
    QTest::newRow("control-character") << QByteArrayList{"a\tb.htm"} << QList<int>{1} << QStringLiteral("\"a\tb.htm\"");
    QTest::newRow("delete-character") << QByteArrayList{"a\x7F.htm"} << QList<int>{1}
                                      << QStringLiteral("\"a\x7F.htm\"");
    // An empty name cannot be quoted, so the message gives its place in the list, counted from 1.
    QTest::newRow("empty-name") << QByteArrayList{"a.htm", ""} << QList<int>{1, 1} << QStringLiteral("position 2");
    QTest::newRow("size-beyond-16-bits") << QByteArrayList{"big.bin"} << QList<int>{65536}
                                         << QStringLiteral("\"big.bin\"");
    QTest::newRow("size-at-16-bit-limit") << QByteArrayList{"big.bin"} << QList<int>{65535} << QString();
    // H = 2 + 2 x 11 = 24: after 65 511 bytes of x.bin, y.bin starts at 65 535, the last offset that fits.
    QTest::newRow("offset-at-16-bit-limit") << QByteArrayList{"x.bin", "y.bin"} << QList<int>{65511, 0} << QString();
    // One byte more than in the row before: 24 + 65 512 = 65 536. y.bin is empty and still
    // refused, because its offset has to be written.
    QTest::newRow("offset-beyond-16-bits")
        << QByteArrayList{"x.bin", "y.bin"} << QList<int>{65512, 0} << QStringLiteral("\"y.bin\"");
    // H = 2 + 3 x 11 = 35, so y.bin and z.bin would both start at 35 + 65 535 = 65 570. The
    // message has to name y.bin, the first that does not fit.
    QTest::newRow("offset-beyond-after-full-file")
        << QByteArrayList{"x.bin", "y.bin", "z.bin"} << QList<int>{65535, 0, 1} << QStringLiteral("\"y.bin\"");
}

void TestWebBundle::refusals()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QList<int>, sizes);
    QFETCH(QString, mentions);

    QByteArrayList contents;
    for (const int size : sizes)
        contents.append(QByteArray(size, '\x5A'));
    const auto result = BuildWebBundle(refs(names, contents));
    if (mentions.isEmpty()) {
        QVERIFY(result.ok());
        return;
    }
    QVERIFY(!result.ok());
    const QString message = QString::fromUtf8(result.error().message);
    QVERIFY2(message.contains(mentions), qPrintable(message));
}

void TestWebBundle::includeText_data()
{
    QTest::addColumn<QByteArray>("bundleHex");
    QTest::addColumn<QByteArray>("text");

    // Little-endian words; the odd last byte 38 pairs with the FF filler.
    QTest::newRow("odd-two-files-example")
        << QByteArray(ExampleBundle)
        << QByteArray(" dw 0x612F\r\n dw 0x682E\r\n dw 0x6D74\r\n dw 0x0020\r\n dw 0x0018\r\n dw 0x2F05\r\n"
                      " dw 0x2E62\r\n dw 0x6967\r\n dw 0x2066\r\n dw 0x1D00\r\n dw 0x0400\r\n dw 0x2424\r\n"
                      " dw 0x6568\r\n dw 0x6C6C\r\n dw 0x476F\r\n dw 0x4649\r\n dw 0xFF38\r\n");
    QTest::newRow("even-no-filler") << QByteArray("24 24 AB CD") << QByteArray(" dw 0x2424\r\n dw 0xCDAB\r\n");
    QTest::newRow("single-2-byte-file")
        << QByteArray("2F 61 2E 68 74 6D 20 00 0D 00 02 24 24 41 42")
        << QByteArray(" dw 0x612F\r\n dw 0x682E\r\n dw 0x6D74\r\n dw 0x0020\r\n dw 0x000D\r\n dw 0x2402\r\n"
                      " dw 0x4124\r\n dw 0xFF42\r\n");
    QTest::newRow("nothing") << QByteArray("") << QByteArray("");
}

void TestWebBundle::includeText()
{
    QFETCH(QByteArray, bundleHex);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(IncludeText(bytesFromHex(bundleHex.constData()))), text);
}

// The rows of build() read the other way: names and contents become what parsing must return.
void TestWebBundle::parse_data()
{
    build_data();
}

void TestWebBundle::parse()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArrayList, contents);
    QFETCH(QByteArray, bundleHex);

    const Bytes bundle = bytesFromHex(bundleHex.constData());
    const auto result = ParseWebBundle(bundle);
    QVERIFY(result.ok());
    const auto &files = *result;
    // Checked before the loop: QCOMPARE leaves the function on a mismatch, so files is not indexed
    // past its end.
    QCOMPARE(qsizetype(files.size()), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const auto &file = files[static_cast<std::size_t>(i)];
        QCOMPARE(QByteArray::fromStdString(file.path), "/" + names[i]);
        QCOMPARE(hexText(file.content), hexText(view(contents[i])));
    }
}

void TestWebBundle::parseMalformed_data()
{
    QTest::addColumn<QByteArray>("bundleHex");

    QTest::newRow("nothing") << QByteArray("");
    QTest::newRow("single-dollar") << QByteArray("24");
    QTest::newRow("no-table-end") << QByteArray("2F 61 20 00 07 00 00");
    QTest::newRow("record-without-slash") << QByteArray("61 20 00 06 00 00 24 24");
    QTest::newRow("name-without-space") << QByteArray("2F 61 62");
    // Offset 8 is the true end of this 8-byte bundle, so the missing name is what has to be
    // noticed.
    QTest::newRow("empty-name") << QByteArray("2F 20 00 08 00 00 24 24");
    QTest::newRow("control-byte-in-name") << QByteArray("2F 61 0A 20 00 0A 00 00 24 24");
    QTest::newRow("record-cut-short") << QByteArray("2F 61 20 00 07 00");
    // An offset of 255 in a 9-byte bundle fails even though the size is 0.
    QTest::newRow("offset-beyond-end") << QByteArray("2F 61 20 00 FF 00 00 24 24");
    QTest::newRow("content-beyond-end") << QByteArray("2F 61 20 00 09 00 05 24 24 68 65");
    // Both fields at their largest: 65 535 + 65 535 = 131 070 is more than 16 bits hold, and the
    // offset alone already lies outside the 9 bytes.
    QTest::newRow("largest-offset-and-size") << QByteArray("2F 61 20 FF FF FF FF 24 24");
    // The first record is sound (its one byte is the table's own first byte).
    QTest::newRow("second-record-unended") << QByteArray("2F 61 20 00 00 00 01 2F 62");
}

void TestWebBundle::parseMalformed()
{
    QFETCH(QByteArray, bundleHex);
    const auto result = ParseWebBundle(bytesFromHex(bundleHex.constData()));
    QVERIFY(!result.ok());
    // A refusal must come with a message; its wording is left open here.
    QVERIFY(!result.error().message.empty());
}

// Lets BundleName be the type of a test column, for addColumn and QFETCH. The macro has to stand
// outside any namespace, hence the full name.
Q_DECLARE_METATYPE(tarn::webload::BundleName)

// The upgrader's reading of a name: the extension from the last dot of the name, exactly ".web".
void TestWebBundle::bundleNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<BundleName>("kind");

    QTest::newRow("bundle") << QStringLiteral("site.web") << BundleName::Bundle;
    QTest::newRow("in-a-folder") << QStringLiteral("/srv/www.v2/site.web") << BundleName::Bundle;
    QTest::newRow("only-the-extension") << QStringLiteral(".web") << BundleName::Bundle;
    QTest::newRow("capitals") << QStringLiteral("site.WEB") << BundleName::OtherCase;
    QTest::newRow("mixed-case") << QStringLiteral("site.Web") << BundleName::OtherCase;
    QTest::newRow("web-not-last") << QStringLiteral("site.web.bak") << BundleName::Other;
    QTest::newRow("folder-named-web") << QStringLiteral("pages.web/index.htm") << BundleName::Other;
    QTest::newRow("no-dot") << QStringLiteral("web") << BundleName::Other;
    QTest::newRow("longer-extension") << QStringLiteral("site.webp") << BundleName::Other;
    QTest::newRow("page") << QStringLiteral("index.htm") << BundleName::Other;
}

void TestWebBundle::bundleNames()
{
    QFETCH(QString, path);
    QFETCH(BundleName, kind);
    QCOMPARE(classifyBundleName(path.toStdString()), kind);
}

// The tests run without an application object. The .moc file is included after this because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestWebBundle)
#include "tst_webbundle.moc"
