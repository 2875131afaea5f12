// The web-file list: its entries and total, the bundle and include text built from it with the
// refusals.
#include "webload/webfilelist.h"

#include "examplebundle.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace tarn;
using namespace tarn::webload;

namespace {

// The result is 33 bytes long, which the write test relies on: its 16-byte file limit cuts the
// bundle off in the middle.
QByteArray exampleBundle()
{
    return QByteArray::fromHex(QByteArray(test::ExampleBundle).replace(' ', ""));
}

// Edits written as "+name:size" (add), "-row" (remove), "row>row" (move) and "clear".
void apply(WebFileList &list, const QStringList &edits)
{
    // The forms are tried in this order and whatever is left is taken as a move, so an edit that
    // is none of the first three must hold a '>'; without one there is no rows[1].
    for (const QString &edit : edits) {
        if (edit == QStringLiteral("clear")) {
            list.clear();
        } else if (edit.startsWith(u'+')) {
            const QStringList parts = edit.mid(1).split(u':');
            list.add(parts[0], QByteArray(parts[1].toInt(), 'x'));
        } else if (edit.startsWith(u'-')) {
            // Only the first '-' is the mark: "--1" asks for row -1, which is how a row before the
            // list is tested.
            list.remove(edit.mid(1).toInt());
        } else {
            const QStringList rows = edit.split(u'>');
            list.move(rows[0].toInt(), rows[1].toInt());
        }
    }
}

// Prepares files for a test; a failure stops the whole program, since the checks that follow would
// mean nothing.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestWebFileList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void editsShowInLinesAndTotal_data();
    void editsShowInLinesAndTotal();
    void addFilesReadsEachFileOnce();
    void bundleOfTheExample();
    void bundleTheFieldsCannotCarryIsRefused_data();
    void bundleTheFieldsCannotCarryIsRefused();
    void saveNameEndsInTheSuffix_data();
    void saveNameEndsInTheSuffix();
};

void TestWebFileList::editsShowInLinesAndTotal_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("total");

    QTest::newRow("empty") << QStringList{} << QStringList{} << QStringLiteral("0 Bytes");
    QTest::newRow("in-the-order-added") << QStringList{QStringLiteral("+a.htm:5"), QStringLiteral("+b.gif:4")}
                                        << QStringList{QStringLiteral("(5) a.htm"), QStringLiteral("(4) b.gif")}
                                        << QStringLiteral("9 Bytes");
    // The name is not a key: adding p.htm twice gives two entries, 3 + 3 = 6 bytes.
    QTest::newRow("same-name-twice") << QStringList{QStringLiteral("+p.htm:3"), QStringLiteral("+p.htm:3")}
                                     << QStringList{QStringLiteral("(3) p.htm"), QStringLiteral("(3) p.htm")}
                                     << QStringLiteral("6 Bytes");
    QTest::newRow("remove-first") << QStringList{QStringLiteral("+a.htm:5"), QStringLiteral("+b.gif:4"),
                                                 QStringLiteral("-0")}
                                  << QStringList{QStringLiteral("(4) b.gif")} << QStringLiteral("4 Bytes");
    // With one entry the valid rows end at 0: row 1 is just past the end, and "--1" is row -1.
    QTest::newRow("remove-outside-changes-nothing")
        << QStringList{QStringLiteral("+a.htm:5"), QStringLiteral("-1"), QStringLiteral("--1")}
        << QStringList{QStringLiteral("(5) a.htm")} << QStringLiteral("5 Bytes");
    // The moved entry is taken out and put in at 0 while the others keep their order: a, b, c
    // becomes c, a, b. Swapping rows 2 and 0 would give c, b, a.
    QTest::newRow("move-last-first") << QStringList{QStringLiteral("+a.htm:5"), QStringLiteral("+b.gif:4"),
                                                    QStringLiteral("+c.jar:0"), QStringLiteral("2>0")}
                                     << QStringList{QStringLiteral("(0) c.jar"), QStringLiteral("(5) a.htm"),
                                                    QStringLiteral("(4) b.gif")}
                                     << QStringLiteral("9 Bytes");
    QTest::newRow("clear-then-add") << QStringList{QStringLiteral("+a.htm:5"), QStringLiteral("clear"),
                                                   QStringLiteral("+new.gif:4")}
                                    << QStringList{QStringLiteral("(4) new.gif")} << QStringLiteral("4 Bytes");
}

void TestWebFileList::editsShowInLinesAndTotal()
{
    QFETCH(QStringList, edits);
    QFETCH(QStringList, lines);
    QFETCH(QString, total);

    WebFileList list;
    apply(list, edits);
    QCOMPARE(list.lines(), lines);
    QCOMPARE(list.totalText(), total);
    QCOMPARE(list.count(), lines.size());
    // Adds up the sizes separately, so total() is checked against the entries and not just through
    // its text form.
    qint64 sum = 0;
    for (const qint64 size : list.sizes())
        sum += size;
    QCOMPARE(list.total(), sum);
}

void TestWebFileList::addFilesReadsEachFileOnce()
{
    QTemporaryDir folder;
    const QString page = folder.filePath(QStringLiteral("Page.HTML"));
    writeFile(page, "<p>");
    const QString missing = folder.filePath(QStringLiteral("gone.htm"));
    const QString gif = folder.filePath(QStringLiteral("b.gif"));
    // This file exists and could be added. Its absence from the list below shows that addFiles
    // stopped at the missing one before it.
    writeFile(gif, "GIF8");

    WebFileList list;
    const auto added = list.addFiles({page, missing, gif});
    QVERIFY(!added);
    const QString &message = added.error().message;
    QVERIFY2(message.startsWith(QStringLiteral("Cannot open file")), qPrintable(message));
    QVERIFY2(message.contains(missing), qPrintable(message));
    // The file before the missing one stays, with the name as the file system gives it and the
    // content it had when it was added.
    QCOMPARE(list.names(), QStringList{QStringLiteral("Page.HTML")});
    // Rewritten on disk after the add: the list must still hold the old 3 bytes, so it may not go
    // back to the file later.
    writeFile(page, "changed");
    QCOMPARE(list.at(0).Content, QByteArray("<p>"));
    QCOMPARE(list.at(0).Size, 3);
}

void TestWebFileList::bundleOfTheExample()
{
    WebFileList list;
    list.add(QStringLiteral("a.htm"), "hello");
    list.add(QStringLiteral("b.gif"), QByteArray::fromHex("47494638"));
    QCOMPARE(list.bundle().value().toHex(' '), exampleBundle().toHex(' '));

    // The bundle's 33 bytes are 16 pairs and one byte left over, so 17 words; splitting at each CR
    // LF leaves an empty part behind the last line.
    const QStringList lines = QString::fromLatin1(list.includeText().value()).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 18); // 17 lines, each ended by CR LF
    QCOMPARE(lines.constFirst(), QStringLiteral(" dw 0x612F"));
    QCOMPARE(lines.at(16), QStringLiteral(" dw 0xFF38"));

    QCOMPARE(WebFileList().bundle().value(), QByteArray("$$"));
}

void TestWebFileList::bundleTheFieldsCannotCarryIsRefused_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("marked"); // the row reasons, one per entry; empty where none

    QTest::newRow("file-over-65535-bytes") << QStringList{QStringLiteral("+big.jar:65536")} << QStringLiteral("big.jar")
                                           << QStringList{QStringLiteral("more than 65 535 bytes")};
    // Each name makes a record of 11 bytes, so the table takes 2 x 11 + 2 = 24 and b.jar would
    // start at 24 + 65 530 = 65 554. a.jar itself fits and stays unmarked.
    QTest::newRow("offset-over-65535") << QStringList{QStringLiteral("+a.jar:65530"), QStringLiteral("+b.jar:10")}
                                       << QStringLiteral("b.jar")
                                       << QStringList{QString(),
                                                      QStringLiteral("starts after byte 65 535 of the bundle")};
    QTest::newRow("name-with-space") << QStringList{QStringLiteral("+my page.htm:10")} << QStringLiteral("my page.htm")
                                     << QStringList{QStringLiteral("name holds a space")};
    QTest::newRow("name-beyond-ascii") << QStringList{QStringLiteral("+caf\u00e9.htm:10")}
                                       << QStringLiteral("caf\u00e9.htm")
                                       << QStringList{QStringLiteral("name not printable ASCII")};
    // Each entry is marked on its own; the refusal names the first.
    QTest::newRow("two-refused-one-taken")
        << QStringList{QStringLiteral("+ok.htm:5"), QStringLiteral("+big.jar:70000"), QStringLiteral("+late.gif:10")}
        << QStringLiteral("big.jar")
        << QStringList{QString(), QStringLiteral("more than 65 535 bytes"),
                       QStringLiteral("starts after byte 65 535 of the bundle")};
}

void TestWebFileList::bundleTheFieldsCannotCarryIsRefused()
{
    QFETCH(QStringList, edits);
    QFETCH(QString, named);
    QFETCH(QStringList, marked);

    WebFileList list;
    apply(list, edits);
    const auto bundle = list.bundle();
    QVERIFY(!bundle);
    const QString message = bundle.error().message;
    QVERIFY2(message.contains(named), qPrintable(message));
    QVERIFY(!list.includeText());

    // The list marks its entries before any bundle is built, with the same sentence.
    const QList<std::optional<EntryProblem>> problems = list.problems();
    // In the three-entry row the table is 12 + 13 + 14 + 2 = 41 bytes and late.gif would start at
    // 41 + 5 + 70 000 = 70 046: it is marked because of the bytes of an entry that is itself
    // refused.
    QCOMPARE(problems.size(), marked.size());
    for (qsizetype i = 0; i < problems.size(); ++i) {
        // An entry without a problem compares as an empty string, so a mark too many fails as well
        // as one too few.
        QCOMPARE(problems[i] ? problems[i]->reason : QString(), marked[i]);
        if (problems[i])
            QVERIFY2(problems[i]->message.contains(list.at(i).FileName), qPrintable(problems[i]->message));
    }
    // Every row expects at least one reason and the loop has compared them all, so a marked entry
    // exists here and the iterator can be followed.
    const auto first =
        std::find_if(problems.cbegin(), problems.cend(), [](const auto &problem) { return problem.has_value(); });
    QCOMPARE((*first)->message, message);
}

void TestWebFileList::saveNameEndsInTheSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("saved");

    QTest::newRow("suffix-added") << QStringLiteral("bundle") << QStringLiteral(".web") << QStringLiteral("bundle.web");
    QTest::newRow("suffix-kept") << QStringLiteral("site.web") << QStringLiteral(".web") << QStringLiteral("site.web");
    // Capitals count: .WEB is not taken for .web, so the suffix is added behind it.
    QTest::newRow("suffix-case-differs") << QStringLiteral("site.WEB") << QStringLiteral(".web")
                                         << QStringLiteral("site.WEB.web");
    // The suffix is appended and does not replace another one: x.web becomes x.web.inc.
    QTest::newRow("include") << QStringLiteral("x.web") << QStringLiteral(".inc") << QStringLiteral("x.web.inc");
}

void TestWebFileList::saveNameEndsInTheSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QString, suffix);
    QFETCH(QString, saved);
    QCOMPARE(withSuffix(typed, suffix), saved);
}

QTEST_GUILESS_MAIN(TestWebFileList)
#include "tst_webfilelist.moc"
