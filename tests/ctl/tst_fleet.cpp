// tarnctl's subcommands on many modules: the address list a command line names (read in
// process), then the real tarnctl against modules simulated in this test, with one address
// that nobody answers at, and the output of one module compared with what tarnctl printed for
// it before it took several.
#include "ctlrunner.h"

#include "ctl/addresslist.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/simulatedmodules.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using tarn::test::CtlRun;
using tarn::test::jsonAt;
using tarn::test::loopbackText;
using tarn::test::runCtl;

namespace {

// init() has a table of types and one of names with an entry per module. Raising this number means
// lengthening both, and several expectations below spell out 3 or {4}.
constexpr int ModuleCount = 3; // at hosts 1 to 3; host 4 answers nobody

// What a module measures (its A/D values, the levels its input lines see) may move while the
// test runs: those figures are left out of a comparison.
QString withoutMeasurements(QString text)
{
    // Takes bare numbers and words, not quoted text: "raw": 657 and "state": true become "raw": #
    // and "state": #.
    static const QRegularExpression json(QStringLiteral("\"(volts|raw|state)\": [0-9.a-z]+"));
    // The channel's number is kept and only the voltage goes: A/D 1: 2.35 V becomes A/D 1: # V.
    static const QRegularExpression ad(QStringLiteral("A/D (\\d): [0-9.]+ V"));
    // A table row of a line number and two digits of 0 or 1, of which only the last is replaced.
    // MultilineOption lets ^ and $ match at each line instead of at the ends of the whole text.
    static const QRegularExpression line(QStringLiteral("^(\\s+\\d+\\s+[01]\\s+)[01]$"),
                                         QRegularExpression::MultilineOption);
    return text.replace(json, QStringLiteral("\"\\1\": #"))
        .replace(ad, QStringLiteral("A/D \\1: # V"))
        .replace(line, QStringLiteral("\\1#"));
}

} // namespace

// init() runs before each test and each data row, so a setting one test changes is gone in the
// next. The folder m_dir is shared by the whole run: files written there stay, and a test that
// needs a certain content has to write it first.
class TestFleet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void addressList_data();
    void addressList();
    void severalModulesWithOneFailing();
    void setOnSeveralModules();
    void backupToAFolderAndApplyEach();
    void entriesFromStandardInputAndRefusals_data();
    void entriesFromStandardInputAndRefusals();
    void parallelWithinTheOpenFileLimit();
    void oneModuleAsBefore();

private:
    // Test lines name modules by host number or by role, and this puts in the real loopback
    // addresses: {1} and {board} are host 1, {2} and {box} host 2, {4} and {nobody} the host
    // without a module. A text without placeholders comes back unchanged.
    QString expand(QString text) const
    {
        for (int host = 1; host <= ModuleCount + 1; ++host)
            text.replace(QStringLiteral("{%1}").arg(host), loopbackText(host));
        return text.replace(QStringLiteral("{board}"), loopbackText(1))
            .replace(QStringLiteral("{box}"), loopbackText(2))
            .replace(QStringLiteral("{nobody}"), loopbackText(ModuleCount + 1))
            .replace(QStringLiteral("{dir}"), m_dir.path());
    }
    // Placeholders are filled in before the line is split at its spaces, so no argument may hold a
    // space, and neither may the temporary folder's path. The input is what tarnctl reads for @-.
    CtlRun ctl(const QString &line, const QByteArray &input = {})
    {
        return runCtl(expand(line).split(u' ', Qt::SkipEmptyParts), input);
    }
    // WriteOnly empties a file that exists, so a row never sees what the row before it wrote. A
    // short write counts as a failure.
    bool writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // Removes the folder with all that is in it when the test object goes.
    QTemporaryDir m_dir;
    std::unique_ptr<tarn::sim::Simulator> m_modules;
};

// Fresh modules for each test: a board, a box and a board, named after their host.
void TestFleet::init()
{
    // The old simulator has to go first: the assignment at the end would start the new one while
    // the old one still holds the same addresses.
    m_modules.reset();
    tarn::sim::SimOptions options = tarn::test::inProcessOptions();
    const char *types[] = {"1.3", "8.0", "1.3"};
    const char *names[] = {"Board", "Box", "Third"};
    for (int host = 1; host <= ModuleCount; ++host) {
        // Host 1 gives ip=, its loopback address, then type=1.3,version=1.9,name=Board. The
        // version is given so that it does not hang on a default.
        const std::string option =
            QStringLiteral("ip=%1,type=%2,version=1.9,name=%3")
                .arg(loopbackText(host), QLatin1String(types[host - 1]), QLatin1String(names[host - 1]))
                .toStdString();
        // The second argument is the number of modules already in the list: 0, 1 and 2 in turn.
        auto parsed = tarn::sim::parseModuleOption(option, options.modules.size());
        QVERIFY(parsed);
        options.modules.push_back(*parsed);
    }
    m_modules = tarn::test::startSimulator(options);
    QVERIFY(m_modules);
}

void TestFleet::addressList_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("file"); // {dir}/list, when the row names it
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected"); // the addresses, or "error: " and the start of the message

    // Entries are written as on a command line and split at spaces. An empty file or input stands
    // for a row that does not use it.
    const auto row = [](const char *name, const char *entries, const char *file, const char *input,
                        const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(entries).split(u' ', Qt::SkipEmptyParts) << QByteArray(file)
                            << QByteArray(input) << QString::fromUtf8(expected);
    };
    row("one", "10.1.2.3", "", "", "10.1.2.3");
    // A leading zero does not mean octal here: 010 is 10, not 8.
    row("leading-zeros-read-as-decimal", "010.001.002.010", "", "", "10.1.2.10");
    // A /30 covers four addresses, .0 to .3, and its first and last are not hosts.
    row("cidr-without-network-and-broadcast", "10.1.2.0/30", "", "", "10.1.2.1 10.1.2.2");
    // A range has no mask, so .255 and .0 inside it are kept as the count runs over into the next
    // number.
    row("dash-range", "10.1.2.254-10.1.3.1", "", "", "10.1.2.254 10.1.2.255 10.1.3.0 10.1.3.1");
    // The range adds .8 and .10 because .9 is already there, and the last entry adds nothing. The
    // first mention decides the place.
    row("in-order-duplicates-dropped", "10.0.0.9 10.0.0.8-10.0.0.10 10.0.0.8", "", "", "10.0.0.9 10.0.0.8 10.0.0.10");
    row("file-lines-comments-ranges", "@{dir}/list 10.0.0.1",
        "# plant A\n\n10.0.0.3  # pump\r\n 10.0.0.1 \n10.0.0.4/31\n", "", "10.0.0.3 10.0.0.1 10.0.0.4 10.0.0.5");
    // The file is named the same way as a plain list, so its content tells that it is JSON. The
    // order in the document is kept, and of a module only its address is used.
    row("scan-json-file", "@{dir}/list",
        R"({"modules": [{"address": "10.0.0.7", "mac": "00-0A-1B-00-00-01"}, {"address": "10.0.0.2"}], "errors": []})",
        "", "10.0.0.7 10.0.0.2");
    row("standard-input", "10.0.0.1 @-", "", "10.0.0.2\n10.0.0.1\n", "10.0.0.1 10.0.0.2");
    row("bad-address", "10.0.0.1 10.0.0", "", "", "error: '10.0.0' is not a dotted IPv4 address");
    // The number after the file's name is the line, counted from 1.
    row("bad-line-named", "@{dir}/list", "10.0.0.1\nten\n", "", "error: {dir}/list:2: 'ten' is not a dotted IPv4");
    row("host-bits", "10.0.0.1/24", "", "", "error: '10.0.0.1/24' has host bits set");
    row("reversed", "10.0.0.9-10.0.0.1", "", "", "error: '10.0.0.9-10.0.0.1' ends before it starts");
    // Only the start of the message is compared, so this row and the next ask for a refusal that
    // names the entry, not for a certain reason.
    row("multicast-range", "224.0.0.0/30", "", "", "error: '224.0.0.0/30'");
    // A /15 holds 131072 addresses, twice as many as the /16 that the row's name sets as the
    // bound.
    row("larger-than-a-16", "10.0.0.0/15", "", "", "error: '10.0.0.0/15'");
    row("missing-file", "@{dir}/none", "", "", "error: cannot read '{dir}/none'");
    row("scan-json-without-address", "@{dir}/list", R"({"modules": [{"mac": "00-0A-1B-00-00-01"}]})", "",
        "error: {dir}/list: module 1 has no \"address\"");
    row("scan-json-broken", "@{dir}/list", R"({"modules": [)", "", "error: {dir}/list: not a scan --json document");
    // A list without an address is an error, not an empty result: a command would otherwise
    // succeed without having done anything.
    row("empty-file", "@{dir}/list", "# nothing yet\n", "", "error: @{dir}/list names no module address");
    // Standard input can be read to its end only once, so a second @- would find nothing.
    row("standard-input-twice", "@- @-", "", "10.0.0.1\n", "error: @- is named twice");
}

void TestFleet::addressList()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QVERIFY(writeFile(QStringLiteral("list"), file));
    for (QString &entry : entries)
        entry = expand(entry);
    // Stands in for standard input, which is why the reader takes a device: the rows run in this
    // process without touching the real one.
    QBuffer standardInput(&input);
    QVERIFY(standardInput.open(QIODevice::ReadOnly));
    const auto list = tarn::ctl::readAddressList(entries, standardInput);
    if (expected.startsWith(QLatin1String("error: "))) {
        // The result holds either the list or an error, so each message asks first which one it
        // may read.
        QVERIFY2(!list, qPrintable(list ? list->join(u' ') : QString()));
        // "error: " is seven characters long, and mid(7) leaves the message. {dir} is filled in
        // here alone, as plain address results do not contain it.
        QVERIFY2(list.error().startsWith(expand(expected.mid(7))), qPrintable(list.error()));
    } else {
        QVERIFY2(list, qPrintable(list ? QString() : list.error()));
        QCOMPARE(list->join(u' '), expected);
    }
}

// Every module in the order named, the one nobody answers at among them: its failure in its
// entry and the summary, the others' results whole.
void TestFleet::severalModulesWithOneFailing()
{
    // The line becomes a range of four addresses. With two at a time modules may finish in another
    // order than named, and the loop below checks that the entries keep the named one.
    const CtlRun json = ctl(QStringLiteral("info {1}-{4} --json --parallel 2 --timeout 2000"));
    // One failed module is enough for exit code 1, though the other three were read.
    QVERIFY2(json.exitCode == 1, qPrintable(json.err));
    QCOMPARE(jsonAt(json.json(), QStringLiteral("modules")), QStringLiteral("[4]"));
    for (int host = 1; host <= 4; ++host)
        QCOMPARE(jsonAt(json.json(), QStringLiteral("modules.%1.address").arg(host - 1)), loopbackText(host));
    QCOMPARE(jsonAt(json.json(), QStringLiteral("modules.0.settings.name")), QStringLiteral("Board"));
    QCOMPARE(jsonAt(json.json(), QStringLiteral("modules.1.supply.warnings")), QStringLiteral("0"));
    QCOMPARE(jsonAt(json.json(), QStringLiteral("modules.2.settings.name")), QStringLiteral("Third"));
    QCOMPARE(jsonAt(json.json(), QStringLiteral("modules.3.error.step")), QStringLiteral("connect"));
    // jsonAt() answers "<missing>" for a path that is not there: a module that worked has no
    // "error" at all, not an empty one.
    QCOMPARE(jsonAt(json.json(), QStringLiteral("modules.0.error")), QStringLiteral("<missing>"));
    QCOMPARE(jsonAt(json.json(), QStringLiteral("summary.modules")), QStringLiteral("4"));
    QCOMPARE(jsonAt(json.json(), QStringLiteral("summary.done")), QStringLiteral("3"));
    QCOMPARE(json.json()[QStringLiteral("summary")][QStringLiteral("failed")].toArray(), QJsonArray{loopbackText(4)});

    // Named backwards, with the failing one first: the output follows the command line and does
    // not sort, and a failure does not stop the modules after it.
    const CtlRun text = ctl(QStringLiteral("save {4} {2} {1}"));
    QCOMPARE(text.exitCode, 1);
    QCOMPARE(QString::fromLatin1(text.out),
             expand(QStringLiteral("{4}: failed (connect)\n"
                                   "{2}: settings saved as user settings\n"
                                   "{1}: settings saved as user settings\n"
                                   "3 modules, 2 done, 1 failed: {4}\n")));
    // Standard output names only the step that failed; the reason is on standard error.
    QVERIFY2(text.err.contains(expand(QStringLiteral("{4}: cannot connect to port 8010"))), qPrintable(text.err));

    // A line without the address gets it; each module's lines stay together.
    const CtlRun scan = ctl(QStringLiteral("i2c {1} {3} scan"));
    QCOMPARE(scan.exitCode, 0);
    const QStringList lines = QString::fromLatin1(scan.out).split(u'\n', Qt::SkipEmptyParts);
    // Nine lines for each module, the first of them the column heads, and one summary line: 19. So
    // lines[9] is where the second module begins.
    QCOMPARE(lines.size(), 2 * 9 + 1);
    QCOMPARE(lines[0], expand(QStringLiteral("{1}:      0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f")));
    QCOMPARE(lines[9].left(loopbackText(3).size()), loopbackText(3));
}

// A setting written to each module and read back from each; the value checks come first, once.
void TestFleet::setOnSeveralModules()
{
    const CtlRun set = ctl(QStringLiteral("set {1}-{3} name=Line7 timeout=120 --json"));
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    for (int i = 0; i < ModuleCount; ++i) {
        QCOMPARE(jsonAt(set.json(), QStringLiteral("modules.%1.settings.name").arg(i)), QStringLiteral("Line7"));
        QCOMPARE(jsonAt(set.json(), QStringLiteral("modules.%1.takesEffect").arg(i)), QStringLiteral("now"));
    }
    // With one address the settings are at the top of the document, without the "modules" list
    // around them.
    const CtlRun read = ctl(QStringLiteral("info {3} --json"));
    QCOMPARE(jsonAt(read.json(), QStringLiteral("settings.timeout")), QStringLiteral("120"));

    // The value is refused before any module is asked, so there is no result to print and standard
    // output stays empty.
    const CtlRun refused = ctl(QStringLiteral("set {1} {2} timeout=10"));
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QLatin1String("timeout=10")), qPrintable(refused.err));
    QVERIFY(refused.out.isEmpty());
}

// One file per module, named by its address, and each applied back to its module.
void TestFleet::backupToAFolderAndApplyEach()
{
    // The folder is made beforehand, so that -o names a folder and not a file to be written.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("backups")));
    const CtlRun backup = ctl(QStringLiteral("backup {1}-{3} -o {dir}/backups --json"));
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    for (int host = 1; host <= ModuleCount; ++host) {
        const QString path = expand(QStringLiteral("{dir}/backups/%1.json").arg(loopbackText(host)));
        QCOMPARE(jsonAt(backup.json(), QStringLiteral("modules.%1.file").arg(host - 1)), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The address inside the file is compared as well, which would catch two modules' backups
        // written under each other's names.
        QCOMPARE(QJsonDocument::fromJson(file.readAll())[QStringLiteral("settings")][QStringLiteral("ip")].toString(),
                 loopbackText(host));
    }
    // Gives all modules the same name, so that the right name afterwards can only come from the
    // files.
    QVERIFY(ctl(QStringLiteral("set {1}-{3} name=Changed")).exitCode == 0);
    for (int host = 1; host <= ModuleCount; ++host) {
        // The first arg() gives the host in braces, as in {2}, which ctl() then turns into its
        // address; the second fills in the file's name.
        const CtlRun apply = ctl(QStringLiteral("apply {%1} {dir}/backups/%2.json").arg(host).arg(loopbackText(host)));
        QVERIFY2(apply.exitCode == 0, qPrintable(apply.err));
    }
    const CtlRun names = ctl(QStringLiteral("info {1} {2} {3} --json"));
    // Entry 1 is host 2, counted from 0.
    QCOMPARE(jsonAt(names.json(), QStringLiteral("modules.1.settings.name")), QStringLiteral("Box"));

    // Several modules into one file would leave only the last.
    const CtlRun oneFile = ctl(QStringLiteral("backup {1} {2} -o {dir}/one.json"));
    QCOMPARE(oneFile.exitCode, 2);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("one.json"))));
}

void TestFleet::entriesFromStandardInputAndRefusals_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // in standard output
    QTest::addColumn<QString>("message"); // in standard error

    // ctl() fills in placeholders in the arguments only, so the input and the expected text are
    // expanded here.
    QTest::newRow("scan-json-on-standard-input")
        << "reset @- --json"
        << expand(QStringLiteral(R"({"modules": [{"address": "{3}"}, {"address": "{1}"}]})")).toUtf8() << 0
        << expand(QStringLiteral("\"address\": \"{3}\"")) << QString();
    QTest::newRow("one-address-from-a-list-is-one-module")
        << "save @-" << QByteArray("# one\n") + expand(QStringLiteral("{2}\n")).toUtf8() << 0
        << expand(QStringLiteral("{2}: settings saved as user settings\n")) << QString();
    // Each of the two modules would end up at the same address, so the line is refused as a whole
    // with exit code 2.
    QTest::newRow("same-address-for-all") << "set {1} {2} ip={4}" << QByteArray() << 2 << QString()
                                          << QStringLiteral("ip= gives every module named the same address");
    QTest::newRow("parallel-zero") << "info {1} {2} --parallel 0" << QByteArray() << 2 << QString()
                                   << QStringLiteral("--parallel takes a number of modules from 1 on");
    // The word set ends the addresses: what follows it is a setting and is not read as a module.
    QTest::newRow("io-word-then-names") << "io {1} {3} set input1=0 --json" << QByteArray() << 0
                                        << QStringLiteral("\"done\": 2") << QString();
    // Exit code 1 and not 2: whether output1 exists depends on the module, so the failure is the
    // board's own, at its check step, and not the command line's.
    QTest::newRow("io-box-name-on-a-board") << "io {1} {2} set output1=1" << QByteArray() << 1
                                            << expand(QStringLiteral("{1}: failed (check)")) << QString();
    QTest::newRow("apply-force-to-several") << "apply {1} {2} {dir}/b.json --force" << QByteArray() << 2 << QString()
                                            << QStringLiteral("--force copies the backup's address");
}

void TestFleet::entriesFromStandardInputAndRefusals()
{
    QFETCH(QString, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, message);
    // Written for each row although only the last one reads it, so that the row is refused for
    // --force and not for a missing file.
    QVERIFY(writeFile(QStringLiteral("b.json"), ctl(QStringLiteral("backup {1}")).out));
    const CtlRun run = ctl(arguments, input);
    const QString context = QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(QString::fromLatin1(run.out), run.err);
    QVERIFY2(run.exitCode == exitCode, qPrintable(context));
    // An empty text is contained in any other, so a row leaves empty what it does not check.
    QVERIFY2(QString::fromLatin1(run.out).contains(output), qPrintable(context));
    QVERIFY2(run.err.contains(message), qPrintable(context));
    // A refused command line prints nothing on standard output, where a script would take it for a
    // result.
    if (exitCode == 2)
        QVERIFY2(run.out.isEmpty(), qPrintable(context));
}

// More modules at once than the process may open files for: said before anything is sent,
// with the hard limit as far as it can be raised.
void TestFleet::parallelWithinTheOpenFileLimit()
{
    // The soft and the hard limit are both 64, so tarnctl has no room to raise its own. prlimit
    // sets them and then runs what follows the two dashes.
    const QStringList limited{QStringLiteral("prlimit"), QStringLiteral("--nofile=64:64"), QStringLiteral("--")};
    const QString many = expand(QStringLiteral("{1}-")) + loopbackText(40);
    // Goes to runCtl() directly, since ctl() has no way to put a command in front. Only three of
    // the 40 addresses have a module, which does not matter as the refusal comes first.
    const CtlRun refused =
        runCtl({QStringLiteral("info"), many, QStringLiteral("--parallel"), QStringLiteral("40")}, {}, 60000, limited);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QLatin1String("--parallel 40 needs 112 open files, and this process may open 64")),
             qPrintable(refused.err));
    // A process may raise its soft limit, here 16, up to the hard one, here 1024, without special
    // rights.
    const QStringList raisable{QStringLiteral("prlimit"), QStringLiteral("--nofile=16:1024"), QStringLiteral("--")};
    const CtlRun raised = runCtl({QStringLiteral("info"), expand(QStringLiteral("{1}-{3}")), QStringLiteral("--json"),
                                  QStringLiteral("--parallel"), QStringLiteral("3")},
                                 {}, 60000, raisable);
    QVERIFY2(raised.exitCode == 0, qPrintable(raised.err));
    QCOMPARE(jsonAt(raised.json(), QStringLiteral("summary.done")), QStringLiteral("3"));
}

// With one address every subcommand writes what it wrote before it took several: the files
// hold tarnctl's output of that time, in this order against fresh modules (a row may depend on
// the rows before it).
void TestFleet::oneModuleAsBefore()
{
    struct Row {
        const char *name;
        const char *arguments;
        int exitCode;
    };
    // board.json is written before set-name changes the name, and apply-json puts it back from
    // that file; restore comes after save-json. A new row in between can change what later rows
    // print.
    const Row rows[] = {
        {"info-board", "info {board}", 0},
        {"info-board-json", "info {board} --json", 0},
        {"save-json", "save {board} --json", 0},
        {"restore", "restore {board}", 0},
        {"factory-json", "factory {box} --json", 0},
        {"backup-stdout", "backup {board}", 0},
        {"backup-file-json", "backup {board} -o {dir}/board.json --json", 0},
        {"set-name", "set {board} name=Fleet", 0},
        {"set-json", "set {box} timeout=120 --json", 0},
        {"apply-json", "apply {board} {dir}/board.json --json", 0},
        {"io-board", "io {board}", 0},
        {"io-set-json", "io {board} set input1=0 --json", 0},
        {"i2c-scan", "i2c {board} scan", 0},
        {"i2c-transfer-json", "i2c {board} transfer 0x50 --write 0000 --read 2 --json", 0},
        {"info-nobody-json", "info {nobody} --json", 1},
        {"set-refused-json", "set {board} timeout=10 --json", 2},
    };
    for (const Row &row : rows) {
        // The macro and the text after it join into one literal at compile time, so the macro has
        // to be a quoted path. The row's name is the file's name.
        QFile before(QStringLiteral(TARN_SINGLE_MODULE_DIR "/%1.out").arg(QLatin1String(row.name)));
        QVERIFY2(before.open(QIODevice::ReadOnly), row.name);
        const CtlRun run = ctl(QString::fromUtf8(row.arguments));
        QVERIFY2(run.exitCode == row.exitCode, qPrintable(QLatin1String(row.name) + u'\n' + run.err));
        // The stored files hold placeholders instead of addresses and the folder, so they fit any
        // run once expanded. Measured figures are masked on both sides; all else must match to the
        // character.
        QCOMPARE(withoutMeasurements(QString::fromUtf8(run.out)),
                 withoutMeasurements(expand(QString::fromUtf8(before.readAll()))));
    }
}

// The simulated modules and the tarnctl processes need the core application, but no window system.
QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
