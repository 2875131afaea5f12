// tarngate's manual against the program: its Modbus map tables hold exactly the addresses the
// register map serves for each kind of module, its MQTT topics are the topics the gateway
// publishes and takes commands on, its metrics are the families and labels the metrics text
// has, and the site gateway's configuration it prints, like the README's, is the
// example the package installs.
#include "gate/core/metricstext.h"
#include "gate/core/modbusrequest.h"
#include "gate/core/mqtttopics.h"
#include "gate/core/registermap.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using tarn::gate::modbus::Table;
using tarn::protocol::DeviceKind;

namespace {

// Far beyond the highest address any kind has, so that an address served but not in the
// manual is found.
constexpr std::uint32_t AddressesScanned = 256;

// Gives an empty string when the file can't be opened, so callers must check for it. Text mode
// turns CRLF into a plain newline, which the line splits and the "\n.SH " searches below depend
// on.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The roff page as plain text where it matters here: "\-" is a hyphen.
QString plain(QString text)
{
    // Works on the by-value copy, so the caller's page is untouched. It has to run before topics
    // or configuration lines are compared, since the program's own strings hold a bare hyphen.
    return text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
}

// The names are matched exactly, case included, as the table column writes them: "holding" is
// found, "holding registers" is not. No match gives nullopt, which readManualMap records as a
// fault.
std::optional<Table> tableNamed(const QString &name)
{
    static const QMap<QString, Table> names{{QStringLiteral("coils"), Table::Coils},
                                            {QStringLiteral("discrete inputs"), Table::DiscreteInputs},
                                            {QStringLiteral("holding"), Table::HoldingRegisters},
                                            {QStringLiteral("input"), Table::InputRegisters}};
    const auto found = names.constFind(name);
    return found == names.cend() ? std::nullopt : std::optional<Table>(*found);
}

// "0-18", "0, 1", "0-7, 12-14" as the addresses they name; empty when the text is not one.
QList<std::uint32_t> addressesIn(const QString &text)
{
    // Anchored at both ends, so a piece with stray text such as "3x" or an empty piece fails to
    // match.
    static const QRegularExpression part(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    QList<std::uint32_t> addresses;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = part.match(piece.trimmed());
        // One bad piece discards the whole list rather than returning part of it, so the caller
        // sees a faulty row and not a shorter one.
        if (!match.hasMatch())
            return {};
        const std::uint32_t first = match.captured(1).toUInt();
        // A single address is a range of one. "0-7, 12-14" runs 0 to 7 and then 12 to 14, giving
        // 11 addresses in the order written.
        const std::uint32_t last = match.hasCaptured(2) ? match.captured(2).toUInt() : first;
        for (std::uint32_t address = first; address <= last; ++address)
            addresses.append(address);
    }
    return addresses;
}

// One served or printed position: the same address in two tables is two cells. QSet needs both the
// equality here and the qHash below.
struct Cell {
    Table table;
    std::uint32_t address;
    friend bool operator==(const Cell &, const Cell &) = default;
};
// Hashes exactly the fields that equality compares, so equal cells get equal hashes. A field added
// to Cell belongs in both.
size_t qHash(const Cell &cell, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(cell.table), cell.address);
}

// Faults are kept apart from the cells so that the test can report an unreadable row as such,
// before it compares any addresses.
struct ManualMap {
    QMap<QString, QSet<Cell>> cells; // by the manual's kind
    QStringList faults;              // rows that do not read as the map's rows
};

// The rows of the page's tables: kind|table|addresses|numbers|content.
ManualMap readManualMap(const QString &page)
{
    ManualMap map;
    bool inTable = false;
    for (const QString &line : plain(page).split(QLatin1Char('\n'))) {
        // Only lines between .TS and .TE count as rows, so a "|" elsewhere in the page is ignored.
        if (line == QLatin1String(".TS") || line == QLatin1String(".TE")) {
            inTable = line == QLatin1String(".TS");
            continue;
        }
        const QStringList fields = line.split(QLatin1Char('|'));
        // Format lines and other lines without exactly five fields are passed over, as is the
        // heading row. A row skipped for its field count is not a fault here; its addresses then
        // turn up as served but not in the manual.
        if (!inTable || fields.size() != 5 || fields.first() == QLatin1String("Kind"))
            continue;
        const std::optional<Table> table = tableNamed(fields.at(1));
        const QList<std::uint32_t> addresses = addressesIn(fields.at(2));
        const QList<std::uint32_t> numbers = addressesIn(fields.at(3));
        // The two columns must expand to the same count, as the loop below pairs them by position.
        // Addresses "0-18" with numbers "1-19" give 19 of each.
        if (!table || addresses.isEmpty() || numbers.size() != addresses.size()) {
            map.faults.append(line);
            continue;
        }
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            // Modbus numbers count from one and addresses from zero, so address 0 must be printed
            // as number 1.
            if (numbers.at(i) != addresses.at(i) + 1)
                map.faults.append(QStringLiteral("%1: number %2 is not address %3 + 1")
                                      .arg(line)
                                      .arg(numbers.at(i))
                                      .arg(addresses.at(i)));
            // The first field is the key as printed, so it must be spelled like the kinds in the
            // test's data rows. Being a set, it takes an address listed twice as one cell.
            map.cells[fields.first()].insert({*table, addresses.at(i)});
        }
    }
    return map;
}

// The YAML of the site gateway's configuration without comments, blank lines and trailing
// spaces, so that the annotated example and the printed copies compare.
QStringList yamlLines(const QString &text)
{
    // Needs white space before the "#", so a "#" inside a word stays. The spaces in front of the
    // comment go with it.
    static const QRegularExpression comment(QStringLiteral("\\s+#.*$"));
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // A line that is only a comment is dropped here, because one starting in the first column
        // has no white space for the expression to match.
        if (line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        line.remove(comment);
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// The copy of the configuration in a document: the block that starts with "poll_ms:" and ends
// before `end`.
QStringList printedConfig(const QString &document, const QString &end)
{
    // The leading newline makes "poll_ms:" match only at the start of a line. It stays in the
    // extracted block as an empty first line, which yamlLines drops.
    const qsizetype start = document.indexOf(QStringLiteral("\npoll_ms:"));
    if (start < 0)
        return {};
    // The search for the end begins at the block, so an earlier end mark in the document does not
    // count. Without a later one, the length -1 takes the rest of the text.
    const qsizetype stop = document.indexOf(end, start);
    return yamlLines(document.mid(start, stop < 0 ? -1 : stop - start));
}

// A section of the page as the reader sees its words: the font-alternation macros' arguments
// joined as groff joins them, font escapes gone. "\\fIbase\\fB/\\fIid" reads "base/id".
QString sectionText(const QString &page, const QString &title)
{
    // Matches one or two font letters and the space after them, as in ".B ", ".IR " or ".BI ".
    // Other requests and plain text pass through unchanged.
    static const QRegularExpression macro(QStringLiteral("^\\.(?:[BIR]{1,2}) "));
    static const QRegularExpression font(QStringLiteral("\\\\f[BIRP]"));
    // The first cut keeps what follows the heading and the second stops at the next heading. A
    // title the page lacks gives an empty section.
    const QString section =
        page.section(QStringLiteral("\n.SH ") + title + u'\n', 1).section(QStringLiteral("\n.SH "), 0, 0);
    QStringList lines;
    for (const QString &line : section.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = macro.match(line);
        if (!match.hasMatch()) {
            lines.append(line);
            continue;
        }
        QString joined;
        bool quoted = false;
        // Spaces outside quotes only separate arguments and are dropped; those inside quotes are
        // text and stay. The quotes themselves vanish, so .IB base / id becomes "base/id".
        for (const QChar c : line.mid(match.capturedLength())) {
            if (c == u'"')
                quoted = !quoted;
            else if (c != u' ' || quoted)
                joined.append(c);
        }
        lines.append(joined);
    }
    // The escapes are removed last, over macro lines and plain lines alike. Left in, the letter of
    // an escape such as "\fI" would touch the next word and hide the word boundary the topic
    // search needs.
    return lines.join(QLatin1Char('\n')).remove(font);
}

// The labels of each metric family, by its name: from the page's METRICS section ("name, name
// {label, label}" after each .TP), or from the metrics text's samples.
using MetricLabels = QMap<QString, QSet<QString>>;

MetricLabels manualMetrics(const QString &page)
{
    // The word boundary wants a non-word character or the line's start before the name, as in ".BR
    // tarn_".
    static const QRegularExpression name(QStringLiteral("\\btarn_[a-z_]+"));
    static const QRegularExpression labels(QStringLiteral("\\{([a-z_, ]+)\\}"));
    MetricLabels metrics;
    const QString section = page.section(QStringLiteral("\n.SH METRICS\n"), 1).section(QStringLiteral("\n.SH "), 0, 0);
    const QStringList lines = section.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the line right after .TP, the entry's tag, is read, so metric names mentioned in
        // the descriptions are not taken as entries. Starting at 1 keeps the look back in range.
        if (lines.at(i - 1) != QLatin1String(".TP"))
            continue;
        QSet<QString> labelSet;
        const QRegularExpressionMatch labelMatch = labels.match(lines.at(i));
        // Without braces the capture is empty and, with empty parts skipped, so is the label set:
        // the family is recorded as having no labels.
        for (const QString &label : labelMatch.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            labelSet.insert(label.trimmed());
        // Each name on the tag line gets the same label set, so names that share a line must share
        // their labels.
        for (const QRegularExpressionMatch &match : name.globalMatch(lines.at(i)))
            metrics[match.captured()] = labelSet;
    }
    return metrics;
}

MetricLabels renderedMetrics(const std::string &text)
{
    // The name is matched lazily so that a histogram suffix lands in its own group:
    // "tarn_x_bucket{" gives "tarn_x" and "_bucket". The closing space is the one before the
    // sample's value.
    static const QRegularExpression sample(QStringLiteral("^(tarn_[a-z_]+?)(_bucket|_sum|_count)?(\\{(.*)\\})? "));
    // Consumes the whole quoted value, escaped quotes included, so that text inside a value is not
    // mistaken for another label.
    static const QRegularExpression label(QStringLiteral("([a-z_]+)=\"(?:[^\"\\\\]|\\\\.)*\""));
    MetricLabels metrics;
    QSet<QString> histograms;
    for (const QString &line : QString::fromStdString(text).split(QLatin1Char('\n'))) {
        // The type line has to come before its family's samples, since the set is consulted as
        // each sample is read. The third word of "# TYPE name histogram" is the name.
        if (line.startsWith(QLatin1String("# TYPE ")) && line.endsWith(QLatin1String(" histogram")))
            histograms.insert(line.section(QLatin1Char(' '), 2, 2));
        const QRegularExpressionMatch match = sample.match(line);
        if (!match.hasMatch())
            continue;
        // A histogram's series carry its name with a suffix; a counter's "_total" is its name.
        const QString family = histograms.contains(match.captured(1))
            ? match.captured(1)
            : line.section(QRegularExpression(QStringLiteral("[{ ]")), 0, 0);
        // Creates the entry even for a sample without labels, so the family is still listed.
        // Labels from all samples of a family are merged.
        QSet<QString> &labels = metrics[family];
        for (const QRegularExpressionMatch &pair : label.globalMatch(match.captured(4))) {
            // The bucket bound "le" belongs to the histogram format and is not counted as a label
            // the manual must list.
            if (pair.captured(1) != QLatin1String("le"))
                labels.insert(pair.captured(1));
        }
    }
    return metrics;
}

} // namespace

// Qt Test runs each private slot as a test, with the _data slot supplying rows to the test of the
// same name. The class has no fields: each test reads its documents afresh.
class TestGateManual : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modbusMapIsWhatIsServed_data();
    void modbusMapIsWhatIsServed();
    void mqttTopicsAreTheManualsTopics();
    void metricsAreTheManualsMetrics();
    void printedConfigurationsAreTheExample();
};

void TestGateManual::modbusMapIsWhatIsServed_data()
{
    // The first column is the kind as the manual spells it, the second the program's value for it.
    // The test runs once per row, so a mismatch in one kind does not hide the others.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<DeviceKind>("deviceKind");
    QTest::newRow("board") << QStringLiteral("board") << DeviceKind::FullBoard;
    QTest::newRow("reduced") << QStringLiteral("reduced") << DeviceKind::ReducedBoard;
    QTest::newRow("box") << QStringLiteral("box") << DeviceKind::Box;
}

void TestGateManual::modbusMapIsWhatIsServed()
{
    QFETCH(QString, kind);
    QFETCH(DeviceKind, deviceKind);
    const QString page = readText(QStringLiteral(TARN_GATE_MANUAL));
    QVERIFY2(!page.isEmpty(), TARN_GATE_MANUAL);
    const ManualMap manual = readManualMap(page);
    // Stops here on a malformed row, since a comparison built on a partly read map would only list
    // misleading differences.
    QVERIFY2(manual.faults.isEmpty(), qPrintable(manual.faults.join(QLatin1Char('\n'))));

    tarn::live::ModuleValues values;
    values.kind = deviceKind;
    QSet<Cell> served;
    for (const Table table : {Table::Coils, Table::DiscreteInputs, Table::HoldingRegisters, Table::InputRegisters}) {
        for (std::uint32_t address = 0; address < AddressesScanned; ++address) {
            // Only whether cellOf gives a result matters, not what it holds: the values passed in
            // have nothing set but the kind.
            if (tarn::gate::cellOf(table, address, values))
                served.insert({table, address});
        }
    }
    // A kind the manual has no rows for yields an empty set, and every served cell is then
    // reported as not in the manual.
    const QSet<Cell> printed = manual.cells.value(kind);
    QStringList differences;
    for (const Cell &cell : served - printed)
        differences.append(QStringLiteral("served, not in the manual: table %1 address %2")
                               .arg(static_cast<int>(cell.table))
                               .arg(cell.address));
    for (const Cell &cell : printed - served)
        differences.append(QStringLiteral("in the manual, not served: table %1 address %2")
                               .arg(static_cast<int>(cell.table))
                               .arg(cell.address));
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
}

void TestGateManual::mqttTopicsAreTheManualsTopics()
{
    // Every topic the gateway has for a board and a box, its index named as the manual names it.
    static const QRegularExpression number(QStringLiteral("/\\d+"));
    // Indexes not listed here are written "/n". A path "adc/2" becomes "adc/k", and all indexes of
    // one value collapse into a single topic in the set.
    static const QMap<QString, QString> indexNames{{QStringLiteral("adc"), QStringLiteral("/k")},
                                                   {QStringLiteral("warning"), QStringLiteral("/flag")}};
    // The literal words "base" and "id" are passed as the prefix and module id, so the topics
    // built here read just as the manual's placeholders do.
    QSet<QString> topics{QString::fromStdString(tarn::gate::mqtt::bridgeStatusTopic("base")),
                         QString::fromStdString(tarn::gate::mqtt::availabilityTopic("base", "id"))};
    QStringList flags;
    for (const DeviceKind kind : {DeviceKind::FullBoard, DeviceKind::Box}) {
        tarn::live::ModuleValues values;
        values.kind = kind;
        tarn::live::forEachValue(values, [&](tarn::live::ValueKind value, int index, const tarn::live::Value &) {
            QString path = QString::fromStdString(tarn::gate::mqtt::valuePath(value, index));
            const QString first = path.section(QLatin1Char('/'), 0, 0);
            if (value == tarn::live::ValueKind::Warning) {
                // A warning's path ends in a name, not a number, so the digit replacement below
                // would not touch it. The name is kept for the check at the end and the topic
                // becomes "warning/flag".
                flags.append(path.section(QLatin1Char('/'), 1));
                path = first + indexNames.value(first);
            }
            path.replace(number, indexNames.value(first, QStringLiteral("/n")));
            topics.insert(QStringLiteral("base/id/") + path);
            if (tarn::gate::mqtt::takesCommands(value))
                topics.insert(QStringLiteral("base/id/") + path + QString::fromLatin1(tarn::gate::mqtt::SetSuffix));
        });
    }

    const QString manual = sectionText(plain(readText(QStringLiteral(TARN_GATE_MANUAL))), QStringLiteral("MQTT"));
    // Stops at the first character that is not a lowercase letter, underscore or slash, so a comma
    // or full stop after a topic is left out.
    static const QRegularExpression topic(QStringLiteral("\\bbase/[a-z_/]+"));
    QSet<QString> printed;
    for (const QRegularExpressionMatch &match : topic.globalMatch(manual))
        printed.insert(match.captured());
    // Both directions are checked, so a topic added to the program and one left over in the manual
    // each fail. Set order is not stable, hence the sorting before the lists are printed.
    QStringList missing(topics.cbegin(), topics.cend());
    missing.removeIf([&](const QString &t) { return printed.contains(t); });
    QStringList extra(printed.cbegin(), printed.cend());
    extra.removeIf([&](const QString &t) { return topics.contains(t); });
    missing.sort();
    extra.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("published, not in the manual: ") + missing.join(u' ')));
    QVERIFY2(extra.isEmpty(), qPrintable(QStringLiteral("in the manual, not published: ") + extra.join(u' ')));
    // The topic comparison saw only "flag", so each warning's real name is looked for here,
    // anywhere in the MQTT section's text.
    for (const QString &flag : flags)
        QVERIFY2(manual.contains(flag), qPrintable(flag));
}

void TestGateManual::metricsAreTheManualsMetrics()
{
    // Every family shows: a board and a box up with values, MQTT and Modbus configured.
    tarn::gate::GateMetrics metrics;
    // The families are read from samples, so each needs something to show: values and a success
    // time for the module, and one observation for the duration histogram.
    for (const DeviceKind kind : {DeviceKind::FullBoard, DeviceKind::Box}) {
        tarn::gate::ModuleMetrics module;
        module.id = kind == DeviceKind::Box ? "box" : "board";
        module.up = true;
        module.values = tarn::live::ModuleValues{};
        module.values->kind = kind;
        module.lastSuccessSeconds = 1.8e9;
        module.durations.observe(0.002);
        metrics.modules.push_back(module);
    }
    metrics.mqttConnected = true;
    metrics.modbus = std::map<tarn::gate::ModbusRequestKey, std::uint64_t>{{{1, 3, 0}, 1}};

    const MetricLabels rendered = renderedMetrics(tarn::gate::renderMetrics(metrics));
    const MetricLabels manual = manualMetrics(plain(readText(QStringLiteral(TARN_GATE_MANUAL))));
    // Guards against a sample expression that no longer matches the text: two empty maps would
    // otherwise compare equal.
    QVERIFY(rendered.size() > 10);
    // QMap keeps its keys sorted, so comparing the key lists compares the names whatever order the
    // page or the text has them in. The loop below then compares labels, knowing that both sides
    // have the same families.
    QCOMPARE(QStringList(manual.keyBegin(), manual.keyEnd()), QStringList(rendered.keyBegin(), rendered.keyEnd()));
    for (auto family = rendered.cbegin(); family != rendered.cend(); ++family)
        QVERIFY2(
            manual.value(family.key()) == family.value(),
            qPrintable(family.key() + u": " + QStringList(family.value().cbegin(), family.value().cend()).join(u',')));
}

void TestGateManual::printedConfigurationsAreTheExample()
{
    const QStringList example = yamlLines(readText(QStringLiteral(TARN_GATE_EXAMPLE)));
    // An unreadable example and a block that is not found both give an empty list, and those would
    // compare equal without this check.
    QVERIFY(example.size() > 10);
    // The manual's block ends at .EE and needs its hyphens unescaped first; the README's ends at
    // the closing code fence and is taken as it is.
    QCOMPARE(printedConfig(plain(readText(QStringLiteral(TARN_GATE_MANUAL))), QStringLiteral("\n.EE")), example);
    QCOMPARE(printedConfig(readText(QStringLiteral(TARN_README)), QStringLiteral("\n```")), example);
}

// Supplies main() with a QCoreApplication, as the tests need no display. The moc include has to
// follow the class, because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestGateManual)
#include "tst_gatemanual.moc"
