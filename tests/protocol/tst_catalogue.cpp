// The files that restate the variable table in another language, compared with it: the
// dissector's catalogue (contrib/tarn.lua), the collection's setting limits (tarn_settings.py) and
// the manual page's limits (tarnctl.1). Each is read from the source tree as it ships; a row,
// a size, a name or a limit that differs from the C++ table fails here, naming it.

#include "protocol/constants.h"
#include "protocol/device.h"
#include "protocol/requests.h"
#include "protocol/variables.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <bit>

using namespace tarn::protocol;

// Turns the C++ variable table and the Lua tables into sets of one-line strings in the same
// spelling, so that a mismatch is a set difference that can be printed. Single numbers and lists
// take another path: a regular expression picks them out of the Lua, Python or manual text, and
// the resulting list must equal the one built from the C++ constants. The expressions follow the
// exact wording and spacing of those texts, so rewording a matched sentence fails a test even when
// its number is right. Two further tests use no files and check variable names and the items
// inside built write packets.
Q_DECLARE_METATYPE(DeviceView)
Q_DECLARE_METATYPE(ItemReader::Stop)

namespace {

// An unreadable file ends the whole run through qFatal instead of returning empty text.
// TARN_SOURCE_DIR must be a string literal from the build, because it is joined to "/" at compile
// time.
QString sourceFile(const char *relative)
{
    QFile file(QStringLiteral(TARN_SOURCE_DIR "/") + QLatin1String(relative));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

// Pads to two digits and raises the case, so 6 becomes "06" and 42 becomes "2A". addLuaRows raises
// its captured IDs the same way; without that, equal rows would differ as strings.
QString hexId(int id)
{
    return QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0')).toUpper();
}

QString viewName(DeviceView view)
{
    return view == DeviceView::Board ? QStringLiteral("board") : QStringLiteral("box");
}

// The dissector's word for how a form's value is shown.
QString luaFormat(std::uint8_t id, const VariableRow &row, const VariableForm &form)
{
    // The encoding alone does not settle the word: U8, U32 and Fixed16_16 also look at the ID or
    // the row's count.
    switch (form.encoding) {
    case Encoding::Action:
        return QStringLiteral("action");
    case Encoding::U8:
        if (id == VarTcpTimeout)
            return QStringLiteral("timeout");
        if (id == VarUartSettings)
            return QStringLiteral("uart");
        for (const LineGroup &group : LineGroups) {
            if (id == group.directionId || id == group.stateId)
                return QStringLiteral("lines %1 %2").arg(group.first + 1).arg(group.count);
        }
        // The Lua patterns capture a format as a single word, so this text can match no row. A
        // one-byte variable that none of the cases above knows therefore fails the comparison and
        // is named in it.
        return QStringLiteral("u8 without a format");
    case Encoding::U16:
        return QStringLiteral("mask16");
    case Encoding::U32:
        return id == VarDeviceType ? QStringLiteral("devicetype") : QStringLiteral("warnings");
    case Encoding::Version:
        return QStringLiteral("version");
    case Encoding::Fixed16_16:
        return row.count > 1 ? QStringLiteral("volts") : QStringLiteral("fixed");
    case Encoding::AdRaw:
        return QStringLiteral("adraw");
    case Encoding::Address:
        return QStringLiteral("ipv4");
    case Encoding::Mac:
        return QStringLiteral("mac");
    case Encoding::Text:
        return QStringLiteral("text");
    }
    // Reached only by an encoding without a case. The empty format matches no Lua row either,
    // since the patterns need at least one character there.
    return {};
}

// "20 board VarIoDirection1to8 1 lines 1 8": one line per ID and view.
QSet<QString> tableRows()
{
    QSet<QString> rows;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int id = 0; id < 256; ++id) {
        const auto byte = static_cast<std::uint8_t>(id);
        const VariableRow *row = findVariable(byte);
        if (!row)
            continue;
        // Both views are written out even where a variable has the same form in each; luaRows does
        // likewise for the VARIABLES table, so the two sets stay comparable.
        for (const DeviceView view : {DeviceView::Board, DeviceView::Box}) {
            const VariableForm &form = row->form(view);
            // The three-argument arg() fills %1 to %3 in one pass; the later calls then take the
            // lowest markers left, %4 for the size and %5 for the format.
            rows.insert(QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(hexId(id), viewName(view), QString::fromStdString(variableName(byte, view)))
                            .arg(form.size)
                            .arg(luaFormat(byte, *row, form)));
        }
    }
    return rows;
}

// The body of `local NAME = { ... }` up to the closing brace at the start of a line.
QString luaTable(const QString &lua, const QString &name)
{
    const QString start = QStringLiteral("local %1 = {").arg(name);
    const qsizetype from = lua.indexOf(start);
    // Braces that close a row do not stand at the start of a line, so only the table's own brace
    // matches. If the name was not found, the result of this search is discarded below.
    const qsizetype to = lua.indexOf(QStringLiteral("\n}"), from);
    // A missing table gives empty text and thus no rows, which the comparison then reports as
    // variables that only the C++ table has.
    return from < 0 || to < 0 ? QString() : lua.mid(from + start.size(), to - from - start.size());
}

// `[0x20] = { "VarIoDirection1to8", 1, "lines", 1, 8 },` as "20 VIEW VarIoDirection1to8 1 lines 1 8".
void addLuaRows(QSet<QString> &rows, const QString &body, const QStringList &views)
{
    // The two trailing numbers are optional, as only formats such as "lines" carry them. A row
    // written in another shape is skipped without a message here and surfaces later as missing
    // from the Lua side.
    static const QRegularExpression row(QStringLiteral(
        R"re(\[0x([0-9A-Fa-f]{2})\]\s*=\s*\{\s*"(\w+)",\s*(\d+),\s*"(\w+)"(?:,\s*(\d+),\s*(\d+))?\s*\})re"));
    for (auto match = row.globalMatch(body); match.hasNext();) {
        const auto m = match.next();
        QString format = m.captured(4);
        if (!m.captured(5).isEmpty())
            format += QStringLiteral(" %1 %2").arg(m.captured(5), m.captured(6));
        for (const QString &view : views)
            rows.insert(QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(m.captured(1).toUpper(), view, m.captured(2), m.captured(3), format));
    }
}

// Merges the shared table, the tables for one view and the loop that fills a run of IDs. Nothing
// overrides anything: if an ID stood in VARIABLES and, with another form, in BOARD_FORMS, both
// rows would stay in the set and one would be reported as extra. An ID whose form depends on the
// view must therefore be left out of VARIABLES.
QSet<QString> luaRows(const QString &lua)
{
    const QStringList both{QStringLiteral("board"), QStringLiteral("box")};
    QSet<QString> rows;
    addLuaRows(rows, luaTable(lua, QStringLiteral("VARIABLES")), both);
    addLuaRows(rows, luaTable(lua, QStringLiteral("BOARD_FORMS")), {QStringLiteral("board")});
    addLuaRows(rows, luaTable(lua, QStringLiteral("BOX_FORMS")), {QStringLiteral("box")});
    // for k = 0, 15 do VARIABLES[0x30 + k] = { "VarAnalogVoltage" .. (k + 1), 4, "volts" } end
    static const QRegularExpression run(QStringLiteral(
        R"re(for k = 0, (\d+) do\s+VARIABLES\[0x([0-9A-Fa-f]+) \+ k\] = \{ "(\w+)" \.\. \(k \+ 1\), (\d+), "(\w+)" \})re"));
    // Replays the Lua loop, since its rows are computed there and never written out for addLuaRows
    // to find.
    for (auto match = run.globalMatch(lua); match.hasNext();) {
        const auto m = match.next();
        const int first = m.captured(2).toInt(nullptr, 16);
        // A Lua for loop includes its upper bound, hence <=. With 0x30 and 15 this gives 16 IDs,
        // 0x30 to 0x3F, with names numbered 1 to 16.
        for (int k = 0; k <= m.captured(1).toInt(); ++k) {
            for (const QString &view : both)
                rows.insert(QStringLiteral("%1 %2 %3%4 %5 %6")
                                .arg(hexId(first + k), view, m.captured(3))
                                .arg(k + 1)
                                .arg(m.captured(4), m.captured(5)));
        }
    }
    return rows;
}

QString differences(const QSet<QString> &expected, const QSet<QString> &actual)
{
    // subtract() changes the set it is called on, so each difference starts from a copy.
    const QSet<QString> onlyExpected = QSet<QString>(expected).subtract(actual);
    const QSet<QString> onlyActual = QSet<QString>(actual).subtract(expected);
    QStringList missing(onlyExpected.begin(), onlyExpected.end());
    QStringList extra(onlyActual.begin(), onlyActual.end());
    // A QSet has no fixed order; sorting keeps the message the same from run to run.
    missing.sort();
    extra.sort();
    return QStringLiteral("not as in the table: [%1]; the table has: [%2]")
        .arg(extra.join(QStringLiteral("; ")), missing.join(QStringLiteral("; ")));
}

// Every number the pattern's first capture finds, in order; the pattern must match at least once.
QList<int> numbersAfter(const QString &text, const QString &pattern, int capture = 1)
{
    // Without a match the list stays empty. Callers compare it with a list of exactly one number,
    // so both a lost sentence and a second occurrence fail.
    QList<int> numbers;
    const QRegularExpression expression(pattern);
    for (auto match = expression.globalMatch(text); match.hasNext();)
        numbers.append(match.next().captured(capture).toInt());
    return numbers;
}

// The numbers of one list such as "4800, 9600, 19200" or "0,\n2, 4 and 6".
QList<int> numberList(const QString &text)
{
    QList<int> numbers;
    static const QRegularExpression number(QStringLiteral(R"(\d+)"));
    for (auto match = number.globalMatch(text); match.hasNext();)
        numbers.append(match.next().captured().toInt());
    return numbers;
}

// The order counts as well as the values, because the lists are compared element by element.
QList<int> baudRates()
{
    return QList<int>(UartBaudRates.begin(), UartBaudRates.end());
}

const Limits &timeoutLimits()
{
    return variableRow(VarTcpTimeout).limits;
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs its partner once for each row added
// there; the slots without such a partner run once.
class TestCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
    void writesNameWritableVariables_data();
    void writesNameWritableVariables();
    void dissectorVariables();
    void dissectorConstants();
    void collectionLimits();
    void manualLimits();
};

void TestCatalogue::names_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<DeviceView>("view");
    QTest::addColumn<QString>("name");
    QTest::newRow("one-form") << int(VarTcpTimeout) << DeviceView::Box << QStringLiteral("VarTcpTimeout");
    // The same ID appears under both views here, so the pair fails if the view is ignored.
    QTest::newRow("board-form") << int(VarAd1) << DeviceView::Board << QStringLiteral("VarAd1");
    QTest::newRow("box-form") << int(VarAd1) << DeviceView::Box << QStringLiteral("VarAnalogStates");
    QTest::newRow("run-first") << 0x30 << DeviceView::Box << QStringLiteral("VarAnalogVoltage1");
    QTest::newRow("run-last") << 0x3F << DeviceView::Box << QStringLiteral("VarAnalogVoltage16");
    // One past the last ID of the run: an ID without a variable has an empty name. A null QString
    // compares equal to an empty one, so QString() serves as the expectation.
    QTest::newRow("past-the-run") << 0x40 << DeviceView::Box << QString();
    QTest::newRow("gap") << 0x06 << DeviceView::Board << QString();
}

void TestCatalogue::names()
{
    QFETCH(int, id);
    QFETCH(DeviceView, view);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(variableName(static_cast<std::uint8_t>(id), view)), name);
}

void TestCatalogue::writesNameWritableVariables_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<DeviceView>("view");
    QTest::addColumn<int>("items");
    // QByteArray copies the bytes, so the packet, a temporary in the calls below, need not outlive
    // the call.
    const auto row = [](const char *name, const Bytes &packet, DeviceView view, int items) {
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char *>(packet.data()), qsizetype(packet.size()))
                            << view << items;
    };
    row("uart", UartSettingsWrite(0x85), DeviceView::Board, 1);
    row("timeout", TcpTimeoutWrite(60), DeviceView::Board, 1);
    row("address", IpAddressWrite({192, 168, 16, 100}), DeviceView::Board, 1);
    row("mask", SubnetMaskWrite({255, 255, 255, 0}), DeviceView::Board, 1);
    row("name", DeviceNameWrite("Press 4"), DeviceView::Board, 1);
    row("save", SaveUserSettingsRequest(), DeviceView::Board, 1);
    row("restore", RestoreUserSettingsRequest(), DeviceView::Board, 1);
    row("factory", RestoreFactorySettingsRequest(), DeviceView::Board, 1);
    // The item count is fixed by the request, not by its values: even a default argument must
    // yield six items.
    row("io", IoWriteRequest({}), DeviceView::Board, 6);
    row("box", BoxWriteRequest(0x00060000, 0x8001), DeviceView::Box, 2);
}

// Every item a write request carries is one the table lets a request write, in the table's size.
void TestCatalogue::writesNameWritableVariables()
{
    QFETCH(QByteArray, packet);
    QFETCH(DeviceView, view);
    QFETCH(int, items);
    // The view does not own its bytes; it stays valid because packet lives until the test function
    // returns.
    const ByteView bytes(reinterpret_cast<const std::uint8_t *>(packet.constData()), std::size_t(packet.size()));
    // Only the items between header and checksum go to the reader. The subtraction is unsigned, so
    // a packet must be at least FrameOverhead bytes long.
    ItemReader reader(bytes.subspan(HeaderSize, bytes.size() - FrameOverhead), Catalogue::Module);
    int count = 0;
    // The loop ends on malformed items as well as at the end of the data, which is why the reason
    // for stopping is checked afterwards.
    while (const auto item = reader.next(view)) {
        ++count;
        const VariableRow *const row = findVariable(item->id);
        // The row is tested for null first, so an ID unknown to the table fails with its number
        // instead of being dereferenced.
        QVERIFY2(row && row->access != Access::Read, qPrintable(hexId(item->id)));
    }
    QCOMPARE(reader.stop(), ItemReader::Stop::End);
    // Guards against a packet that carries too few items, which would otherwise pass with nothing
    // checked.
    QCOMPARE(count, items);
}

void TestCatalogue::dissectorVariables()
{
    const QSet<QString> expected = tableRows();
    const QSet<QString> actual = luaRows(sourceFile("contrib/tarn.lua"));
    QVERIFY2(actual == expected, qPrintable(differences(expected, actual)));
}

void TestCatalogue::dissectorConstants()
{
    const QString lua = sourceFile("contrib/tarn.lua");
    const auto constant = [&](const char *name) {
        // The line breaks in the pattern demand a declaration alone on its line; a trailing
        // comment in the Lua file would make the constant count as not found.
        return numbersAfter(lua, QStringLiteral(R"(\nlocal %1 = (\d+)\n)").arg(QLatin1String(name)));
    };
    QCOMPARE(constant("DISCOVERY_PORT"), QList<int>{DiscoveryPort});
    QCOMPARE(constant("WEB_LOAD_PORT"), QList<int>{WebLoadPort});
    QCOMPARE(constant("MAIN_PORT"), QList<int>{MainPort});
    QCOMPARE(constant("HEADER_SIZE"), QList<int>{int(HeaderSize)});
    QCOMPARE(constant("CHECKSUM_SIZE"), QList<int>{int(ChecksumSize)});
    QCOMPARE(constant("WEB_BLOCK_SIZE"), QList<int>{int(WebBlockSize)});
    // The Lua file writes this limit as a subtraction, so the buffer size it starts from is
    // compared, not the result.
    QCOMPARE(numbersAfter(lua, QStringLiteral(R"(local MAX_DATA_LENGTH = (\d+) - HEADER_SIZE - CHECKSUM_SIZE)")),
             QList<int>{int(RxBufferSize)});

    // The key [0] lies outside the capture; inside it, numberList would take its 0 for a baud
    // rate.
    const QRegularExpression rates(QStringLiteral(R"(local BAUD_RATES = \{ \[0\] = ([^}]*)\})"));
    QCOMPARE(numberList(rates.match(lua).captured(1)), baudRates());

    QList<int> types;
    for (const QString &key : luaTable(lua, QStringLiteral("DEVICE_TYPES")).split(QLatin1Char('\n'))) {
        // One key is read from each line, so entries must stand on lines of their own, in the
        // order of KnownDeviceTypes. Lines without a key are passed over.
        const auto m = QRegularExpression(QStringLiteral(R"(\[0x([0-9A-Fa-f]{8})\])")).match(key);
        // Read as unsigned because eight hex digits can exceed the largest int, for which toInt
        // would return 0.
        if (m.hasMatch())
            types.append(int(m.captured(1).toUInt(nullptr, 16)));
    }
    QCOMPARE(types, QList<int>(KnownDeviceTypes.begin(), KnownDeviceTypes.end()));
    // arg() writes hex digits in lower case and pads to eight, so the Lua constant must be spelled
    // that way too.
    QVERIFY(lua.contains(QStringLiteral("local BOX_TYPE = 0x%1\n").arg(DeviceTypeBox, 8, 16, QLatin1Char('0'))));
}

void TestCatalogue::collectionLimits()
{
    const QString py = sourceFile("ansible/ansible_collections/tarn/tools/plugins/modules/tarn_settings.py");
    // Accepts both the colon of the documentation and the equals sign of the Python code. Only
    // digits, commas and spaces may stand in the brackets, so lists of words are not matched.
    const QRegularExpression choices(QStringLiteral(R"(choices\s*[:=]\s*\[([0-9, ]*)\])"));
    int lists = 0;
    for (auto match = choices.globalMatch(py); match.hasNext(); ++lists)
        QCOMPARE(numberList(match.next().captured(1)), baudRates());
    // Without this count, a file in which the pattern matches nothing would pass, as the loop
    // would compare nothing.
    QCOMPARE(lists, 2); // the documentation's and the module's argument table

    QCOMPARE(numbersAfter(py, QStringLiteral(R"(C\(0\) for never, else (\d+) to \d+)")),
             QList<int>{timeoutLimits().lowest});
    QCOMPARE(numbersAfter(py, QStringLiteral(R"(C\(0\) for never, else \d+ to (\d+))")),
             QList<int>{timeoutLimits().highest});
    // This sentence states the refused range, which ends one below the lowest accepted time-out: a
    // lowest value of 10 would read "1 to 9".
    QCOMPARE(numbersAfter(py, QStringLiteral(R"(a timeout of 1 to (\d+))")), QList<int>{timeoutLimits().lowest - 1});
    QCOMPARE(numbersAfter(py, QStringLiteral(R"(a name longer than (\d+) characters)")),
             QList<int>{int(DeviceNameSize)});
    QCOMPARE(numbersAfter(py, QStringLiteral(R"(up to (\d+) Latin-1 characters)")), QList<int>{int(DeviceNameSize)});
}

void TestCatalogue::manualLimits()
{
    const QString man = sourceFile("packaging/man/tarnctl.1");
    QCOMPARE(numbersAfter(man, QStringLiteral(R"(timeout 0 or at least (\d+), names of at most \d+)")),
             QList<int>{timeoutLimits().lowest});
    QCOMPARE(numbersAfter(man, QStringLiteral(R"(timeout 0 or at least \d+, names of at most (\d+))")),
             QList<int>{int(DeviceNameSize)});

    // The pattern includes the line break before the brace, so rewrapping that sentence in the
    // manual breaks the match.
    const QRegularExpression flags(
        QStringLiteral(R"(warningFlags :\n\{([^}]*)\}, one boolean for each of bits ([0-9,\s]+and \d+);)"));
    const auto m = flags.match(man);
    // Checked before the captures are used, so a moved sentence is reported as such and not as an
    // empty key list.
    QVERIFY2(m.hasMatch(), "the manual's warningFlags sentence is not where it was");
    QStringList keys;
    QList<int> bits;
    for (const SupplyWarning &warning : SupplyWarnings) {
        // The length is passed along with the pointer, so the key need not end in a NUL.
        keys.append(QStringLiteral("\"%1\"").arg(QLatin1String(warning.key.data(), qsizetype(warning.key.size()))));
        // Counts the zero bits below the lowest set one, so 0x10 gives 4. This names a warning
        // fully only while each mask has a single bit.
        bits.append(std::countr_zero(warning.mask));
    }
    // Keys must appear in table order, quoted and parted by exactly a comma and a space; a line
    // break between two of them would fail.
    QCOMPARE(m.captured(1), keys.join(QStringLiteral(", ")));
    QCOMPARE(numberList(m.captured(2)), bits);
}

QTEST_APPLESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
