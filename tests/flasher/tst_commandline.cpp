// The upgrader's command line, read through the program's own parsing function.
#include "flasher/commandline.h"

#include <QTest>

using tarn::flasher::CommandLine;
using tarn::flasher::parseCommandLine;

namespace {

// Splits on single spaces and drops empty parts, so no row built with it can hold an empty
// argument or one with a space inside. The program's own name is not among the words.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots as tests. A slot with a matching `_data` slot runs once for each
// row that slot adds, and the fetched names must match its column names.
class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void automaticRuns_data();
    void automaticRuns();
    void refusedWithTheCount_data();
    void refusedWithTheCount();
    void noArgumentsIsInteractive();
    void helpAndVersionOnlyFirst_data();
    void helpAndVersionOnlyFirst();
    void pairsReadAsBeforeAroundHelpWords();
};

// A null QString() in `boot` or `web` means that the option must be absent from the result, not
// merely empty.
void TestCommandLine::automaticRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("boot");
    QTest::addColumn<QString>("web");

    QTest::newRow("all-three") << words("-IP 10.0.0.5 -B fw.bin -W site.web") << QStringLiteral("10.0.0.5")
                               << QStringLiteral("fw.bin") << QStringLiteral("site.web");
    QTest::newRow("swapped-pairs") << words("-B fw.bin -IP 10.0.0.5") << QStringLiteral("10.0.0.5")
                                   << QStringLiteral("fw.bin") << QString();
    QTest::newRow("web-only") << words("-IP 10.0.0.5 -W site.web") << QStringLiteral("10.0.0.5") << QString()
                              << QStringLiteral("site.web");
    QTest::newRow("later-value-wins") << words("-IP 10.0.0.1 -B a.bin -IP 10.0.0.2") << QStringLiteral("10.0.0.2")
                                      << QStringLiteral("a.bin") << QString();
    QTest::newRow("unknown-pair-skipped")
        << words("-X -IP -IP 10.0.0.5 -W s.web") << QStringLiteral("10.0.0.5") << QString() << QStringLiteral("s.web");
    // The fifth word, -W, has no partner: the run is still accepted, with no web file.
    QTest::newRow("flag-without-value-ignored")
        << words("-IP 10.0.0.5 -B fw.bin -W") << QStringLiteral("10.0.0.5") << QStringLiteral("fw.bin") << QString();
}

void TestCommandLine::automaticRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, ip);
    QFETCH(QString, boot);
    QFETCH(QString, web);

    const auto parsed = parseCommandLine(arguments);
    QVERIFY(parsed.ok());
    // QVERIFY returns from the test on failure, so the result is dereferenced only when parsing
    // succeeded.
    const CommandLine &line = *parsed;
    QVERIFY(line.autoMode);
    QCOMPARE(line.ParamIP.value_or(QString()), ip);
    QCOMPARE(line.ParamBootFile.value_or(QString()), boot);
    QCOMPARE(line.ParamWebFile.value_or(QString()), web);
    // QCOMPARE treats null and empty strings as equal, so the comparisons above cannot tell a
    // missing option from an empty one; these two checks can.
    QCOMPARE(line.ParamBootFile.has_value(), !boot.isNull());
    QCOMPARE(line.ParamWebFile.has_value(), !web.isNull());
}

// An automatic run needs an address and at least one file. The number in the message counts all
// the words given, not the pairs understood.
void TestCommandLine::refusedWithTheCount_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("address-only") << words("-IP 10.0.0.5") << QStringLiteral("Not enough parameters: only 2");
    QTest::newRow("file-only") << words("-B fw.bin") << QStringLiteral("Not enough parameters: only 2");
    QTest::newRow("shifted-pairs") << words("x -IP 10.0.0.5 -B fw.bin")
                                   << QStringLiteral("Not enough parameters: only 5");
    // Flags are case-sensitive: -ip is skipped as unknown, which leaves a file without an address.
    QTest::newRow("lower-case-flag") << words("-ip 10.0.0.5 -B fw.bin")
                                     << QStringLiteral("Not enough parameters: only 4");
    QTest::newRow("one-argument") << words("-IP") << QStringLiteral("Not enough parameters: only 1");
}

void TestCommandLine::refusedWithTheCount()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const auto parsed = parseCommandLine(arguments);
    QVERIFY(!parsed.ok());
    QCOMPARE(parsed.error(), message);
}

void TestCommandLine::noArgumentsIsInteractive()
{
    const auto parsed = parseCommandLine({});
    QVERIFY(parsed.ok());
    QVERIFY(!parsed->autoMode);
}

void TestCommandLine::helpAndVersionOnlyFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The enum travels as an int, a type Qt Test can store and print without further declarations.
    QTest::addColumn<int>("request");

    const auto none = static_cast<int>(tarn::flasher::InfoRequest::None);
    QTest::newRow("help") << words("--help") << static_cast<int>(tarn::flasher::InfoRequest::Help);
    QTest::newRow("version") << words("--version") << static_cast<int>(tarn::flasher::InfoRequest::Version);
    QTest::newRow("help-first-of-more") << words("--help -IP 10.0.0.5")
                                        << static_cast<int>(tarn::flasher::InfoRequest::Help);
    // A value of a pair, even one spelt like the option, is still that value.
    QTest::newRow("value-of-a-pair") << words("-IP 10.0.0.5 -B --help") << none;
    // Here --version stands where a flag would, but it is the third word, and only the first one
    // counts.
    QTest::newRow("flag-position") << words("-IP 10.0.0.5 --version x -B fw.bin") << none;
    QTest::newRow("single-dash") << words("-help") << none;
    QTest::newRow("no-arguments") << QStringList() << none;
}

void TestCommandLine::helpAndVersionOnlyFirst()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, request);

    QCOMPARE(static_cast<int>(tarn::flasher::infoRequest(arguments)), request);
}

// Complements the value-of-a-pair row: the same words that ask for no help must also parse as a
// full automatic run, with --help as the boot file's name.
void TestCommandLine::pairsReadAsBeforeAroundHelpWords()
{
    const auto parsed = parseCommandLine(words("-IP 10.0.0.5 -B --help"));
    QVERIFY(parsed.ok());
    QVERIFY(parsed->autoMode);
    QCOMPARE(parsed->ParamBootFile.value_or(QString()), QStringLiteral("--help"));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
