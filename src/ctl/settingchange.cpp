/*
 * Turns KEY=VALUE arguments into typed changes, checks them, and either writes them to a module or
 * lists what they would alter. parseSettings builds the list, refusalAgainst checks it with
 * settings already read, and writeSettings sends it, reads back and compares. Key and variant
 * alternative must agree throughout, because some helpers choose by key and others by the type
 * held. The plan and the write share one comparison, shows, so they agree on what counts as
 * already set.
 */
#include "settingchange.h"

#include "invocation.h"
#include "modulelink.h"

#include "config/settingsrules.h"
#include "config/uartrates.h"
#include "protocol/dottedaddress.h"

#include <QJsonArray>

#include <algorithm>
#include <iterator>

namespace tarn::ctl {

QString addressText(const protocol::Ipv4Bytes &bytes)
{
    return QString::fromStdString(protocol::DottedAddressText(bytes));
}

namespace {

// A parse failure comes out as an empty optional and its own error is dropped; parseSetting words
// the message instead.
std::optional<protocol::Ipv4Bytes> strictAddress(const QString &text)
{
    const auto bytes = protocol::DottedAddressBytes(text.toStdString());
    return bytes.ok() ? *bytes : std::nullopt;
}

// Empty means neither word list matched, which the caller must keep apart from false. Case is
// ignored but blanks are not trimmed, so "ON" is true and " on" is refused.
std::optional<bool> onOff(const QString &text)
{
    static const QStringList on{QStringLiteral("on"), QStringLiteral("1"), QStringLiteral("true"),
                                QStringLiteral("yes")};
    static const QStringList off{QStringLiteral("off"), QStringLiteral("0"), QStringLiteral("false"),
                                 QStringLiteral("no")};
    if (on.contains(text, Qt::CaseInsensitive))
        return true;
    if (off.contains(text, Qt::CaseInsensitive))
        return false;
    return std::nullopt;
}

// The name as the module holds it: 16 bytes, space-padded by the write request.
QString paddedName(const std::string &latin1)
{
    // The length is passed along so that a zero byte inside the name does not end it. The final
    // true also cuts a longer name to the field size: "gate" becomes four letters and twelve
    // spaces.
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()))
        .leftJustified(static_cast<qsizetype>(protocol::DeviceNameSize), QLatin1Char(' '), true);
}

// Only for the keys "ip" and "mask": std::get throws if the matching change holds another type.
// The first match wins, which is enough because parseSettings refuses a repeated key.
std::optional<protocol::Ipv4Bytes> addressOf(const std::vector<SettingChange> &changes, const QString &key)
{
    for (const SettingChange &change : changes) {
        if (change.key == key)
            return std::get<protocol::Ipv4Bytes>(change.value);
    }
    return std::nullopt;
}

// The module takes its address and mask at its next reset; until then it answers at the old one.
bool takenAtReset(const SettingChange &change)
{
    return change.key == QLatin1String("ip") || change.key == QLatin1String("mask");
}

// A name as a read-back shows it: the write request pads it with spaces, which are not part of it.
QString shownName(const std::string &latin1)
{
    return QString::fromStdString(protocol::ModuleNameText(latin1, protocol::NamePadding::Trimmed));
}

bool isLatin1(const QString &text)
{
    // Tests UTF-16 units. A character outside the basic plane is a pair of surrogates, both above
    // 0xFF, so it fails too. An empty text passes.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

} // namespace

// Picks the rules by key, matched with its case, and returns either the finished change or a
// message. It judges one setting alone; how an address and a mask fit together is left to
// parseSettings and refusalAgainst.
protocol::Result<SettingChange, QString> parseSetting(const QString &key, const QString &value)
{
    // The three texts go into a single arg call, which replaces the markers in one pass, so a "%2"
    // typed in the value stays as typed.
    const auto refuse = [&](const QString &why) { return QStringLiteral("%1=%2: %3").arg(key, value, why); };
    // The value starts as the first alternative, a zero rate. Each accepted branch must assign the
    // type that belongs to its key, since shows and shownValue tell settings apart by that type.
    SettingChange change{key, value, {}};
    if (key == QLatin1String("baud")) {
        bool ok = false;
        const uint rate = value.toUInt(&ok);
        const auto &rates = protocol::UartBaudRates;
        // Text that is no number leaves ok false. A number must equal a table entry exactly,
        // because uartOf later turns it into its position in that table.
        if (!ok || std::find(rates.begin(), rates.end(), rate) == rates.end())
            return refuse(QStringLiteral("the module's rates are ") + config::uartBaudRatesSentence());
        change.value = std::uint32_t{rate};
    } else if (key == QLatin1String("flow")) {
        const auto flow = onOff(value);
        if (!flow)
            return refuse(QStringLiteral("flow control is on or off"));
        change.value = *flow;
    } else if (key == QLatin1String("timeout")) {
        bool ok = false;
        const int seconds = value.toInt(&ok);
        // The upper bound must hold before the cast to one byte below: 256 would wrap to 0, which
        // means never. Zero itself is allowed, while a value under the shortest time-out is
        // refused.
        if (!ok || seconds < 0 || seconds > config::LongestTcpTimeout
            || config::checkTcpTimeout(seconds) == config::TcpTimeoutCheck::TooShort)
            return refuse(QStringLiteral("the TCP time-out is 0 (never) or %1 to %2 seconds")
                              .arg(config::ShortestTcpTimeout)
                              .arg(config::LongestTcpTimeout));
        change.value = static_cast<std::uint8_t>(seconds);
    } else if (key == QLatin1String("ip") || key == QLatin1String("mask")) {
        const auto bytes = strictAddress(value);
        if (!bytes)
            return refuse(QStringLiteral("not a dotted IPv4 address (four numbers 0 to 255)"));
        // Address and mask have different faults even when both are well-formed dotted numbers, so
        // the key selects the check.
        const auto fault =
            key == QLatin1String("ip") ? protocol::ModuleAddressFault(*bytes) : protocol::ModuleMaskFault(*bytes);
        if (fault)
            return refuse(QString::fromStdString(protocol::toString(*fault)));
        change.value = *bytes;
    } else if (key == QLatin1String("name")) {
        // The size counts UTF-16 units, which equals the byte count once each unit is known to fit
        // Latin-1. An empty name is accepted and compares as a field of spaces.
        if (value.size() > static_cast<qsizetype>(protocol::DeviceNameSize) || !isLatin1(value))
            return refuse(QStringLiteral("a name is at most %1 Latin-1 characters").arg(protocol::DeviceNameSize));
        change.value = config::deviceNameBytes(value);
    } else {
        return QStringLiteral("unknown setting '%1' (the settings are %2)")
            .arg(key, SettingKeys.join(QStringLiteral(", ")));
    }
    return change;
}

// Keeps the order given and stops at the first bad assignment, so the caller gets either the whole
// list or one message. An empty list of assignments yields an empty list of changes.
protocol::Result<std::vector<SettingChange>, QString> parseSettings(const QStringList &assignments)
{
    std::vector<SettingChange> changes;
    QStringList seen;
    for (const QString &assignment : assignments) {
        // Splits at the first equals sign, so "name=a=b" sets the name to "a=b". The test below
        // catches both a missing sign (-1) and an empty key (0); an empty value goes on to
        // parseSetting.
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return QStringLiteral("'%1' is not KEY=VALUE").arg(assignment);
        const QString key = assignment.left(equals);
        // One change per key is a rule the rest relies on: with two, addressOf would take the
        // first and uartOf the last.
        if (seen.contains(key))
            return QStringLiteral("'%1' is given twice").arg(key);
        seen.append(key);
        const auto parsed = parseSetting(key, assignment.mid(equals + 1));
        if (!parsed)
            return parsed.error();
        changes.push_back(*parsed);
    }
    const auto ip = addressOf(changes, QStringLiteral("ip"));
    const auto mask = addressOf(changes, QStringLiteral("mask"));
    // Each has passed its own check by now, but an address can still be wrong for the network the
    // mask makes. With only one of them given, refusalAgainst does this check with the module's
    // value.
    if (ip && mask) {
        if (const auto fault = protocol::ModuleAddressFault(*ip, *mask))
            return QStringLiteral("ip=%1 with mask=%2: %3")
                .arg(addressText(*ip), addressText(*mask), QString::fromStdString(protocol::toString(*fault)));
    }
    return changes;
}

// Returns a message to refuse with, or nothing when the changes may go ahead. It needs the
// settings as read from the module, and so runs after the read and before the first write.
std::optional<QString> refusalAgainst(const config::ModuleSettings &read, const std::vector<SettingChange> &changes)
{
    const auto ip = addressOf(changes, QStringLiteral("ip"));
    const auto mask = addressOf(changes, QStringLiteral("mask"));
    if (ip.has_value() == mask.has_value())
        return std::nullopt; // neither, or both checked together already
    const QString given =
        ip ? QStringLiteral("ip=%1").arg(addressText(*ip)) : QStringLiteral("mask=%1").arg(addressText(*mask));
    // The value the module keeps: its mask for an address, its address for a mask.
    const QString otherKey = ip ? QStringLiteral("mask") : QStringLiteral("ip");
    const QString otherName = ip ? QStringLiteral("mask") : QStringLiteral("address");
    const std::optional<protocol::Ipv4Bytes> &kept = ip ? read.subnetMask : read.ipAddress;
    // Without the other half the pair cannot be judged, so the change is refused rather than sent
    // unchecked. Giving both keys avoids the need for the module's value.
    if (!kept)
        return QStringLiteral("%1: the module did not report its %2 to check it with (give %3= as well)")
            .arg(given, otherName, otherKey);
    // Exactly one of ip and mask is set here, so each dereference is of a filled optional. The two
    // conditionals put the values in the order the check takes them, address first and mask
    // second.
    const auto fault = protocol::ModuleAddressFault(ip ? *ip : *kept, ip ? *kept : *mask);
    if (!fault)
        return std::nullopt;
    return QStringLiteral("%1 with the module's %2 %3: %4 (give %5= as well to change it)")
        .arg(given, otherName, addressText(*kept), QString::fromStdString(protocol::toString(*fault)), otherKey);
}

// One address or mask decides for the whole list: baud together with ip gives "next-reset". An
// empty list gives "now".
QString takesEffect(const std::vector<SettingChange> &changes)
{
    return std::any_of(changes.begin(), changes.end(), takenAtReset) ? QStringLiteral("next-reset")
                                                                     : QStringLiteral("now");
}

namespace {

bool isUart(const SettingChange &change)
{
    return change.key == QLatin1String("baud") || change.key == QLatin1String("flow");
}

// The one byte that holds rate and flow control, as the changes want it: what they name, the
// rest as last read. A rate index outside the table is kept as it stands when only flow changes.
protocol::UartSettings uartOf(const config::MainPort &port, const std::vector<SettingChange> &changes)
{
    // Starting from the last read settings is what keeps the half that is not being changed. If
    // none were read, defaults take their place, hence the read that must come first.
    protocol::UartSettings uart = port.settings().uart.value_or(protocol::UartSettings{});
    for (const SettingChange &change : changes) {
        if (const auto *rate = std::get_if<std::uint32_t>(&change.value)) {
            const auto &rates = protocol::UartBaudRates;
            // The module holds a position in the table, not a rate. parseSetting let through only
            // rates of this table, so the search finds one.
            uart.baudIndex = static_cast<int>(std::find(rates.begin(), rates.end(), *rate) - rates.begin());
        } else if (const auto *flow = std::get_if<bool>(&change.value); flow && isUart(change)) {
            uart.flowControl = *flow;
        }
    }
    return uart;
}

// Handles what has a request of its own. Any key not tested falls through to the name, so the
// caller must leave out baud and flow, whose values would make the last std::get throw.
bool send(config::MainPort &port, const SettingChange &change)
{
    if (change.key == QLatin1String("timeout"))
        return port.writeTcpTimeout(std::get<std::uint8_t>(change.value));
    if (change.key == QLatin1String("ip"))
        return port.writeIpAddress(std::get<protocol::Ipv4Bytes>(change.value));
    if (change.key == QLatin1String("mask"))
        return port.writeSubnetMask(std::get<protocol::Ipv4Bytes>(change.value));
    return port.writeName(std::get<std::string>(change.value));
}

// The reverse of the search in uartOf: index 0 gives the first rate of the table. An index below
// zero or past the end gives nothing, so it is never used to read the table.
std::optional<std::uint32_t> rateOf(const protocol::UartSettings &uart)
{
    const auto index = static_cast<std::size_t>(uart.baudIndex);
    if (uart.baudIndex < 0 || index >= protocol::UartBaudRates.size())
        return std::nullopt;
    return protocol::UartBaudRates[index];
}

// Whether the settings read hold the value of this change. The type held picks the field, and a
// setting the module did not report counts as not shown.
bool shows(const config::ModuleSettings &settings, const SettingChange &change)
{
    // An index outside the table has no rate, so the optional is empty and equals no requested
    // rate.
    if (const auto *rate = std::get_if<std::uint32_t>(&change.value))
        return settings.uart && rateOf(*settings.uart) == *rate;
    if (const auto *flow = std::get_if<bool>(&change.value))
        return settings.uart && settings.uart->flowControl == *flow;
    if (const auto *seconds = std::get_if<std::uint8_t>(&change.value))
        return settings.tcpTimeout == *seconds;
    // Both sides are padded to the same width, so a name given as "gate" matches the space-filled
    // one read back.
    if (const auto *name = std::get_if<std::string>(&change.value))
        return settings.name && paddedName(*settings.name) == paddedName(*name);
    const auto &bytes = std::get<protocol::Ipv4Bytes>(change.value);
    return (change.key == QLatin1String("ip") ? settings.ipAddress : settings.subnetMask) == bytes;
}

// The value is worked out before the call even when present is false. Callers therefore guard each
// dereference themselves and pass a filler.
QJsonValue orNull(bool present, const QJsonValue &value)
{
    return present ? value : QJsonValue(QJsonValue::Null);
}

} // namespace

// False means the link failed. True can still come with entries in mismatches, so a caller must
// look at both. The list is added to and not cleared: it has to arrive empty, or the save is
// skipped.
bool writeSettings(ModuleLink &link, const std::vector<SettingChange> &changes, bool save, QStringList &mismatches)
{
    // The UART byte carries rate and flow together: as read, so one does not reset the other,
    // and both in one request, as the window does.
    QStringList uartKeys;
    // Collects the text for the message and, by being empty or not, tells whether a UART request
    // is needed at all.
    for (const SettingChange &change : changes) {
        if (isUart(change))
            uartKeys.append(QStringLiteral("%1=%2").arg(change.key, change.text));
    }
    if (!uartKeys.isEmpty()) {
        const protocol::UartSettings uart = uartOf(link.mainPort(), changes);
        if (!link.exchange([uart](config::MainPort &port) { return port.writeUartSettings(uart); },
                           QStringLiteral("write of %1").arg(uartKeys.join(u' '))))
            return false;
    }
    // A write is confirmed by the read-back below, not by what the module answers to it.
    for (const SettingChange &change : changes) {
        if (isUart(change))
            continue;
        const QString what = QStringLiteral("write of %1=%2").arg(change.key, change.text);
        // Stops at the first failure. Requests sent before it are not undone, so the module may be
        // left with part of the list.
        if (!link.exchange([&change](config::MainPort &port) { return send(port, change); }, what))
            return false;
    }
    // Must follow the last write, because the comparison below looks at the port's settings as
    // they stand after this read.
    if (!link.readEverything(steps::ReadBack))
        return false;
    for (const SettingChange &change : changes) {
        if (!shows(link.mainPort().settings(), change))
            mismatches.append(QStringLiteral("%1=%2").arg(change.key, change.text));
    }
    // Nothing is saved while a value is missing, so a half-accepted list does not become the user
    // settings.
    if (!mismatches.isEmpty() || !save)
        return true;
    return link.command([](config::MainPort &port) { return port.saveUserSettings(); },
                        QStringLiteral("save of the user settings"));
}

// The key names here must match SettingKeys, since reportPlan looks up the present value by the
// key of a change. A setting that was not reported keeps its key with null as the value.
QJsonObject settingsJson(const config::MainPort &port)
{
    const config::ModuleSettings &settings = port.settings();
    const auto text = [](const std::string &value) { return QJsonValue(QString::fromStdString(value)); };
    const auto type = port.deviceType();
    // Taken once, so that an unreported UART setting and an index outside the table both end as a
    // null baud.
    const auto rate = settings.uart ? rateOf(*settings.uart) : std::nullopt;
    return {
        {QStringLiteral("type"), orNull(type.has_value(), type ? text(protocol::VersionText(*type)) : QJsonValue())},
        {QStringLiteral("version"),
         orNull(settings.version.has_value(), settings.version ? text(settings.version->text()) : QJsonValue())},
        {QStringLiteral("mac"),
         orNull(settings.mac.has_value(), settings.mac ? text(protocol::MacText(*settings.mac)) : QJsonValue())},
        // A rate index outside the module's table has no rate: baud is null and baudIndex says
        // what the module holds.
        {QStringLiteral("baud"), orNull(rate.has_value(), static_cast<qint64>(rate.value_or(0)))},
        {QStringLiteral("baudIndex"), orNull(settings.uart.has_value(), settings.uart ? settings.uart->baudIndex : 0)},
        {QStringLiteral("flow"), orNull(settings.uart.has_value(), settings.uart && settings.uart->flowControl)},
        {QStringLiteral("timeout"), orNull(settings.tcpTimeout.has_value(), settings.tcpTimeout.value_or(0))},
        {QStringLiteral("ip"),
         orNull(settings.ipAddress.has_value(), settings.ipAddress ? addressText(*settings.ipAddress) : QString())},
        {QStringLiteral("mask"),
         orNull(settings.subnetMask.has_value(), settings.subnetMask ? addressText(*settings.subnetMask) : QString())},
        {QStringLiteral("name"),
         orNull(settings.name.has_value(), settings.name ? shownName(*settings.name) : QString())},
    };
}

namespace {

// A change's value as the read-back would show it under its key in SETTINGS.
QJsonValue shownValue(const SettingChange &change)
{
    // Widened to qint64, one of the integer types QJsonValue can be built from without ambiguity.
    if (const auto *rate = std::get_if<std::uint32_t>(&change.value))
        return static_cast<qint64>(*rate);
    if (const auto *flow = std::get_if<bool>(&change.value))
        return *flow;
    if (const auto *seconds = std::get_if<std::uint8_t>(&change.value))
        return *seconds;
    // Trimmed as settingsJson does it, so both sides of a plan row are written alike.
    if (const auto *name = std::get_if<std::string>(&change.value))
        return shownName(*name);
    return addressText(std::get<protocol::Ipv4Bytes>(change.value));
}

// The type of the JSON value decides the form: true becomes on, null says the module gave nothing,
// and text is quoted so that an empty name can still be seen.
QString plainText(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    // JSON numbers all count as doubles. Going through an integer keeps the digits plain, where
    // 1000000 formatted as a double would print as 1e+06.
    if (value.isDouble())
        return QString::number(value.toInteger());
    if (value.isNull())
        return QStringLiteral("(not reported)");
    return QStringLiteral("'%1'").arg(value.toString());
}

} // namespace

// Sends nothing and does no refusing: the port must have been read and the changes checked
// beforehand. Having nothing to change is a success as well.
int reportPlan(Invocation &invocation, const QString &address, const config::MainPort &port,
               const std::vector<SettingChange> &changes)
{
    const QJsonObject read = settingsJson(port);
    // Compared as the read-back compares: a name with its padding, an address by its bytes.
    std::vector<SettingChange> differing;
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(differing),
                 [&port](const SettingChange &change) { return !shows(port.settings(), change); });
    QJsonArray rows;
    for (const SettingChange &change : differing)
        rows.append(QJsonObject{{QStringLiteral("key"), change.key},
                                {QStringLiteral("from"), read.value(change.key)},
                                {QStringLiteral("to"), shownValue(change)}});
    // Asked of the differing changes only. An ip equal to the one read does not count, so a plan
    // left with just a new baud says "now".
    const QString effect = takesEffect(differing);
    // Returns here so that the text lines below are not mixed into the JSON.
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("address"), address},
                               {QStringLiteral("plan"), true},
                               {QStringLiteral("settings"), read},
                               {QStringLiteral("changes"), rows},
                               {QStringLiteral("takesEffect"), effect}});
        return ExitOk;
    }
    // The loop below prints nothing for an empty list, so this line is then the whole report.
    if (differing.empty())
        invocation.result(QStringLiteral("%1: nothing to change").arg(address));
    for (const SettingChange &change : differing) {
        // A time-out going from 30 to 60 reads "timeout 30 -> 60" after the module's address. The
        // last marker is filled with an empty text unless the change waits for a reset.
        invocation.result(QStringLiteral("%1: %2 %3 -> %4%5")
                              .arg(address, change.key, plainText(read.value(change.key)),
                                   plainText(shownValue(change)),
                                   takenAtReset(change) ? QStringLiteral(" (taken at the next reset)") : QString()));
    }
    return ExitOk;
}

} // namespace tarn::ctl
